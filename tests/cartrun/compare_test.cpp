// `cartrun compare`, which runs every core side by side.
#include "tool.hpp"

#include "cores/core.hpp"

#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

using tool::cartrun;
using tool::lines;

std::string image(const std::string &name) { return tool::image_path(name); }

// Tries each directory of PATH in turn. For "/usr/bin:/bin" the first pass has start 0 and end 8
// and tries "/usr/bin/vba"; the second has start 9 and end 13 and tries "/bin/vba"; start is then
// 14, past the length of 13, and the loop ends.
bool vba_installed() {
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        // The last directory has no colon after it, so it runs to the end of the string.
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/vba";
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave only the helper and the test would carry on.
#define REQUIRE_VBA() \
    if (!vba_installed()) GTEST_SKIP() << "VisualBoyAdvance (vba) is not installed"

const std::vector<std::string> report = {"if vblank acknowledge", "00000001", "00000000"};

TEST(Compare, ListsEveryCoreAndAgreesWithEachRun) {
    REQUIRE_VBA();
    tool::Result r = cartrun({"compare", image("acknowledge.gba")});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    std::vector<std::string> out = lines(r.out);
    // The rows are read by position from here: heading at 0, cores at 1 to 3, hardware at 4. The
    // ASSERT keeps those indexes in range.
    ASSERT_EQ(out.size(), 5u) << r.out;
    // rfind with position 0 can match only at the start of the string, which makes it a prefix
    // test.
    EXPECT_EQ(out[0].rfind("core ", 0), 0u);
    const std::string verdict = "matches hardware: IF read back as 0x0000, the acknowledge cleared the request";
    // For each core the name shown in the row, the version expected in it, and the name that
    // --core takes.
    const char *cores[][3] = {
        {"libmgba", "0.10.1", "mgba"}, {"VisualBoyAdvance", "1.8.0", "vba"}, {"mednafen", "1.29.0", "mednafen"}};
    // vba is required above, but mednafen is optional: the core's own probe decides which form its
    // row should have.
    const bool mednafen = cartrun::mednafen_core.probe(cartrun::RunOptions{}).installed;
    for (int i = 0; i < 3; ++i) {
        const std::string &row = out[1 + i];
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
        // The verdict closes the row, so the tail of that length is compared.
        EXPECT_EQ(row.substr(row.size() - verdict.size()), verdict);
    }
    EXPECT_EQ(out[4].rfind("hardware ", 0), 0u);
    EXPECT_NE(out[4].find("00000001  00000000"), std::string::npos);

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
    // Put back before the first check, so a failing ASSERT cannot leave later tests in this
    // process with the wrong PATH.
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), 5u) << r.out;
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
    // Row 1 is the first core below the heading, libmgba, so this check does not depend on which
    // other emulators are installed.
    EXPECT_NE(lines(r.out)[1].find("no report"), std::string::npos) << r.out;
}

}  // namespace
