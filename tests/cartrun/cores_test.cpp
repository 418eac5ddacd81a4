// The VisualBoyAdvance core behind `cartrun run --core vba`, and `cartrun
// compare`, which puts every core side by side.
#include "tool.hpp"

#include "cores/core.hpp"

#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

using tool::cartrun;
using tool::lines;

std::string image(const std::string &name) { return tool::image_path(name); }

// True if some directory on PATH holds an executable vba. The search stops at the first hit, and
// an unset PATH is handled as an empty string.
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

// Has to expand in the test body itself, as GTEST_SKIP works by returning from the enclosing
// function. Use it before the first run that needs vba.
#define REQUIRE_VBA() \
    if (!vba_installed()) GTEST_SKIP() << "VisualBoyAdvance (vba) is not installed"

// vba processes running `image` (other tests may run vba on other images).
int vba_processes(const std::string &image) {
    int count = 0;
    DIR *proc = opendir("/proc");
    // -1 rather than 0, so that a caller expecting no processes fails when /proc cannot be read.
    if (!proc) return -1;
    while (dirent *entry = readdir(proc)) {
        // Process directories are named by their number; other entries in /proc are passed over.
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::ifstream comm(std::string("/proc/") + entry->d_name + "/comm");
        std::ifstream cmdline(std::string("/proc/") + entry->d_name + "/cmdline");
        // The arguments in cmdline are separated by zero bytes. Reading through stream iterators
        // keeps them all in the string, and the image path is still found whole within its own
        // argument.
        std::string name, args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        // A process may end between the directory listing and the opening of its files. The read
        // of comm then fails and it is not counted.
        if (std::getline(comm, name) && name == "vba" && args.find(image) != std::string::npos) ++count;
    }
    closedir(proc);
    return count;
}

// The lines the image draws: its title, then two values of eight hex digits. They open the output
// of a run.
const std::vector<std::string> report = {"if vblank acknowledge", "00000001", "00000000"};

TEST(VbaCore, ShowsTheReportAndCursor) {
    REQUIRE_VBA();
    // The idle loop from the ELF, and from where a libmgba run settles.
    for (const std::vector<std::string> &extra :
         {std::vector<std::string>{"--elf", image("acknowledge.elf")}, std::vector<std::string>{}}) {
        std::vector<std::string> args = {"run", "--core", "vba", image("acknowledge.gba")};
        // With nothing extra the same command runs without --elf, and both ways must lead to the
        // same output.
        args.insert(args.end(), extra.begin(), extra.end());
        tool::Result r = cartrun(args);
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        std::vector<std::string> out = lines(r.out);
        // Three report lines, one line not checked here, then the stop, the cursor and the
        // verdict. The fixed count keeps the indexes below in range.
        ASSERT_EQ(out.size(), 7u) << r.out;
        EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + 3), report);
        // Only the start of the address is compared: it places the loop in cartridge ROM, while
        // the remaining digits may move with the build.
        EXPECT_EQ(out[4].rfind("stopped at the idle loop at 0x080", 0), 0u) << out[4];
        // Rows and columns count from 0. The third report line is in row 2 and has eight digits,
        // which leaves the cursor at column 8.
        EXPECT_EQ(out[5], "cursor column 8, row 2; IE 0000 IF 0000 IME 0000");
        EXPECT_EQ(out[6], "verdict: matches hardware: IF read back as 0x0000, the acknowledge cleared the request");
    }
    // Also covers the spelling with an equals sign, where the runs above pass the core as a
    // separate argument.
    tool::Result json = cartrun({"run", "--core=vba", image("acknowledge.gba"), "--json"});
    EXPECT_EQ(json.code, 0);
    EXPECT_NE(json.out.find("\"source\":\"vba\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"core_version\":\"1.8.0\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"cursor\":[8,2]"), std::string::npos) << json.out;
}

