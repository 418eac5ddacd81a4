// The MAME core: the lines its Lua script prints, the real image on the real
// emulator and a missing boot ROM (fake emulators: fake_test.cpp).
#include "sandbox.hpp"
#include "cores/core.hpp"
#include "cores/mame.hpp"
#include "cores/mame_watch.hpp"
#include "input/files.hpp"
#include "input/map.hpp"
#include "judge/forms.hpp"
#include "judge/verdict.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace {

const cartrun::Core &mame_core = cartrun::mame::core;
using cartrun::Outcome;
using cartrun::RunOptions;

// Lines as the script prints them.
std::string map_line(int frame, const std::vector<uint16_t> &map) {
    // The entries follow the frame number as one run of four-digit hex with no spaces between
    // them, so a reader can tell a short map only by its length. For the text "if" the run begins
    // 00490046.
    std::string line = "cartrun map " + std::to_string(frame) + " ";
    // Room for four digits and the terminator, as a 16-bit entry never prints more than four.
    char digits[8];
    for (uint16_t entry : map) {
        std::snprintf(digits, sizeof digits, "%04x", entry);
        line += digits;
    }
    return line + "\n";
}

// The defaults describe a cursor at rest: frame_line(1) gives "cartrun frame 1 08 02 0000 0001
// 0008". After the frame number come cursor column, cursor row, IE, IF and IME, with IE and IF
// fixed at 0 and 1. Cases that need movement change only the column or row.
std::string frame_line(int frame, int column = 8, int row = 2, int ime = 8) {
    char line[80];
    std::snprintf(line, sizeof line, "cartrun frame %d %02x %02x 0000 0001 %04x\n", frame, column, row, ime);
    return line;
}

// A map showing `text` on row 0 (tile n is code 0x20 + n).
std::vector<uint16_t> map_of(const std::string &text) {
    // Entry 0 is the tile for a space (0x20 - 0x20), so filling with zeros makes a blank screen
    // and map_of("") is a map with no text. The text must be printable ASCII: a character below
    // 0x20 would wrap to a large tile number.
    std::vector<uint16_t> map(cartrun::mame::map_columns * cartrun::mame::map_rows, 0);
    for (size_t i = 0; i < text.size(); ++i) map[i] = static_cast<uint16_t>(text[i] - 0x20);
    return map;
}

// Frames first..last with no map change.
std::string frames(int first, int last) {
    std::string text;
    for (int f = first; f <= last; ++f) text += frame_line(f);
    return text;
}

// These two strings are built when the program starts, in the order they stand here. blank has to
// come first because report is put together from it.
const std::string blank = map_line(1, map_of(""));
// A blank map at frame 1, the first text at frame 3, then nothing new up to frame 40. With 30
// quiet frames asked for, this settles at 3 + 30 = 33.
const std::string report = blank + frames(1, 2) + map_line(3, map_of("if vblank")) + frames(3, 40);

// One script output with the two limits it is read under and the state the reader must end in.
// finished without settled means the frame limit came first; neither means the output ran out or a
// line was garbled.
struct WatchCase {
    const char *name;
    std::string out;
    int quiet, limit;
    uint32_t frames;
    bool settled, finished;
    const char *error;  // start of the garbled line, or ""
};

// GoogleTest finds this by its name and signature. Without it a failing case would be printed as
// raw bytes, with no hint of which case it was.
void PrintTo(const WatchCase &c, std::ostream *os) { *os << c.name; }

class Watch : public testing::TestWithParam<WatchCase> {};

TEST_P(Watch, ReadsTheScriptLines) {
    const WatchCase &c = GetParam();
    cartrun::mame::Watch w = cartrun::mame::watch(c.out, c.quiet, c.limit);
    EXPECT_EQ(w.frames, c.frames);
    EXPECT_EQ(w.settled, c.settled);
    EXPECT_EQ(w.finished, c.finished);
    // rfind with position 0 is a starts-with test. An empty expected prefix matches whatever the
    // error says, so the line after it checks that both are empty or neither is.
    EXPECT_EQ(w.error.rfind(c.error, 0), 0u) << w.error;
    EXPECT_EQ(w.error.empty(), std::string(c.error).empty()) << w.error;
}

