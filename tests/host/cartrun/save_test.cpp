// Save files: the forms image's save RAM from a libmgba run, judged by
// decode --save alone and against the screen, every header check refusing
// a damaged or foreign file by name; and a run's save RAM and debug log
// held against its screen.
#include "input/save_file.hpp"

#include "console/layout.hpp"
#include "controller/block.hpp"
#include "forms/block.hpp"
#include "cores/core.hpp"
#include "judge/verdict.hpp"
#include "save/record.hpp"
#include "emulator.hpp"
#include "tool.hpp"

#include <gtest/gtest.h>

namespace {

// What one emulator run leaves behind, held as plain copies so that it outlives the emulator. The
// sram and map vectors hold one byte per element from the start of each region, so an index is an
// offset into it; log holds one string per debug line, in the order sent.
struct Memory {
    std::vector<uint8_t> sram, map;
    std::vector<std::string> log;
};

// Save RAM, the tile map and the debug log of a libmgba run of the forms image.
const Memory &forms_memory() {
    // A function-local static, so the image is emulated once, on the first call, and later calls
    // get the same object. It is handed out const because all the cases share it: a case that
    // wants damaged bytes must copy them first, or its damage would leak into the next case.
    static const Memory memory = [] {
        harness::Emulator emu(tool::image_path("forms.gba"));
        // Ten frames leave room to spare: by the tool's own message for an empty save, the forms
        // image has written its record once 3 frames have run. Reading before then would give the
        // cases no record to work on.
        emu.run_frames(10);
        Memory m;
        for (uint32_t i = 0; i < hw::sram_size; ++i) m.sram.push_back(emu.read8(hw::sram + i));
        for (uint32_t i = 0; i < console::map_size; ++i) m.map.push_back(emu.read8(console::map_address + i));
        for (const harness::DebugLine &line : emu.debug_log()) m.log.push_back(line.text);
        return m;
    }();
    return memory;
}

// The fewest bytes that hold a whole forms record, the header and then the block. The messages
// expected below put it at 196 bytes for a block of 176, so the header takes 20.
constexpr uint32_t record_size = save::header_size + forms::block_size;

// Writes a word low byte first, the order the record uses. The multiplication binds tighter than
// the shift, so byte i is value >> (8 * i): the value 7 is stored as 07 00 00 00. The vector is
// not grown, so at + 3 must already lie inside it.
void put32(std::vector<uint8_t> &bytes, uint32_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> 8 * i);
}

// The checksum made right again after a change, as a careful forger would.
void reseal(std::vector<uint8_t> &bytes) {
    // The sum runs over the header up to the checksum field, then jumps to the block, so the field
    // never feeds its own value. The length is fixed at forms::block_size whatever the header's
    // length word says, which makes this fit forms records only. Call it after the last change to
    // those bytes and while the vector still holds a full record, since it indexes without
    // checking.
    uint32_t sum = save::checksum_start;
    for (uint32_t i = 0; i < save::checksum_offset; ++i) sum = save::checksum_step(sum, bytes[i]);
    for (uint32_t i = 0; i < forms::block_size; ++i) sum = save::checksum_step(sum, bytes[save::header_size + i]);
    put32(bytes, save::checksum_offset, sum);
}

// Offset of the low byte of the first row's after word; no multiple of a row size is added, so it
// is row 1. Storing 0x08 there turns the documented 0x0000 into 0x0008, the value the messages
// below quote.
const uint32_t row1_after = save::header_size + forms::rows_offset + forms::after_field;

