// The ares core: the report read from its screenshots on a private X
// server; what it refuses before starting anything; and that every run,
// however the programs behave, ends by its deadline with no process, no
// folder and no file of its own left behind.
#include "sandbox.hpp"
#include "cores/core.hpp"
#include "input/files.hpp"
#include "judge/forms.hpp"
#include "process.hpp"
#include "judge/verdict.hpp"
#include "output/text.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>

namespace {

const cartrun::Core &ares() { return *cartrun::find_core("ares"); }

const std::vector<std::string> report = {"if vblank acknowledge", "00000001", "00000000"};

// The programs as found before a test changes PATH.
const std::string real_ares = process::find_program("ares");
const std::string real_xvfb = process::find_program("Xvfb");
const std::string real_xdotool = process::find_program("xdotool");

#define REQUIRE_X()                                                          \
    if (real_xvfb.empty()) GTEST_SKIP() << "Xvfb not installed";             \
    if (real_xdotool.empty()) GTEST_SKIP() << "xdotool not installed"

std::string boot_rom() { return tool::image_path("boot.bin"); }

// A 240 x 160 screen with `lines` from row 0, white on black.
screen::Picture screen_of(const std::vector<std::string> &lines) {
    screen::Picture p{240, 160, std::vector<uint32_t>(240 * 160, 0)};
    for (size_t row = 0; row < lines.size(); ++row) tool::draw(p, static_cast<int>(row), 0, lines[row], 0xFFFFFF, 0);
    return p;
}

// ---------------------------------------------------------------- live

struct ImageCase {
    const char *name;   // the image as ares is given it
    const char *label;
};

class AresReport : public ::testing::TestWithParam<ImageCase> {};

TEST_P(AresReport, ShowsTheReportAndLeavesNothing) {
    if (real_ares.empty()) GTEST_SKIP() << "ares not installed";
    REQUIRE_X();
    struct stat info {};
    if (::stat(boot_rom().c_str(), &info) != 0) GTEST_SKIP() << "no boot ROM stand-in at " << boot_rom();
    tool::Sandbox box;
    box.wrap("ares", real_ares);
    box.wrap("Xvfb", real_xvfb);
    const std::string image = box.path(GetParam().name);
    tool::write(image, tool::read(tool::image_path("acknowledge.gba")));

    cartrun::RunOptions options;
    options.boot_rom = boot_rom();
    const cartrun::Probe probe = ares().probe(options);
    ASSERT_TRUE(probe.usable) << probe.reason;
    cartrun::Outcome o = ares().run(image, options);
    EXPECT_TRUE(o.settled()) << o.note;
    EXPECT_EQ(screen::trim(o.rows), report) << o.note;
    cartrun::Verdict v = cartrun::judge(o);
    EXPECT_EQ(v.exit_code, cartrun::exit_matches) << v.text;
    EXPECT_EQ(v.text, "matches hardware: IF read back as 0x0000, the acknowledge cleared the request");
    ASSERT_TRUE(o.picture.has_value());
    EXPECT_EQ(o.picture->width % 240, 0);
    EXPECT_EQ(o.picture->width / 240 * 160, o.picture->height);
    EXPECT_EQ(o.rows, screen::decode(*o.picture, o.picture->width / 240));
    EXPECT_EQ(o.source, "ares");
    EXPECT_EQ(o.version, probe.version);
    EXPECT_FALSE(o.machine.has_value());  // no memory to read

    // Both programs started (through the wrappers), both are gone.
    std::vector<std::string> names;
    for (const std::string &line : box.started()) names.push_back(line.substr(line.find(' ') + 1));
    EXPECT_EQ(names, (std::vector<std::string>{"Xvfb", "ares"}));
    box.expect_nothing_left();
}

INSTANTIATE_TEST_SUITE_P(Images, AresReport,
                         ::testing::Values(ImageCase{"acknowledge.gba", "named_gba"},
                                           ImageCase{"acknowledge.bin", "other_name"}),
                         [](const auto &info) { return std::string(info.param.label); });

// ------------------------------------------- refused before any start

struct SetupCase {
    const char *label;
    std::vector<std::string> programs;  // fakes on an otherwise empty PATH
    bool settings_beside;               // a settings.bml next to the executable
    const char *boot;                   // "good", "missing", "none", "empty", "short", "long", "folder"
    bool installed, usable;
    const char *reason;  // in the probe's reason and the run's refusal
};

class AresSetup : public ::testing::TestWithParam<SetupCase> {};

TEST_P(AresSetup, ProbeSaysWhyAndRunRefusesBeforeStartingAnything) {
    const SetupCase &c = GetParam();
    tool::Sandbox box(true);
    for (const std::string &name : c.programs) box.program(name, "exec sleep 1000");
    if (c.settings_beside) tool::write(box.bin() + "/settings.bml", "Video\n");
    const std::string boot = box.path("boot.bin");
    const std::string kind = c.boot;
    if (kind == "good") tool::write(boot, std::vector<uint8_t>(16384, 0));
    if (kind == "empty") tool::write(boot, std::vector<uint8_t>{});
    if (kind == "short") tool::write(boot, std::vector<uint8_t>(16383, 0));
    if (kind == "long") tool::write(boot, std::vector<uint8_t>(16385, 0));
    if (kind == "folder") ::mkdir(boot.c_str(), 0700);
    cartrun::RunOptions options;
    options.boot_rom = kind == "none" ? "" : boot;
    options.timeout_seconds = 5;

    cartrun::Probe p = ares().probe(options);
    EXPECT_EQ(p.installed, c.installed);
    EXPECT_EQ(p.usable, c.usable);
    EXPECT_NE(p.reason.find(c.reason), std::string::npos) << p.reason;
    if (c.usable) return;  // it would start the fakes
    try {
        ares().run(tool::image_path("acknowledge.gba"), options);
        ADD_FAILURE() << "ran without " << c.reason;
    } catch (const cartrun::BadInput &error) {
        EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
        EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos) << error.what();
    }
    EXPECT_EQ(box.started(), std::vector<std::string>{});  // nothing was started, so no dialog can wait
    box.expect_nothing_left();
    if (kind == "folder") ::rmdir(boot.c_str());
}