// The numbers sit on the edge of settling. not_yet asks for 38 quiet frames after the change at 3,
// so it would need frame 41 and the output ends at 40. cursor_moves would have settled at 1 + 20 =
// 21, but the cursor moves in that very frame and puts it off to 41. cursor_then_quiet changes
// last at frame 2, hence 22. cut_off_line loses the newline and most of the last field of frame
// 40, so 39 frames count, and its 60 quiet frames keep it from settling earlier.
INSTANTIATE_TEST_SUITE_P(
    Mame, Watch,
    testing::Values(
        // The map last changed at frame 3: 30 quiet frames later it has settled,
        // and what comes after is not read.
        WatchCase{"settles", report, 30, 300, 33, true, true, ""},
        WatchCase{"frame_limit_first", report, 30, 20, 20, false, true, ""},
        WatchCase{"not_yet", report, 38, 300, 40, false, false, ""},
        WatchCase{"blank_never_settles", blank + frames(1, 100), 30, 300, 100, false, false, ""},
        WatchCase{"blank_to_the_limit", blank + frames(1, 100), 30, 100, 100, false, true, ""},
        // The cursor moving is a change even when the map is not.
        WatchCase{"cursor_moves", map_line(1, map_of("x")) + frames(1, 20) + frame_line(21, 9) + frames(22, 40), 20,
                  300, 40, false, false, ""},
        WatchCase{"cursor_row_moves", map_line(1, map_of("x")) + frames(1, 20) + frame_line(21, 8, 3) + frames(22, 40),
                  20, 300, 40, false, false, ""},
        WatchCase{"cursor_then_quiet", map_line(1, map_of("x")) + frame_line(1, 9) + frames(2, 40), 20, 300, 22, true,
                  true, ""},
        // MAME's own messages in between; upper-case digits; a line cut off by the kill.
        WatchCase{"messages_skipped",
                  "GBA: Detected (ROM) NONE\n[LUA ERROR] x\n" + map_line(1, map_of("x")) +
                      "cartrun version 0.251\nWARNING: the machine might not run correctly.\n" + frames(1, 5) +
                      "cartrun frame 6 0A 02 0000 0001 0008\n",
                  30, 300, 6, false, false, ""},
        WatchCase{"cut_off_line", report.substr(0, report.size() - 5), 60, 300, 39, false, false, ""},
        WatchCase{"nothing", "", 30, 300, 0, false, false, ""},
        // Garbled lines stop the reading.
        WatchCase{"frame_before_map", frames(1, 3), 30, 300, 0, false, false, "cartrun frame 1"},
        WatchCase{"frame_skipped", blank + frames(1, 2) + frames(4, 5), 30, 300, 2, false, false, "cartrun frame 4"},
        WatchCase{"frame_repeated", blank + frames(1, 2) + frames(2, 3), 30, 300, 2, false, false, "cartrun frame 2"},
        WatchCase{"short_map", blank + frames(1, 1) + "cartrun map 2 0000\n", 30, 300, 1, false, false,
                  "cartrun map 2 0000"},
        WatchCase{"map_for_a_past_frame", blank + frames(1, 3) + map_line(2, map_of("x")), 30, 300, 3, false, false,
                  "cartrun map 2 "},
        WatchCase{"not_hex", blank + "cartrun frame 1 08 02 0000 00g1 0008\n", 30, 300, 0, false, false,
                  "cartrun frame 1 08 02"},
        WatchCase{"wide_cursor", blank + "cartrun frame 1 008 02 0000 0001 0008\n", 30, 300, 0, false, false,
                  "cartrun frame 1 008"},
        WatchCase{"missing_field", blank + "cartrun frame 1 08 02 0000 0001\n", 30, 300, 0, false, false,
                  "cartrun frame 1 08 02 0000 0001"},
        WatchCase{"extra_space", blank + "cartrun frame 1 08 02 0000 0001  0008\n", 30, 300, 0, false, false,
                  "cartrun frame 1"},
        WatchCase{"negative_frame", blank + "cartrun frame -1 08 02 0000 0001 0008\n", 30, 300, 0, false, false,
                  "cartrun frame -1"},
        WatchCase{"unknown_word", blank + frames(1, 1) + "cartrun banana\n", 30, 300, 1, false, false,
                  "cartrun banana"},
        WatchCase{"empty_version", "cartrun version \n", 30, 300, 0, false, false, "cartrun version"},
        WatchCase{"garbled_after_report", report.substr(0, report.find(frame_line(20))) + "cartrun frame 20 zz\n",
                  30, 300, 19, false, false, "cartrun frame 20 zz"}),
    [](const testing::TestParamInfo<WatchCase> &info) { return std::string(info.param.name); });