TEST(VbaCore, ImageThatNeverSettlesIsNoReportAndLeavesNoEmulator) {
    REQUIRE_VBA();
    // Stopping at an idle loop the image never reaches: the emulator is killed.
    tool::Result r = cartrun({"run", "--core", "vba", image("never_reports.gba"), "--elf", image("never_reports.elf"),
                              "--timeout", "3"});
    // Exit code 2 means that no report was obtained; bad arguments give 3 instead, as the test of
    // those shows.
    EXPECT_EQ(r.code, 2) << r.out << r.err;
    EXPECT_NE(r.out.find("within 3 seconds"), std::string::npos) << r.out;
    // Counted after the run has returned, and by the path of this image, so a vba started by
    // another test on a different image does not disturb the result.
    EXPECT_EQ(vba_processes(image("never_reports.gba")), 0);
    // Without the ELF there is no idle loop to stop at.
    tool::Result guess = cartrun({"run", "--core", "vba", image("never_reports.gba")});
    // This time a libmgba run is used to find the idle loop. An image that never settles gives it
    // none, so the verdict names that reason instead of the timeout.
    EXPECT_EQ(guess.code, 2) << guess.out << guess.err;
    EXPECT_EQ(lines(guess.out).back(),
              "verdict: no report: no idle loop to stop at: the libmgba run did not settle within 300 frames");
}