// One damaged, resized or untouched save file and what decode must answer. The exit codes in the
// table fall into four groups: 0 the rows match, 1 a row differs or disagrees with the screen, 2
// there is no record to judge, 3 the input or the arguments are refused.
struct SaveCase {
    const char *name;
    void (*make)(std::vector<uint8_t> &);  // from the run's 32 KiB of save RAM
    std::vector<std::string> also;        // more arguments: @map stands for the map dump
    int code;
    const char *says;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure.
// Without it the struct would be shown as raw bytes.
void PrintTo(const SaveCase &c, std::ostream *os) { *os << c.name; }

// The fixture has no state: each case makes its own files in a Scratch, and only the memory of the
// emulator run is shared.
class DecodeSave : public ::testing::TestWithParam<SaveCase> {};

// Takes a copy of the run's save RAM, lets the case change it, writes it out and runs the tool on
// the file, so the whole path from argument parsing to the printed message is tested. Both maps
// are written for every case, so that the table can name either one.
TEST_P(DecodeSave, JudgedLikeTheBlockOrRefusedByName) {
    const SaveCase &c = GetParam();
    std::vector<uint8_t> bytes = forms_memory().sram;
    // A null make means the save RAM goes to the tool exactly as the image left it.
    if (c.make) c.make(bytes);
    tool::Scratch s;
    tool::write(s.path("forms.sav"), bytes);
    tool::write(s.path("map"), forms_memory().map);
    tool::write(s.path("ack_map"), tool::libmgba_memory("acknowledge.gba", 0, 0).map);
    std::vector<std::string> args = {"decode", "--save", s.path("forms.sav")};
    for (const std::string &a : c.also) {
        // The table is built before any scratch path exists, so it uses placeholders that are
        // replaced here. {"--map", "@map"} ends up as decode --save <dir>/forms.sav --map
        // <dir>/map; an argument that is no placeholder passes through unchanged.
        args.push_back(a == "@map" ? s.path("map") : a == "@ack_map" ? s.path("ack_map") : a);
    }
    tool::Result r = tool::cartrun(args);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    // Both streams are searched together, because the table does not say whether a text belongs to
    // a verdict or to an error. Only a fragment has to be found, so a case can stop short of a
    // value that it does not pin, such as the damaged checksum.
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    // A refusal must be a single line on the error stream; the other exit codes leave that stream
    // unchecked.
    if (c.code == 3) {
        EXPECT_EQ(tool::lines(r.err).size(), 1u) << r.err;
    }
}

const char *const forms_match = "verdict: the documented rows match the hardware";

// Cases that call reseal get past the checksum, so the check behind it has to answer; those that
// change a record byte without it must fail on the checksum or earlier. Resizing needs no reseal
// as long as the record stays whole. Footer sizes are tried at their edge: 0x20000 + 64 is
// accepted, while 0x8000 + 65 = 32833 is one byte too long. The lambdas capture nothing, which is
// what lets them convert to the plain function pointer in SaveCase.
INSTANTIATE_TEST_SUITE_P(Cases, DecodeSave, ::testing::Values(
    SaveCase{"all_of_save_ram", nullptr, {}, 0, "(no screen: the save record alone)"},
    SaveCase{"rows_as_on_screen", nullptr, {}, 0, "2  strh 202 lo       0808  0800  documented 0800  matches"},
    SaveCase{"sixty_four_kib", [](std::vector<uint8_t> &b) { b.resize(0x10000, 0xFF); }, {}, 0, forms_match},
    SaveCase{"just_the_record", [](std::vector<uint8_t> &b) { b.resize(record_size); }, {}, 0, forms_match},
    SaveCase{"against_the_map", nullptr, {"--map", "@map"}, 0, "save record: complete, the same as the screen"},
    SaveCase{"beside_another_images_map", nullptr, {"--map", "@ack_map"}, 3,
             "the save record is the forms image's, the map the acknowledge image's: give the dump of the same run"},
    SaveCase{"json", nullptr, {"--json"}, 0, "\"source\":\"save\""},
    SaveCase{"row_differs_resealed", [](std::vector<uint8_t> &b) { b[row1_after] = 0x08; reseal(b); }, {}, 1,
             "row 1 differs from the hardware: IF read back as 0x0008, documented 0x0000"},
    SaveCase{"disagrees_with_the_map", [](std::vector<uint8_t> &b) { b[row1_after] = 0x08; reseal(b); },
             {"--map", "@map"}, 1, "the save record and the screen disagree on row 1"},
    SaveCase{"blank_ff", [](std::vector<uint8_t> &b) { b.assign(b.size(), 0xFF); }, {}, 2,
             "no save record: save RAM is blank (all 0xFF)"},
    SaveCase{"blank_zero", [](std::vector<uint8_t> &b) { b.assign(b.size(), 0x00); }, {}, 2,
             "no save record: save RAM is blank (all 0x00)"},
    SaveCase{"flipped_payload_byte", [](std::vector<uint8_t> &b) { b[row1_after] ^= 0x01; }, {}, 3,
             "save record damaged: its checksum reads 0x"},
    SaveCase{"flipped_checksum_byte", [](std::vector<uint8_t> &b) { b[save::checksum_offset + 3] ^= 0x80; }, {}, 3,
             "save record damaged"},
    SaveCase{"truncated", [](std::vector<uint8_t> &b) { b.resize(100); }, {}, 3,
             "save record cut short: 100 bytes, a record is 196"},
    SaveCase{"cut_save_ram", [](std::vector<uint8_t> &b) { b.resize(20000); }, {}, 3,
             "a save file is 32768, 65536 or 131072 bytes (save RAM, or a flash-sized file), each with up to 64 bytes "
             "of footer, or a record's bytes (196 the forms image's, 472 the controller image's, 268 the dispatch image's), "
             "not 20000"},
    // Saves as emulators and flash cartridges write them: the record at the
    // start, a footer after save RAM skipped and said.
    SaveCase{"flash_sized", [](std::vector<uint8_t> &b) { b.resize(0x20000, 0xFF); }, {}, 0, forms_match},
    SaveCase{"clock_footer", [](std::vector<uint8_t> &b) { b.insert(b.end(), {'R', 'T', 'C', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}); },
             {}, 0, "save record: the 16 bytes after 32 KiB skipped, a footer such as an emulator's clock data\n"},
    SaveCase{"footer_beside_the_map", [](std::vector<uint8_t> &b) { b.resize(0x8000 + 16, 0x5A); }, {"--map", "@map"}, 0,
             "save record: complete, the same as the screen; the 16 bytes after 32 KiB skipped"},
    SaveCase{"longest_footer", [](std::vector<uint8_t> &b) { b.resize(0x20000, 0xFF); b.resize(0x20000 + 64, 0x01); }, {},
             0, "the 64 bytes after 128 KiB skipped"},
    SaveCase{"footer_too_long", [](std::vector<uint8_t> &b) { b.resize(0x8000 + 65, 0x01); }, {}, 3,
             "bytes of footer, or a record's bytes (196 the forms image's, 472 the controller image's, 268 the dispatch "
             "image's), not 32833"},
    SaveCase{"footer_changed_row_resealed",
             [](std::vector<uint8_t> &b) { b[row1_after] = 0x08; reseal(b); b.resize(0x8000 + 16, 0x00); }, {}, 1,
             "row 1 differs from the hardware: IF read back as 0x0008, documented 0x0000"},
    SaveCase{"blank_but_its_footer", [](std::vector<uint8_t> &b) { b.assign(b.size(), 0xFF); b.resize(0x8000 + 16, 0x07); },
             {}, 2, "no save record: save RAM is blank (all 0xFF)"},
    SaveCase{"empty", [](std::vector<uint8_t> &b) { b.clear(); }, {}, 2,
             "verdict: no save record: the save file is empty. The forms image has written its record once 3 frames "
             "have run from reset, the controller image once 4, the dispatch image its last once 10: end the run "
             "later; and each needs 32 KiB of SRAM, "
             "which the marker SRAM_V113 in its ROM asks for: an emulator that gave it none writes nothing"},
    SaveCase{"empty_beside_the_map", [](std::vector<uint8_t> &b) { b.clear(); }, {"--map", "@map", "--json"}, 2,
             "\"exit_code\":2"},
    SaveCase{"another_image", [](std::vector<uint8_t> &b) { put32(b, save::image_offset, 7); reseal(b); }, {}, 3,
             "save record of image 7, not one this cartrun knows"},
    SaveCase{"another_version", [](std::vector<uint8_t> &b) { put32(b, save::version_offset, 2); reseal(b); }, {}, 3,
             "save record of layout version 2, this cartrun reads 1"},
    SaveCase{"another_length", [](std::vector<uint8_t> &b) { put32(b, save::length_offset, 172); reseal(b); }, {}, 3,
             "save record of 172 bytes, the forms image's block is 176"},
    SaveCase{"byte_swapped", [](std::vector<uint8_t> &b) {
                 // Reverses each 4-byte word in place; the comma joins both swaps into one loop
                 // body. The magic word's bytes I F S V become V S F I. The test i + 3 < size
                 // keeps the last swap inside the vector and leaves alone a tail shorter than a
                 // word.
                 for (size_t i = 0; i + 3 < b.size(); i += 4) std::swap(b[i], b[i + 3]), std::swap(b[i + 1], b[i + 2]);
             }, {}, 3, "it reads as byte-swapped"},
    SaveCase{"not_a_record", [](std::vector<uint8_t> &b) { b[0] = 'X'; }, {}, 3,
             "not a save record: its magic word reads 0x56534658, expected 0x56534649"},
    SaveCase{"with_block_too", nullptr, {"--block", "@map"}, 3, "--block and --save exclude each other"},
    // --image: the record is of the image that was meant to run.
    SaveCase{"its_image_named", nullptr, {"--image", "forms"}, 0, forms_match},
    SaveCase{"another_image_named", nullptr, {"--image", "controller"}, 3,
             "forms.sav: it holds the forms image's save record, not the controller image's (--image controller): "
             "was another image run?"},
    SaveCase{"acknowledge_named", nullptr, {"--image", "acknowledge"}, 3,
             "it holds the forms image's save record, not the acknowledge image's (--image acknowledge)"},
    SaveCase{"blank_acknowledge_named", [](std::vector<uint8_t> &b) { b.assign(b.size(), 0xFF); },
             {"--image", "acknowledge"}, 3,
             "forms.sav: the acknowledge image writes no save record (--image acknowledge): decode its screen or map"},
    SaveCase{"blank_of_its_image", [](std::vector<uint8_t> &b) { b.assign(b.size(), 0xFF); },
             {"--image", "controller"}, 2, "no save record: save RAM is blank (all 0xFF)"}),
    [](const auto &info) { return std::string(info.param.name); });

// Uses the block as it stands in the console's memory as the reference: decoding the save record
// must give the same exit code and the same lines. No particular verdict on the rows is required,
// only that decode accepts the block.
TEST(DecodeSave, TheControllerImagesRecordIsJudgedLikeItsBlock) {
    harness::Emulator emu(tool::image_path("controller.gba"));
    emu.run_frames(10);
    std::vector<uint8_t> sram, block, map;
    for (uint32_t i = 0; i < hw::sram_size; ++i) sram.push_back(emu.read8(hw::sram + i));
    for (uint32_t i = 0; i < controller::block_size; ++i) block.push_back(emu.read8(controller::block_address + i));
    for (uint32_t i = 0; i < console::map_size; ++i) map.push_back(emu.read8(console::map_address + i));
    tool::Scratch s;
    tool::write(s.path("block.bin"), block);
    tool::write(s.path("map.bin"), map);
    tool::Result alone = tool::cartrun({"decode", "--block", s.path("block.bin")});
    ASSERT_NE(alone.code, 3) << alone.err;
    const std::vector<std::string> all = tool::lines(alone.out);
    ASSERT_FALSE(all.empty());
    // The first line is left out because it says what was decoded, and that differs between a
    // block and a save. The assertion before it matters: begin() + 1 on an empty list would be
    // past the end.
    const std::vector<std::string> want(all.begin() + 1, all.end());
    // All of save RAM first, then the bare record, 20 + 452 = 472 bytes. The same vector is cut
    // down in place, so the larger size has to come first: growing it back would fill the rest
    // with zeros. Both entries are size_t because a braced list in a range-for needs a single
    // type.
    for (size_t size : {size_t{hw::sram_size}, save::header_size + size_t{controller::block_size}}) {
        sram.resize(size);
        tool::write(s.path("controller.sav"), sram);
        tool::Result r = tool::cartrun({"decode", "--save", s.path("controller.sav")});
        EXPECT_EQ(r.code, alone.code) << size << r.err;
        const std::vector<std::string> got = tool::lines(r.out);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0], "(no screen: the save record alone)");
        EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()), want) << size;
        // Against the map of the same run, and against the forms image's map.
        tool::Result with_map = tool::cartrun({"decode", "--map", s.path("map.bin"), "--save", s.path("controller.sav")});
        // Giving the map of the same run as well must not change the outcome.
        EXPECT_EQ(with_map.code, alone.code) << with_map.out << with_map.err;
    }
    tool::write(s.path("forms_map.bin"), forms_memory().map);
    // The file still holds the bare record from the loop's last pass. It is intact, so the refusal
    // comes from pairing it with the map of another image.
    tool::Result foreign = tool::cartrun({"decode", "--map", s.path("forms_map.bin"), "--save", s.path("controller.sav")});
    EXPECT_EQ(foreign.code, 3) << foreign.out;
    EXPECT_NE(foreign.err.find("the controller image's"), std::string::npos) << foreign.err;
}

