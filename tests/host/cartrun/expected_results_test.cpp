// The expected-results files (results/IMAGE/CORE.json): every installed
// core's run of every published image is its file, field by field, and the
// README's table is what that same run prints; the comparison names what
// moved, either way; and `--record` and `--expect` on the command line.
#include "tool.hpp"

#include "cores/core.hpp"
#include "cores/side_by_side.hpp"
#include "output/results.hpp"
#include "output/text.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

using cartrun::JsonValue;

// The tests read the checked-in files through this path, while their messages build paths from
// plain "results", so a failure names the file as it stands in the project.
const std::string results_dir = std::string(SOURCE_DIR) + "/results";

// A file that cannot be opened gives an empty string, not an error, so a missing file shows up
// only as a failed comparison in the caller.
std::string text_of(const std::string &path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each line is led by a newline and two spaces, so the list can follow a message ending in ":"
// directly. An empty list adds nothing.
std::string joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) text += "\n  " + line;
    return text;
}

// No core is run here. The loop covers every core in the list, installed or not, so a machine
// lacking some of them still checks that their files exist and are well formed.
TEST(Results, EveryImageAndCoreHasItsFile) {
    const std::vector<std::string> images = tool::published_images();
    EXPECT_GE(images.size(), 3u);
    for (const std::string &image : images) {
        for (const cartrun::Core *core : cartrun::all_cores()) {
            const std::string path = cartrun::result_path(results_dir, image, core->name);
            SCOPED_TRACE(path);
            const JsonValue result = cartrun::read_result(path);
            // ASSERT, because the next line dereferences the member. It ends the whole test, so
            // later images and cores go unchecked until this file is right.
            ASSERT_NE(result.get("source"), nullptr);
            EXPECT_EQ(result.get("source")->text, core->name);
            EXPECT_NE(result.get("exit_code"), nullptr);
            // As --record writes it: a test cannot pass on a file made by hand in another shape.
            EXPECT_EQ(text_of(path), cartrun::result_text(result));
        }
    }
}

// A run that ran out of time is a loaded machine's, not the core's: that
// image is run once more with three times the time, and the log says so.
bool out_of_time(const JsonValue &result) {
    // Two shapes count as a timeout: a status of exactly "timed_out", or a "failed" text that
    // mentions a time limit. An absent member is passed over.
    const JsonValue *status = result.get("status");
    if (status && status->text == "timed_out") return true;
    // A probe cut short: the core did not start.
    for (const char *key : {"failed"}) {
        const JsonValue *v = result.get(key);
        if (v && (v->text.find(" within ") != std::string::npos || v->text.find("stopped after") != std::string::npos))
            return true;
    }
    return false;
}

class ResultsOn : public testing::TestWithParam<std::string> {};

// All cores run together first, then each is held against its own file, and last the table is
// built from those same results. Every core gets an EXPECT, so one that differs does not hide the
// others.
TEST_P(ResultsOn, EachInstalledCoreShowsItsFileAndTheReadmeTheTable) {
    const std::string image = tool::image_path(GetParam());
    cartrun::RunOptions options;
    options.boot_rom = tool::image_path("boot.bin");
    std::vector<cartrun::CoreResult> cores = cartrun::run_side_by_side(image, options);
    bool every_core = true;
    // The index is needed because a repeated run is stored back in the same place.
    for (size_t i = 0; i < cores.size(); ++i) {
        const cartrun::CoreResult &c = cores[i];
        // A core that is not installed is no failure: the log says its file went unchecked, and
        // clearing the flag keeps the table check from running on an incomplete set.
        if (c.state == cartrun::CoreResult::State::not_installed) {
            std::cout << c.core << " is not installed: " << cartrun::result_path("results", image, c.core)
                      << " not checked\n";
            every_core = false;
            continue;
        }
        const JsonValue recorded = cartrun::read_result(cartrun::result_path(results_dir, image, c.core));
        JsonValue now = cartrun::result_of(c);
        // Both conditions matter. A timeout that agrees with its file is accepted as it is, and a
        // difference without a timeout is never retried, so a real change cannot pass on a second
        // try.
        if (!cartrun::expected_lines(recorded, now).empty() && out_of_time(now)) {
            std::cout << c.core << " ran out of time on a loaded machine; run again with "
                      << 3 * options.timeout_seconds << " s\n";
            // A copy, so the longer limit holds for this repeat alone; with a limit of 10 s the
            // repeat gets 30 s, and the next core's retry starts again from 10 s.
            cartrun::RunOptions longer = options;
            longer.timeout_seconds *= 3;
            // The repeat runs every core but keeps only the entry at this index, which relies on
            // both runs listing the cores in the same order. Storing it in the vector lets the
            // table below use the repeated result and not the timed-out one.
            cores[i] = cartrun::run_side_by_side(image, longer)[i];
            now = cartrun::result_of(cores[i]);
        }
        // Compared afresh, since the result may have been replaced by the repeat.
        const std::vector<std::string> lines = cartrun::expected_lines(recorded, now);
        EXPECT_TRUE(lines.empty()) << c.core << " on " << GetParam() << " differs from "
                                   << cartrun::result_path("results", image, c.core) << ":" << joined(lines);
    }
    // The skip comes after the comparisons, so a core that differed from its file still fails the
    // test; only the table goes unchecked.
    if (!every_core) GTEST_SKIP() << "the README's table needs every core";
    const std::string table = cartrun::compare_markdown(cores);
    // The table must appear byte for byte, with a blank line before it and a newline after it.
    // Where in the README it stands does not matter.
    EXPECT_NE(text_of(std::string(SOURCE_DIR) + "/README.md").find("\n\n" + table + "\n"), std::string::npos)
        << "README.md lacks this table, as `cartrun compare build/" << GetParam() << " --markdown` prints it:\n"
        << table;
}

