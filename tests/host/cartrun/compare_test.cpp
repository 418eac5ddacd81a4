// `cartrun compare`, which runs every core side by side.
#include "sandbox.hpp"

#include "cores/core.hpp"
#include "cores/side_by_side.hpp"
#include "judge/compare.hpp"

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

using tool::cartrun;
using tool::lines;

std::string image(const std::string &name) { return tool::image_path(name); }

// Tries each PATH entry in turn for an executable vba. With "/a:/b" (size 5) it tests /a/vba, then
// /b/vba, and stops when start becomes 6. The bound is <= so that an empty last entry still gets
// its turn.
bool vba_installed() {
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/vba";
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// A macro rather than a function, because GTEST_SKIP returns from the function it stands in. In a
// helper it would leave only the helper, and the test body would go on.
#define REQUIRE_VBA() \
    if (!vba_installed()) GTEST_SKIP() << "VisualBoyAdvance (vba) is not installed"

// The screen of the acknowledge image: its heading, the value read before the acknowledge and the
// value read after it. The table of cases further down reuses these rows, and AgainstHardware
// tells acknowledge cases apart by the heading in report[0].
const std::vector<std::string> report = {"if vblank acknowledge", "00000001", "00000000"};

// Each core's row of the table says what its runs give: pixels, memory,
// save RAM, the debug log, a count of frames, and whether it runs without
// a boot ROM. Held against a run of the forms image on every core that is
// installed here.
TEST(CoreTable, SaysWhatEachCoreGives) {
    cartrun::RunOptions options;
    // Given to the side by side run so that cores which need a boot ROM can run too; the bare
    // probe in the loop leaves it out on purpose.
    options.boot_rom = image("boot.bin");
    options.timeout_seconds = 60;
    const std::vector<cartrun::CoreResult> results = cartrun::run_side_by_side(image("forms.gba"), options);
    const std::vector<const cartrun::Core *> &cores = cartrun::all_cores();
    // Results are matched to cores by index, so the loop is only valid when both lists have the
    // same length and order. ASSERT stops the test before results[i] could run past the end.
    ASSERT_EQ(results.size(), cores.size());
    int checked = 0;
    for (size_t i = 0; i < cores.size(); ++i) {
        const cartrun::Core &core = *cores[i];
        SCOPED_TRACE(core.name);
        const cartrun::Probe bare = core.probe(cartrun::RunOptions{});
        // Only an installed core can show whether the boot ROM is what it lacks: it must be usable
        // with default options exactly when its row does not ask for one.
        if (bare.installed) {
            EXPECT_EQ(bare.usable, !core.can(cartrun::needs_boot_rom)) << bare.reason;
        }
        const cartrun::CoreResult &r = results[i];
        if (r.state == cartrun::CoreResult::State::not_installed) continue;
        ASSERT_EQ(r.state, cartrun::CoreResult::State::ran) << r.reason;
        const cartrun::Outcome &o = r.outcome.value();
        // A core with a fault on this image (gbajs stops) shows nothing to hold.
        if (!o.settled()) continue;
        EXPECT_EQ(o.picture.has_value(), core.can(cartrun::gives_pixels));
        // The three memory readings are held as one. A core that reads memory must give all of
        // them, while a core that does not passes as soon as one is missing.
        EXPECT_EQ(o.map && o.block && o.controller_block, core.can(cartrun::reads_memory));
        EXPECT_EQ(o.save.has_value(), core.can(cartrun::gives_save)) << o.no_save.value_or("");
        EXPECT_EQ(o.debug_log.has_value(), core.can(cartrun::gives_log));
        // A frame count of zero stands for a core that counts none, so a counting core must report
        // at least one.
        EXPECT_EQ(o.frames > 0, core.can(cartrun::counts_frames)) << o.frames;
        ++checked;
    }
    // Cores that are absent or never settle are skipped above, so without this count the test
    // would pass on a machine where nothing was compared.
    EXPECT_GT(checked, 0) << "no core of the table ran here";
}

// run refuses what the chosen core's row says it cannot do, naming the
// cores that can.
TEST(CoreTable, RunRefusesWhatTheCoreCannotDo) {
    // No case is skipped for a missing emulator, so each refusal has to come out the same whether
    // or not that core is installed here.
    const std::string ack = image("acknowledge.gba");
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"run", "--core", "mednafen", ack, "--elf", image("acknowledge.elf")},
         "cartrun: --elf does not apply to core mednafen: it goes with a core that stops at an idle loop, as --core "
         "vba\n"},
        {{"run", "--core", "ares", ack, "--frames", "10"},
         "cartrun: --frames does not apply to core ares: it counts no frames; its run ends when its screen settles, "
         "or at --timeout\n"},
        {{"run", "--core", "mame", ack, "--png", "x.png"}, "cartrun: core mame gives no pixels for --png\n"},
        {{"run", "--core", "mednafen", ack, "--dump-map", "x.map"},
         "cartrun: the --dump options go with the cores that read memory: mgba, gbajs, iodine and mgba-wasm\n"},
        {{"run", "--core", "gbajs", ack, "--dump-save", "x.sav"},
         "cartrun: --dump-save does not apply to core gbajs: it goes with mgba and mgba-wasm, which read save RAM\n"},
    };
    for (const auto &c : cases) {
        tool::Result r = cartrun(c.args);
        // args[2] is the core's name in every case, since each command line starts with run
        // --core. Keep that order when adding a case, or the failure message names the wrong
        // thing.
        EXPECT_EQ(r.code, 3) << c.args[2];
        EXPECT_EQ(r.err, c.error);
    }
}

