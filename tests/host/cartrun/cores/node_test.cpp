// The JavaScript cores: gbajs and IodineGBA under the real node (the
// screen, cursor, registers and block they read; their rows on every image
// are in results/, their fake emulators in fake_test.cpp), the gbajs
// failure on the forms image as a user sees it, the probe without node,
// the drivers or the packages, and the reader of what a driver prints.
#include "sandbox.hpp"

#include "cores/core.hpp"
#include "cores/gbajs.hpp"
#include "cores/iodine.hpp"
#include "cores/node.hpp"
#include "cores/node_report.hpp"
#include "input/files.hpp"
#include "judge/verdict.hpp"
#include "process.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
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
};

const RealRun real_runs[] = {
    {"gbajs_acknowledge", &cartrun::gbajs::core, "acknowledge.gba", "1.1.2"},
    {"iodine_acknowledge", &cartrun::iodine::core, "acknowledge.gba", "2.0.1"},
    {"iodine_forms", &cartrun::iodine::core, "forms.gba", "2.0.1"},
};

class NodeCore : public testing::TestWithParam<RealRun> {};

TEST_P(NodeCore, RunsTheImage) {
    const RealRun &c = GetParam();
    REQUIRE_CORE(*c.core);
    cartrun::Outcome outcome = c.core->run(tool::image_path(c.image), options());
    cartrun::Verdict verdict = cartrun::judge(outcome);
    EXPECT_EQ(outcome.source, c.core->name);
    EXPECT_EQ(outcome.version, c.version);
    EXPECT_EQ(verdict.exit_code, 0) << verdict.text;
    ASSERT_TRUE(outcome.picture);
    ASSERT_TRUE(outcome.machine);
    EXPECT_TRUE(outcome.settled()) << outcome.note;
    EXPECT_EQ(outcome.note.rfind("picture unchanged from frame ", 0), 0u) << outcome.note;
    EXPECT_EQ(outcome.frames, 30u + std::stoul(outcome.note.substr(29)) - 1) << outcome.note;
    const cartrun::Machine &m = *outcome.machine;
    EXPECT_EQ(m.ie, 0);
    EXPECT_EQ(m.ime, 0);
    if (std::string(c.image) == "acknowledge.gba") {
        EXPECT_EQ(screen::trim(outcome.rows), acknowledge);
        EXPECT_EQ(m.cursor_column, 8);
        EXPECT_EQ(m.cursor_row, 2);
        EXPECT_EQ(m.if_, 1);  // still latching every frame
        EXPECT_EQ(verdict.text, "matches hardware: IF read back as 0x0000, the acknowledge cleared the request");
    } else {
        ASSERT_TRUE(verdict.forms);  // its rows: results/forms/
        EXPECT_EQ(verdict.forms->block, "complete, the same as the screen");
        EXPECT_EQ(m.cursor_column, 0);
        EXPECT_EQ(m.cursor_row, 10);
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
    EXPECT_EQ(out.back(), "verdict: no report: gbajs stopped: Next event is before present");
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
    for (const cartrun::Core *core : {&cartrun::gbajs::core, &cartrun::iodine::core}) {
        tool::Scratch scratch;
        const std::string bin = make_dir(scratch, "bin"), folder = make_dir(scratch, "node");
        cartrun::RunOptions o = options();
        if (c.drivers) {
            for (const char *script : {"driver.js", "gbajs.js", "iodine.js"})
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
        put("PACKAGE", std::string(core->name) == "gbajs" ? "gbajs" : "iodine-gba");
        cartrun::Probe p = core->probe(o);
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

}  // namespace
