// Images that halt the CPU with nothing to wake it, through every command:
// each ends within its frame limit, a halt counts as settled, and the
// screen it leaves is judged like any other.
#include "process.hpp"
#include "tool.hpp"

#include <gtest/gtest.h>

namespace {

using tool::cartrun;
using tool::lines;

const std::string matches = "verdict: matches hardware: IF read back as 0x0000, the acknowledge cleared the request";
const std::string blank = "verdict: no report: the screen is blank";

struct Halting {
    const char *image;
    int code;             // of a run that settles
    const char *verdict;  // its last line
    bool in_boot_rom;     // libmgba settles in its boot ROM's code, not in the image's
};

const Halting halting[] = {
    {"halt_call", 2, blank.c_str(), true},           {"stop_call", 2, blank.c_str(), false},
    {"intr_wait", 2, blank.c_str(), true},           {"haltcnt", 2, blank.c_str(), false},
    {"haltcnt_unrequested", 2, blank.c_str(), false}, {"report_then_halt", 0, matches.c_str(), true},
};

void PrintTo(const Halting &h, std::ostream *out) { *out << h.image; }

class Halts : public ::testing::TestWithParam<Halting> {
protected:
    std::string image() const { return tool::image_path(std::string(GetParam().image) + ".gba"); }
};

TEST_P(Halts, RunSettlesWithinItsFrameLimit) {
    const Halting &c = GetParam();
    tool::Result r = cartrun({"run", image(), "--frames", "60"});
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    std::vector<std::string> out = lines(r.out);
    ASSERT_GE(out.size(), 4u) << r.out;
    EXPECT_EQ(out.back(), c.verdict);
    const std::string &how = out[out.size() - 3];
    ASSERT_EQ(how.rfind("settled after ", 0), 0u) << how;
    int frames = std::stoi(how.substr(14));
    EXPECT_GE(frames, 30);  // the quiet frames
    EXPECT_LE(frames, 60);
    if (c.code == 0) {
        EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + 3),
                  (std::vector<std::string>{"if vblank acknowledge", "00000001", "00000000"}));
        EXPECT_EQ(out[out.size() - 2], "cursor column 8, row 2; IE 0000 IF 0001 IME 0000");
    } else {
        EXPECT_EQ(out[0], "(blank screen)");
    }
    // Fewer frames than the quiet ones it takes: not settled, and no more frames run.
    tool::Result short_run = cartrun({"run", image(), "--frames", "20", "--json"});
    EXPECT_EQ(short_run.code, 2) << short_run.out << short_run.err;
    EXPECT_NE(short_run.out.find("\"settled\":false,\"frames_run\":20,"), std::string::npos) << short_run.out;
}

TEST_P(Halts, CompareAndVisualBoyAdvanceEndWithinTheirLimits) {
    const Halting &c = GetParam();
    const bool vba = !process::find_program("vba").empty();
    // The deadline must come in VisualBoyAdvance's run, after its probe and
    // libmgba's: on a loaded machine it may come first.
    auto short_of_time = [](const tool::Result &r) {
        const std::vector<std::string> out = lines(r.out);
        return r.out.find(" showed no version within ") != std::string::npos ||
               (out.size() > 1 && out[1].find("stopped after ") != std::string::npos);
    };
    int seconds = 1;
    tool::Result r = tool::with_room(
        seconds, "compare",
        [this](int s) { return cartrun({"compare", image(), "--timeout", std::to_string(s)}); }, short_of_time);
    // libmgba judges the screen; VisualBoyAdvance has no idle loop to stop
    // at, so it shows no report; the other cores say what they say.
    if (c.code == 2 || vba) {
        EXPECT_EQ(r.code, 2) << r.out << r.err;
    } else {
        EXPECT_TRUE(r.code == 0 || r.code == 2) << r.out << r.err;
    }
    std::vector<std::string> out = lines(r.out);
    ASSERT_GE(out.size(), 4u) << r.out;
    EXPECT_EQ(out.back().rfind("hardware ", 0), 0u) << r.out;
    EXPECT_EQ(out[1].rfind("libmgba ", 0), 0u) << out[1];
    std::string verdict = std::string(c.verdict).substr(9);  // without "verdict: "
    EXPECT_EQ(out[1].substr(out[1].size() - verdict.size()), verdict) << out[1];
    if (!vba) GTEST_SKIP() << "VisualBoyAdvance (vba) is not installed";
    EXPECT_EQ(out[2].rfind("VisualBoyAdvance ", 0), 0u) << out[2];
    tool::Result single = tool::with_room(
        seconds, "VisualBoyAdvance",
        [this](int s) { return cartrun({"run", "--core", "vba", image(), "--timeout", std::to_string(s)}); },
        [](const tool::Result &r) { return r.out.find(" showed no version within ") != std::string::npos; });
    EXPECT_EQ(single.code, 2) << single.out << single.err;
    const std::string verdict_line = lines(single.out).back();
    if (!c.in_boot_rom) {
        // What is left of the timeout after its probe.
        EXPECT_NE(out[2].find("no report: stopped after "), std::string::npos) << out[2];
        EXPECT_NE(out[2].find("did not reach the idle loop"), std::string::npos) << out[2];
        EXPECT_EQ(verdict_line.rfind("verdict: no report: stopped after " + std::to_string(seconds) + " s", 0), 0u)
            << single.out;
        return;
    }
    // libmgba settles in a halt of its boot ROM code, which VisualBoyAdvance
    // never runs: it is not started at all.
    const std::string refused = "no report: no idle loop to stop at: the libmgba run settled at 0x0000";
    const std::string why = " in the boot ROM, which VisualBoyAdvance runs without";
    EXPECT_NE(out[2].find(refused), std::string::npos) << out[2];
    EXPECT_EQ(out[2].substr(out[2].size() - why.size()), why) << out[2];
    EXPECT_EQ(verdict_line.rfind("verdict: " + refused, 0), 0u) << single.out;
    EXPECT_EQ(verdict_line.substr(verdict_line.size() - why.size()), why) << single.out;
}

INSTANTIATE_TEST_SUITE_P(Images, Halts, ::testing::ValuesIn(halting),
                         [](const auto &info) { return std::string(info.param.image); });

}  // namespace
