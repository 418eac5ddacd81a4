// The JavaScript cores: gbajs, IodineGBA and mgba-wasm under the real node
// (the screen, cursor, registers, blocks, tile map, save and debug log
// they read; their rows on every image are in results/, their fake
// emulators in fake_test.cpp), the gbajs failure on the forms image as a
// user sees it, the probe without node, the drivers or the packages, and
// the reader of what a driver prints.
#include "sandbox.hpp"

#include "cores/core.hpp"
#include "cores/gbajs.hpp"
#include "cores/iodine.hpp"
#include "cores/mgba_wasm.hpp"
#include "cores/node.hpp"
#include "cores/node_report.hpp"
#include "console/layout.hpp"
#include "input/dumps.hpp"
#include "input/map.hpp"
#include "input/files.hpp"
#include "judge/verdict.hpp"
#include "process.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>

namespace {

using tool::lines;

std::string make_dir(const tool::Scratch &scratch, const std::string &name) {
    const std::string path = scratch.path(name);
    ::mkdir(path.c_str(), 0700);
    return path;
}

const std::string node_folder = cartrun::node::folder({});

cartrun::RunOptions options() {
    cartrun::RunOptions o;
    o.boot_rom = tool::image_path("boot.bin");
    return o;
}

// Skips the test where the core is not installed (scripts/setup installs it).
#define REQUIRE_CORE(core)                                                   \
    do {                                                                     \
        cartrun::Probe probe_ = (core).probe(options());                     \
        if (!probe_.installed) GTEST_SKIP() << (core).name << ": " << probe_.reason; \
        ASSERT_TRUE(probe_.usable) << probe_.reason;                         \
    } while (0)

const std::vector<std::string> acknowledge = {"if vblank acknowledge", "00000001", "00000000"};

struct RealRun {
    const char *name;
    const cartrun::Core *core;
    const char *image;
    const char *version;
    uint32_t settled;       // the first frame of the unchanged stretch
    const char *save, *log;  // the roads' lines; "" from a core that gives none
};

const RealRun real_runs[] = {
    {"gbajs_acknowledge", &cartrun::gbajs::core, "acknowledge.gba", "1.1.2", 3, "", ""},
    // The driver's reads off IodineGBA's clock: the acknowledge report is
    // complete after the 4th frame, as on libmgba.
    {"iodine_acknowledge", &cartrun::iodine::core, "acknowledge.gba", "2.0.1", 4, "", ""},
    {"iodine_forms", &cartrun::iodine::core, "forms.gba", "2.0.1", 3, "", ""},
    {"iodine_controller", &cartrun::iodine::core, "controller.gba", "2.0.1", 4, "", ""},
    // Without a boot ROM the first frame is a short one, as on libmgba;
    // the forms and controller runs settle once the save has been written
    // to its file, 16 frames after the image wrote it.
    {"mgba_wasm_acknowledge", &cartrun::mgba_wasm::core, "acknowledge.gba", "2.5.1", 4, "", ""},
    {"mgba_wasm_forms", &cartrun::mgba_wasm::core, "forms.gba", "2.5.1", 19, "complete, the same as the screen",
     "the same 10 lines as the screen"},
    {"mgba_wasm_controller", &cartrun::mgba_wasm::core, "controller.gba", "2.5.1", 20,
     "complete, the same as the screen", "the same 20 lines as the screen"},
};

class NodeCore : public testing::TestWithParam<RealRun> {};

TEST_P(NodeCore, RunsTheImage) {
    const RealRun &c = GetParam();
    REQUIRE_CORE(*c.core);
    cartrun::Outcome outcome = c.core->run(tool::image_path(c.image), options());
    cartrun::Verdict verdict = cartrun::judge(outcome);
    const std::string image = c.image;
    EXPECT_EQ(outcome.source, c.core->name);
    EXPECT_EQ(outcome.version, c.version);
    EXPECT_EQ(verdict.exit_code, image == "controller.gba" && c.core == &cartrun::mgba_wasm::core ? 1 : 0)
        << verdict.text;
    ASSERT_TRUE(outcome.picture);
    ASSERT_TRUE(outcome.machine);
    EXPECT_TRUE(outcome.settled()) << outcome.note;
    EXPECT_EQ(outcome.note, "picture unchanged from frame " + std::to_string(c.settled) + " to frame " +
                                std::to_string(c.settled + 29));
    EXPECT_EQ(outcome.frames, c.settled + 29);
    // The tile map read from its memory shows what its screen shows.
    ASSERT_TRUE(outcome.map);
    ASSERT_EQ(outcome.map->size(), console::map_size);
    EXPECT_EQ(screen::trim(cartrun::rows_from_map(cartrun::map_from_dump(*outcome.map))), screen::trim(outcome.rows));
    const cartrun::Machine &m = *outcome.machine;
    EXPECT_EQ(m.ie, 0);
    EXPECT_EQ(m.ime, 0);
    std::string save, log;
    if (image == "acknowledge.gba") {
        EXPECT_EQ(screen::trim(outcome.rows), acknowledge);
        EXPECT_EQ(m.cursor_column, 8);
        EXPECT_EQ(m.cursor_row, 2);
        EXPECT_EQ(m.if_, 1);  // still latching every frame
        EXPECT_EQ(verdict.text, "matches hardware: IF read back as 0x0000, the acknowledge cleared the request");
    } else if (image == "forms.gba") {
        ASSERT_TRUE(verdict.forms);  // its rows: results/forms/
        EXPECT_EQ(verdict.forms->block, "complete, the same as the screen");
        save = verdict.forms->save;
        log = verdict.forms->log;
        EXPECT_EQ(m.cursor_column, 0);
        EXPECT_EQ(m.cursor_row, 10);
    } else {
        ASSERT_TRUE(verdict.controller);  // its rows: results/controller/
        EXPECT_EQ(verdict.controller->block, "complete, the same as the screen");
        save = verdict.controller->save;
        log = verdict.controller->log;
        // Right after the model line, the last one drawn.
        const std::vector<std::string> shown = screen::trim(outcome.rows);
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(m.cursor_column, shown.back().size());
        EXPECT_EQ(m.cursor_row, shown.size() - 1);
    }
    EXPECT_EQ(save, c.save);
    EXPECT_EQ(log, c.log);
    // Only mgba-wasm has a logger; the acknowledge image prints nothing.
    ASSERT_EQ(outcome.debug_log.has_value(), c.core == &cartrun::mgba_wasm::core);
    if (outcome.debug_log && image == "acknowledge.gba") {
        EXPECT_EQ(*outcome.debug_log, std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Real, NodeCore, testing::ValuesIn(real_runs),
                         [](const auto &info) { return std::string(info.param.name); });

// What a user sees from the tool.
TEST(NodeCoreTool, GbajsOnTheFormsImageIsAFailedRunWithItsMessage) {
    REQUIRE_CORE(cartrun::gbajs::core);
    tool::Result r = tool::cartrun({"run", "--core", "gbajs", tool::image_path("forms.gba")});
    EXPECT_EQ(r.code, 2) << r.err;
    std::vector<std::string> out = lines(r.out);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), "verdict: no report: gbajs stopped: Next event is before present (the screen read from its "
                          "tile map: the frame it stopped in was never drawn)");
}

// gbajs throws at a Halt with IME = 0 (dispatch row 18) inside a frame it
// never draws: the rows are the tile map's, which row 17 has finished, as
// the result block says.
TEST(NodeCoreTool, GbajsStoppedInAFrameShowsTheRowsOfItsTileMap) {
    REQUIRE_CORE(cartrun::gbajs::core);
    tool::Result r = tool::cartrun({"run", "--core", "gbajs", tool::image_path("dispatch.gba")});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.out.find("\nhalt i set   00A0     FFFF\nhalt ime 0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nresult block: stopped in row 18, the same as the screen\n"), std::string::npos) << r.out;
    std::vector<std::string> out = lines(r.out);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back().rfind("verdict: stopped in row 18 (halt ime 0), row 19 not reached;", 0), 0u) << out.back();
}

