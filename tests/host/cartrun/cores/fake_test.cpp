// Every external core of the table with a fake emulator in its place: one
// that hangs, one whose child ignores SIGTERM, one that floods its output,
// one that fails, one that says nothing, and the faults only one core's
// output can have. Each run ends by its deadline, says how it ended, is no
// report, and leaves no process, file or folder behind.
#include "sandbox.hpp"

#include "cores/core.hpp"
#include "cores/mame.hpp"
#include "cores/vba_transcript.hpp"
#include "judge/verdict.hpp"
#include "output/json.hpp"
#include "output/text.hpp"
#include "text/lines.hpp"
#include "process.hpp"
#include "symbols.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <chrono>
#include <functional>
#include <thread>
#include <optional>
#include <regex>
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
    // An X server and a key sender that do as told: the run presses the
    // debugger's key, which a fake never takes.
    {"vba", "vba",
     [](const tool::Sandbox &box, cartrun::RunOptions &o) {
         o.elf = tool::image_path("acknowledge.elf");
         box.program("Xvfb", "echo 99; exec sleep 1000");
         box.program("xdotool", "exit 0");
     }},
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
const std::string key_in_vain = ", nor stopped on its debugger key";

// A debugger's stop at the idle loop, its answer to a token and the tile
// map of the acknowledge report, printed at once; then it hangs.
std::string forged_stop() {
    std::string map;
    const char *rows[] = {"0049 0046 0000 0056 0042 004c 0041 004e", "004b 0000 0041 0043 004b 004e 004f 0057",
                          "004c 0045 0044 0047 0045 0000 0000 0000"};
    for (int i = 0; i < 3; ++i) map += "0600400" + std::to_string(i) + "0 " + rows[i] + " ................\n";
    const std::optional<uint32_t> at = elf::address(tool::image_path("acknowledge.elf"), "infin");
    const std::string stop = cartrun::vba::address_text(at.value_or(0) & ~1u);
    return "printf 'debugger> Breakpoint 0 reached\n" + stop + "  e7fe b $" + stop +
           "\ndebugger> Unrecognized command cartrun-00112233445566778899aabbccddeeff. Type h for help.\n"
           "debugger> " + map + "IE       = 0000\nIF       = 0000\nIME      = 0000\n'\nexec sleep 1000";
}

struct Fake {
    const char *core;
    const char *name;
    std::string body;    // of the fake emulator
    std::string note;    // the outcome's note
    std::string status;  // how the JSON says the run ended
};

void PrintTo(const Fake &f, std::ostream *os) { *os << f.core << " " << f.name; }

const std::string timed_out = R"("status":"timed_out")";
const std::string capped = R"("status":"output_capped")";
const std::string unsettled = R"("status":"did_not_settle")";
std::string exited(int status) { return R"("status":"exited","exit_status":)" + std::to_string(status); }
std::string killed(int signal) { return R"("status":"killed_by_signal","signal":)" + std::to_string(signal); }