TEST(VbaCore, BadArguments) {
    // Each case pairs a command line with a fragment of the message it must produce. The two bad
    // --elf files fail at different points: a ROM image is no ELF at all, while startup_check.elf
    // is accepted as one but lacks the idle loop symbol.
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"run", "--core", "vba", image("acknowledge.gba"), "--png", "/tmp/x.png"}, "gives no pixels"},
        {{"run", "--core", "vba", image("acknowledge.gba"), "--elf", image("acknowledge.gba")}, "not a 32-bit"},
        {{"run", "--core", "vba", image("acknowledge.gba"), "--elf", image("startup_check.elf")}, "no idle loop symbol"},
        {{"run", image("acknowledge.gba"), "--elf", image("acknowledge.elf")}, "go with --core vba"},
        {{"run", "--core", "vba", image("acknowledge.gba"), "--timeout", "0"}, "--timeout wants seconds"},
        {{"compare", image("acknowledge.gba"), "--png", "/tmp/x.png"}, "does not apply to compare"},
    };
    for (const auto &c : cases) {
        tool::Result r = cartrun(c.args);
        EXPECT_EQ(r.code, 3) << c.message << ": " << r.out;
        // A refusal is a single line on the error stream and leaves standard output empty, so a
        // script reading the output never takes an error for a report.
        EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST(Compare, ListsEveryCoreAndAgreesWithEachRun) {
    REQUIRE_VBA();
    tool::Result r = cartrun({"compare", image("acknowledge.gba")});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    std::vector<std::string> out = lines(r.out);
    // A heading, a row for each core, the hardware.
    const size_t hardware = cartrun::all_cores().size() + 1;
    ASSERT_EQ(out.size(), hardware + 1) << r.out;
    EXPECT_EQ(out[0].rfind("core ", 0), 0u);
    const std::string verdict = "matches hardware: IF read back as 0x0000, the acknowledge cleared the request";
    const char *cores[][3] = {
        {"libmgba", "0.10.1", "mgba"}, {"VisualBoyAdvance", "1.8.0", "vba"}, {"mednafen", "1.29.0", "mednafen"}};
    const bool mednafen = cartrun::mednafen_core.probe(cartrun::RunOptions{}).installed;
    // Checks the first three cores in detail, so they must keep this order in all_cores(). Later
    // ones enter only through the line count.
    for (int i = 0; i < 3; ++i) {
        const std::string &row = out[1 + i];
        // Without mednafen its row must still be there and say so; there is then no run of its own
        // to compare with.
        if (i == 2 && !mednafen) {
            EXPECT_EQ(row.rfind("mednafen ", 0), 0u) << row;
            EXPECT_NE(row.find("not installed"), std::string::npos) << row;
            continue;
        }
        EXPECT_EQ(row.rfind(cores[i][0], 0), 0u) << row;
        EXPECT_NE(row.find(cores[i][1]), std::string::npos) << row;
        EXPECT_NE(row.find("00000001  00000000  same as hardware"), std::string::npos) << row;
        // The same verdict as the core's own run.
        tool::Result single = cartrun({"run", "--core", cores[i][2], image("acknowledge.gba")});
        EXPECT_EQ(lines(single.out).back(), "verdict: " + verdict);
        // Compare and a single run have to reach the same conclusion, so the row must end in the
        // text that the run gave after "verdict: ".
        EXPECT_EQ(row.substr(row.size() - verdict.size()), verdict);
    }
    EXPECT_EQ(out[hardware].rfind("hardware ", 0), 0u);
    EXPECT_NE(out[hardware].find("00000001  00000000"), std::string::npos);

    tool::Result json = cartrun({"compare", image("acknowledge.gba"), "--json"});
    EXPECT_EQ(json.code, 0);
    EXPECT_NE(json.out.find("{\"core\":\"mgba\",\"name\":\"libmgba\",\"installed\":true,\"version\":\"0.10.1\""),
              std::string::npos) << json.out;
    EXPECT_NE(json.out.find("{\"core\":\"vba\",\"name\":\"VisualBoyAdvance\",\"installed\":true,\"version\":\"1.8.0\""),
              std::string::npos) << json.out;
    if (mednafen) {
        EXPECT_NE(json.out.find("{\"core\":\"mednafen\",\"name\":\"mednafen\",\"installed\":true,\"version\":\"1.29.0\""),
                  std::string::npos) << json.out;
    }
}

TEST(Compare, MissingEmulatorIsListedNotFailed) {
    // A PATH without vba: the core is shown as not installed and the
    // comparison still stands on libmgba alone.
    std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", "/nonexistent", 1);
    tool::Result r = cartrun({"compare", image("acknowledge.gba")});
    tool::Result json = cartrun({"compare", image("acknowledge.gba"), "--json"});
    // Both runs are over by now. Restoring before any check means that an early return from an
    // ASSERT cannot leak the changed PATH.
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    std::vector<std::string> out = lines(r.out);
    const std::vector<const cartrun::Core *> &cores = cartrun::all_cores();
    ASSERT_EQ(out.size(), cores.size() + 2) << r.out;
    EXPECT_NE(out[1].find("same as hardware"), std::string::npos) << out[1];
    EXPECT_EQ(out[2].rfind("VisualBoyAdvance", 0), 0u);
    EXPECT_NE(out[2].find("not installed"), std::string::npos) << out[2];
    // ares is looked for on PATH only.
    const size_t ares = std::find(cores.begin(), cores.end(), &cartrun::ares_core) - cores.begin();
    ASSERT_LT(ares, cores.size());
    EXPECT_EQ(out[1 + ares].rfind("ares ", 0), 0u) << out[1 + ares];
    EXPECT_NE(out[1 + ares].find("not installed"), std::string::npos) << out[1 + ares];
    EXPECT_NE(json.out.find("{\"core\":\"vba\",\"name\":\"VisualBoyAdvance\",\"installed\":false,"
                            "\"against_hardware\":\"not installed\"}"),
              std::string::npos) << json.out;
}

TEST(Compare, NoReportOnEveryCoreIsExitTwo) {
    tool::Result r = cartrun({"compare", image("never_reports.gba")});
    EXPECT_EQ(r.code, 2) << r.out << r.err;
    // The first row below the heading is libmgba, so the check holds with or without the other
    // emulators.
    EXPECT_NE(lines(r.out)[1].find("no report"), std::string::npos) << r.out;
}

}  // namespace
