// The dispatch image through every road `cartrun decode` reads (screenshot,
// map, block, work RAM, save file), from real libmgba runs booted through
// our stand-in: a complete run, a run stopped in a row, and inputs that
// lie (a block or save of another run or image, a changed value, a
// damaged record).
#include "console/layout.hpp"
#include "dispatch/block.hpp"
#include "emulator.hpp"
#include "input/dumps.hpp"
#include "input/map.hpp"
#include "judge/verdict.hpp"
#include "save/record.hpp"
#include "tool.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

namespace d = dispatch;
using tool::cartrun;

struct Dumps {
    std::vector<uint8_t> map, block, ewram, save;
    screen::Picture screen;
};

// The stand-in run, or one stopped in row `stop` (from 1): the halt of the
// halt rows never wakes once IE's store of the vertical blank is dropped.
Dumps dumps_of(uint32_t stop = 0) {
    harness::Emulator emu(tool::image_path("dispatch.gba"), tool::image_path("boot.bin"));
    if (stop) {
        emu.set_hook([&emu, stop](harness::Access &a) {
            return !(a.write && a.address == hw::ie_write::address && a.value == d::vblank &&
                     emu.read32(d::block_address + d::reached_offset) == stop);
        });
    }
    emu.run_frames(20);
    auto bytes = [&](uintptr_t from, size_t size) {
        std::vector<uint8_t> out(size);
        for (size_t i = 0; i < size; ++i) out[i] = emu.read8(static_cast<uint32_t>(from + i));
        return out;
    };
    return {bytes(console::map_address, console::map_size), bytes(d::block_address, d::block_size),
            bytes(hw::ewram, hw::ewram_size), bytes(hw::sram, hw::sram_size),
            {screen::width, screen::height, emu.screen()}};
}

const Dumps &complete() {
    static const Dumps dumps = dumps_of();
    return dumps;
}
constexpr uint32_t stop_row = 18;
const Dumps &stopped() {
    static const Dumps dumps = dumps_of(stop_row);
    return dumps;
}

// The save record rewritten over `block`, with its checksum.
std::vector<uint8_t> resaved(std::vector<uint8_t> save, const std::vector<uint8_t> &block) {
    std::copy(block.begin(), block.end(), save.begin() + save::header_size);
    uint32_t sum = save::checksum_start;
    for (uint32_t i = 0; i < save::checksum_offset; ++i) sum = save::checksum_step(sum, save[i]);
    for (uint8_t b : block) sum = save::checksum_step(sum, b);
    for (int i = 0; i < 4; ++i) save[save::checksum_offset + i] = static_cast<uint8_t>(sum >> 8 * i);
    return save;
}

void set_word(std::vector<uint8_t> &bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> 8 * i);
}

struct Story {
    const char *name;
    std::vector<std::string> args;  // @png, @map, @block, @ewram, @save stand for the files
    // The files of each road: from the complete run, the stopped one, or changed.
    void (*bend)(std::map<std::string, std::vector<uint8_t>> &files);
    bool from_stopped;
    int code;
    const char *says;  // the verdict line starts so; for exit 3, stderr has it
};
void PrintTo(const Story &s, std::ostream *os) { *os << s.name; }

const std::string matches = "the documented values match the hardware";
const std::string stops = "stopped in row 18 (halt ime 0), row 19 not reached";

