// decode --log: the lines a libmgba run of the forms and controller images
// sent through the debug print, written as front ends write logs (a level,
// a category, a timestamp, a prefix of the user's, other lines between),
// judged like the screen, alone or beside the other roads; and the log a
// run keeps, bounded however long an image prints.
#include "input/debug_log.hpp"

#include "console/layout.hpp"
#include "controller/block.hpp"
#include "forms/block.hpp"
#include "emulator.hpp"
#include "tool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

// What one emulated run left behind: the debug lines in the order sent, the console's tile map and
// the result block, byte for byte.
struct Taken {
    std::vector<std::string> log;
    std::vector<uint8_t> map, block;
};

// The debug log, tile map and result block of a libmgba run of `image`.
const Taken &run_of(const std::string &image) {
    // Each image is emulated once per test process and served from here afterwards. Inserting into
    // a std::map leaves its elements in place, so a caller may hold the returned reference across
    // a later run_of for another image, as JudgedLikeTheScreen does with r.
    static std::map<std::string, Taken> runs;
    auto found = runs.find(image);
    if (found != runs.end()) return found->second;
    harness::Emulator emu(tool::image_path(image));
    emu.run_frames(10);
    Taken r;
    for (const harness::DebugLine &line : emu.debug_log()) r.log.push_back(line.text);
    for (uint32_t i = 0; i < console::map_size; ++i) r.map.push_back(emu.read8(console::map_address + i));
    // Two layouts are known: anything but forms.gba is read at the controller block's address and
    // size. An image with another layout needs its own branch here.
    const bool forms = image == "forms.gba";
    const uint32_t from = forms ? forms::block_address : controller::block_address;
    for (uint32_t i = 0; i < (forms ? forms::block_size : controller::block_size); ++i) r.block.push_back(emu.read8(from + i));
    return runs.emplace(image, r).first->second;
}

// `pattern` with {n} the line's number, {t} a number that changes from
// line to line in width too, {s} the line.
std::string format(std::string pattern, int n, const std::string &line) {
    // The keys are replaced in the order listed, {s} last, so braces inside a report line are not
    // expanded. For n = 4, {t} becomes 4 * 4 * 37 % 1000 = 592, then 925 and 332 for 5 and 6.
    for (auto [key, value] : {std::pair<std::string, std::string>{"{n}", std::to_string(n)},
                              {"{t}", std::to_string(n * n * 37 % 1000)}, {"{s}", line}}) {
        // The search goes on behind the inserted value. A line that itself held the text {s} would
        // otherwise be replaced without end.
        for (size_t at = pattern.find(key); at != std::string::npos; at = pattern.find(key, at + value.size())) {
            pattern.replace(at, key.size(), value);
        }
    }
    return pattern;
}

// A log as a front end writes it: each report line through `pattern`, with
// the emulator's own lines around and between them.
std::string written(const std::vector<std::string> &report, const char *pattern) {
    // Two lines come before the report, one falls inside it and one follows: the 4 other lines of
    // the expected texts. An empty report leaves out the middle one, hence the 3 lines read in
    // no_report_in_it.
    std::string log = "mGBA 0.10.1 started\n";
    log += "[WARN] GBA Memory: Bad memory Store8: 0x04FFF600\n";
    for (size_t i = 0; i < report.size(); ++i) {
        // The first report line is the third of the file, so numbering starts at 3 and the eighth
        // gets 10. From there a prefix holding {n} is one digit wider, and the reader has to
        // accept it as the same prefix.
        log += format(pattern, static_cast<int>(i) + 3, report[i]) + "\n";
        // This lands between rows 3 and 4, since index 0 is the title, index 1 the heading and
        // index 2 row 1. It has the same [INFO] level as the bracketed pattern, so there the
        // category tells it apart.
        if (i == 4) log += "[INFO] GBA I/O: Unhandled register write\r\n";
    }
    log += "quitting\n";
    return log;
}