const std::vector<std::string> all_three = {"ares", "Xvfb", "xdotool"};

INSTANTIATE_TEST_SUITE_P(
    Cases, AresSetup,
    ::testing::Values(
        SetupCase{"not_installed", {}, false, "good", false, false, "ares not found (Debian package ares)"},
        SetupCase{"no_x_server", {"ares", "xdotool"}, false, "good", true, false,
                  "Xvfb not found (Debian package xvfb)"},
        SetupCase{"no_key_sender", {"ares", "Xvfb"}, false, "good", true, false,
                  "xdotool not found (Debian package xdotool)"},
        SetupCase{"settings_beside", all_three, true, "good", true, false, "/bin/settings.bml instead of the settings"},
        SetupCase{"no_boot_rom_given", all_three, false, "none", true, false, "no boot ROM file given"},
        SetupCase{"boot_rom_missing", all_three, false, "missing", true, false, "boot.bin: No such file or directory"},
        SetupCase{"boot_rom_empty", all_three, false, "empty", true, false, "boot.bin is 0 bytes, not 16384"},
        SetupCase{"boot_rom_short", all_three, false, "short", true, false, "boot.bin is 16383 bytes, not 16384"},
        SetupCase{"boot_rom_long", all_three, false, "long", true, false, "boot.bin is 16385 bytes, not 16384"},
        SetupCase{"boot_rom_folder", all_three, false, "folder", true, false, "boot.bin is not a regular file"},
        SetupCase{"usable", all_three, false, "good", true, true, ""}),
    [](const auto &info) { return std::string(info.param.label); });

// ------------------------------- no one else reaches the private display

