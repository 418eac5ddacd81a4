// Every external core of the table with a fake emulator in its place: one
// that hangs, one whose child ignores SIGTERM, one that floods its output,
// one that fails, one that says nothing, and the faults only one core's
// output can have. Each run ends by its deadline, says how it ended, is no
// report, and leaves no process, file or folder behind.
#include "sandbox.hpp"

#include "cores/core.hpp"
#include "cores/mame.hpp"
#include "judge/verdict.hpp"
#include "text/lines.hpp"
#include "process.hpp"
#include "symbols.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <chrono>
#include <functional>
#include <thread>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr double timeout = 3;

// Where a VisualBoyAdvance run stops: the image's idle loop.
std::string idle_loop() {
    const std::optional<uint32_t> at = elf::address(tool::image_path("acknowledge.elf"), "infin");
    return at ? cartrun::hex(*at, 8) : "no idle loop";
}

// What a core needs in the sandbox beside its emulator: its program's
// name and the other files and programs a run looks for first.
struct Setting {
    const char *core;
    const char *program;
    std::function<void(const tool::Sandbox &, cartrun::RunOptions &)> prepare;
};

const std::vector<Setting> settings = {
    {"vba", "vba", [](const tool::Sandbox &, cartrun::RunOptions &o) { o.elf = tool::image_path("acknowledge.elf"); }},
    {"mednafen", "mednafen", [](const tool::Sandbox &, cartrun::RunOptions &) {}},
    {"mame", "mame",
     [](const tool::Sandbox &box, cartrun::RunOptions &o) {
         o.boot_rom = box.path("boot.bin");
         tool::write(o.boot_rom, std::vector<uint8_t>(cartrun::mame::boot_rom_size, 0));
     }},
    {"ares", "ares",
     [](const tool::Sandbox &box, cartrun::RunOptions &o) {
         o.boot_rom = box.path("boot.bin");
         tool::write(o.boot_rom, std::vector<uint8_t>(16384, 0));
         box.program("Xvfb", "echo 99; exec sleep 1000");
         box.program("xdotool", "exit 0");
     }},
    // node in its place, with the real drivers and packages.
    {"gbajs", "node", [](const tool::Sandbox &, cartrun::RunOptions &o) { o.boot_rom = tool::image_path("boot.bin"); }},
    {"iodine", "node", [](const tool::Sandbox &, cartrun::RunOptions &o) { o.boot_rom = tool::image_path("boot.bin"); }},
    {"mgba-wasm", "node", [](const tool::Sandbox &, cartrun::RunOptions &) {}},
};

const Setting *setting(const std::string &core) {
    for (const Setting &s : settings)
        if (core == s.core) return &s;
    return nullptr;
}

// The fakes every core meets.
const std::string hangs = "exec sleep 1000";
const std::string child_ignores_sigterm =
    "sh -c 'trap \"\" TERM; echo \"$$ child\" >> @pids; exec sleep 1000' &\nexec sleep 1000";
// Lines of 16 bytes: the output cap (a power of two) ends on a whole one.
const std::string floods = "exec yes 'no end to this.' >&2";
const std::string fails = "echo 'cannot open the cartridge' >&2; exit 3";
const std::string says_nothing = "exit 0";

struct Fake {
    const char *core;
    const char *name;
    std::string body;  // of the fake emulator
    std::string note;  // the outcome's note
};

void PrintTo(const Fake &f, std::ostream *os) { *os << f.core << " " << f.name; }