TEST(Compare, ListsEveryCoreAndAgreesWithEachRun) {
    REQUIRE_VBA();
    tool::Result r = tool::cartrun_with_room({"compare", image("acknowledge.gba")});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    std::vector<std::string> out = lines(r.out);
    const std::vector<const cartrun::Core *> &cores = cartrun::all_cores();
    // The two extra lines are the heading at the top and the hardware row at the bottom, which
    // puts core i at out[1 + i].
    ASSERT_EQ(out.size(), cores.size() + 2) << r.out;
    // rfind with position 0 can match only at the very start, so this is a starts-with test. The
    // same idiom is used throughout these tests.
    EXPECT_EQ(out[0].rfind("core ", 0), 0u);
    const std::string verdict = "matches hardware: IF read back as 0x0000, the acknowledge cleared the request";
    tool::Result json = tool::cartrun_with_room({"compare", image("acknowledge.gba"), "--json"});
    EXPECT_EQ(json.code, 0);
    for (size_t i = 0; i < cores.size(); ++i) {
        const cartrun::Core &core = *cores[i];
        const std::string &row = out[1 + i];
        SCOPED_TRACE(core.name);
        EXPECT_EQ(row.rfind(std::string(core.title) + " ", 0), 0u) << row;
        cartrun::Probe probe = core.probe(cartrun::RunOptions{});
        // A missing core still has its row, but there is no version, report or verdict to hold it
        // to, so the loop moves on after checking the wording.
        if (!probe.installed) {
            EXPECT_NE(row.find("not installed"), std::string::npos) << row;
            continue;
        }
        EXPECT_NE(row.find(probe.version), std::string::npos) << row;
        EXPECT_NE(row.find("00000001  00000000  same as hardware"), std::string::npos) << row;
        // The same verdict as the core's own run.
        tool::Result single = tool::cartrun_with_room({"run", "--core", core.name, image("acknowledge.gba")});
        // run prints its verdict as the last line, and compare puts the same text at the end of
        // the core's row, so both are held to one string.
        EXPECT_EQ(lines(single.out).back(), "verdict: " + verdict);
        EXPECT_EQ(row.substr(row.size() - verdict.size()), verdict);
        // Matches raw text, so it fixes the order of the keys and the absence of spaces between
        // them, not just the values.
        EXPECT_NE(json.out.find("{\"core\":\"" + std::string(core.name) + "\",\"name\":\"" + core.title +
                                "\",\"installed\":true,\"version\":\"" + probe.version + "\""),
                  std::string::npos) << json.out;
    }
    EXPECT_EQ(out.back().rfind("hardware ", 0), 0u);
    EXPECT_NE(out.back().find("00000001  00000000"), std::string::npos);
}