// The two frames differ in cursor and IME, so the values expected below can only come from the
// second one: the state kept is that of the last frame read.
TEST(MameWatch, KeepsTheMapCursorRegistersAndVersion) {
    cartrun::mame::Watch w = cartrun::mame::watch(
        "cartrun version 0.251\n" + map_line(1, map_of("if vblank acknowledge")) + frame_line(1, 3, 1, 0) +
            frame_line(2, 8, 2, 8),
        30, 300);
    EXPECT_EQ(w.version, "0.251");
    ASSERT_TRUE(w.machine);
    EXPECT_EQ(w.machine->cursor_column, 8);
    EXPECT_EQ(w.machine->cursor_row, 2);
    EXPECT_EQ(w.machine->ie, 0);
    EXPECT_EQ(w.machine->if_, 1);
    EXPECT_EQ(w.machine->ime, 8);
    // The text is 21 characters long; the 22nd is the blank tile after it, which must come out as
    // a space.
    EXPECT_EQ(cartrun::rows_from_map(w.map, cartrun::mame::map_columns)[0].substr(0, 22), "if vblank acknowledge ");
}

// DISPCNT comes on a line of its own before the frame's: the last frame's
// is kept; a frame without one has none.
TEST(MameWatch, KeepsTheLastFramesDispcnt) {
    const std::string start = "cartrun version 0.251\n" + map_line(1, map_of("if acknowledge forms"));
    cartrun::mame::Watch w = cartrun::mame::watch(
        start + "cartrun display 1 0100\n" + frame_line(1) + "cartrun display 2 0180\n" + frame_line(2), 30, 300);
    EXPECT_EQ(w.error, "");
    EXPECT_EQ(w.dispcnt, std::optional<uint16_t>(0x0180));
    // Frame 2 has no display line here, so the value from frame 1 must not be carried over to it.
    w = cartrun::mame::watch(start + "cartrun display 1 0180\n" + frame_line(1) + frame_line(2), 30, 300);
    EXPECT_EQ(w.dispcnt, std::nullopt);
    // In turn: three digits instead of four, a display line for frame 1 after that frame's own
    // line has passed, and digits that are not hex.
    for (const char *garbled : {"cartrun display 2 018\n", "cartrun display 1 0180\n", "cartrun display 2 zz80\n"}) {
        w = cartrun::mame::watch(start + frame_line(1) + garbled + frame_line(2), 30, 300);
        EXPECT_EQ(w.error.rfind("cartrun display", 0), 0u) << garbled;
    }
    // 0x04000000 is the address of DISPCNT on the GBA, so the script has to name it to read the
    // register.
    EXPECT_NE(cartrun::mame::script().find("0x04000000"), std::string::npos);
}

// Asks for installed and not usable: with no boot ROM in the options the probe is never usable,
// even where MAME is present.
bool mame_installed() { return mame_core.probe(RunOptions{}).installed; }