// The suffix comes from the image's name because GoogleTest accepts only letters, digits and
// underscores there, and each suffix must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Images, ResultsOn, testing::ValuesIn(tool::published_images()), [](const auto &info) {
    return cartrun::image_name(info.param);
});

}  // namespace

namespace {

// ---- the comparison: what moved, named, either way ----

struct HeldCase {
    const char *name;
    const char *recorded, *now;
    // The expected lines are compared as a whole vector, so their order and number count as well
    // as their text.
    std::vector<std::string> lines;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the type's namespace.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const HeldCase &c, std::ostream *os) { *os << c.name; }

// Adjacent raw strings join into one JSON text. It serves as both sides of "same" and as the
// recorded side of "screen_line", so a change here needs the same change in that case's other
// side.
const char *const timer_fault =
    R"({"rows":["interrupt controller corners","latch timer0         0000"],)"
    R"("controller":[{"row":4,"label":"latch timer0","value":0,"documented":8,"verdict":"differs"}],)"
    R"("verdict":"row 4 differs from the hardware","exit_code":1,"cursor":[0,2]})";

const HeldCase held_cases[] = {
    {"same", timer_fault, timer_fault, {}},
    // A new fault: the row and each of its fields that moved.
    {"new_fault",
     R"({"controller":[{"row":4,"label":"latch timer0","value":8,"documented":8,"verdict":"matches"}],"exit_code":0})",
     R"({"controller":[{"row":4,"label":"latch timer0","value":0,"documented":8,"verdict":"differs"}],"exit_code":1})",
     {"row 4 `latch timer0` value: 0x0000, recorded 0x0008", "row 4 `latch timer0` verdict: \"differs\", recorded \"matches\"",
      "exit_code: 1, recorded 0"}},
    // The known fault went away.
    {"fault_gone",
     R"({"controller":[{"row":4,"label":"latch timer0","value":0,"verdict":"differs"}],"exit_code":1})",
     R"({"controller":[{"row":4,"label":"latch timer0","value":8,"verdict":"matches"}],"exit_code":0})",
     {"now matches the hardware: record the new result", "row 4 `latch timer0` value: 0x0008, recorded 0x0000",
      "row 4 `latch timer0` verdict: \"matches\", recorded \"differs\"", "exit_code: 0, recorded 1"}},
    // A fault for another: the same exit code, another row.
    {"other_row",
     R"({"controller":[{"row":4,"label":"a","value":0},{"row":5,"label":"b","value":2048}],"exit_code":1})",
     R"({"controller":[{"row":4,"label":"a","value":8},{"row":5,"label":"b","value":0}],"exit_code":1})",
     {"row 4 `a` value: 0x0008, recorded 0x0000", "row 5 `b` value: 0x0000, recorded 0x0800"}},
    // A member only one side has: a field added to the JSON, a road gone.
    {"member_added", R"({"exit_code":2})", R"({"exit_code":2,"status":"timed out"})",
     {"status: \"timed out\", recorded absent"}},
    {"member_gone", R"({"save":"complete, the same as the screen","exit_code":0})", R"({"exit_code":0})",
     {"save: absent, recorded \"complete, the same as the screen\""}},
    {"row_gone", R"({"forms":[{"row":1,"label":"a","after":0},{"row":2,"label":"b","after":2048}]})",
     R"({"forms":[{"row":1,"label":"a","after":0}]})",
     {"row 2 `b`: absent, recorded {\"row\":2,\"label\":\"b\",\"after\":2048}"}},
    {"screen_line", timer_fault,
     R"({"rows":["interrupt controller corners","latch timer0         0008"],)"
     R"("controller":[{"row":4,"label":"latch timer0","value":0,"documented":8,"verdict":"differs"}],)"
     R"("verdict":"row 4 differs from the hardware","exit_code":1,"cursor":[0,2]})",
     {"screen line 2: \"latch timer0         0008\", recorded \"latch timer0         0000\""}},
    // Outside a row a number is shown as it is, and a changed type counts.
    {"numbers", R"({"cycles_to_settle":470931,"cursor":[0,10],"ie":0})", R"({"cycles_to_settle":470932,"cursor":[0,9],"ie":"0"})",
     {"cycles_to_settle: 470932, recorded 470931", "cursor: [0,9], recorded [0,10]", "ie: \"0\", recorded 0"}},
    // A file of another image.
    {"other_image", R"({"requested":"00000001","exit_code":0})", R"({"forms":[],"exit_code":0})",
     {"requested: absent, recorded \"00000001\"", "forms: [], recorded absent"}},
};

class Held : public testing::TestWithParam<HeldCase> {};

// Pure comparison of two parsed texts: no core runs and no file is read, so a failure here points
// at the comparison or the parser.
TEST_P(Held, NamesEveryDifference) {
    const HeldCase &c = GetParam();
    EXPECT_EQ(cartrun::expected_lines(cartrun::parse_json(c.recorded), cartrun::parse_json(c.now)), c.lines);
}

INSTANTIATE_TEST_SUITE_P(Table, Held, testing::ValuesIn(held_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- on the command line ----

TEST(ResultsCommand, RunRecordsAndHoldsItsOwnResult) {
    tool::Scratch s;
    const std::string file = s.path("ack.json");
    tool::Result recorded = tool::cartrun({"run", tool::image_path("acknowledge.gba"), "--record", file});
    // Stops here on failure, since every later step reads the file this run was to write.
    ASSERT_EQ(recorded.code, 0) << recorded.err;
    const JsonValue result = cartrun::read_result(file);
    // The command names no core, so this also pins which one a plain run uses.
    EXPECT_EQ(result.get("source")->text, "mgba");
    EXPECT_EQ(result.get("input"), nullptr);
    tool::Result same = tool::cartrun({"run", tool::image_path("acknowledge.gba"), "--expect", file});
    EXPECT_EQ(same.code, 0) << same.out;
    EXPECT_EQ(tool::lines(same.out).back(), "held against " + file + ": the same as recorded");
    // Another image's run against it: the fields of both reports named.
    tool::Result other = tool::cartrun({"run", tool::image_path("forms.gba"), "--expect", file, "--json"});
    // The exit code now tells the outcome of the comparison: 1 for a difference, although the run
    // itself ended with 0, as the last check shows.
    EXPECT_EQ(other.code, 1) << other.out;
    const tool::Json json = tool::parse_json(other.out);
    const tool::Json *held = json.get("expected");
    ASSERT_NE(held, nullptr) << other.out;
    EXPECT_EQ(tool::member(*held, "file"), file);
    std::vector<std::string> lines;
    for (const tool::Json &line : held->get("differences")->items) lines.push_back(line.text);
    // Only this one difference is looked for, so other fields of the two reports may change
    // without touching this test.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "requested: absent, recorded \"00000001\""), lines.end())
        << other.out;
    EXPECT_EQ(json.get("exit_code")->text, "0");  // the report's own, as without --expect
}

// A screenshot whose report differed, recorded; one that now matches is
// held against it.
TEST(ResultsCommand, DecodeSaysAFaultWentAway) {
    tool::Scratch s;
    // Draws a three-row screen as a PNG and returns its path. Only the last row varies, so any
    // difference between two shots comes from that value alone.
    auto shot = [&](const std::string &name, const char *row2) {
        screen::Picture p{screen::width, screen::height,
                          std::vector<uint32_t>(static_cast<size_t>(screen::width) * screen::height, 0)};
        tool::draw(p, 0, 0, "if vblank acknowledge", 0xFFFFFF, 0);
        tool::draw(p, 1, 0, "00000001", 0xFFFFFF, 0);
        tool::draw(p, 2, 0, row2, 0xFFFFFF, 0);
        tool::write_png(s.path(name), p, tool::Format::rgb8);
        return s.path(name);
    };
    const std::string faulty = shot("faulty.png", "00000001"), fixed = shot("fixed.png", "00000000");
    tool::Result recorded = tool::cartrun({"decode", faulty, "--record", s.path("shot.json")});
    // A code of 1 is expected: the screenshot shows a fault, and its result is recorded all the
    // same.
    ASSERT_EQ(recorded.code, 1) << recorded.out << recorded.err;
    tool::Result same = tool::cartrun({"decode", faulty, "--expect", s.path("shot.json")});
    // The same faulty picture now ends with 0, because with --expect the code says whether the
    // result agrees with the file, not whether the report is good.
    EXPECT_EQ(same.code, 0) << same.out;
    tool::Result now = tool::cartrun({"decode", fixed, "--expect", s.path("shot.json")});
    // The reverse case: a picture without the fault still gives 1, because it no longer agrees
    // with the recorded one.
    EXPECT_EQ(now.code, 1);
    const std::vector<std::string> out = tool::lines(now.out);
    const auto held = std::find(out.begin(), out.end(), "held against " + s.path("shot.json") + ":");
    ASSERT_NE(held, out.end()) << now.out;
    // Guards the access to the next element, in case the heading is the last line of output.
    ASSERT_LT(held + 1, out.end());
    EXPECT_EQ(held[1], "  now matches the hardware: record the new result");
}

struct Refused {
    const char *name;
    std::vector<std::string> args;  // @ is the scratch folder
    const char *contents;           // of @/r.json, written first; nullptr for none
    const char *message;
};
void PrintTo(const Refused &c, std::ostream *os) { *os << c.name; }

// Byte positions count from zero. The text {"exit_code": is 13 bytes long, so parsing fails at 13,
// where a value should begin; in "not_utf8" the twelve bytes up to the opening quote put the bad
// byte at 12. In "record_and_expect" the file is valid JSON, so the clash of options is the only
// thing to refuse.
const Refused refused[] = {
    {"record_and_expect", {"--record", "@/x.json", "--expect", "@/r.json"}, "{}", "--record and --expect exclude each other"},
    {"no_file", {"--expect", "@/none.json"}, nullptr, "@/none.json"},
    {"empty_file", {"--expect", "@/r.json"}, "", "@/r.json"},
    {"not_json", {"--expect", "@/r.json"}, "{\"exit_code\":", "@/r.json: not JSON at byte 13"},
    {"not_an_object", {"--expect", "@/r.json"}, "[1]", "@/r.json: not a result"},
    {"not_utf8", {"--expect", "@/r.json"}, "{\"verdict\":\"\xC0\xAF\"}", "not JSON at byte 12: not UTF-8"},
    {"raw_control", {"--expect", "@/r.json"}, "{\"verdict\":\"\x1b\"}", "control character in a string"},
    {"leading_zero", {"--expect", "@/r.json"}, "{\"exit_code\":01}", "leading zero"},
    {"too_deep", {"--expect", "@/r.json"}, "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]",
     "nested more than 64 levels"},
    {"record_over_the_image", {"--record", "@/image.gba"}, nullptr, "it is the input @/image.gba"},
};

class ResultsRefused : public testing::TestWithParam<Refused> {};

TEST_P(ResultsRefused, BeforeAnyRunOneLineNothingWritten) {
    const Refused &c = GetParam();
    tool::Scratch s;
    // Puts the scratch folder in place of each @, so "@/r.json" becomes a path inside it. It
    // serves both the arguments and the expected message, which keeps the two in step.
    auto put = [&](std::string text) {
        for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, s.dir());
        return text;
    };
    // The run gets a copy of the image, so the case that aims --record at its own input can never
    // touch the published one.
    tool::write(s.path("image.gba"), tool::read(tool::image_path("acknowledge.gba")));
    if (c.contents) tool::write(s.path("r.json"), std::string(c.contents));
    // Taken after the inputs are in place and before the command runs, so the last check sees only
    // what the command itself added or removed.
    const std::vector<std::string> before = s.entries();
    std::vector<std::string> args = {"run", s.path("image.gba")};
    for (const std::string &a : c.args) args.push_back(put(a));
    tool::Result r = tool::cartrun(args);
    // 3 marks a refusal, distinct from the 1 that a difference gives.
    EXPECT_EQ(r.code, 3) << r.out;
    ASSERT_EQ(tool::lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find(put(c.message)), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(s.entries(), before);
}

INSTANTIATE_TEST_SUITE_P(Table, ResultsRefused, testing::ValuesIn(refused),
                         [](const auto &info) { return std::string(info.param.name); });

// compare --record writes what results/ holds; --expect on a copy where one
// file records a fault the core does not show and another is missing.
TEST(ResultsCommand, CompareRecordsEveryCoreAndHoldsEachAgainstItsFile) {
    tool::Scratch s;
    const std::string image = tool::image_path("acknowledge.gba");
    tool::Result recorded = tool::cartrun({"compare", image, "--record", s.dir()});
    // Codes up to 2 are let through, as the test needs only the written files; 3, the code of a
    // refusal, is not.
    ASSERT_LE(recorded.code, 2) << recorded.err;
    std::vector<std::string> installed;
    for (const cartrun::Core *core : cartrun::all_cores()) {
        const std::string path = cartrun::result_path(s.dir(), image, core->name);
        // A core without a file here was not recorded and is left out; the rest of the test works
        // only on those that were.
        if (tool::entries(s.path("acknowledge")).empty() || !std::ifstream(path)) continue;
        installed.push_back(core->name);
        EXPECT_EQ(text_of(path), text_of(cartrun::result_path(results_dir, image, core->name))) << core->name;
    }
    ASSERT_FALSE(installed.empty());
    // Two are needed because the first one's file is altered and the second one's is removed.
    ASSERT_GE(installed.size(), 2u) << "needs two cores";
    const std::string first = cartrun::result_path(s.dir(), image, installed[0]);
    std::string faulty = text_of(first);
    // The space after each colon follows the layout in which the files are written; a change to
    // that layout breaks these searches.
    const std::string cleared = "\"after_acknowledge\": \"00000000\"", code = "\"exit_code\": 0";
    ASSERT_NE(faulty.find(cleared), std::string::npos);
    faulty.replace(faulty.find(cleared), cleared.size(), "\"after_acknowledge\": \"00000001\"");
    // The exit code is altered along with the value: going from a recorded 1 to 0 is what brings
    // out the line about recording the new result.
    faulty.replace(faulty.find(code), code.size(), "\"exit_code\": 1");
    tool::write(first, faulty);
    ASSERT_EQ(std::remove(cartrun::result_path(s.dir(), image, installed[1]).c_str()), 0);
    tool::Result held = tool::cartrun({"compare", image, "--expect", s.dir()});
    EXPECT_EQ(held.code, 1) << held.out;
    const std::vector<std::string> out = tool::lines(held.out);
    // Matches whole lines, so the core's name in front and the full wording must both be exact.
    auto has = [&](const std::string &line) { return std::find(out.begin(), out.end(), line) != out.end(); };
    EXPECT_TRUE(has(installed[0] + ": now matches the hardware: record the new result")) << held.out;
    EXPECT_TRUE(has(installed[0] + ": after_acknowledge: \"00000000\", recorded \"00000001\"")) << held.out;
    EXPECT_TRUE(has(installed[1] + ": not recorded: no " + cartrun::result_path(s.dir(), image, installed[1])))
        << held.out;
    // The cores beyond the first two keep their files untouched, so a fault in one file must not
    // spill over into another core's outcome. With just two installed the loop does nothing.
    for (size_t i = 2; i < installed.size(); ++i) EXPECT_TRUE(has(installed[i] + ": the same as recorded")) << held.out;
}

}  // namespace