struct LogCase {
    const char *name;
    const char *image;
    const char *pattern;                         // how each line is written
    void (*bend)(std::vector<std::string> &);    // the report's lines, changed first, or nullptr
    std::vector<std::string> also;               // @map, @block, @png stand for the run's dumps
    // In these cases 0 means the rows match, 1 that a row differs, is garbled or disagrees with
    // another source, 2 that there is no complete report, and 3 that the inputs do not belong
    // together.
    int code;
    std::vector<const char *> says;              // each in the output
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in LogCase's namespace.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const LogCase &c, std::ostream *os) { *os << c.name; }

class DecodeLog : public ::testing::TestWithParam<LogCase> {};

TEST_P(DecodeLog, JudgedLikeTheScreen) {
    const LogCase &c = GetParam();
    const Taken &r = run_of(c.image);
    ASSERT_FALSE(r.log.empty());
    // A copy, because r belongs to the cache and later cases read the same run.
    std::vector<std::string> report = r.log;
    if (c.bend) c.bend(report);
    tool::Scratch s;
    tool::write(s.path("log.txt"), written(report, c.pattern));
    // The map and block stay as the run left them while the log may be bent. The cases named
    // changed_ rely on that difference.
    tool::write(s.path("map"), r.map);
    tool::write(s.path("block"), r.block);
    tool::write(s.path("forms_map"), run_of("forms.gba").map);
    std::vector<std::string> args = {"decode", "--log", s.path("log.txt")};
    // An argument with a leading @ loses it and becomes a path in the scratch folder, so @map
    // turns into the map file written above. Others, such as --map or --json, go through
    // unchanged.
    for (const std::string &a : c.also) args.push_back(a[0] == '@' ? s.path(a.substr(1)) : a);
    tool::Result got = tool::cartrun(args);
    EXPECT_EQ(got.code, c.code) << got.out << got.err;
    for (const char *text : c.says) EXPECT_NE((got.out + got.err).find(text), std::string::npos) << text << "\n" << got.out << got.err;
}

const char *const forms_match = "verdict: the documented rows match the hardware";
const char *const bracketed = "[INFO] GBA Debug: {s}";
const char *const timestamped = "2026-12-26 01:52:{n}.{t} [INFO] GBA Debug: {s}";
const char *const padded = "[ {t}.{n}] gba.debug: {s}";
const char *const users = "my-emu | frame {n} | {s}";

// Index 2 is row 1, and its last four characters are the IF value read back. Writing 0008 over
// them keeps the line's length, so it still reads as a row but no longer matches the documented
// 0x0000. On a line shorter than four characters size() - 4 would wrap and replace would throw.
void bend_row1(std::vector<std::string> &lines) { lines[2].replace(lines[2].size() - 4, 4, "0008"); }

INSTANTIATE_TEST_SUITE_P(Cases, DecodeLog, ::testing::Values(
    LogCase{"bracketed", "forms.gba", bracketed, nullptr, {}, 0,
            {"strh 202 ffff    0808   0000\n", forms_match,
             "debug log: the report's 10 lines, read as the screen; 4 other lines skipped"}},
    LogCase{"timestamped", "forms.gba", timestamped, nullptr, {}, 0, {forms_match}},
    LogCase{"padded_counter", "forms.gba", padded, nullptr, {}, 0, {forms_match}},
    LogCase{"users_prefix", "forms.gba", users, nullptr, {}, 0, {forms_match}},
    // With nothing before them, the emulator's own lines between are taken too.
    LogCase{"bare_lines", "forms.gba", "{s}", nullptr, {}, 1,
            {"verdict: garbled report: row 4 reads \"[INFO] GBA I/O: Unhandled register write\""}},
    LogCase{"json", "forms.gba", timestamped, nullptr, {"--json"}, 0, {"\"source\":\"log\"", "\"exit_code\":0"}},
    LogCase{"controller", "controller.gba", timestamped, nullptr, {}, 1,
            {"verdict: rows 7, 8 and 16 differ from the hardware (row 7: read 0x0000, documented 0x0800)",
             "debug log: the report's 20 lines, read as the screen"}},
    LogCase{"row_changed", "forms.gba", timestamped, bend_row1, {}, 1,
            {"row 1 differs from the hardware: IF read back as 0x0008, documented 0x0000"}},
    LogCase{"cut_short", "forms.gba", timestamped, [](std::vector<std::string> &l) { l.resize(7); }, {}, 2,
            {"report still being drawn: take it later (the log stops before the report's last line)"}},
    LogCase{"beside_its_map", "forms.gba", timestamped, nullptr, {"--map", "@map"}, 0,
            {forms_match, "debug log: the same 10 lines as the screen; 4 other lines skipped"}},
    LogCase{"changed_beside_its_map", "forms.gba", timestamped, bend_row1, {"--map", "@map"}, 1,
            {"fault: the debug log and the screen disagree on line 2"}},
    LogCase{"with_its_block", "forms.gba", users, nullptr, {"--block", "@block"}, 0,
            {forms_match, "result block: complete, the same as the screen"}},
    LogCase{"changed_with_its_block", "forms.gba", users, bend_row1, {"--block", "@block"}, 1,
            {"the result block and the screen disagree on row 1"}},
    LogCase{"controller_with_its_block", "controller.gba", padded, nullptr, {"--block", "@block"}, 1,
            {"result block: complete, the same as the screen"}},
    LogCase{"beside_another_images_map", "controller.gba", timestamped, nullptr, {"--map", "@forms_map"}, 3,
            {"the log is the controller image's, the map the forms image's: give the log of the same run"}},
    LogCase{"no_report_in_it", "forms.gba", bracketed, [](std::vector<std::string> &l) { l.clear(); }, {}, 2,
            {"no report in the debug log: no line ends in the forms, the controller or the dispatch image's title (3 "
             "lines read)", "(no screen: no report in the debug log)"}},
    LogCase{"two_runs", "forms.gba", bracketed,
            [](std::vector<std::string> &l) {
                // The changed report goes in front of the good one, so exit code 0 shows that the
                // last was judged: the first would give 1. The separate copy is also needed
                // because a vector's insert may not take a range of its own elements.
                std::vector<std::string> bent = l;
                bend_row1(bent);
                l.insert(l.begin(), bent.begin(), bent.end());
            },
            {}, 0, {forms_match, "the last of 2 reports read"}}),
    [](const auto &info) { return std::string(info.param.name); });

// Cases whose log is not a report's.
TEST(DecodeLog, WrongFilesAreRefusedByName) {
    tool::Scratch s;
    tool::write(s.path("map"), run_of("forms.gba").map);
    tool::write(s.path("forms.log"), written(run_of("forms.gba").log, bracketed));
    const std::vector<uint8_t> image = tool::read(tool::image_path("forms.gba"));
    tool::write(s.path("image.gba"), image);
    // An acknowledge screen (its map from a run) beside a log: that image sends none.
    harness::Emulator ack(tool::image_path("acknowledge.gba"));
    // This does not go through run_of, which would also read a controller block; only the map is
    // needed here.
    ack.run_frames(10);
    std::vector<uint8_t> ack_map;
    for (uint32_t i = 0; i < console::map_size; ++i) ack_map.push_back(ack.read8(console::map_address + i));
    tool::write(s.path("ack_map"), ack_map);
    struct {
        std::vector<std::string> args;
        const char *err;
    } cases[] = {
        {{"--log", s.path("image.gba")}, "not a text log: it holds NUL bytes"},
        {{"--log", s.path("forms.log"), "--map", s.path("ack_map")},
         "the map is the acknowledge image's, which sends nothing to the debug log: --log goes with the forms, "
         "controller and dispatch images"},
        {{"--log", s.path("forms.log"), "--log", s.path("forms.log")}, "--log given twice"},
        {{"--log", s.path("missing")}, "cannot open debug log"},
        {{"--log", s.path("forms.log"), "--image", "controller"},
         "the log shows the forms image's report, not the controller image's (--image controller)"},
        {{"--log", s.path("forms.log"), "--image", "acknowledge"}, "the acknowledge image writes no debug log"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"decode"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        tool::Result r = tool::cartrun(args);
        EXPECT_EQ(r.code, 3) << c.err << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // Exactly one line of error output is allowed, so a second message fails the case too.
        EXPECT_EQ(tool::lines(r.err).size(), 1u) << r.err;
    }
}

// The log's rows and verdict are the map's, line for line.
TEST(DecodeLog, GivesTheSameRowsAndVerdictAsTheMap) {
    for (const char *image : {"forms.gba", "controller.gba"}) {
        tool::Scratch s;
        tool::write(s.path("map"), run_of(image).map);
        tool::write(s.path("log"), written(run_of(image).log, timestamped));
        tool::Result map = tool::cartrun({"decode", "--map", s.path("map")});
        tool::Result log = tool::cartrun({"decode", "--log", s.path("log")});
        EXPECT_EQ(log.code, map.code) << image;
        std::vector<std::string> from_map = tool::lines(map.out), from_log = tool::lines(log.out);
        // Reading from a log adds a summary line that starts with "debug log: ". With it taken
        // out, the rest must equal the map's output in content and order.
        auto without_log_line = [](std::vector<std::string> lines) {
            lines.erase(std::remove_if(lines.begin(), lines.end(),
                                       [](const std::string &l) { return tool::starts_with(l, "debug log: "); }),
                        lines.end());
            return lines;
        };
        EXPECT_EQ(without_log_line(from_log), from_map) << image << "\n" << log.out;
    }
}

TEST(LogReader, TakesTheLinesWithTheTitlesPrefix) {
    auto read = [](const std::string &text) {
        return cartrun::report_in_log(std::vector<uint8_t>(text.begin(), text.end()));
    };
    // Digits in the prefix change, and their padding; its other text does not.
    cartrun::LogReport r = read("[ 9.5] D: if acknowledge forms\n[12.75] D: write\n[ 9.5] E: noise\n[1.0] D: 1  a  \r\n");
    // The first, second and fourth lines share a prefix once digits and padding are ignored; the E
    // line differs in a letter and counts as other. Kept text loses its trailing spaces and CR,
    // but the two spaces inside "1  a" stay.
    EXPECT_EQ(r.lines, (std::vector<std::string>{forms::title, "write", "1  a"}));
    EXPECT_EQ(r.other, 1u);
    EXPECT_EQ(r.runs, 1u);
    // Past the report's length, lines of the same prefix are not the report's.
    std::string log = "D: if acknowledge forms\n";
    for (int i = 0; i < 12; ++i) log += "D: line\n";
    r = read(log);
    // A report is its title, a heading and row_count rows. The title is there once, so 1 +
    // row_count of the 12 lines are taken and the rest are other: for the 10-line forms report, 9
    // taken and 3 left over.
    EXPECT_EQ(r.lines.size(), 2 + forms::row_count);
    EXPECT_EQ(r.other, 12 - (1 + forms::row_count));
}

// ---- an image that prints for ever ----

TEST(FloodedLog, TheCoreKeepsNoMoreThanItsCapInLinesAndInBytes) {
    for (const char *image : {"floods_log.gba", "floods_log_long.gba"}) {
        harness::Emulator emu(tool::image_path(image));
        emu.run_frames(60);
        size_t bytes = 0;
        for (const harness::DebugLine &line : emu.debug_log()) bytes += line.text.size();
        EXPECT_GT(emu.debug_lines_dropped(), 0u) << image;
        EXPECT_LE(emu.debug_log().size(), harness::debug_log_lines) << image;
        EXPECT_LE(bytes, harness::debug_log_bytes) << image;
        // The short lines fill the count, the long ones the bytes first.
        if (image == std::string("floods_log.gba")) {
            EXPECT_EQ(emu.debug_log().size(), harness::debug_log_lines);
        } else {
            // At the 1024 lines and 64 KiB named in the fault text, lines averaging more than 64
            // bytes reach the byte cap first. The log may then stop short of it by less than 256
            // bytes, so above 65280.
            EXPECT_GT(bytes, harness::debug_log_bytes - 256);
            EXPECT_LT(emu.debug_log().size(), harness::debug_log_lines);
        }
        // What was kept is what was sent first: the report.
        ASSERT_GE(emu.debug_log().size(), 10u);
        // Had the core dropped old lines to make room for new ones, the title would be gone from
        // the front.
        EXPECT_EQ(emu.debug_log()[0].text, forms::title);
        EXPECT_EQ(emu.debug_log()[2].text, tool::forms_screen[2]);
    }
}

TEST(FloodedLog, IsAFaultNamedAndARunTenTimesLongerTakesNoMoreMemory) {
    auto run = [](int frames) {
        return tool::cartrun({"run", tool::image_path("floods_log.gba"), "--frames", std::to_string(frames)});
    };
    const tool::Result shorter = run(150), longer = run(1500);
    for (const tool::Result *r : {&shorter, &longer}) {
        EXPECT_EQ(r->code, 2) << r->out << r->err;
        EXPECT_NE(r->out.find("; fault: the debug log is flooded (past its cap of 1024 lines or 64 KiB, "),
                  std::string::npos)
            << r->out;
        EXPECT_NE(r->out.find("): the image or the core prints without end\n"), std::string::npos) << r->out;
    }
    // The 1350 additional frames may raise the peak by at most 4096 KiB, which leaves room for
    // ordinary variation between two processes.
    EXPECT_LE(longer.peak_kib, shorter.peak_kib + 4096) << "150 frames: " << shorter.peak_kib << " KiB";
}

TEST(FloodedLog, TheTimeoutStillEndsTheRun) {
    // A million frames is over four hours of console time, so the timeout has to end this run. The
    // frame reached depends on the host's speed, which is why the verdict is compared only up to
    // that number.
    tool::Result r = tool::cartrun({"run", tool::image_path("floods_log.gba"), "--frames", "1000000", "--timeout", "1",
                                    "--json"});
    EXPECT_EQ(r.code, 2) << r.err;
    const tool::Json report = tool::parse_json(r.out);
    const std::string verdict = tool::member(report, "verdict");
    EXPECT_TRUE(tool::starts_with(verdict, "no report: stopped after 1 s, at frame ")) << verdict;
    EXPECT_NE(verdict.find("fault: the debug log is flooded"), std::string::npos) << verdict;
}

}  // namespace
