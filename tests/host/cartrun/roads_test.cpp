// Every road a run gives (result block, save record, debug log) held
// against the screen on the real cores, whatever image the screen shows.
#include "console/layout.hpp"
#include "controller/block.hpp"
#include "cores/core.hpp"
#include "emulator.hpp"
#include "judge/verdict.hpp"
#include "save/record.hpp"
#include "tool.hpp"

#include <gtest/gtest.h>

namespace {

using tool::cartrun;
using tool::lines;

// The cores of the table installed here; those that can `c`.
std::vector<const cartrun::Core *> installed() {
    std::vector<const cartrun::Core *> found;
    for (const cartrun::Core *core : cartrun::all_cores())
        if (core->probe(cartrun::RunOptions{}).installed) found.push_back(core);
    return found;
}
std::vector<const cartrun::Core *> installed_that(cartrun::Capability c) {
    std::vector<const cartrun::Core *> found;
    for (const cartrun::Core *core : installed())
        if (core->can(c)) found.push_back(core);
    return found;
}

// `run IMAGE --core NAME`, with the image's ELF for a core that takes it.
std::vector<std::string> run_args(const cartrun::Core *core, const std::string &image) {
    std::vector<std::string> args = {"run", "--core", core->name, tool::image_path(image + ".gba")};
    if (core->can(cartrun::takes_elf)) args.insert(args.end(), {"--elf", tool::image_path(image + ".elf")});
    return args;
}

std::string verdict_of(const tool::Result &r) {
    const std::vector<std::string> out = lines(r.out);
    return out.empty() ? "" : out.back();
}

// The acknowledge report on screen, a forms save record whose row 1 differs
// and the forms lines in the debug log, work RAM clear: on every core that
// keeps save RAM, the image told two stories.
TEST(OtherRoads, AcknowledgeScreenBesideAFormsSaveIsAFaultOnEveryCoreThatKeepsSaveRam) {
    const std::vector<const cartrun::Core *> cores = installed_that(cartrun::gives_save);
    if (cores.empty()) GTEST_SKIP() << "no core that gives save RAM is installed";
    for (const cartrun::Core *core : cores) {
        tool::Result r = tool::cartrun_with_room(run_args(core, "other_roads"));
        EXPECT_EQ(r.code, 1) << core->name << "\n" << r.out << r.err;
        EXPECT_EQ(verdict_of(r), "verdict: fault: the screen shows the acknowledge report, save RAM holds the forms "
                                 "image's save record")
            << core->name << "\n" << r.out;
    }
}

// A complete forms report whose image never writes save RAM: on every core
// that keeps save RAM the same fault, VisualBoyAdvance's missing file
// included. The same report saved is a match there.
TEST(MissingSave, AfterACompleteReportIsAFaultOnEveryCoreThatKeepsSaveRam) {
    const std::vector<const cartrun::Core *> cores = installed_that(cartrun::gives_save);
    if (cores.empty()) GTEST_SKIP() << "no core that gives save RAM is installed";
    for (const cartrun::Core *core : cores) {
        tool::Result saved = tool::cartrun_with_room(run_args(core, "forms_shown"));
        EXPECT_EQ(saved.code, 0) << core->name << "\n" << saved.out << saved.err;
        tool::Result r = tool::cartrun_with_room(run_args(core, "forms_unsaved"));
        EXPECT_EQ(r.code, 1) << core->name << "\n" << r.out << r.err;
        EXPECT_TRUE(verdict_of(r).rfind("verdict: fault: the report is complete, but no save record: ", 0) == 0)
            << core->name << "\n" << r.out;
    }
}

// The forms report shown, then the display blanked or its background
// turned off: no report on any core, whether it reads pixels, the tile map
// or keeps its last picture.
// One test a core, so that each has the whole deadline on a loaded machine.
class DisplayOffOn : public ::testing::TestWithParam<const cartrun::Core *> {};

TEST_P(DisplayOffOn, AfterTheReportIsNoReport) {
    const cartrun::Core *core = GetParam();
    if (!core->probe(cartrun::RunOptions{}).installed) GTEST_SKIP() << core->name << " is not installed";
    for (const char *image : {"forms_blanked", "forms_bg0_off"}) {
        tool::Result r = cartrun(run_args(core, image));
        EXPECT_EQ(r.code, 2) << core->name << " " << image << "\n" << r.out << r.err;
        EXPECT_TRUE(verdict_of(r).rfind("verdict: no report", 0) == 0) << core->name << " " << image << "\n" << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCore, DisplayOffOn, ::testing::ValuesIn(cartrun::all_cores()), [](const auto &info) {
    std::string name = info.param->name;
    for (char &c : name)
        if (c == '-') c = '_';
    return name;
});

// Cores that read the screen from memory name why (gbajs draws no new
// picture with background 0 off: a blank screen, no report already).
TEST(DisplayOff, IsNamedByTheCoresThatReadDispcnt) {
    const struct {
        const char *core, *image, *verdict;
    } cases[] = {
        {"vba", "forms_blanked", "verdict: no report: the display is off (forced blank, DISPCNT 0x0180)"},
        {"vba", "forms_bg0_off", "verdict: no report: the display is off (background 0 off, DISPCNT 0x0000)"},
        {"mame", "forms_blanked", "verdict: no report: the display is off (forced blank, DISPCNT 0x0180)"},
        {"mame", "forms_bg0_off", "verdict: no report: the display is off (background 0 off, DISPCNT 0x0000)"},
        {"gbajs", "forms_blanked", "verdict: no report: the display is off (forced blank, DISPCNT 0x0180)"},
    };
    for (const auto &c : cases) {
        const cartrun::Core *core = cartrun::find_core(c.core);
        if (!core->probe(cartrun::RunOptions{}).installed) continue;
        tool::Result r = tool::cartrun_with_room(run_args(core, c.image));
        EXPECT_EQ(verdict_of(r), c.verdict) << c.core << " " << c.image << "\n" << r.out << r.err;
    }
}

// A screen and a result block that tell two stories, on the cores that
// read the tile map from memory.
TEST(TwoStories, IsAFaultOnTheCoresThatReadTheMap) {
    for (const char *name : {"mgba", "vba", "mame", "gbajs", "iodine", "mgba-wasm"}) {
        const cartrun::Core *core = cartrun::find_core(name);
        if (!core->probe(cartrun::RunOptions{}).installed) continue;
        tool::Result r = tool::cartrun_with_room(run_args(core, "two_stories"));
        EXPECT_EQ(r.code, 1) << name << "\n" << r.out << r.err;
        EXPECT_EQ(verdict_of(r), "verdict: fault: the screen shows the acknowledge report, the memory holds the "
                                 "forms image's result block")
            << name << "\n" << r.out;
    }
}

// ---- the acknowledge screen's other roads, one road at a time ----

struct Memory {
    std::vector<uint8_t> sram;
    std::vector<std::string> log;
};

// Save RAM and the debug log of a libmgba run of other_roads.
const Memory &other_roads_memory() {
    static const Memory memory = [] {
        harness::Emulator emu(tool::image_path("other_roads.gba"));
        emu.run_frames(10);
        Memory m;
        for (uint32_t i = 0; i < hw::sram_size; ++i) m.sram.push_back(emu.read8(hw::sram + i));
        for (const harness::DebugLine &line : emu.debug_log()) m.log.push_back(line.text);
        return m;
    }();
    return memory;
}

struct AckRoad {
    const char *name;
    bool save, log;                    // the run's save RAM, its debug log
    void (*bend)(cartrun::Outcome &);  // then changed so
    int code;
    std::string verdict;
};
void PrintTo(const AckRoad &c, std::ostream *os) { *os << c.name; }

class AcknowledgeRoads : public ::testing::TestWithParam<AckRoad> {};

TEST_P(AcknowledgeRoads, EachRoadIsHeldAgainstTheScreen) {
    const AckRoad &c = GetParam();
    cartrun::Outcome o;
    o.ran = true;
    o.status = cartrun::RunStatus::settled;
    o.rows = {"if vblank acknowledge", "00000001", "00000000"};
    o.rows.resize(console::rows, "");
    if (c.save) o.save = other_roads_memory().sram;
    if (c.log) o.debug_log = other_roads_memory().log;
    if (c.bend) c.bend(o);
    const cartrun::Verdict v = cartrun::judge(o);
    EXPECT_EQ(v.exit_code, c.code) << v.text;
    EXPECT_EQ(v.text, c.verdict);
}

const char *const ack_matches = "matches hardware: IF read back as 0x0000, the acknowledge cleared the request";

INSTANTIATE_TEST_SUITE_P(Cases, AcknowledgeRoads, ::testing::Values(
    AckRoad{"save_record", true, false, nullptr, 1,
            "fault: the screen shows the acknowledge report, save RAM holds the forms image's save record"},
    AckRoad{"controller_record", true, false,
            [](cartrun::Outcome &o) { (*o.save)[4] = static_cast<uint8_t>(save::image_controller); }, 1,
            "fault: the screen shows the acknowledge report, but save RAM is not blank: save record of 176 bytes, "
            "the controller image's block is " + std::to_string(controller::block_size)},
    AckRoad{"blank_save", true, false, [](cartrun::Outcome &o) { o.save->assign(o.save->size(), 0xFF); }, 0,
            ack_matches},
    AckRoad{"cleared_save", true, false, [](cartrun::Outcome &o) { o.save->assign(o.save->size(), 0x00); }, 0,
            ack_matches},
    AckRoad{"one_byte_written", true, false,
            [](cartrun::Outcome &o) {
                o.save->assign(o.save->size(), 0xFF);
                (*o.save)[0x100] = 0;
            },
            1, "fault: the screen shows the acknowledge report, but save RAM is not blank: not a save record: its "
               "magic word reads 0xFFFFFFFF, expected 0x56534649"},
    AckRoad{"forms_log", false, true, nullptr, 1,
            "fault: the screen shows the acknowledge report, the debug log the forms image's report"},
    AckRoad{"one_line", false, true, [](cartrun::Outcome &o) { o.debug_log->assign(1, "hello"); }, 1,
            "fault: the screen shows the acknowledge report, but the debug log holds 1 line"},
    AckRoad{"empty_log", false, true, [](cartrun::Outcome &o) { o.debug_log->clear(); }, 0, ack_matches},
    AckRoad{"screen_differs_too", true, true, [](cartrun::Outcome &o) { o.rows[2] = "00000001"; }, 1,
            "request still latched after acknowledge: IF read back as 0x0001, hardware gives 0x0000; fault: the "
            "screen shows the acknowledge report, save RAM holds the forms image's save record"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