const Story stories[] = {
    {"png", {"@png"}, nullptr, false, 0, matches.c_str()},
    {"map", {"--map", "@map"}, nullptr, false, 0, matches.c_str()},
    {"block", {"--block", "@block"}, nullptr, false, 0, matches.c_str()},
    {"work_ram", {"--block", "@ewram"}, nullptr, false, 0, matches.c_str()},
    {"save", {"--save", "@save"}, nullptr, false, 0, matches.c_str()},
    {"map_and_save", {"--map", "@map", "--save", "@save"}, nullptr, false, 0, matches.c_str()},
    {"stopped_png", {"@png"}, nullptr, true, 1, stops.c_str()},
    {"stopped_map", {"--map", "@map"}, nullptr, true, 1, stops.c_str()},
    {"stopped_block", {"--block", "@block"}, nullptr, true, 1, stops.c_str()},
    {"stopped_work_ram", {"--block", "@ewram"}, nullptr, true, 1, stops.c_str()},
    {"stopped_save", {"--save", "@save"}, nullptr, true, 1, stops.c_str()},
    {"stopped_png_and_block", {"@png", "--block", "@block"}, nullptr, true, 1, stops.c_str()},
    // A complete screen over the block of a run that stopped, and the other way round.
    {"complete_screen_stopped_block", {"--map", "@map", "--block", "@block"},
     [](std::map<std::string, std::vector<uint8_t>> &f) { f["block"] = stopped().block; }, false, 1,
     "fault: the result block and the screen disagree on the block reached row 18, the screen shows every row"},
    {"stopped_screen_complete_save", {"--map", "@map", "--save", "@save"},
     [](std::map<std::string, std::vector<uint8_t>> &f) { f["save"] = complete().save; }, true, 1,
     "stopped in row 18 (halt ime 0), row 19 not reached; fault: the save record and the screen disagree on the "
     "block reached row 20, the screen stopped in row 18"},
    // One value changed in the block, and in a save record rebuilt around it.
    {"block_value_changed", {"--map", "@map", "--block", "@block"},
     [](std::map<std::string, std::vector<uint8_t>> &f) { set_word(f["block"], d::rows_offset + 4 * d::row_size + d::b_field, 9); },
     false, 1, "fault: the result block and the screen disagree on row 5: its second value is 0x0009 in the block, 0x0004 on screen"},
    {"save_value_changed", {"--save", "@save"},
     [](std::map<std::string, std::vector<uint8_t>> &f) {
         std::vector<uint8_t> block = complete().block;
         set_word(block, d::rows_offset + d::a_field, 2);  // two entries of the vertical blank
         f["save"] = resaved(f["save"], block);
     },
     false, 1, "row 1 differs from the hardware: entries 0x0002, documented 0x0001"},
    // A request never taken once I is cleared: the entries row the hardware
    // and such a core both finish, its count the one that tells.
    {"halt_i_set_not_taken", {"--block", "@block"},
     [](std::map<std::string, std::vector<uint8_t>> &f) { set_word(f["block"], d::rows_offset + 16 * d::row_size + d::b_field, d::not_taken); },
     false, 1, "row 17 differs from the hardware: not taken once I was cleared, with IME = 1 and the vertical blank in IE and IF"},
    {"save_damaged", {"--save", "@save"},
     [](std::map<std::string, std::vector<uint8_t>> &f) { f["save"][save::header_size + 20] ^= 1; }, false, 3,
     "save record damaged"},
    // A dump of the block's size that holds no block at all.
    {"block_of_noise", {"--block", "@block"},
     [](std::map<std::string, std::vector<uint8_t>> &f) { f["block"].assign(d::block_size, 0x5A); }, false, 3,
     "not a result block: its first word reads 0x5A5A5A5A"},
    // A block that claims rows past where it stopped.
    {"block_past_its_stop", {"--block", "@block"},
     [](std::map<std::string, std::vector<uint8_t>> &f) { set_word(f["block"], d::rows_offset + 18 * d::row_size + d::a_field, 160); },
     true, 1, "fault: in the result block, row 19: the block holds values past the row reached"},
};

class DispatchRoads : public ::testing::TestWithParam<Story> {};

TEST_P(DispatchRoads, EveryRoadTellsTheSameStory) {
    const Story &s = GetParam();
    const Dumps &run = s.from_stopped ? stopped() : complete();
    std::map<std::string, std::vector<uint8_t>> files = {
        {"map", run.map}, {"block", run.block}, {"ewram", run.ewram}, {"save", run.save}};
    if (s.bend) s.bend(files);
    tool::Scratch scratch;
    tool::write_png(scratch.path("shot.png"), run.screen, tool::Format::rgb8);
    std::vector<std::string> args = {"decode"};
    for (const std::string &arg : s.args) {
        if (arg == "@png") {
            args.push_back(scratch.path("shot.png"));
        } else if (arg[0] == '@') {
            const std::string name = arg.substr(1);
            tool::write(scratch.path(name), files.at(name));
            args.push_back(scratch.path(name));
        } else {
            args.push_back(arg);
        }
    }
    tool::Result r = cartrun(args);
    EXPECT_EQ(r.code, s.code) << r.out << r.err;
    if (s.code == 3) {
        EXPECT_NE(r.err.find(s.says), std::string::npos) << r.err;
        return;
    }
    const std::vector<std::string> out = tool::lines(r.out);
    ASSERT_FALSE(out.empty()) << r.err;
    EXPECT_EQ(out.back().rfind("verdict: " + std::string(s.says), 0), 0u) << out.back();
}