// Our boot ROM stand-in from the cross build.
std::string boot_rom() { return tool::image_path("boot.bin"); }

// A macro because GTEST_SKIP returns from the function it stands in; in a helper function it would
// leave only the helper and the test would go on. It expands to two statements, so it must not be
// the body of an if without braces.
#define REQUIRE_MAME()                                                         \
    if (!mame_installed()) GTEST_SKIP() << "MAME (mame) is not installed";     \
    if (access(boot_rom().c_str(), R_OK) != 0) GTEST_SKIP() << boot_rom() << " is not built"

TEST(MameCore, ShowsTheReportCursorAndRegisters) {
    REQUIRE_MAME();
    tool::Sandbox box;
    RunOptions options;
    options.boot_rom = boot_rom();
    Outcome outcome = mame_core.run(tool::image_path("acknowledge.gba"), options);
    ASSERT_TRUE(outcome.settled()) << outcome.note;
    std::vector<std::string> rows = screen::trim(outcome.rows);
    EXPECT_EQ(rows, (std::vector<std::string>{"if vblank acknowledge", "00000001", "00000000"}));
    // The first map counts as a change at frame 1 at the earliest, so a run cannot settle before
    // quiet_frames + 1. The note compared next spells out 30, and so depends on the default of
    // quiet_frames.
    EXPECT_GE(outcome.frames, static_cast<uint32_t>(options.quiet_frames + 1));
    EXPECT_EQ(outcome.note, "settled after " + std::to_string(outcome.frames) +
                                " frames (map and cursor unchanged for 30)");
    ASSERT_TRUE(outcome.machine);
    // The cursor rests just past the eight digits of the third line: column 8 of row 2, both
    // counted from 0.
    EXPECT_EQ(outcome.machine->cursor_column, 8);
    EXPECT_EQ(outcome.machine->cursor_row, 2);
    EXPECT_EQ(outcome.machine->ie, 0);
    EXPECT_EQ(outcome.machine->if_, 1);  // latched again at every vertical blank
    // Only bit 0 of IME switches interrupts on, so the other bits may read as anything; the 8 in
    // the script lines above has it clear too.
    EXPECT_EQ(outcome.machine->ime & 1, 0);
    cartrun::Verdict verdict = cartrun::judge(outcome);
    EXPECT_EQ(verdict.exit_code, 0);
    EXPECT_EQ(verdict.text, "matches hardware: IF read back as 0x0000, the acknowledge cleared the request");
    cartrun::Probe probe = mame_core.probe(options);
    EXPECT_TRUE(probe.usable) << probe.reason;
    EXPECT_FALSE(probe.version.empty());
    EXPECT_EQ(outcome.version, probe.version);
    EXPECT_EQ(outcome.source, "mame");
    EXPECT_FALSE(outcome.picture);
    box.expect_nothing_left();
}

TEST(MameCore, ImageThatNeverReportsIsNoReport) {
    REQUIRE_MAME();
    tool::Sandbox box;
    // A copy in this test's own folder, to look for its emulator by that path.
    const std::string image = box.path("never_reports_mame.gba");
    tool::write(image, tool::read(tool::image_path("never_reports.gba")));
    RunOptions options;
    options.boot_rom = boot_rom();
    options.timeout_seconds = 50;  // room for 300 frames on a loaded machine
    const auto start = std::chrono::steady_clock::now();
    Outcome outcome = mame_core.run(image, options);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(outcome.settled());
    // options.frames is left at its default, and a run that never settles uses up exactly that
    // many frames.
    EXPECT_EQ(outcome.frames, 300u);
    EXPECT_EQ(screen::trim(outcome.rows), std::vector<std::string>{});
    cartrun::Verdict verdict = cartrun::judge(outcome);
    EXPECT_EQ(verdict.exit_code, 2);
    EXPECT_EQ(verdict.text, "no report: the image did not settle within 300 frames");
    // More frames than the deadline allows: the emulator is stopped there.
    // The deadline is what those 300 frames took (2 s at least), so that a
    // loaded machine's MAME gets as far as its first frames.
    const int seconds = std::max(2, static_cast<int>(std::ceil(took)));
    // Over 3000 times the frames just run, in about the same time, so the deadline comes first.
    options.frames = 1000000;
    options.timeout_seconds = seconds;
    outcome = mame_core.run(image, options);
    EXPECT_FALSE(outcome.settled());
    EXPECT_EQ(outcome.status, cartrun::RunStatus::timed_out);
    // Only the start of the note is compared, since the number of frames given by then changes
    // from run to run.
    EXPECT_EQ(outcome.note.rfind("stopped after " + std::to_string(seconds) + " s: mame gave ", 0), 0u)
        << outcome.note;
    EXPECT_GT(outcome.frames, 0u);
    EXPECT_EQ(cartrun::judge(outcome).exit_code, 2);
    box.expect_nothing_left();  // no emulator runs on the image in the sandbox
}