const Fake fakes[] = {
    {"vba", "hangs", hangs, "stopped after 3 s: VisualBoyAdvance did not reach the idle loop at " + idle_loop()},
    {"vba", "child_ignores_sigterm", child_ignores_sigterm,
     "stopped after 3 s: VisualBoyAdvance did not reach the idle loop at " + idle_loop()},
    {"vba", "floods", floods, "vba printed more than 1048576 bytes; killed"},
    {"vba", "fails", fails, "vba exited (status 3) without reaching the breakpoint: cannot open the cartridge"},
    {"vba", "says_nothing", says_nothing, "vba exited (status 0) without reaching the breakpoint: "},
    {"mednafen", "hangs", hangs, "mednafen gave 0 frames within 3 s; killed"},
    {"mednafen", "child_ignores_sigterm", child_ignores_sigterm, "mednafen gave 0 frames within 3 s; killed"},
    {"mednafen", "floods", floods, "mednafen printed more than 1048576 bytes; killed"},
    {"mednafen", "fails", fails, "mednafen exited with status 3 after 0 frames: cannot open the cartridge"},
    {"mednafen", "says_nothing", says_nothing, "mednafen exited with status 0 after 0 frames"},
    {"mame", "hangs", hangs, "no report from mame within 3 s (0 frames run)"},
    {"mame", "child_ignores_sigterm", child_ignores_sigterm, "no report from mame within 3 s (0 frames run)"},
    {"mame", "floods", "exec yes '[LUA ERROR] in execute_function: boom' >&2",
     "mame printed too much: [LUA ERROR] in execute_function: boom"},
    {"mame", "fails", "echo 'Fatal error: Required files are missing, the machine cannot be run.' >&2\nexit 2",
     "mame ended after 0 frames with exit code 2: Fatal error: Required files are missing, the machine cannot be "
     "run."},
    {"mame", "says_nothing", says_nothing, "mame ended after 0 frames with exit code 0"},
    {"mame", "garbled", "echo 'cartrun frame 1 zz'\nexec sleep 1000", "mame printed a garbled line: cartrun frame 1 zz"},
    {"ares", "hangs", hangs, "ares took no screenshot within 3 s"},
    {"ares", "child_ignores_sigterm", child_ignores_sigterm, "ares took no screenshot within 3 s"},
    {"ares", "floods", floods, "ares ended (output capped) before its screen was read: no end to this."},
    {"ares", "fails", fails, "ares ended (status 3) before its screen was read: cannot open the cartridge"},
    {"ares", "says_nothing", says_nothing, "ares ended (status 0) before its screen was read: "},
    {"gbajs", "hangs", hangs, "gbajs gave 0 frames within 3 s; killed"},
    {"gbajs", "child_ignores_sigterm", child_ignores_sigterm, "gbajs gave 0 frames within 3 s; killed"},
    {"gbajs", "floods", floods, "gbajs printed more than 1048576 bytes; killed"},
    {"gbajs", "fails", fails, "gbajs exited with status 3 after 0 frames: cannot open the cartridge"},
    {"gbajs", "says_nothing", says_nothing, "gbajs ended without its report after 0 frames"},
    {"gbajs", "hangs_after_two_frames", "printf 'version 9.9\\nframe 1\\nframe 2\\n'\nexec sleep 1000",
     "gbajs gave 2 frames within 3 s; killed"},
    {"gbajs", "crashes", "echo 'frame 1'\nkill -SEGV $$", "gbajs ended by signal 11 after 1 frame"},
    {"gbajs", "garbled", "printf 'version 1\\nframe 3\\n'", "gbajs: line 2 is not of the driver's form: frame 3"},
    {"iodine", "hangs", hangs, "iodine gave 0 frames within 3 s; killed"},
    {"iodine", "child_ignores_sigterm", child_ignores_sigterm, "iodine gave 0 frames within 3 s; killed"},
    {"iodine", "floods", floods, "iodine printed more than 1048576 bytes; killed"},
    {"iodine", "fails", fails, "iodine exited with status 3 after 0 frames: cannot open the cartridge"},
    {"iodine", "says_nothing", says_nothing, "iodine ended without its report after 0 frames"},
    {"mgba-wasm", "hangs", hangs, "mgba-wasm gave 0 frames within 3 s; killed"},
    {"mgba-wasm", "child_ignores_sigterm", child_ignores_sigterm, "mgba-wasm gave 0 frames within 3 s; killed"},
    {"mgba-wasm", "floods", floods, "mgba-wasm printed more than 1048576 bytes; killed"},
    {"mgba-wasm", "fails", fails, "mgba-wasm exited with status 3 after 0 frames: cannot open the cartridge"},
    {"mgba-wasm", "says_nothing", says_nothing, "mgba-wasm ended without its report after 0 frames"},
    // A report whose save is cut: the rest of it is not read.
    {"mgba-wasm", "garbled", "printf 'version 2.5.1\\nframe 1\\nframes 1\\nsettled -\\nsave 0\\nend\\n'",
     "mgba-wasm: line 5 is not of the driver's form: save 0"},
};

