// What the tool prints on every path: one JSON object even for bad input,
// outside text (names, emulator output) escaped for JSON and for the
// terminal, standard output that cannot be written, and the limits a run
// keeps (frames, wall time).
#include "tool.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

namespace {

using tool::cartrun;
using tool::lines;
using tool::starts_with;

// The two kinds of run the tests need: this image settles and ends with exit code 0, while the one
// below keeps going until a frame or time limit stops it, which gives exit code 2.
std::string ack() { return tool::image_path("acknowledge.gba"); }
std::string never() { return tool::image_path("never_reports.gba"); }


// No byte of `text` below 0x20 or DEL but the newlines ending its lines.
bool no_raw_controls(const std::string &text) {
    for (char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would count as below
        // 0x20, so each byte is compared unsigned.
        unsigned char b = static_cast<unsigned char>(c);
        if ((b < 0x20 && c != '\n') || b == 0x7F) return false;
    }
    return true;
}

// ---- --json answers bad input with one object ----

struct BadJson {
    const char *name;
    std::vector<std::string> args;  // "@name" is a file of the scratch folder
    std::string message;            // found in "error" and on stderr
};

// SetUp creates good.gba and text.png only; missing.gba, missing.bin and the nowhere folder must
// stay absent for their rows to fail as listed. The place of --json varies on purpose: in
// bad_frames_after the faulty value comes before it, and the answer must still be JSON.
const BadJson bad_json[] = {
    {"missing_image", {"run", "@missing.gba", "--json"}, "cannot open image"},
    {"missing_operand", {"run", "--json"}, "missing IMAGE"},
    {"bad_frames_before", {"run", "--json", "@good.gba", "--frames", "0"}, "--frames wants a whole number"},
    {"bad_frames_after", {"run", "@good.gba", "--frames", "x", "--json"}, "--frames wants a whole number"},
    {"unknown_option", {"--json", "run", "@good.gba", "--bogus"}, "unknown option"},
    {"unknown_core", {"run", "@good.gba", "--core", "nope", "--json"}, "unknown core nope"},
    {"not_an_image", {"run", "@text.png", "--json"}, "too short for a cartridge header"},
    {"png_unwritable", {"run", "@good.gba", "--json", "--png", "@nowhere/x.png"}, "cannot write"},
    {"decode_not_png", {"decode", "@text.png", "--json"}, "not a PNG file"},
    {"compare_missing", {"compare", "@missing.gba", "--json"}, "cannot open image"},
    {"compare_bad_timeout", {"compare", "@good.gba", "--json", "--timeout", "0"}, "--timeout wants seconds"},
    {"boot_missing", {"run", "@good.gba", "--json", "--boot", "@missing.bin"}, "cannot open boot ROM"},
    {"json_for_header", {"header", "@good.gba", "--json"}, "--json does not apply to header"},
};

// googletest builds a new fixture for each row, so no row sees files another one wrote.
class JsonOnBadInput : public ::testing::TestWithParam<BadJson> {
protected:
    void SetUp() override {
        tool::write(s.path("good.gba"), tool::read(ack()));
        // These 28 bytes serve two rows: too short for a cartridge header under run, and without a
        // PNG signature under decode.
        tool::write(s.path("text.png"), "not a picture, not an image\n");
    }
    tool::Scratch s;
};

TEST_P(JsonOnBadInput, IsOneObjectWithTheErrorAndTheExitCode) {
    std::vector<std::string> args;
    // The scratch folder's path is known only at run time, so the table marks its files with @ and
    // they are expanded here: "@nowhere/x.png" becomes x.png in a folder that does not exist. An
    // empty argument has a null character at index 0 and passes through unchanged.
    for (const std::string &a : GetParam().args) args.push_back(a[0] == '@' ? s.path(a.substr(1)) : a);
    tool::Result r = cartrun(args);
    EXPECT_EQ(r.code, 3) << r.out << r.err;
    // The checks that later lines depend on are ASSERTs: they end the test before a null member is
    // dereferenced.
    ASSERT_EQ(lines(r.out).size(), 1u) << r.out;
    tool::Json json = tool::parse_json(r.out);
    ASSERT_EQ(json.kind, tool::Json::Kind::object) << r.out;
    // The four are error, exit_code, meaning and cartrun_version, each looked up below, so an
    // extra key fails here and a renamed one fails at its lookup. A new key in the error object
    // means raising this count.
    ASSERT_EQ(json.members.size(), 4u) << r.out;
    ASSERT_NE(json.get("error"), nullptr) << r.out;
    // The exit code under the same key as in every report, and its meaning.
    EXPECT_EQ(json.get("exit"), nullptr) << r.out;
    ASSERT_NE(json.get("exit_code"), nullptr) << r.out;
    EXPECT_EQ(json.get("exit_code")->text, "3");
    ASSERT_NE(json.get("meaning"), nullptr) << r.out;
    EXPECT_EQ(json.get("meaning")->text, "bad input");
    ASSERT_NE(json.get("cartrun_version"), nullptr) << r.out;
    // The version is compared with what the tool itself prints, so a release needs no edit here.
    EXPECT_EQ("cartrun " + json.get("cartrun_version")->text + "\n", cartrun({"--version"}).out);
    const std::string &error = json.get("error")->text;
    // The table holds only the fixed part of each message; the full text may also carry a scratch
    // path that changes from run to run.
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
    // The same message, once, on stderr.
    EXPECT_EQ(r.err, "cartrun: " + error + "\n");
}

// The row's name becomes the test's suffix, so it must be unique in its table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, JsonOnBadInput, ::testing::ValuesIn(bad_json),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- names that are not plain text ----

struct Name {
    const char *name;
    std::string file;       // the file name's bytes
    std::string shown;      // as the terminal text shows it
    std::string decoded;    // as a JSON reader reads it back
};

// JSON text has to be valid Unicode, so a byte that is not part of valid UTF-8 cannot come back as
// itself; the reader gets this character in its place.
const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD

const Name names[] = {
    {"newline", "new\nline.gba", "new\\nline.gba", "new\nline.gba"},
    {"tab_and_return", "a\tb\rc.gba", "a\\tb\\rc.gba", "a\tb\rc.gba"},
    {"escape_sequence", "esc\x1b[2J.gba", "esc\\x1b[2J.gba", "esc\x1b[2J.gba"},
    {"delete", "del\x7f.gba", "del\\x7f.gba", "del\x7f.gba"},
    {"c1_control", "csi\xc2\x9b.gba", "csi\\u009b.gba", "csi\xc2\x9b.gba"},
    {"invalid_bytes", "bad\xff\xfe.gba", "bad\\xff\\xfe.gba", "bad" + replacement + replacement + ".gba"},
    {"overlong_slash", "long\xc0\xaf.gba", "long\\xc0\\xaf.gba", "long" + replacement + replacement + ".gba"},
    {"surrogate", "half\xed\xa0\x80.gba", "half\\xed\\xa0\\x80.gba",
     "half" + replacement + replacement + replacement + ".gba"},
    {"cut_short", "cut\xe2\x82.gba", "cut\\xe2\\x82.gba", "cut" + replacement + replacement + ".gba"},
    {"plain_utf8", "caf\xc3\xa9 \xe2\x82\xac.gba", "caf\xc3\xa9 \xe2\x82\xac.gba", "caf\xc3\xa9 \xe2\x82\xac.gba"},
};

class Names : public ::testing::TestWithParam<Name> {
protected:
    tool::Scratch s;
};

TEST_P(Names, StayOneLineOfTextAndValidJson) {
    const Name &n = GetParam();
    // One path serves both halves of the test: first with no file there, for the error message,
    // then holding a real image, for the report. The order matters, since the write below ends the
    // missing state.
    const std::string missing = s.path(n.file);
    tool::Result text = cartrun({"run", missing});
    EXPECT_EQ(text.code, 3);
    EXPECT_EQ(text.out, "");
    // Only the file name is expected in escaped form, so this relies on the scratch folder's own
    // path being plain text. The exact comparison also covers c1_control, whose bytes are above
    // 0x7F and pass no_raw_controls.
    EXPECT_EQ(text.err, "cartrun: cannot open image " + s.path(n.shown) + ": No such file or directory\n");
    EXPECT_TRUE(no_raw_controls(text.err)) << text.err;

    tool::Result json = cartrun({"run", missing, "--json"});
    EXPECT_EQ(json.code, 3);
    EXPECT_TRUE(no_raw_controls(json.out)) << json.out;
    tool::Json error = tool::parse_json(json.out);
    ASSERT_NE(error.get("error"), nullptr) << json.out;
    EXPECT_EQ(error.get("error")->text, "cannot open image " + s.path(n.decoded) + ": No such file or directory");

    // A real image by that name: the report names it the same way.
    tool::write(missing, tool::read(ack()));
    tool::Result ran = cartrun({"run", missing, "--json"});
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_TRUE(no_raw_controls(ran.out)) << ran.out;
    tool::Json report = tool::parse_json(ran.out);
    ASSERT_NE(report.get("input"), nullptr) << ran.out;
    EXPECT_EQ(report.get("input")->text, s.path(n.decoded));
    // Success messages for the terminal need the same escaping as errors. With a raw newline in
    // the name the last line would hold only the tail of the path, and the comparison below would
    // fail.
    tool::Result shown = cartrun({"header", missing, "--fix", "--output", missing + ".out"});
    EXPECT_EQ(shown.code, 0) << shown.err;
    EXPECT_EQ(lines(shown.out).back(), "wrote " + s.path(n.shown) + ".out");
}

INSTANTIATE_TEST_SUITE_P(Table, Names, ::testing::ValuesIn(names),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- standard output that cannot be written ----

class FullStdout : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(FullStdout, IsBadInputWithAMessage) {
    struct stat info {};
    // Every write to this device fails with "no space left", which stands in for a full disk. An
    // ordinary file by that name would accept the output, hence the check for a character device.
    if (stat("/dev/full", &info) != 0 || !S_ISCHR(info.st_mode)) {
        GTEST_SKIP() << "no /dev/full here";
    }
    tool::Scratch s;
    std::vector<std::string> args;
    for (const std::string &a : GetParam()) args.push_back(a == "@png" ? s.path("shot.png") : a);
    // decode needs a real picture, made here with standard output still writable. Without it
    // decode would fail on its input, and the test would see exit code 3 with a different message.
    if (args.front() == "decode") {
        ASSERT_EQ(cartrun({"run", ack(), "--png", s.path("shot.png")}).code, 0);
    }
    tool::Limits how;
    how.stdout_path = "/dev/full";
    tool::Result r = cartrun(args, how);
    // The failed write outranks the run's own result: the acknowledge image alone would give 0 and
    // the five-frame run 2.
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, "cartrun: cannot write standard output: No space left on device\n");
}

INSTANTIATE_TEST_SUITE_P(Commands, FullStdout,
                         ::testing::Values(std::vector<std::string>{"run", ack()},
                                           std::vector<std::string>{"run", ack(), "--json"},
                                           std::vector<std::string>{"run", never(), "--frames", "5"},
                                           std::vector<std::string>{"decode", "@png"},
                                           std::vector<std::string>{"compare", ack(), "--json"},
                                           std::vector<std::string>{"header", ack()},
                                           std::vector<std::string>{"--help"}));

// ---- frames: the spellings --frames takes, and never more than asked ----

struct Spelling {
    const char *name;
    // The option's value exactly as passed, blanks and all.
    std::string text;
    // For --frames, the count the report must show. The --timeout table below reuses the field as
    // a flag: 1 for taken, 0 for refused.
    int frames;  // 0: refused
};

// "007" is decimal 7. The overflow row has twenty digits, more than 64 bits can hold, so a parser
// that wraps or clamps could mistake it for a valid count.
const Spelling frame_spellings[] = {
    {"plain", "7", 7},          {"leading_zero", "007", 7}, {"leading_blank", " 7", 0}, {"trailing_blank", "7 ", 0},
    {"tab", "\t7", 0},          {"newline", "7\n", 0},      {"inner_blank", "1 0", 0},  {"plus", "+7", 0},
    {"minus", "-7", 0},         {"hex", "0x7", 0},          {"exponent", "7e0", 0},     {"fraction", "7.0", 0},
    {"empty", "", 0},           {"zero", "0", 0},           {"largest", "1000000", 0 /* accepted, not run */},
    {"too_large", "1000001", 0}, {"overflow", "99999999999999999999", 0},
};

class FrameSpellings : public ::testing::TestWithParam<Spelling> {};

TEST_P(FrameSpellings, AreTakenTheSameWithEitherForm) {
    const Spelling &c = GetParam();
    // This row has to leave before the loop, where its 0 in the table would be read as a refusal.
    if (c.text == "1000000") {
        // The largest count is accepted: a short timeout ends the run.
        tool::Result r = cartrun({"run", never(), "--frames", c.text, "--timeout", "0.5"});
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_EQ(r.err, "");
        return;
    }
    // Both forms must agree even on awkward values: "-7" as a separate argument is a bad number
    // and not an option, and the empty value arrives once as "--frames=" and once as an empty
    // argument.
    for (bool joined : {false, true}) {
        SCOPED_TRACE(joined ? "--frames=X" : "--frames X");
        std::vector<std::string> args = {"run", never(), "--json"};
        if (joined) {
            args.push_back("--frames=" + c.text);
        } else {
            args.insert(args.end(), {"--frames", c.text});
        }
        tool::Result r = cartrun(args);
        if (c.frames == 0) {
            std::string shown;
            // stderr shows a tab or newline as a backslash escape, while the JSON string, once
            // parsed, gives back the raw character; so "7\n" is expected in two spellings. Only
            // these two controls occur in the table, and another would need its own case here.
            for (char ch : c.text) shown += ch == '\t' ? "\\t" : ch == '\n' ? "\\n" : std::string(1, ch);
            EXPECT_EQ(r.code, 3);
            EXPECT_EQ(r.err, "cartrun: --frames wants a whole number from 1 to 1000000, not \"" + shown + "\"\n");
            EXPECT_EQ(tool::parse_json(r.out).get("error")->text,
                      "--frames wants a whole number from 1 to 1000000, not \"" + c.text + "\"");
        } else {
            EXPECT_EQ(r.code, 2) << r.err;
            tool::Json report = tool::parse_json(r.out);
            ASSERT_NE(report.get("frames_run"), nullptr);
            // The image does not settle, so the count reported is exactly the one asked for: 7 for
            // both "7" and "007".
            EXPECT_EQ(report.get("frames_run")->text, std::to_string(c.frames));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FrameSpellings, ::testing::ValuesIn(frame_spellings),
                         [](const auto &info) { return std::string(info.param.name); });

// Fractions are fine here, unlike for --frames, but need digits on both sides of the point. "nan"
// is worth its row because every ordered comparison with it is false, so a check for below 0.5 or
// above 3600 would let it through.
const Spelling seconds_spellings[] = {
    {"whole", "5", 1},          {"fraction", "2.5", 1},      {"smallest", "0.5", 1},   {"leading_blank", " 5", 0},
    {"trailing_blank", "5 ", 0}, {"plus", "+5", 0},          {"exponent", "5e0", 0},   {"hex", "0x5", 0},
    {"no_digits_after", "5.", 0}, {"no_digits_before", ".5", 0}, {"infinity", "inf", 0}, {"nan", "nan", 0},
    {"too_small", "0.4", 0},    {"too_large", "3601", 0},   {"empty", "", 0},
};

class TimeoutSpellings : public ::testing::TestWithParam<Spelling> {};

TEST_P(TimeoutSpellings, AreTakenOrRefusedAsAWhole) {
    const Spelling &c = GetParam();
    // The acknowledge image has to settle within even the smallest timeout, 0.5 s, for the
    // accepted rows to exit 0.
    tool::Result r = cartrun({"run", ack(), "--timeout", c.text});
    if (c.frames == 0) {
        EXPECT_EQ(r.code, 3);
        // The value is expected unescaped, which holds as long as the table has no control
        // characters.
        EXPECT_EQ(r.err, "cartrun: --timeout wants seconds from 0.5 to 3600, not \"" + c.text + "\"\n");
    } else {
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TimeoutSpellings, ::testing::ValuesIn(seconds_spellings),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Frames, TheCountShownNeverExceedsTheLimit) {
    // The acknowledge image settles after its last write in frame 3 and 30
    // quiet frames; the other image never settles.
    for (const std::string &image : {ack(), never()}) {
        // Most limits crowd around 3 + 30 = 33, where an off-by-one in the frame count would show.
        // The test does not fix which limit first lets the image settle, only that count, verdict
        // and exit code agree.
        for (int limit : {1, 2, 3, 30, 32, 33, 34, 35, 36, 50}) {
            SCOPED_TRACE(image + " --frames " + std::to_string(limit));
            tool::Result r = cartrun({"run", image, "--frames", std::to_string(limit), "--json"});
            tool::Json report = tool::parse_json(r.out);
            ASSERT_NE(report.get("frames_run"), nullptr) << r.out;
            long frames = std::stol(report.get("frames_run")->text);
            EXPECT_LE(frames, limit);
            // A run that did not settle must have used its whole allowance; stopping earlier
            // without settling is a failure.
            if (report.get("settled")->text == "false") {
                EXPECT_EQ(frames, limit);
                EXPECT_EQ(r.code, 2);
            } else {
                EXPECT_EQ(r.code, 0);
            }
        }
    }
}

// ---- wall time ----

TEST(Timeout, BoundsALibmgbaRunOfAnyLength) {
    // A million frames would take many minutes; the timeout ends the run.
    tool::Result r = cartrun({"run", never(), "--frames", "1000000", "--timeout", "1"});
    EXPECT_EQ(r.code, 2) << r.out << r.err;
    std::vector<std::string> out = lines(r.out);
    ASSERT_FALSE(out.empty());
    // The frame reached depends on the machine's speed, so the text is checked only before and
    // after that number.
    EXPECT_TRUE(starts_with(out.back(), "verdict: no report: stopped after 1 s, at frame ")) << out.back();
    EXPECT_NE(out.back().find(" of 1000000"), std::string::npos) << out.back();

    tool::Result json = cartrun({"run", never(), "--frames=1000000", "--timeout=0.5", "--json"});
    EXPECT_EQ(json.code, 2);
    tool::Json report = tool::parse_json(json.out);
    EXPECT_EQ(report.get("settled")->text, "false");
    // Fewer frames than the limit shows that the clock ended the run, not the count.
    EXPECT_LT(std::stol(report.get("frames_run")->text), 1000000);
    EXPECT_TRUE(starts_with(report.get("note")->text, "stopped after 0.5 s, at frame ")) << json.out;

    // compare: the libmgba row says the same, and the exit code counts it.
    tool::Result compared = cartrun({"compare", never(), "--frames", "1000000", "--timeout", "1"});
    EXPECT_EQ(compared.code, 2) << compared.out;
    std::vector<std::string> table = lines(compared.out);
    // The libmgba row is read at index 1, straight after the table's first line, so the size is
    // asserted first.
    ASSERT_GE(table.size(), 3u) << compared.out;
    EXPECT_TRUE(starts_with(table[1], "libmgba ")) << table[1];
    EXPECT_NE(table[1].find(" failed "), std::string::npos) << table[1];
    EXPECT_NE(table[1].find(" no report: stopped after 1 s, at frame "), std::string::npos) << table[1];
}

TEST(Timeout, AShortRunIsNotCutShort) {
    tool::Result r = cartrun({"run", ack(), "--timeout", "60"});
    EXPECT_EQ(r.code, 0) << r.err;
    // at() throws when there are fewer than five lines, which googletest reports as a failure
    // instead of reading past the end.
    EXPECT_TRUE(starts_with(lines(r.out).at(4), "settled after ")) << r.out;
}

}  // namespace