INSTANTIATE_TEST_SUITE_P(Stories, DispatchRoads, ::testing::ValuesIn(stories),
                         [](const auto &info) { return std::string(info.param.name); });

// The rows a run shows in JSON: every row, the one it stopped in, and the
// hardware's documented values in compare.
TEST(DispatchJson, RowsAndTheRowStoppedIn) {
    tool::Scratch scratch;
    tool::write(scratch.path("block"), stopped().block);
    tool::Result r = cartrun({"decode", "--block", scratch.path("block"), "--json"});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("\"stopped_in_row\":18,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("{\"row\":17,\"group\":\"halt\",\"label\":\"halt i set\",\"a\":{\"read\":160,\"documented\":160,"
                         "\"says\":null},\"b\":{\"read\":6,\"documented\":null,\"says\":\"6 instructions after I cleared, "
                         "before the entry\"},\"verdict\":\"matches\",\"reason\":null}"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("{\"row\":18,\"group\":\"halt\",\"label\":\"halt ime 0\",\"a\":null,\"b\":null,\"verdict\":"
                         "\"stopped\""),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("{\"row\":19,\"group\":\"halt\",\"label\":\"haltcnt\",\"a\":null,\"b\":null,\"verdict\":"
                         "\"not reached\",\"reason\":null}"),
              std::string::npos)
        << r.out;
}

// Row 19 in words: the line after the HALTCNT write beside the line it was
// written on.
TEST(DispatchJson, TheHaltcntRowSaysWhetherItHalted) {
    const struct {
        uint32_t after, written;
        const char *says;
    } cases[] = {
        {160, 171, "halted until the vertical blank (line 160)"},
        {171, 171, "went on, at line 171"},
        {103, 102, "went on, at line 103"},
        {46, 102, "halted until line 46"},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> block = complete().block;
        set_word(block, d::rows_offset + 18 * d::row_size + d::a_field, c.after);
        set_word(block, d::rows_offset + 18 * d::row_size + d::b_field, c.written);
        tool::Scratch scratch;
        tool::write(scratch.path("block"), block);
        tool::Result r = cartrun({"decode", "--block", scratch.path("block"), "--json"});
        EXPECT_NE(r.out.find("\"a\":{\"read\":" + std::to_string(c.after) + ",\"documented\":null,\"says\":\"" +
                             c.says + "\"}"),
                  std::string::npos)
            << c.says << "\n" << r.out;
    }
}

// A run on a core that keeps save RAM but gave none: the image saves after
// each row it finishes, so a complete report or one stopped past row 1
// without a save record is a fault; stopped in row 1 it had nothing to save.
TEST(DispatchRun, NoSaveRecordAfterARowIsAFault) {
    auto rows_of = [](const std::vector<uint8_t> &map) { return cartrun::rows_from_map(cartrun::map_from_dump(map)); };
    std::vector<std::string> first_row = {d::title, d::rows[0].label};
    first_row.resize(console::rows, "");
    const struct {
        const char *name;
        std::vector<std::string> rows;
        int code;
        std::string verdict;
    } cases[] = {
        {"complete", rows_of(complete().map), 1,
         "fault: the report is complete, but no save record: the core gave no save RAM"},
        {"stopped", rows_of(stopped().map), 1,
         stops + "; fault: the report is stopped in row 18, but no save record: the core gave no save RAM"},
        {"stopped_in_row_1", first_row, 1, "stopped in row 1 (vblank taken), rows 2 to 19 not reached"},
    };
    for (const auto &c : cases) {
        cartrun::Outcome o;
        o.ran = true;
        o.status = cartrun::RunStatus::settled;
        o.keeps_save = true;
        o.rows = c.rows;
        const cartrun::Verdict v = cartrun::judge(o);
        EXPECT_EQ(v.exit_code, c.code) << c.name << ": " << v.text;
        EXPECT_EQ(v.text, c.verdict) << c.name;
        ASSERT_TRUE(v.dispatch) << c.name;
        // The same run with its save record is no fault.
        o.save = c.name == std::string("stopped") ? stopped().save : complete().save;
        if (c.name != std::string("stopped_in_row_1")) {
            EXPECT_EQ(cartrun::judge(o).text.find("no save record"), std::string::npos) << c.name;
        }
    }
}

}  // namespace