// IodineGBA clocks its core on every memory access, the driver's own reads
// between frames too unless it keeps them off the clock: then the more it
// read, the later the dispatch image's halt rows (18, 19) would fall. The
// block is the same whatever else is read beside it.
TEST(NodeCoreTool, IodineReadsDoNotMoveTheImagesTiming) {
    REQUIRE_CORE(cartrun::iodine::core);
    auto block_line = [](std::vector<std::string> regions) {
        process::Options o;
        o.argv = {"node", node_folder + "/iodine.js", tool::image_path("dispatch.gba"), tool::image_path("boot.bin"),
                  "60", "30"};
        o.argv.insert(o.argv.end(), regions.begin(), regions.end());
        o.deadline_seconds = 60;
        const process::Result r = process::run(o);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        for (const std::string &line : lines(r.out)) {
            if (line.rfind("memory 02000300 ", 0) == 0) return line;
        }
        ADD_FAILURE() << "no block line in\n" << r.out.substr(0, 2000);
        return std::string();
    };
    const std::string alone = block_line({"02000300:f8"});
    EXPECT_EQ(alone.size(), std::string("memory 02000300 ").size() + 2 * 0xf8);
    EXPECT_EQ(block_line({"06004000:800", "02000010:b0", "02000100:1c4", "02000300:f8", "04000200:4", "04000000:2"}),
              alone);
}

