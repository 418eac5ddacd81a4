// The ares core: the report read from its screenshots on a private X
// server; what it refuses before starting anything; and that every run,
// however the programs behave, ends by its deadline with no process, no
// folder and no file of its own left behind.
#include "tool.hpp"
#include "cores/core.hpp"
#include "input/files.hpp"
#include "judge/forms.hpp"
#include "process.hpp"
#include "judge/verdict.hpp"
#include "output/text.hpp"

#include <glob.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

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

// A test's own PATH, HOME, TMPDIR and working folder, all in one scratch
// folder, and programs in it that note their pid when they start.
class Sandbox {
public:
    Sandbox() {
        for (const char *sub : {"bin", "home", "cwd", "tmp"}) ::mkdir(scratch_.path(sub).c_str(), 0700);
        for (const char *name : {"PATH", "HOME", "TMPDIR"}) {
            const char *value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        char here[4096];
        if (::getcwd(here, sizeof here)) cwd_ = here;
        ::setenv("PATH", (bin() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "")).c_str(), 1);
        ::setenv("HOME", scratch_.path("home").c_str(), 1);
        ::setenv("TMPDIR", scratch_.path("tmp").c_str(), 1);
        if (::chdir(scratch_.path("cwd").c_str()) != 0) ADD_FAILURE() << "cannot enter the scratch folder";
        tool::write(pid_file(), std::string());
    }
    ~Sandbox() {
        if (!cwd_.empty() && ::chdir(cwd_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << cwd_;
        for (const auto &[name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    std::string bin() const { return scratch_.path("bin"); }
    std::string path(const std::string &name) const { return scratch_.path(name); }
    std::string pid_file() const { return scratch_.path("pids"); }
    void only_sandbox_on_path() { ::setenv("PATH", bin().c_str(), 1); }

    // A shell script `name` in bin/ that notes "PID NAME", then runs `body`.
    void program(const std::string &name, const std::string &body) {
        const std::string file = bin() + "/" + name;
        tool::write(file, "#!/bin/sh\necho \"$$ " + name + "\" >> '" + pid_file() + "'\n" + body + "\n");
        ::chmod(file.c_str(), 0755);
    }
    // `name` that notes its pid and then is the real program.
    void wrap(const std::string &name, const std::string &real) { program(name, "exec '" + real + "' \"$@\""); }

    // "PID NAME" lines noted so far.
    std::vector<std::string> started() const { return tool::lines(read_text(pid_file())); }
    // Those still there: ended ones are reaped by the run.
    std::vector<std::string> running() const {
        std::vector<std::string> alive;
        for (const std::string &line : started()) {
            if (::kill(static_cast<pid_t>(std::stol(line)), 0) == 0) alive.push_back(line);
        }
        return alive;
    }
    // Files under HOME, the working folder and TMPDIR, and X lock files
    // (they hold the server's pid) of any X server started here.
    std::vector<std::string> left_behind() const {
        std::vector<std::string> left;
        for (const char *sub : {"home", "cwd", "tmp"}) {
            for (const std::string &name : list(scratch_.path(sub))) left.push_back(std::string(sub) + "/" + name);
        }
        glob_t locks{};
        if (::glob("/tmp/.X*-lock", 0, nullptr, &locks) == 0) {
            for (size_t i = 0; i < locks.gl_pathc; ++i) {
                std::istringstream text(read_text(locks.gl_pathv[i]));
                long pid = 0;
                text >> pid;
                for (const std::string &line : started()) {
                    if (pid > 0 && line == std::to_string(pid) + " Xvfb") left.push_back(locks.gl_pathv[i]);
                }
            }
        }
        globfree(&locks);
        return left;
    }

private:
    static std::string read_text(const std::string &path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static std::vector<std::string> list(const std::string &folder) {
        std::vector<std::string> names;
        glob_t found{};
        if (::glob((folder + "/*").c_str(), GLOB_PERIOD, nullptr, &found) == 0) {
            for (size_t i = 0; i < found.gl_pathc; ++i) {
                std::string name = found.gl_pathv[i];
                name = name.substr(folder.size() + 1);
                if (name != "." && name != "..") names.push_back(name);
            }
        }
        globfree(&found);
        return names;
    }

    tool::Scratch scratch_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    std::string cwd_;
};

// Checks that a run left nothing behind.
void expect_clean(const Sandbox &box) {
    EXPECT_EQ(box.running(), std::vector<std::string>{});
    EXPECT_EQ(box.left_behind(), std::vector<std::string>{});
}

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
    Sandbox box;
    box.wrap("ares", real_ares);
    box.wrap("Xvfb", real_xvfb);
    const std::string image = box.path(GetParam().name);
    tool::write(image, tool::read(tool::image_path("acknowledge.gba")));

    cartrun::RunOptions options;
    options.boot_rom = boot_rom();
    const cartrun::Probe probe = ares().probe(options);
    ASSERT_TRUE(probe.usable) << probe.reason;
    cartrun::Outcome o = ares().run(image, options);
    EXPECT_TRUE(o.settled) << o.note;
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
    expect_clean(box);
}

INSTANTIATE_TEST_SUITE_P(Images, AresReport,
                         ::testing::Values(ImageCase{"acknowledge.gba", "named_gba"},
                                           ImageCase{"acknowledge.bin", "other_name"}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(AresForms, RowsAsAres126ShowsThem) {
    if (real_ares.empty()) GTEST_SKIP() << "ares not installed";
    REQUIRE_X();
    struct stat info {};
    if (::stat(boot_rom().c_str(), &info) != 0) GTEST_SKIP() << "no boot ROM stand-in at " << boot_rom();
    cartrun::RunOptions options;
    options.boot_rom = boot_rom();
    cartrun::Outcome o = ares().run(tool::image_path("forms.gba"), options);
    ASSERT_TRUE(o.settled) << o.note;
    EXPECT_EQ(o.version, "126");  // from its Debian package
    cartrun::FormsVerdict v = cartrun::judge_forms(o.rows);
    EXPECT_EQ(v.exit_code, 0) << v.text << "\n" << cartrun::forms_rows_text(v);
    ASSERT_EQ(v.rows.size(), 8u) << v.text;
    // Pinned: unlike libmgba, VisualBoyAdvance and mednafen, each byte store
    // acknowledges only the requests of the byte it writes.
    tool::expect_forms_rows(v, 0x0808, {0x0000, 0x0800, 0x0808, 0x0000, 0x0800, 0x0008, 0x0800, 0x0000}, "acknowledged only the byte written", "acknowledged only the byte written");
}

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
    Sandbox box;
    box.only_sandbox_on_path();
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
    expect_clean(box);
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
    Sandbox box;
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
    std::string body = c.emulator;
    for (const char *name : {"report.png", "frames", "small.png", "pids"}) {
        const std::string key = std::string("@") + name;
        for (size_t at; (at = body.find(key)) != std::string::npos;) body.replace(at, key.size(), box.path(name));
    }
    box.program("ares", body);
    const std::string boot = box.path("boot.bin");
    tool::write(boot, std::vector<uint8_t>(16384, 0));

    cartrun::RunOptions options;
    options.boot_rom = boot;
    options.timeout_seconds = 4;
    cartrun::Outcome o = ares().run(tool::image_path("acknowledge.gba"), options);
    EXPECT_EQ(o.settled, c.settled) << o.note;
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
    expect_clean(box);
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
        HostileCase{"hangs", true, "", "exec sleep 1000", false, "ares took no screenshot within 4 s", {}},
        HostileCase{"child_ignores_sigterm", true, "",
                    "sh -c 'trap \"\" TERM; echo \"$$ child\" >> @pids; exec sleep 1000' &\n"
                    "exec sleep 1000",
                    false, "ares took no screenshot within 4 s", {}},
        HostileCase{"exits_at_once", true, "", "echo 'cannot open the cartridge' >&2; exit 3", false,
                    "ares ended (status 3) before its screen was read: cannot open the cartridge", {}},
        HostileCase{"x_server_gives_no_display", false, "trap '' TERM; exec sleep 1000", "exec sleep 1000", false,
                    "Xvfb gave no display within 4 s", {}},
        HostileCase{"x_server_fails", false, "echo 'no screens found' >&2; exit 1", "exec sleep 1000", false,
                    "Xvfb ended (status 1) before giving a display: no screens found", {}},
        HostileCase{"steady_screen", false, "echo 99; exec sleep 1000",
                    ON_PRESS("cp @report.png \"$d/s.png\""), true,
                    "two screenshots 250 ms apart agree", report},
        HostileCase{"screenshot_written_slowly", false, "echo 99; exec sleep 1000",
                    ON_PRESS("head -c 200 @report.png > \"$d/s.png\"; sleep 0.3; cat @report.png > \"$d/s.png\""),
                    true, "two screenshots 250 ms apart agree", report},
        HostileCase{"changing_screen", false, "echo 99; exec sleep 1000",
                    ON_PRESS("cp \"@frames/$n.png\" \"$d/s.png\""),
                    false, "no two screenshots agreed within 4 s", std::nullopt},
        HostileCase{"screenshot_of_wrong_size", false, "echo 99; exec sleep 1000",
                    ON_PRESS("cp @small.png \"$d/s.png\""), false,
                    "ares wrote a screenshot that cannot be read: Game Boy Advance/s.png: picture is 100x100 pixels",
                    {}}),
    [](const auto &info) { return std::string(info.param.label); });

}  // namespace