// The fake ares tries the display it was given, as each of these would,
// and notes "NAME STATUS" in @tries; a refused connection fails.
TEST(AresDisplay, OnlyTheProgramsGivenTheCookieConnect) {
    REQUIRE_X();
    const bool root = ::getuid() == 0;
    const struct {
        const char *name;
        const char *command;  // run by the fake ares, with its environment
        bool connects;
    } tries[] = {
        {"ares_itself", "xdotool getdisplaygeometry", true},
        {"same_user_without_the_cookie", "env -u XAUTHORITY xdotool getdisplaygeometry", false},
        {"user_nobody", "setpriv --reuid=nobody --regid=nogroup --clear-groups env -u XAUTHORITY HOME=/ "
                        "xdotool getdisplaygeometry",
         false},
    };
    tool::Sandbox box;
    box.wrap("Xvfb", real_xvfb);
    std::string script;
    for (const auto &t : tries) {
        if (!root && std::string(t.name) == "user_nobody") continue;  // only root can become nobody
        script += std::string(t.command) + " >/dev/null 2>&1; echo \"" + t.name + " $?\" >> @tries\n";
    }
    box.program("ares", script + "exec sleep 1000");
    const size_t tried = static_cast<size_t>(std::count(script.begin(), script.end(), '\n'));
    auto said_so_far = [&] {
        std::ifstream noted(box.path("tries"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(noted, line);) lines.push_back(line);
        return lines;
    };
    int seconds = 3;
    cartrun::Outcome o = tool::with_room(
        seconds, "the private display",
        [&](int s) {
            ::unlink(box.path("tries").c_str());
            cartrun::RunOptions options;
            options.boot_rom = boot_rom();
            options.timeout_seconds = s;
            return ares().run(tool::image_path("acknowledge.gba"), options);
        },
        [&](const cartrun::Outcome &o) {
            return o.note.find("Xvfb gave no display in the ") != std::string::npos || said_so_far().size() < tried;
        });
    EXPECT_TRUE(std::regex_match(o.note, std::regex(tool::with_seconds("ares took no screenshot in the {s} it ran (timeout " +
                                                                       std::to_string(seconds) + " s)"))))
        << o.note;
    const std::vector<std::string> said = said_so_far();
    size_t at = 0;
    for (const auto &t : tries) {
        if (!root && std::string(t.name) == "user_nobody") continue;
        ASSERT_LT(at, said.size());
        const std::string name = said[at].substr(0, said[at].find(' '));
        const std::string status = said[at].substr(said[at].find(' ') + 1);
        ++at;
        EXPECT_EQ(name, t.name);
        if (t.connects) {
            EXPECT_EQ(status, "0") << t.name << " did not connect";
        } else {
            EXPECT_NE(status, "0") << t.name << " connected";
        }
    }
    box.expect_nothing_left();
    if (!root) GTEST_SKIP() << "not root: no other user tried";
}

// A run too short to start the X server says so, and starts nothing.
TEST(AresTimeout, NoTimeLeftForTheXServerIsSaid) {
    tool::Sandbox box;
    for (const char *name : {"ares", "Xvfb", "xdotool"}) box.program(name, "exec sleep 1000");
    const std::string boot = box.path("boot.bin");
    tool::write(boot, std::vector<uint8_t>(16384, 0));
    cartrun::RunOptions options;
    options.boot_rom = boot;
    options.timeout_seconds = 1;
    cartrun::Outcome o = ares().run(tool::image_path("acknowledge.gba"), options);
    EXPECT_FALSE(o.settled());
    EXPECT_EQ(o.note, "stopped after 1 s before Xvfb started: the last 1 s of a run are kept to stop ares and its X "
                      "server");
    EXPECT_EQ(box.started(), std::vector<std::string>{});
    box.expect_nothing_left();
}

// ------------------------------- hostile programs end at the deadline

struct HostileCase {
    const char *label;
    bool real_x;             // the real Xvfb (through a wrapper) and xdotool
    const char *x_server;    // body of a fake Xvfb, when not real
    const char *emulator;    // body of the fake ares
    bool settled;
    const char *note;        // the Outcome's note
    // The screen last read, when known.
    std::optional<std::vector<std::string>> rows;
};

class AresHostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(AresHostile, EndsByTheDeadlineWithNothingLeft) {
    const HostileCase &c = GetParam();
    if (c.real_x) {
        REQUIRE_X();
    }
    tool::Sandbox box;
    if (c.real_x) {
        box.wrap("Xvfb", real_xvfb);
    } else {
        box.program("Xvfb", c.x_server);
        box.program("xdotool", ": > \"$HOME/pressed\"");  // a key press the fake ares can see
    }
    // Screens a fake can show: the report, a new one each time, the wrong size.
    tool::write_png(box.path("report.png"), screen_of(report), tool::Format::rgb8);
    ::mkdir(box.path("frames").c_str(), 0700);
    for (int n = 1; n <= 30; ++n) {  // more than a run of 4 s can take
        tool::write_png(box.path("frames/" + std::to_string(n) + ".png"), screen_of({"screen " + std::to_string(n)}),
                        tool::Format::rgb8);
    }
    tool::write_png(box.path("small.png"), screen::Picture{100, 100, std::vector<uint32_t>(100 * 100, 0)},
                    tool::Format::rgb8);
    box.program("ares", c.emulator);
    const std::string boot = box.path("boot.bin");
    tool::write(boot, std::vector<uint8_t>(16384, 0));

    // One that should settle, or start the real X server, and did not: the
    // deadline may have come first on a loaded machine.
    int seconds = 4;
    cartrun::Outcome o = tool::with_room(
        seconds, c.label,
        [&](int s) {
            cartrun::RunOptions options;
            options.boot_rom = boot;
            options.timeout_seconds = s;
            return ares().run(tool::image_path("acknowledge.gba"), options);
        },
        [&](const cartrun::Outcome &o) {
            return (c.settled && !o.settled()) ||
                   (c.real_x && o.note.find("Xvfb gave no display in the ") != std::string::npos);
        });
    EXPECT_EQ(o.settled(), c.settled) << o.note;
    EXPECT_NE(o.note.find(c.note), std::string::npos) << o.note;
    if (c.rows) {
        EXPECT_EQ(screen::trim(o.rows), *c.rows);
    }
    cartrun::Verdict v = cartrun::judge(o);
    EXPECT_EQ(v.exit_code, c.settled ? cartrun::exit_matches : cartrun::exit_no_report) << v.text;
    if (!c.settled) {
        EXPECT_EQ(v.text, "no report: " + o.note);
    }
    EXPECT_FALSE(box.started().empty());
    box.expect_nothing_left();
}

// A fake ares that, like ares, writes one screenshot for each key press
// into the folder ares uses, with `WRITE` (the file is "$d/s.png", the
// press the n-th).
#define ON_PRESS(WRITE)                                                      \
    "d=\"$HOME/screenshots/Game Boy Advance\"; n=0\n"                        \
    "while :; do if [ -e \"$HOME/pressed\" ]; then rm \"$HOME/pressed\"; " \
    "n=$((n + 1)); " WRITE "; fi; sleep 0.02; done"

INSTANTIATE_TEST_SUITE_P(
    Cases, AresHostile,
    ::testing::Values(
        HostileCase{"real_x_server_hangs", true, "", "exec sleep 1000", false, "ares took no screenshot in the ", {}},
        HostileCase{"x_server_gives_no_display", false, "trap '' TERM; exec sleep 1000", "exec sleep 1000", false,
                    "Xvfb gave no display in the ", {}},
        HostileCase{"x_server_fails", false, "echo 'no screens found' >&2; exit 1", "exec sleep 1000", false,
                    "Xvfb ended (status 1) before giving a display: no screens found", {}},
        // Its socket and lock on a free display, then deaf to SIGTERM: killed, it removes neither.
        HostileCase{"x_server_killed_leaves_its_files", false,
                    "n=3000; while [ -e /tmp/.X$n-lock ]; do n=$((n + 1)); done\n"
                    "printf '%10d\\n' $$ > /tmp/.X$n-lock; : > /tmp/.X11-unix/X$n; echo $n\n"
                    "trap '' TERM; exec sleep 1000",
                    "exec sleep 1000", false, "ares took no screenshot in the ", {}},
        HostileCase{"steady_screen", false, "echo 99; exec sleep 1000",
                    ON_PRESS("cp @report.png \"$d/s.png\""), true,
                    "two screenshots 250 ms apart agree", report},
        HostileCase{"screenshot_written_slowly", false, "echo 99; exec sleep 1000",
                    ON_PRESS("head -c 200 @report.png > \"$d/s.png\"; sleep 0.3; cat @report.png > \"$d/s.png\""),
                    true, "two screenshots 250 ms apart agree", report},
        HostileCase{"changing_screen", false, "echo 99; exec sleep 1000",
                    ON_PRESS("cp \"@frames/$n.png\" \"$d/s.png\""),
                    false, "ares gave no two screenshots that agree in the ", std::nullopt},
        HostileCase{"screenshot_of_wrong_size", false, "echo 99; exec sleep 1000",
                    ON_PRESS("cp @small.png \"$d/s.png\""), false,
                    "ares wrote a screenshot that cannot be read: Game Boy Advance/s.png: picture is 100x100 pixels",
                    {}}),
    [](const auto &info) { return std::string(info.param.label); });

}  // namespace