TEST(NodeCoreTool, IodineRunWritesItsScreenshot) {
    REQUIRE_CORE(cartrun::iodine::core);
    tool::Scratch scratch;
    tool::Result r = tool::cartrun({"run", "--core", "iodine", tool::image_path("acknowledge.gba"), "--png",
                                    scratch.path("shot.png")});
    EXPECT_EQ(r.code, 0) << r.err;
    tool::Result decoded = tool::cartrun({"decode", scratch.path("shot.png")});
    EXPECT_EQ(decoded.code, 0) << decoded.err;
    std::vector<std::string> shown = lines(decoded.out);
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + 3), acknowledge);
}

// On every node core: an image whose screen and memory tell two stories
// is a fault, one that never reports ends at --frames or --timeout.
struct ToolRun {
    const char *name;
    const cartrun::Core *core;
    std::vector<std::string> args;  // after the image
    const char *image;
    int code;
    const char *verdict, *then;  // the verdict line starts and ends so
};

const char *const two_stories =
    "verdict: fault: the screen shows the acknowledge report, the memory holds the forms image's result block";

const ToolRun tool_runs[] = {
    {"gbajs_two_stories", &cartrun::gbajs::core, {}, "two_stories.gba", 1, two_stories, ""},
    {"iodine_two_stories", &cartrun::iodine::core, {}, "two_stories.gba", 1, two_stories, ""},
    {"mgba_wasm_two_stories", &cartrun::mgba_wasm::core, {}, "two_stories.gba", 1, two_stories, ""},
    {"mgba_wasm_frames", &cartrun::mgba_wasm::core, {"--frames", "40"}, "never_reports.gba", 2,
     "verdict: no report: the picture did not settle within 40 frames (still blank)", ""},
    {"mgba_wasm_timeout", &cartrun::mgba_wasm::core, {"--frames", "1000000", "--timeout", "3"}, "never_reports.gba", 2,
     "verdict: no report: stopped after 3 s: mgba-wasm gave ", " frames"},
};

class NodeCoreRun : public testing::TestWithParam<ToolRun> {};