class FakeEmulator : public testing::TestWithParam<Fake> {};

TEST_P(FakeEmulator, EndsByTheDeadlineAsNoReportWithNothingLeft) {
    const Fake &f = GetParam();
    const cartrun::Core *core = cartrun::find_core(f.core);
    const Setting *s = setting(f.core);
    ASSERT_NE(core, nullptr);
    ASSERT_NE(s, nullptr);
    tool::Sandbox box;
    cartrun::RunOptions options;
    options.timeout_seconds = timeout;
    s->prepare(box, options);
    box.program(s->program, f.body);
    cartrun::Outcome outcome = core->run(tool::image_path("acknowledge.gba"), options);
    EXPECT_FALSE(outcome.settled);
    EXPECT_EQ(outcome.note, f.note);
    const cartrun::Verdict verdict = cartrun::judge(outcome);
    EXPECT_EQ(verdict.exit_code, cartrun::exit_no_report) << verdict.text;
    bool ran = false;
    for (const std::string &line : box.started()) ran = ran || line.substr(line.find(' ') + 1) == s->program;
    EXPECT_TRUE(ran) << "the fake " << s->program << " never started";
    box.expect_nothing_left();
}

INSTANTIATE_TEST_SUITE_P(Cores, FakeEmulator, testing::ValuesIn(fakes), [](const auto &info) {
    std::string name = std::string(info.param.core) + "_" + info.param.name;
    for (char &c : name) c = c == '-' ? '_' : c;
    return name;
});

// A core added to the table gets its fakes here too.
TEST(FakeEmulator, EveryExternalCoreHasTheCommonFakes) {
    for (const cartrun::Core *core : cartrun::all_cores()) {
        if (std::string(core->name) == "mgba") continue;  // linked in: no program to fake
        EXPECT_NE(setting(core->name), nullptr) << core->name;
        for (const char *name : {"hangs", "child_ignores_sigterm", "floods", "fails", "says_nothing"}) {
            bool found = false;
            for (const Fake &f : fakes) found = found || (core->name == std::string(f.core) && f.name == std::string(name));
            EXPECT_TRUE(found) << core->name << " has no fake that " << name;
        }
    }
}

}  // namespace

namespace {

std::string variable(const char *name) {
    const char *value = std::getenv(name);
    return value ? value : "(unset)";
}

std::string working_folder() {
    char here[4096];
    return ::getcwd(here, sizeof here) ? here : "";
}

// The surroundings are the sandbox's while it stands, and as they were after.
TEST(Sandbox, PutsTheSurroundingsBack) {
    const std::vector<std::string> before = {variable("PATH"), variable("HOME"), variable("TMPDIR"), working_folder()};
    {
        tool::Sandbox box;
        EXPECT_EQ(variable("PATH"), box.bin() + ":" + before[0]);
        EXPECT_EQ(variable("HOME"), box.path("home"));
        EXPECT_EQ(variable("TMPDIR"), box.path("tmp"));
        EXPECT_EQ(working_folder(), box.path("work"));
        tool::Sandbox inner(true);
        EXPECT_EQ(variable("PATH"), inner.bin());
    }
    EXPECT_EQ((std::vector<std::string>{variable("PATH"), variable("HOME"), variable("TMPDIR"), working_folder()}),
              before);
}

// What a run can leave is seen: a process, a file, a folder.
TEST(Sandbox, SeesWhatIsLeft) {
    tool::Sandbox box;
    box.program("stays", "exec sleep 1000");
    process::Options options;
    options.argv = {"stays"};
    options.home = box.path("work");
    process::Background stays(options);
    for (int i = 0; i < 500 && box.started().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(box.started().empty());
    tool::write(box.path("tmp/file"), std::string("x"));
    const std::vector<std::string> left = box.left_behind();
    stays.stop();
    ::unlink(box.path("tmp/file").c_str());
    ASSERT_EQ(left.size(), 2u) << testing::PrintToString(left);
    EXPECT_EQ(left[0].rfind("process ", 0), 0u) << left[0];
    EXPECT_EQ(left[1], "tmp/file");
    EXPECT_EQ(box.left_behind(), std::vector<std::string>{});
}

}  // namespace