// ---- a run's roads held against its screen ----

struct RoadCase {
    // One change to a finished run and what judge must say about it. A null bend leaves the run as
    // it was, with the screen, the save record and the debug log in agreement.
    const char *name;
    void (*bend)(cartrun::Outcome &);
    int code;
    const char *save, *log;  // the two lines start so
    const char *verdict;     // the verdict line starts so, or contains it
};
void PrintTo(const RoadCase &c, std::ostream *os) { *os << c.name; }

class Roads : public ::testing::TestWithParam<RoadCase> {};

// Assembles an outcome by hand instead of running a core, so a single road can be bent while the
// others stay right. The save RAM and the log are copies of the shared run's, and the screen is
// the expected text, so the unbent case also checks the real run against that text.
TEST_P(Roads, SaveAndLogHeldAgainstTheScreen) {
    const RoadCase &c = GetParam();
    cartrun::Outcome o;
    o.ran = true;
    o.status = cartrun::RunStatus::settled;
    o.rows = tool::forms_screen;
    // Pads the screen to its full height with empty rows, so the outcome has as many rows as the
    // console and not just the lines of the report.
    o.rows.resize(console::rows, "");
    o.save = forms_memory().sram;
    o.debug_log = forms_memory().log;
    if (c.bend) c.bend(o);
    cartrun::Verdict v = cartrun::judge(o);
    // Stops the test here if judge did not take the screen for the forms report, since the lines
    // below read through v.forms.
    ASSERT_TRUE(v.forms);
    EXPECT_EQ(v.exit_code, c.code) << v.text;
    // Compares only the opening of the line. substr stops at the end of a shorter string, so a
    // text that is too short fails as a mismatch instead of throwing, and EXPECT_EQ prints both
    // sides.
    EXPECT_EQ(v.forms->save.substr(0, std::string(c.save).size()), c.save);
    EXPECT_EQ(v.forms->log.substr(0, std::string(c.log).size()), c.log);
    EXPECT_NE(v.text.find(c.verdict), std::string::npos) << v.text;
}