TEST(Compare, MissingEmulatorIsListedNotFailed) {
    // A PATH without vba: the core is shown as not installed and the
    // comparison still stands on libmgba alone.
    std::optional<tool::Setenv> path(std::in_place, "PATH", "/nonexistent");
    tool::Result r = cartrun({"compare", image("acknowledge.gba")});
    tool::Result json = cartrun({"compare", image("acknowledge.gba"), "--json"});
    // Drops the changed PATH once both runs that depend on it are done. A compare added to this
    // test must go above this line to see vba as missing.
    path.reset();
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), cartrun::all_cores().size() + 2) << r.out;
    // Rows are picked by position: out[1] is the first core of the table and out[2] the second,
    // VisualBoyAdvance. Reordering the table means changing these indexes, and those in the broken
    // emulator tests.
    EXPECT_NE(out[1].find("same as hardware"), std::string::npos) << out[1];
    EXPECT_EQ(out[2].rfind("VisualBoyAdvance", 0), 0u);
    EXPECT_NE(out[2].find("not installed"), std::string::npos) << out[2];
    EXPECT_NE(json.out.find("{\"core\":\"vba\",\"name\":\"VisualBoyAdvance\",\"installed\":false,"
                            "\"reason\":\"vba not found (Debian package visualboyadvance)\","
                            "\"against_hardware\":\"not installed\"}"),
              std::string::npos) << json.out;
}

TEST(Compare, NoReportOnEveryCoreIsExitTwo) {
    tool::Result r = cartrun({"compare", image("never_reports.gba")});
    EXPECT_EQ(r.code, 2) << r.out << r.err;
    // Only the first core's row is read here; the exit code speaks for the comparison as a whole.
    EXPECT_NE(lines(r.out)[1].find("no report"), std::string::npos) << r.out;
}

// ---- broken emulators ----

// Fake VisualBoyAdvance programs first on PATH (@ is the scratch folder):
// each writes its pid, and any child's, to @/pids.
struct Broken {
    // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char *name;
    // The shell body without its #! line. Unless it begins with "echo $$", answers_help is put in
    // front of it.
    const char *script;
    const char *against;  // its row's column against the hardware
    const char *reason;   // in its row, as the terminal shows it; * stands for any text
    int code;             // compare's exit code
};

// Lets the probe succeed so that the fault shows up only in the run: --help prints a version and
// exits, and any other call falls through to the script's own body. The pid written first stays
// right after a later exec, which keeps the same process.
const char *const answers_help =
    "echo $$ >> @/pids\n"
    "if [ \"$1\" = --help ]; then echo 'VisualBoyAdvance version 9.9.9 [SDL]' >&2; exit 0; fi\n";

// The child that ignores SIGTERM keeps ignoring it across exec, so stopping the parent, or sending
// SIGTERM alone, would leave its sleep running. The error case prints a real escape byte through
// printf, and the reason expects it spelled out as \x1b. The flood has to be cut off by the amount
// of output.
const Broken broken[] = {
    {"hangs_before_its_version", "echo $$ >> @/pids\nexec sleep 1000\n", "failed",
     "vba --help showed no version within 2 s", 2},
    {"hangs_in_the_run", "exec sleep 1000\n", "failed",
     "no report: stopped after * s: VisualBoyAdvance did not reach the idle loop at 0x08", 2},
    {"child_ignores_sigterm", "(trap '' TERM; exec sleep 1000) &\necho $! >> @/pids\nwait\n", "failed",
     "no report: stopped after * s: VisualBoyAdvance did not reach the idle loop at 0x08", 2},
    {"exits_with_an_error", "printf 'cannot open \\033[2Jdisplay\\n' >&2\nexit 1\n", "failed",
     "no report: vba exited (status 1) without reaching the breakpoint: cannot open \\x1b[2Jdisplay", 2},
    {"floods_its_output", "exec yes flood\n", "failed", "vba printed more than", 2},
};