TEST_P(NodeCoreRun, AsAUserSeesIt) {
    const ToolRun &c = GetParam();
    REQUIRE_CORE(*c.core);
    std::vector<std::string> args = {"run", "--core", c.core->name, tool::image_path(c.image)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    tool::Result r = tool::cartrun(args);
    std::string start = c.verdict;
    const std::string none = start + "0 frames";
    if (*c.then && r.out.find(none) != std::string::npos) {
        // A loaded machine's: node had not started the core by the deadline.
        const auto timeout = std::find(args.begin(), args.end(), "--timeout") + 1;
        const std::string before = "stopped after " + *timeout + " s";
        *timeout = std::to_string(3 * std::stoi(*timeout));
        std::cout << "no frame before the deadline; once more with " << *timeout << " s\n";
        r = tool::cartrun(args);
        start.replace(start.find(before), before.size(), "stopped after " + *timeout + " s");
    }
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    std::vector<std::string> out = lines(r.out);
    ASSERT_FALSE(out.empty()) << r.err;
    const std::string &verdict = out.back();
    EXPECT_EQ(verdict.rfind(start, 0), 0u) << verdict;
    const std::string then = c.then;
    EXPECT_TRUE(verdict.size() >= then.size() && verdict.compare(verdict.size() - then.size(), then.size(), then) == 0)
        << verdict;
    if (*c.then && verdict.rfind(start, 0) == 0) {
        // It ran: some frames, however loaded the machine.
        EXPECT_GT(std::strtoul(verdict.c_str() + start.size(), nullptr, 10), 0u) << verdict;
    }
}

INSTANTIATE_TEST_SUITE_P(Tool, NodeCoreRun, testing::ValuesIn(tool_runs),
                         [](const auto &info) { return std::string(info.param.name); });

// Without node, the driver or the package: not installed, with the reason.
struct Missing {
    const char *name;
    bool node;      // node on PATH
    bool drivers;   // the driver scripts in the folder
    bool packages;  // the folder's node_modules is the real one
    const char *boot;  // "" the stand-in, else a file of these contents
    bool installed;
    const char *reason;  // @ is the folder, $ the boot ROM file
};

const Missing missing[] = {
    {"no_node", false, true, true, "", false, "node not found on PATH (Debian package nodejs)"},
    {"no_driver", true, false, false, "", false, "no driver @/NAME.js"},
    {"no_packages", true, true, false, "", false,
     "the npm package PACKAGE is not in @/node_modules (scripts/setup installs it)"},
    {"short_boot_rom", true, true, true, "boot", true, "boot ROM $ is 4 bytes, TITLE wants 16384"},
};

class NodeProbe : public testing::TestWithParam<Missing> {};

TEST_P(NodeProbe, SaysWhatIsMissing) {
    const Missing &c = GetParam();
    REQUIRE_CORE(cartrun::gbajs::core);
    const struct {
        const cartrun::Core *core;
        const char *package;
    } cores[] = {{&cartrun::gbajs::core, "gbajs"},
                 {&cartrun::iodine::core, "iodine-gba"},
                 {&cartrun::mgba_wasm::core, "@thenick775/mgba-wasm"}};
    for (const auto &[core, package] : cores) {
        tool::Scratch scratch;
        const std::string bin = make_dir(scratch, "bin"), folder = make_dir(scratch, "node");
        cartrun::RunOptions o = options();
        if (c.drivers) {
            for (const char *script : {"driver.js", "gbajs.js", "iodine.js", "mgba-wasm.js"})
                tool::write(folder + "/" + script, tool::read(node_folder + "/" + script));
        }
        if (c.packages) {
            ASSERT_EQ(::symlink((node_folder + "/node_modules").c_str(), (folder + "/node_modules").c_str()), 0);
        }
        if (*c.boot) {
            o.boot_rom = scratch.path("boot.bin");
            tool::write(o.boot_rom, std::string(c.boot));
        }
        o.node_folder = folder;
        const std::string node = process::find_program("node");
        if (c.node) {
            ASSERT_EQ(::symlink(node.c_str(), (bin + "/node").c_str()), 0);
        }
        tool::Setenv path("PATH", bin);

        std::string reason = c.reason;
        auto put = [&](const std::string &from, const std::string &to) {
            for (size_t at; (at = reason.find(from)) != std::string::npos;) reason.replace(at, from.size(), to);
        };
        put("@", folder);
        put("$", o.boot_rom);
        put("TITLE", core->title);
        put("NAME", core->name);
        put("PACKAGE", package);
        cartrun::Probe p = core->probe(o);
        if (*c.boot && core == &cartrun::mgba_wasm::core) {
            // It starts without a boot ROM: the file is not looked at.
            EXPECT_TRUE(p.usable) << p.reason;
            EXPECT_EQ(p.version, "2.5.1");
            continue;
        }
        EXPECT_EQ(p.installed, c.installed) << core->name;
        EXPECT_FALSE(p.usable) << core->name;
        EXPECT_EQ(p.reason, reason) << core->name;
        EXPECT_THROW(core->run(tool::image_path("acknowledge.gba"), o), cartrun::BadInput) << core->name;
    }
}

INSTANTIATE_TEST_SUITE_P(Probe, NodeProbe, testing::ValuesIn(missing),
                         [](const auto &info) { return std::string(info.param.name); });

// The reader of a driver's output, line by line.
std::string screen_line(const std::string &pixel) {
    std::string line = "screen ";
    for (int i = 0; i < screen::width * screen::height; ++i) line += pixel;
    return line + "\n";
}

struct Printed {
    const char *name;
    std::string text;
    const char *refused;  // the message's start, or "" when read
    uint32_t last_frame, frames, settled;
    bool ended, stopped, screen;
};

const Printed printed[] = {
    {"whole", "version 1.0\nframe 1\nframe 2\nframes 2\nsettled 1\nmemory 02000000 0802\n" + screen_line("ff0001") +
                  "end\n", "", 2, 2, 1, true, false, true},
    {"not_settled", "frame 1\nframes 1\nsettled -\nend\n", "", 1, 1, 0, true, false, false},
    {"stopped", "frame 1\nstopped it broke\nframes 1\nsettled -\nend\n", "", 1, 1, 0, true, true, false},
    {"cut_in_a_line", "frame 1\nframe 2\nfram", "", 2, 0, 0, false, false, false},
    {"told_now_and_then", "frame 1\nframe 2\nframe 256\nfra", "", 256, 0, 0, false, false, false},
    {"frame_again", "frame 2\nframe 2\n", "line 2 is not of the driver's form: frame 2", 0, 0, 0, false, false, false},
    {"frame_going_back", "frame 4\nframe 3\n", "line 2 is not of the driver's form: frame 3", 0, 0, 0, false, false,
     false},
    {"settled_zero", "settled 0\n", "line 1 is not of the driver's form: settled 0", 0, 0, 0, false, false, false},
    {"after_the_end", "end\nframe 1\n", "line 2 is not of the driver's form: frame 1", 0, 0, 0, false, false, false},
    {"odd_memory", "memory 02000000 080\n", "line 1 is not of the driver's form: memory 02000000 080", 0, 0, 0, false,
     false, false},
    {"short_screen", "screen 00ff00\n", "line 1 is not of the driver's form: screen 00ff00", 0, 0, 0, false, false,
     false},
    {"not_hex_screen", screen_line("0g0000"), "line 1 is not of the driver's form: screen 0g0000", 0, 0, 0, false,
     false, false},
    {"unknown", "hello\n", "line 1 is not of the driver's form: hello", 0, 0, 0, false, false, false},
    {"save_twice", "save -\nsave 00\n", "line 2 is not of the driver's form: save 00", 0, 0, 0, false, false, false},
    {"save_not_hex", "save 0g\n", "line 1 is not of the driver's form: save 0g", 0, 0, 0, false, false, false},
    {"save_empty", "save \n", "line 1 is not of the driver's form: save", 0, 0, 0, false, false, false},
    {"log_after_logged", "logged 0\nlog 61\n", "line 2 is not of the driver's form: log 61", 0, 0, 0, false, false,
     false},
    {"logged_fewer_than_given", "log 61\nlog 62\nlogged 1\n", "line 3 is not of the driver's form: logged 1", 0, 0,
     0, false, false, false},
};

class DriverOutput : public testing::TestWithParam<Printed> {};

TEST_P(DriverOutput, ReadOrRefused) {
    const Printed &c = GetParam();
    if (*c.refused) {
        try {
            cartrun::node::parse_report(c.text);
            FAIL() << "read";
        } catch (const cartrun::BadInput &e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.refused, 0), 0u) << e.what();
        }
        return;
    }
    cartrun::node::Report r = cartrun::node::parse_report(c.text);
    EXPECT_EQ(r.last_frame, c.last_frame);
    EXPECT_EQ(r.frames, c.frames);
    EXPECT_EQ(r.settled, c.settled);
    EXPECT_EQ(r.ended, c.ended);
    EXPECT_EQ(r.stopped.has_value(), c.stopped);
    ASSERT_EQ(r.screen.has_value(), c.screen);
    if (c.screen) {
        EXPECT_EQ(r.version, "1.0");
        EXPECT_EQ(r.screen->rgb.size(), static_cast<size_t>(screen::width * screen::height));
        EXPECT_EQ(r.screen->rgb.front(), 0xFF0001u);
        EXPECT_EQ(r.screen->rgb.back(), 0xFF0001u);
        EXPECT_EQ(r.memory.at(0x02000000), (std::vector<uint8_t>{0x08, 0x02}));
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, DriverOutput, testing::ValuesIn(printed),
                         [](const auto &info) { return std::string(info.param.name); });

// The save and the log, from an emulator that keeps them: lines kept as
// given, an empty one too, and more printed than given (a flood).
TEST(DriverOutput, SaveAndLog) {
    cartrun::node::Report r =
        cartrun::node::parse_report("save 00ff80\nlog 68690a\nlog\nlog e282ac\nlogged 300\nend\n");
    EXPECT_TRUE(r.keeps_save);
    EXPECT_EQ(r.save, (std::vector<uint8_t>{0x00, 0xFF, 0x80}));
    EXPECT_EQ(r.log, (std::vector<std::string>{"hi\n", "", "\xe2\x82\xac"}));
    EXPECT_EQ(r.logged, 300u);
    EXPECT_TRUE(r.ended);

    cartrun::node::Report none = cartrun::node::parse_report("save -\nend\n");
    EXPECT_TRUE(none.keeps_save);
    EXPECT_FALSE(none.save);
    EXPECT_FALSE(none.logged);

    cartrun::node::Report neither = cartrun::node::parse_report("end\n");
    EXPECT_FALSE(neither.keeps_save);
    EXPECT_FALSE(neither.logged);
}

}  // namespace