INSTANTIATE_TEST_SUITE_P(Cases, Roads, ::testing::Values(
    RoadCase{"all_agree", nullptr, 0, "complete, the same as the screen", "the same 10 lines as the screen",
             "the documented rows match the hardware"},
    RoadCase{"save_row_bent", [](cartrun::Outcome &o) { (*o.save)[row1_after] = 0x08; reseal(*o.save); }, 1,
             "disagrees with the screen on row 1: after is 0x0008 in the block, 0x0000 on screen",
             "the same 10 lines as the screen", "fault: the save record and the screen disagree on row 1"},
    RoadCase{"save_damaged", [](cartrun::Outcome &o) { (*o.save)[row1_after] ^= 1; }, 1,
             "save record damaged: its checksum reads", "the same 10 lines as the screen", "fault: save record damaged"},
    RoadCase{"save_blank", [](cartrun::Outcome &o) { o.save->assign(o.save->size(), 0xFF); }, 1,
             "no save record: save RAM is blank (all 0xFF): the image never got to save, or the emulator kept no "
             "save RAM",
             "the same 10 lines as the screen", "fault: the report is complete, but no save record"},
    RoadCase{"log_line_bent", [](cartrun::Outcome &o) { (*o.debug_log)[3] = "strh 202 lo      0808   0808"; }, 1,
             "complete, the same as the screen",
             "disagrees with the screen on line 3: \"strh 202 lo      0808   0808\" in the log, "
             "\"strh 202 lo      0808   0800\" on screen",
             "fault: the debug log and the screen disagree on line 3"},
    RoadCase{"log_cut_short", [](cartrun::Outcome &o) { o.debug_log->resize(9); }, 1, "complete, the same as the screen",
             "disagrees with the screen on line 9: nothing in the log, \"str  200 ffff:ie 0808   0000\" on screen",
             "fault: the debug log and the screen disagree on line 9"},
    RoadCase{"log_empty", [](cartrun::Outcome &o) { o.debug_log->clear(); }, 1, "complete, the same as the screen",
             "disagrees with the screen on line 0: nothing in the log, \"if acknowledge forms\" on screen",
             "fault: the debug log"},
    // A core that kept only the first lines of a log without end.
    RoadCase{"log_flooded",
             [](cartrun::Outcome &o) {
                 o.debug_log->insert(o.debug_log->end(), o.debug_log->begin(), o.debug_log->end());
                 o.log_flooded = "past its cap of 1024 lines or 64 KiB, 5 more lines sent";
             },
             1, "complete, the same as the screen", "flooded: past its cap of 1024 lines or 64 KiB, 5 more lines sent",
             "fault: the debug log is flooded (past its cap"},
    RoadCase{"screen_incomplete", [](cartrun::Outcome &o) { o.rows.resize(5); }, 2,
             "complete; not held against the screen, whose report is not complete",
             "10 lines; not held against the screen, whose report is not complete", "report still being drawn"}),
    [](const auto &info) { return std::string(info.param.name); });