class BrokenEmulator : public ::testing::TestWithParam<Broken> {};

TEST_P(BrokenEmulator, IsListedAsFailedWithItsReasonWithinTheTimeout) {
    const Broken &b = GetParam();
    tool::Scratch s;
    ASSERT_EQ(mkdir(s.path("bin").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(s.path("tmp").c_str(), 0755), 0);
    // Tells the two kinds of script apart by their first words. hangs_before_its_version opens
    // with "echo $$" and gets no help answer, so its probe hangs; hangs_in_the_run gets the
    // prefix, so its probe passes and only the run hangs.
    std::string script = std::string("#!/bin/sh\n") + (std::string(b.script).rfind("echo $$", 0) == 0 ? "" : answers_help) +
                         b.script;
    // Searches from the start after each replacement and ends when no @ is left, so the scratch
    // folder's own path must not contain one.
    for (size_t at; (at = script.find('@')) != std::string::npos;) script.replace(at, 1, s.dir());
    tool::write(s.path("bin/vba"), script);
    ASSERT_EQ(chmod(s.path("bin/vba").c_str(), 0755), 0);
    tool::Limits how;
    // The scratch bin folder comes first so that the fake wins over an installed vba; the system
    // folders stay because the scripts call sleep and yes. TMPDIR points at an empty folder so
    // that leftovers can be found at the end.
    how.environment = {"PATH=" + s.path("bin") + ":/usr/bin:/bin", "TMPDIR=" + s.path("tmp")};

    tool::Result r = cartrun({"compare", image("acknowledge.gba"), "--timeout", "2"}, how);
    EXPECT_EQ(r.code, b.code) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> out = lines(r.out);
    ASSERT_GE(out.size(), 4u) << r.out;
    EXPECT_NE(out[1].find("same as hardware"), std::string::npos) << out[1];
    const std::string &row = out[2];
    EXPECT_EQ(row.rfind("VisualBoyAdvance ", 0), 0u) << row;
    // The two spaces on each side make this match a whole column, not the same word inside a
    // reason.
    EXPECT_NE(row.find("  " + std::string(b.against) + "  "), std::string::npos) << row;
    // The run has what is left of the timeout after the probe: a little under 2 s.
    std::string reason = b.reason;
    // Without a star, substr(0, npos) is the whole reason. In "no report: stopped after * s: ..."
    // the star is at 25, so the first 25 characters are looked up here, and the text after the
    // star is then searched for from at + 25, leaving the seconds free.
    size_t star = reason.find('*'), at = row.find(reason.substr(0, star));
    EXPECT_NE(at, std::string::npos) << row;
    if (star != std::string::npos && at != std::string::npos) {
        EXPECT_NE(row.find(reason.substr(star + 1), at + star), std::string::npos) << row;
    }
    // Control bytes from an emulator must not reach the terminal. The cast matters where char is
    // signed: bytes from 0x80 up would be negative there and wrongly count as below 0x20.
    for (char c : r.out) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n') << r.out;

    // Runs the comparison again with the timeout in its --timeout=2 spelling, so both ways of
    // giving the option are covered. Its processes add to the same pids file.
    tool::Result json = cartrun({"compare", image("acknowledge.gba"), "--timeout=2", "--json"}, how);
    EXPECT_EQ(json.code, b.code);
    tool::Json table = tool::parse_json(json.out);
    ASSERT_NE(table.get("cores"), nullptr) << json.out;
    ASSERT_GE(table.get("cores")->items.size(), 2u);
    const tool::Json &vba = table.get("cores")->items[1];
    EXPECT_EQ(vba.get("core")->text, "vba");
    // A program that was found counts as installed even when it never showed a version; its
    // trouble appears in against_hardware instead.
    EXPECT_EQ(vba.get("installed")->text, "true");
    EXPECT_EQ(vba.get("against_hardware")->text, b.against);
    EXPECT_EQ(vba.get("exit_code")->text, std::to_string(b.code));
    EXPECT_EQ(table.get("exit_code")->text, std::to_string(b.code));

    std::ifstream pids(s.path("pids"));
    pid_t pid = 0;
    int count = 0;
    while (pids >> pid) {
        ++count;
        EXPECT_TRUE(tool::gone(pid)) << "process " << pid << " is still running";
    }
    // Also keeps the loop above from passing on a missing or empty pids file, where it would check
    // no process at all.
    EXPECT_GE(count, 2);  // a probe and a run, or two probes
    DIR *dir = opendir(s.path("tmp").c_str());
    ASSERT_NE(dir, nullptr);
    while (dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        EXPECT_TRUE(name == "." || name == "..") << "left in the temporary folder: " << name;
    }
    closedir(dir);
}

INSTANTIATE_TEST_SUITE_P(Programs, BrokenEmulator, ::testing::ValuesIn(broken),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- each core's run against the hardware, as the table shows it ----

// A forms block that agrees with tool::forms_screen, made from its rows.
std::vector<uint8_t> forms_block() {
    std::vector<uint8_t> bytes(forms::block_size, 0);
    // Stores a value as four bytes, lowest first: 0x0800 becomes 00 08 00 00. Nothing checks the
    // bounds, so offset + 3 must lie inside the block.
    auto put = [&](uint32_t offset, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[offset + i] = uint8_t(v >> (8 * i));
    };
    put(forms::magic_offset, forms::magic);
    put(forms::version_offset, forms::version);
    put(forms::count_offset, forms::row_count);
    // One value for each entry of forms::rows, in the same order. If that table changes, this
    // array and the loop's bound of 8 have to change with it.
    const uint32_t after[8] = {0x0000, 0x0800, 0x0808, 0x0000, 0x0000, 0x0000, 0x0800, 0x0000};
    for (uint32_t n = 0; n < 8; ++n) {
        const forms::Row &r = forms::rows[n];
        const uint32_t at = forms::rows_offset + n * forms::row_size;
        put(at + forms::width_field, r.width);
        put(at + forms::address_field, r.address);
        put(at + forms::value_field, forms::value(r.value, 0x0808, 0));
        put(at + forms::before_field, 0x0808);
        put(at + forms::after_field, after[n]);
    }
    put(forms::complete_offset, forms::complete);
    return bytes;
}

// One hand-made run and the column text it must lead to. No emulator is started for these cases.
struct AgainstCase {
    const char *name;
    cartrun::CoreResult::State state;
    bool settled;
    std::vector<std::string> rows;
    bool with_forms_block;
    const char *against;
};
// GoogleTest finds this through the argument's type, so it must stay in the same namespace as
// AgainstCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const AgainstCase &c, std::ostream *os) { *os << c.name; }

using State = cartrun::CoreResult::State;

// Made when the tests are listed: tool::forms_screen lives in another file.
std::vector<AgainstCase> against_cases() {
    // A namespace-scope table could copy forms_screen before it was constructed, since the order
    // of initialization between source files is not fixed. The changed row goes into a copy, so
    // the shared screen stays intact for the other cases.
    std::vector<std::string> forms_rows_changed = tool::forms_screen;
    forms_rows_changed[3] = "strh 202 lo      0808   0808";
    // Several cases differ in one thing only. The first three carry a matching report, yet the
    // state or the missing settle decides. The two acknowledge cases with memory share the same
    // rows: a zeroed block still agrees with hardware, a finished forms block does not. The
    // unfinished report keeps just the first five lines of the forms screen.
    return {
    {"not_installed", State::not_installed, true, report, false, "not installed"},
    {"failed", State::failed, true, report, false, "failed"},
    {"ran_but_never_settled", State::ran, false, report, false, "failed"},
    {"acknowledge_report", State::ran, true, report, false, "same as hardware"},
    {"acknowledge_with_its_clear_memory", State::ran, true, report, true, "same as hardware"},
    {"request_still_latched", State::ran, true, {report[0], "00000001", "00000001"}, false, "differs from hardware"},
    {"request_not_seen_before", State::ran, true, {report[0], "00000000", "00000000"}, false,
     "differs from hardware"},
    {"acknowledge_over_a_forms_block", State::ran, true, report, true, "differs from hardware"},
    {"blank", State::ran, true, {}, false, "no report"},
    {"forms_report", State::ran, true, tool::forms_screen, false, "same as hardware"},
    {"forms_report_with_its_block", State::ran, true, tool::forms_screen, true, "same as hardware"},
    {"forms_row_differs", State::ran, true, forms_rows_changed, false, "differs from hardware"},
    {"forms_report_unfinished", State::ran, true, {tool::forms_screen.begin(), tool::forms_screen.begin() + 5},
     false, "no report"},
    };
}

class AgainstHardware : public ::testing::TestWithParam<AgainstCase> {};

TEST_P(AgainstHardware, FollowsTheRunAndItsVerdict) {
    const AgainstCase &c = GetParam();
    cartrun::CoreResult core;
    core.state = c.state;
    cartrun::Outcome outcome;
    outcome.ran = true;
    // Otherwise the status keeps its default, which is what ran_but_never_settled relies on to
    // come out as failed.
    if (c.settled) outcome.status = cartrun::RunStatus::settled;
    outcome.rows = c.rows;
    const bool acknowledge = !c.rows.empty() && c.rows[0] == report[0];
    if (c.with_forms_block) {
        // The block is chosen by the case's name, so renaming that case would quietly give it the
        // filled forms block and change its expected result.
        outcome.block = std::string(c.name) == "acknowledge_with_its_clear_memory"
                            ? std::vector<uint8_t>(forms::block_size, 0)
                            : forms_block();
    }
    core.outcome = outcome;
    // A core that is not installed has no run to judge and keeps the default verdict, which is why
    // the last check expects no forms result for it.
    if (c.state != State::not_installed) core.verdict = cartrun::judge(outcome);
    EXPECT_EQ(cartrun::against_hardware(core), c.against) << core.verdict.text;
    // A forms result is there for any judged screen that has rows and is not the acknowledge one.
    // So forms_report_unfinished has one although its column says no report, while blank has none.
    EXPECT_EQ(core.verdict.forms.has_value(), c.state != State::not_installed && !acknowledge && !c.rows.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, AgainstHardware, ::testing::ValuesIn(against_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

// The highest code among installed cores wins: 1, 2 and 0 give 2. A core that is not installed is
// left out, so its 3 beside a 0 still gives 0, and an empty list gives 0 as well.
TEST(AgainstHardware, ExitIsTheWorstOfTheCoresThatAreInstalled) {
    auto core = [](State state, int code) {
        cartrun::CoreResult c;
        c.state = state;
        c.verdict.exit_code = code;
        return c;
    };
    const struct {
        std::vector<cartrun::CoreResult> cores;
        int exit_code;
    } cases[] = {
        {{}, 0},
        {{core(State::ran, 0), core(State::ran, 0)}, 0},
        {{core(State::ran, 0), core(State::not_installed, 3)}, 0},
        {{core(State::ran, 0), core(State::failed, 2)}, 2},
        {{core(State::ran, 1), core(State::failed, 2), core(State::ran, 0)}, 2},
        {{core(State::ran, 1), core(State::ran, 0)}, 1},
    };
    for (const auto &c : cases) EXPECT_EQ(cartrun::compare_exit(c.cores), c.exit_code) << c.cores.size();
    // This core's verdict was filled with an exit code only and holds no forms result, so there
    // are no forms to show.
    EXPECT_FALSE(cartrun::shows_forms({core(State::ran, 0)}));
}

}  // namespace