struct BootCase {
    const char *name;
    std::string file;   // under the scratch folder; "" for none given
    long size;          // bytes written there, -1 for no file
    // FILE in the message stands for the full path, which is known only once the test has made its
    // sandbox.
    const char *error;  // the message, after the path when there is one
};

void PrintTo(const BootCase &c, std::ostream *os) { *os << c.name; }

class MameBootRom : public testing::TestWithParam<BootCase> {};

TEST_P(MameBootRom, MissingOrWrongIsAClearError) {
    const BootCase &c = GetParam();
    tool::Sandbox box;
    RunOptions options;
    if (!c.file.empty()) options.boot_rom = box.path(c.file);
    // Size 0 writes an empty file, while -1 writes nothing and leaves the path as the sandbox has
    // it. The check also keeps -1 from being cast to a huge size.
    if (c.size >= 0) tool::write(options.boot_rom, std::vector<uint8_t>(static_cast<size_t>(c.size), 0));
    std::string message = c.error;
    if (message.find("FILE") != std::string::npos) message.replace(message.find("FILE"), 4, options.boot_rom);
    cartrun::Probe probe = mame_core.probe(options);
    EXPECT_FALSE(probe.usable);
    // Without MAME the probe may give a different reason, so the message is compared only where it
    // is installed; usable is false either way.
    if (probe.installed) {
        EXPECT_EQ(probe.reason, message);
    }
    // This test has no skip: run() must throw BadInput with the boot ROM's message whether MAME is
    // installed or not. An exception of another type is not caught here and fails the test.
    try {
        mame_core.run(tool::image_path("acknowledge.gba"), options);
        ADD_FAILURE() << "ran without a boot ROM";
    } catch (const cartrun::BadInput &error) {
        EXPECT_EQ(std::string(error.what()), message);
    }
    box.expect_nothing_left();
}

// The sizes fall on both sides of the 16384 bytes wanted, with 16385 just one too many and
// reported in words of its own. a_folder writes nothing and relies on the sandbox already holding
// a folder named home.
INSTANTIATE_TEST_SUITE_P(
    Mame, MameBootRom,
    testing::Values(BootCase{"none_given", "", -1, "MAME needs a boot ROM file (its gba.bin) and none was given"},
                    BootCase{"missing", "boot.bin", -1, "cannot open boot ROM FILE: No such file or directory"},
                    BootCase{"empty", "boot.bin", 0, "boot ROM FILE is empty"},
                    BootCase{"short", "boot.bin", 1000, "boot ROM FILE is 1000 bytes, MAME wants 16384"},
                    BootCase{"long", "boot.bin", 16385, "boot ROM FILE is too large: 16385 bytes, at most 16384"},
                    BootCase{"a_folder", "home", -1, "boot ROM FILE is a directory"}),
    [](const testing::TestParamInfo<BootCase> &info) { return std::string(info.param.name); });

}  // namespace