// libmgba's, and mgba-wasm's, read from its savestate and its save file.
class RunDumps : public ::testing::TestWithParam<std::string> {};

// Runs the forms image once with every dump option, then decodes the screenshot and each dump
// separately. All four must lead to the rows and the verdict that the run itself printed.
TEST_P(RunDumps, DecodeToTheRunsRows) {
    const cartrun::Core *core = cartrun::find_core(GetParam());
    ASSERT_NE(core, nullptr);
    const cartrun::Probe probe = core->probe({});
    // A core that cannot be used on this machine skips the test, with the probe's reason, instead
    // of failing it.
    if (!probe.usable) GTEST_SKIP() << core->name << ": " << probe.reason;
    tool::Scratch s;
    tool::Result run = tool::cartrun({"run", "--core", core->name, tool::image_path("forms.gba"), "--png",
                                      s.path("shot.png"), "--dump-map", s.path("map.bin"), "--dump-block",
                                      s.path("block.bin"), "--dump-save", s.path("forms.sav")});
    // An assertion and not an expectation, because everything after it reads files that only a
    // successful run is sure to have written.
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("save record: complete, the same as the screen\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("debug log: the same 10 lines as the screen\n"), std::string::npos) << run.out;
    EXPECT_EQ(tool::read(s.path("forms.sav")).size(), hw::sram_size);
    EXPECT_EQ(tool::read(s.path("map.bin")).size(), console::map_size);
    EXPECT_EQ(tool::read(s.path("block.bin")).size(), forms::block_size);
    // Each dump on its own gives the same rows and verdict as the run.
    auto rows_and_verdict = [](const std::string &out) {
        std::vector<std::string> kept;
        for (const std::string &line : tool::lines(out)) {
            // A row line starts with its number, 1 to 8, and a space, as in "2  strh 202 lo"; the
            // length test keeps line[1] in range. The other lines, such as the notes on the save
            // record and the log, depend on what was decoded and would spoil the comparison.
            bool row = line.size() > 2 && line[0] >= '1' && line[0] <= '8' && line[1] == ' ';
            if (row || line.rfind("verdict:", 0) == 0) kept.push_back(line);
        }
        return kept;
    };
    const std::vector<std::string> expected = rows_and_verdict(run.out);
    // Eight rows and one verdict line. Without this count, a filter that matched nothing would
    // compare empty lists and pass.
    ASSERT_EQ(expected.size(), 9u) << run.out;
    // The screenshot is a plain argument and the dumps follow an option. The first entry spells
    // out its type so that the compiler can work out the type of the whole list.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{s.path("shot.png")}, {"--map", s.path("map.bin")}, {"--block", s.path("block.bin")},
          {"--save", s.path("forms.sav")}}) {
        std::vector<std::string> line = {"decode"};
        line.insert(line.end(), args.begin(), args.end());
        tool::Result r = tool::cartrun(line);
        EXPECT_EQ(r.code, 0) << args.back() << r.err;
        EXPECT_EQ(rows_and_verdict(r.out), expected) << args[0];
    }
}