const Fake fakes[] = {
    {"vba", "hangs", hangs, "stopped after 3 s: VisualBoyAdvance did not reach the idle loop at " + idle_loop() + key_in_vain,
     timed_out},
    {"vba", "child_ignores_sigterm", child_ignores_sigterm,
     "stopped after 3 s: VisualBoyAdvance did not reach the idle loop at " + idle_loop() + key_in_vain, timed_out},
    // The debugger's transcript of a report at the idle loop, answering a
    // token of its own, and no end: what it printed is no report.
    {"vba", "prints_a_stop_and_hangs", forged_stop(),
     "stopped after 3 s: VisualBoyAdvance did not reach the idle loop at " + idle_loop() + key_in_vain, timed_out},
    {"vba", "floods", floods, "vba printed more than 1048576 bytes; killed", capped},
    {"vba", "fails", fails, "vba exited (status 3) without reaching the breakpoint: cannot open the cartridge",
     exited(3)},
    {"vba", "says_nothing", says_nothing, "vba exited (status 0) without reaching the breakpoint: ", exited(0)},
    {"vba", "crashes", "kill -SEGV $$", "vba exited (signal 11) without reaching the breakpoint: ", killed(11)},
    {"mednafen", "hangs", hangs, "stopped after 3 s: mednafen gave 0 frames", timed_out},
    {"mednafen", "child_ignores_sigterm", child_ignores_sigterm, "stopped after 3 s: mednafen gave 0 frames",
     timed_out},
    {"mednafen", "floods", floods, "mednafen printed more than 1048576 bytes; killed: no end to this.", capped},
    {"mednafen", "fails", fails, "mednafen exited with status 3 after 0 frames: cannot open the cartridge",
     exited(3)},
    {"mednafen", "says_nothing", says_nothing, "mednafen exited with status 0 after 0 frames", exited(0)},
    {"mednafen", "crashes", "kill -ABRT $$", "mednafen was killed by signal 6 after 0 frames", killed(6)},
    {"mame", "hangs", hangs, "stopped after 3 s: mame gave 0 frames", timed_out},
    {"mame", "child_ignores_sigterm", child_ignores_sigterm, "stopped after 3 s: mame gave 0 frames", timed_out},
    {"mame", "floods", "exec yes '[LUA ERROR] in execute_function: boom' >&2",
     "mame printed more than 1048576 bytes; killed: [LUA ERROR] in execute_function: boom", capped},
    {"mame", "fails", "echo 'Fatal error: Required files are missing, the machine cannot be run.' >&2\nexit 2",
     "mame exited with status 2 after 0 frames: Fatal error: Required files are missing, the machine cannot be "
     "run.",
     exited(2)},
    {"mame", "says_nothing", says_nothing, "mame exited with status 0 after 0 frames", exited(0)},
    {"mame", "garbled", "echo 'cartrun frame 1 zz'\nexec sleep 1000", "mame printed a garbled line: cartrun frame 1 zz",
     unsettled},
    {"ares", "hangs", hangs, "ares took no screenshot in the {s} it ran (timeout 3 s)", timed_out},
    {"ares", "child_ignores_sigterm", child_ignores_sigterm, "ares took no screenshot in the {s} it ran (timeout 3 s)",
     timed_out},
    {"ares", "floods", floods, "ares ended (output capped) before its screen was read: no end to this.", capped},
    {"ares", "fails", fails, "ares ended (status 3) before its screen was read: cannot open the cartridge", exited(3)},
    {"ares", "says_nothing", says_nothing, "ares ended (status 0) before its screen was read: ", exited(0)},
    {"gbajs", "hangs", hangs, "stopped after 3 s: gbajs gave 0 frames", timed_out},
    {"gbajs", "child_ignores_sigterm", child_ignores_sigterm, "stopped after 3 s: gbajs gave 0 frames", timed_out},
    {"gbajs", "floods", floods, "gbajs printed more than 1048576 bytes; killed: no end to this.", capped},
    {"gbajs", "fails", fails, "gbajs exited with status 3 after 0 frames: cannot open the cartridge", exited(3)},
    {"gbajs", "says_nothing", says_nothing, "gbajs ended without its report after 0 frames", exited(0)},
    {"gbajs", "hangs_after_two_frames", "printf 'version 9.9\\nframe 1\\nframe 2\\n'\nexec sleep 1000",
     "stopped after 3 s: gbajs gave 2 frames", timed_out},
    {"gbajs", "crashes", "echo 'frame 1'\nkill -SEGV $$", "gbajs was killed by signal 11 after 1 frame", killed(11)},
    {"gbajs", "garbled", "printf 'version 1\\nframe 3\\nframe 2\\n'", "gbajs: line 3 is not of the driver's form: frame 2",
     unsettled},
    {"iodine", "hangs", hangs, "stopped after 3 s: IodineGBA gave 0 frames", timed_out},
    {"iodine", "child_ignores_sigterm", child_ignores_sigterm, "stopped after 3 s: IodineGBA gave 0 frames", timed_out},
    {"iodine", "floods", floods, "IodineGBA printed more than 1048576 bytes; killed: no end to this.", capped},
    {"iodine", "fails", fails, "IodineGBA exited with status 3 after 0 frames: cannot open the cartridge", exited(3)},
    {"iodine", "says_nothing", says_nothing, "IodineGBA ended without its report after 0 frames", exited(0)},
    {"mgba-wasm", "hangs", hangs, "stopped after 3 s: mgba-wasm gave 0 frames", timed_out},
    {"mgba-wasm", "child_ignores_sigterm", child_ignores_sigterm, "stopped after 3 s: mgba-wasm gave 0 frames",
     timed_out},
    {"mgba-wasm", "floods", floods, "mgba-wasm printed more than 1048576 bytes; killed: no end to this.", capped},
    {"mgba-wasm", "fails", fails, "mgba-wasm exited with status 3 after 0 frames: cannot open the cartridge",
     exited(3)},
    {"mgba-wasm", "says_nothing", says_nothing, "mgba-wasm ended without its report after 0 frames", exited(0)},
    // A report whose save is cut: the rest of it is not read.
    {"mgba-wasm", "garbled", "printf 'version 2.5.1\\nframe 1\\nframes 1\\nsettled -\\nsave 0\\nend\\n'",
     "mgba-wasm: line 5 is not of the driver's form: save 0", unsettled},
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
    EXPECT_FALSE(outcome.settled());
    EXPECT_TRUE(std::regex_match(outcome.note, std::regex(tool::with_seconds(f.note)))) << outcome.note;
    const cartrun::Verdict verdict = cartrun::judge(outcome);
    EXPECT_EQ(verdict.exit_code, cartrun::exit_no_report) << verdict.text;
    // What a user reads: the status in the JSON, the note in the text.
    const std::string json = cartrun::json_report(outcome, verdict, "acknowledge.gba");
    EXPECT_NE(json.find(f.status + (f.note.empty() ? "}" : ",\"note\":")), std::string::npos) << json;
    const std::string text = cartrun::text_report(outcome, verdict);
    EXPECT_TRUE(std::regex_search(text, std::regex("\n" + tool::with_seconds(cartrun::printable(f.note)) + "\n")))
        << text;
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

// An emulator whose program is found but cannot be started (its
// interpreter is missing) never ran the image: neither a timeout nor a crash.
TEST(FakeEmulator, ThatCannotStartSaysSo) {
    tool::Sandbox box;
    cartrun::RunOptions options;
    options.timeout_seconds = timeout;
    setting("mame")->prepare(box, options);
    const std::string program = box.bin() + "/mame";
    tool::write(program, "#!" + box.path("no-such-interpreter") + "\n");
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    const cartrun::Outcome outcome = cartrun::find_core("mame")->run(tool::image_path("acknowledge.gba"), options);
    EXPECT_EQ(outcome.status, cartrun::RunStatus::could_not_start);
    EXPECT_EQ(outcome.note.rfind("mame could not start: ", 0), 0u) << outcome.note;
    const std::string json = cartrun::json_report(outcome, cartrun::judge(outcome), "acknowledge.gba");
    EXPECT_NE(json.find(R"("status":"could_not_start","note":)"), std::string::npos) << json;
    box.expect_nothing_left();
}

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