// GoogleTest allows only letters, digits and underscores in a parameter name, so the hyphen in
// mgba-wasm has to be replaced.
INSTANTIATE_TEST_SUITE_P(Cores, RunDumps, ::testing::Values("mgba", "mgba-wasm"), [](const auto &info) {
    return info.param == "mgba" ? std::string("mgba") : std::string("mgba_wasm");
});

// The request must be turned down with the full message, which lists the cores that can serve it.
TEST(RunRoads, DumpsNeedACoreThatReadsMemory) {
    tool::Scratch s;
    tool::Result r = tool::cartrun({"run", tool::image_path("forms.gba"), "--core", "vba", "--dump-save", s.path("x")});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, "cartrun: the --dump options go with the cores that read memory: mgba, gbajs, iodine and "
                     "mgba-wasm\n");
    // The refusal must leave no dump file behind, not even an empty one.
    EXPECT_TRUE(s.entries().empty());
}

}  // namespace

// The controller image's roads, from a real run, held against its screen.
struct ControllerRoadCase {
    // Has no exit code of its own: the test expects 1 when a fault is named and otherwise leaves
    // the code open, so a case without a fault says nothing about how the controller rows are
    // judged.
    const char *name;
    void (*bend)(cartrun::Outcome &);
    const char *save, *log;  // the two lines start so
    bool fault;              // the verdict names a fault
};
// Stands in the global namespace beside its type, where argument-dependent lookup searches. The
// helpers in the unnamed namespace above can still be used here, as this is the same translation
// unit.
void PrintTo(const ControllerRoadCase &c, std::ostream *os) { *os << c.name; }

class ControllerRoads : public ::testing::TestWithParam<ControllerRoadCase> {};

TEST_P(ControllerRoads, SaveAndLogHeldAgainstTheScreen) {
    const ControllerRoadCase &c = GetParam();
    // The image runs once for all the cases. Here the screen is decoded from the emulator's pixels
    // rather than taken from an expected text, so all three roads come from one real run.
    static const cartrun::Outcome run = [] {
        harness::Emulator emu(tool::image_path("controller.gba"));
        emu.run_frames(10);
        cartrun::Outcome o;
        o.ran = true;
    o.status = cartrun::RunStatus::settled;
        o.rows = screen::decode({screen::width, screen::height, emu.screen()}, 1);
        // The optional must hold a vector before anything is pushed through it; the debug log is
        // set up the same way, which also makes a log without lines count as present.
        o.save.emplace();
        for (uint32_t i = 0; i < hw::sram_size; ++i) o.save->push_back(emu.read8(hw::sram + i));
        o.debug_log.emplace();
        for (const harness::DebugLine &line : emu.debug_log()) o.debug_log->push_back(line.text);
        return o;
    }();
    // Each case bends its own copy, so the shared run stays as it was recorded.
    cartrun::Outcome o = run;
    if (c.bend) c.bend(o);
    cartrun::Verdict v = cartrun::judge(o);
    ASSERT_TRUE(v.controller);
    EXPECT_EQ(v.controller->save.substr(0, std::string(c.save).size()), c.save);
    EXPECT_EQ(v.controller->log.substr(0, std::string(c.log).size()), c.log);
    // Checked in both directions: a case without a fault fails if the verdict names one.
    EXPECT_EQ(v.text.find("fault: ") != std::string::npos, c.fault) << v.text;
    if (c.fault) {
        EXPECT_EQ(v.exit_code, 1);
    }
}

// Row 2's value in the record (its after word), changed and resealed.
void bend_controller_row(cartrun::Outcome &o) {
    std::vector<uint8_t> &b = *o.save;
    // One row_size past the start of the rows is the second row, which the message calls row 2.
    const uint32_t at = save::header_size + controller::rows_offset + controller::row_size + controller::after_field;
    // Flipping a bit changes the word whatever the run left there; storing a fixed value could
    // happen to match it.
    b[at] ^= 0x01;
    // The same sum as in reseal, but over controller::block_size bytes. Calling reseal here would
    // stop after the 176 bytes of a forms block, short of the controller's 452, and the record
    // would be reported as damaged instead of as disagreeing on row 2.
    uint32_t sum = save::checksum_start;
    for (uint32_t i = 0; i < save::checksum_offset; ++i) sum = save::checksum_step(sum, b[i]);
    for (uint32_t i = 0; i < controller::block_size; ++i) sum = save::checksum_step(sum, b[save::header_size + i]);
    put32(b, save::checksum_offset, sum);
}

INSTANTIATE_TEST_SUITE_P(Cases, ControllerRoads, ::testing::Values(
    ControllerRoadCase{"all_agree", nullptr, "complete, the same as the screen", "the same 20 lines as the screen", false},
    ControllerRoadCase{"save_row_bent", bend_controller_row, "disagrees with the screen on row 2",
                       "the same 20 lines as the screen", true},
    ControllerRoadCase{"log_line_bent", [](cartrun::Outcome &o) { (*o.debug_log)[2] += "0"; },
                       "complete, the same as the screen", "disagrees with the screen on line 2", true},
    ControllerRoadCase{"forms_record", [](cartrun::Outcome &o) { o.save = forms_memory().sram; },
                       "another image's record (image 1)", "the same 20 lines as the screen", true}),
    [](const auto &info) { return std::string(info.param.name); });
