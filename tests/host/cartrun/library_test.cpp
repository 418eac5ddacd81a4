// The parsing and judging library on its own: verdicts, headers, PNG
// loading, files. Fixtures are built in memory or in a scratch directory.
#include "input/files.hpp"
#include "input/header.hpp"
#include "output/json.hpp"
#include "input/map.hpp"
#include "input/png_io.hpp"
#include "output/write.hpp"
#include "output/text.hpp"
#include "tool.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <csignal>
#include <cstring>

using namespace cartrun;

namespace {

// Tables of inputs and expected results drive the library from raw input to final report: text
// rows go through judge_acknowledge or judge to the two report writers, while image headers, PNG
// pictures and disk files go through their parsers. Input is built by small helpers that yield a
// valid value, and a test then changes one thing in it, so a failure points at one rule. Refusals
// are expected as BadInput, often with the exact message, which makes the wording part of the
// contract. The tests depend on no order among themselves; those that touch the disk each use
// their own scratch directory.
const std::string title = "if vblank acknowledge";

// ---- verdicts ----

struct VerdictCase {
    const char *name;
    // Only the leading rows are listed, without trailing blanks; the test pads them to the full
    // screen. A case may hold at most 20 rows of at most 30 characters.
    std::vector<std::string> rows;
    int exit_code;
    const char *text;  // the whole verdict line
};

// The expected texts separate what a value says about the hardware from whether the report can be
// read at all. With 0x0001 left after the acknowledge only the request stayed latched; 0x0003 has
// that bit plus another, so both are named; 0x0002 has just the other. Exit code 1 covers wrong
// values and garbled text, 2 covers a blank or unfinished report.
const VerdictCase verdict_cases[] = {
    {"matches", {title, "00000001", "00000000"}, 0,
     "matches hardware: IF read back as 0x0000, the acknowledge cleared the request"},
    {"latched", {title, "00000001", "00000001"}, 1,
     "request still latched after acknowledge: IF read back as 0x0001, hardware gives 0x0000"},
    {"ones_kept", {title, "00000001", "0000FFFF"}, 1,
     "IF read back as 0xFFFF: the ones written were kept, hardware gives 0x0000"},
    {"ones_kept_lower_case", {title, "00000001", "0000ffff"}, 1,
     "IF read back as 0xFFFF: the ones written were kept, hardware gives 0x0000"},
    {"latched_and_others", {title, "00000001", "00000003"}, 1,
     "IF read back as 0x0003: request still latched, other request bits set"},
    {"others", {title, "00000001", "00000002"}, 1, "IF read back as 0x0002: other request bits set"},
    {"too_wide", {title, "00000001", "00010000"}, 1,
     "IF read back as 0x00010000: bits above the 16-bit register set"},
    {"request_not_seen", {title, "00000000", "00000000"}, 1,
     "request bit before the acknowledge read as 0x0000, hardware gives 0x0001"},
    {"request_and_others_seen", {title, "00000003", "00000000"}, 1,
     "request bit before the acknowledge read as 0x0003, hardware gives 0x0001"},
    {"other_request_seen", {title, "00000002", "00000000"}, 1,
     "request bit before the acknowledge read as 0x0002, hardware gives 0x0001"},
    {"request_too_wide", {title, "00010001", "00000000"}, 1,
     "request bit before the acknowledge read as 0x00010001, hardware gives 0x0001"},
    {"blank", {}, 2, "no report: the screen is blank"},
    {"blank_rows", std::vector<std::string>(20, std::string(30, ' ')), 2, "no report: the screen is blank"},
    {"wrong_title", {"if vblank acknowledgf", "00000001", "00000000"}, 1,
     "garbled report: row 0 reads \"if vblank acknowledgf\", expected \"if vblank acknowledge\""},
    {"title_moved", {"", title, "00000001", "00000000"}, 1,
     "garbled report: row 0 reads \"\", expected \"if vblank acknowledge\""},
    // The console draws left to right, top to bottom: any start of the
    // report is one still being drawn, anything else is garbled.
    {"title_only", {title}, 2, "report still being drawn: take it later"},
    {"row_2_missing", {title, "00000001"}, 2, "report still being drawn: take it later"},
    {"title_being_drawn", {"if vblank ack"}, 2, "report still being drawn: take it later"},
    {"row_1_being_drawn", {title, "0000"}, 2, "report still being drawn: take it later"},
    {"row_2_being_drawn", {title, "00000001", "000"}, 2, "report still being drawn: take it later"},
    {"short_title_then_a_row", {"if vblank ack", "00000001"}, 1,
     "garbled report: row 0 reads \"if vblank ack\", expected \"if vblank acknowledge\""},
    {"short_row_1_then_row_2", {title, "0000", "00000000"}, 1,
     "garbled report: row 1 reads \"0000\", not 8 hex digits"},
    {"row_2_starts_wrong", {title, "00000001", "00x"}, 1, "garbled report: row 2 reads \"00x\", not 8 hex digits"},
    {"unknown_glyph", {title, "00000001", "0000000?"}, 1,
     "garbled report: row 2 reads \"0000000?\", not 8 hex digits"},
    {"row_1_of_nine_digits", {title, "000000001", "00000000"}, 1,
     "garbled report: row 1 reads \"000000001\", not 8 hex digits"},
    {"nine_digits", {title, "00000001", "000000000"}, 1,
     "garbled report: row 2 reads \"000000000\", not 8 hex digits"},
    {"leading_space", {title, " 00000001", "00000000"}, 1,
     "garbled report: row 1 reads \" 00000001\", not 8 hex digits"},
    {"extra_row", {title, "00000001", "00000000", "x"}, 1, "garbled report: unexpected text on row 3: \"x\""},
    {"extra_row_later", {title, "00000001", "00000000", "", "  y"}, 1,
     "garbled report: unexpected text on row 4: \"  y\""},
};

class Verdicts : public ::testing::TestWithParam<VerdictCase> {};

// Feeds each table row to judge_acknowledge in the shape the screen decoder yields, then checks
// the verdict line, the exit code and the two quoted values.
TEST_P(Verdicts, NameTheReport) {
    const VerdictCase &c = GetParam();
    // As decoded: 20 rows of 30, padded with blanks.
    std::vector<std::string> rows(20, std::string(30, ' '));
    // The subtraction is unsigned, so a table row longer than 30 characters would wrap to a huge
    // count and make the string constructor throw.
    for (size_t r = 0; r < c.rows.size(); ++r) rows[r] = c.rows[r] + std::string(30 - c.rows[r].size(), ' ');
    Verdict v = judge_acknowledge(rows);
    EXPECT_EQ(v.exit_code, c.exit_code);
    EXPECT_EQ(v.text, c.text);
    std::vector<std::string> shown = screen::trim(rows);
    // The two values are the raw text of rows 1 and 2 whatever the verdict, and are absent when
    // the trimmed screen ends before them. For "title_moved" the requested value is therefore the
    // title itself, and for "ones_kept_lower_case" the second value stays "0000ffff" although the
    // verdict prints 0xFFFF.
    EXPECT_EQ(v.requested, shown.size() > 1 ? std::optional<std::string>(shown[1]) : std::nullopt);
    EXPECT_EQ(v.after_acknowledge, shown.size() > 2 ? std::optional<std::string>(shown[2]) : std::nullopt);
}

// The name becomes the last part of the test name, as in Table/Verdicts.NameTheReport/matches.
// GoogleTest requires these names to be unique within a table and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, Verdicts, ::testing::ValuesIn(verdict_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The rows are a perfect report on purpose: the run's status must win over the text. Changing
// nothing but the status to settled then turns the same rows into a match.
TEST(Verdict, RunThatNeverSettledHasNoReportWhateverTheScreenShows) {
    Outcome outcome;
    outcome.ran = true;
    outcome.status = RunStatus::did_not_settle;
    outcome.frames = 17;
    outcome.rows = {title, "00000001", "00000000"};
    Verdict v = judge(outcome);
    EXPECT_EQ(v.exit_code, exit_no_report);
    EXPECT_EQ(v.text, "no report: the image did not settle within 17 frames");
    outcome.status = RunStatus::settled;
    EXPECT_EQ(judge(outcome).exit_code, exit_matches);
}

TEST(Verdict, OnlyAScreenshotIsTakenWhileTheScreenChanges) {
    // The report drawn, and a row below it torn as between two frames.
    screen::Picture p{240, 160, std::vector<uint32_t>(240 * 160, 0x000000)};
    tool::draw(p, 0, 0, title, 0xFFFFFF, 0x000000);
    tool::draw(p, 1, 0, "00000001", 0xFFFFFF, 0x000000);
    tool::draw(p, 2, 0, "00000000", 0xFFFFFF, 0x000000);
    // Paints one grey line at y = 40, the top pixel line of text row 5. The cells there hold grey
    // above black, which fits no glyph but does look like a tear.
    for (int x = 0; x < 240; ++x) p.rgb[static_cast<size_t>(5 * 8) * 240 + x] = 0x808080;
    // ran is left at its default, and that marks the outcome as a screenshot: judge then looks for
    // tears in the picture before it calls the stray text garbled.
    Outcome shot;
    shot.rows = screen::decode(p, 1);
    shot.picture = p;
    Verdict v = judge(shot);
    EXPECT_EQ(v.exit_code, exit_no_report);
    EXPECT_EQ(v.text, "report still being drawn: take it later (the picture is torn between two frames)");
    // A run that settled has no frame in between: its text is judged.
    Outcome run = shot;
    run.ran = true;
    run.status = RunStatus::settled;
    // The same rows now count as final, so the unreadable cells in row 5 are unexpected text and
    // the result is a difference instead of "take it later".
    EXPECT_EQ(judge(run).exit_code, exit_differs) << judge(run).text;
}

TEST(Verdict, ExitMeaningsAreDistinct) {
    EXPECT_STREQ(exit_meaning(0), "report matches hardware");
    EXPECT_STREQ(exit_meaning(1), "report differs from hardware");
    EXPECT_STREQ(exit_meaning(2), "no report");
    EXPECT_STREQ(exit_meaning(3), "bad input");
}

TEST(Report, TextTrimsTheScreenAndEndsWithTheVerdict) {
    Outcome outcome;
    outcome.ran = true;
    outcome.status = RunStatus::settled;
    outcome.frames = 34;
    outcome.settle_cycle = 604761;
    outcome.rows = std::vector<std::string>(20, std::string(30, ' '));
    // The title has 21 characters, so 9 blanks fill the row to 30; the values below have 8 and
    // need 22. The report must strip this padding and the 17 blank rows under it.
    outcome.rows[0] = title + std::string(9, ' ');
    outcome.rows[1] = "00000001" + std::string(22, ' ');
    outcome.rows[2] = "0000FFFF" + std::string(22, ' ');
    Verdict v = judge(outcome);
    EXPECT_EQ(text_report(outcome, v), title + "\n00000001\n0000FFFF\n\nsettled after 34 frames (last write at cycle "
                                               "604761)\nverdict: " + v.text + "\n");
    outcome.rows = std::vector<std::string>(20, std::string(30, ' '));
    // With ran false the "settled after" line has to disappear, even though status, frames and
    // settle_cycle still hold the values of the earlier run.
    outcome.ran = false;
    EXPECT_EQ(text_report(outcome, judge(outcome)), "(blank screen)\n\nverdict: no report: the screen is blank\n");
}

TEST(Report, JsonCarriesRowsValuesVerdictAndRun) {
    Outcome outcome;
    outcome.source = "mgba";
    outcome.version = "0.10.1";
    outcome.ran = true;
    outcome.status = RunStatus::settled;
    outcome.frames = 40;
    outcome.settle_cycle = 1234;
    outcome.rows = {title, "00000001", "00000001"};
    Verdict v = judge(outcome);
    // The whole string is compared, so field order, the escaped quote in the input name and the
    // final newline are all pinned. Adding or moving a field means changing this text.
    EXPECT_EQ(json_report(outcome, v, "a\"b.gba"),
              "{\"input\":\"a\\\"b.gba\",\"source\":\"mgba\",\"rows\":[\"if vblank acknowledge\",\"00000001\","
              "\"00000001\"],\"requested\":\"00000001\",\"after_acknowledge\":\"00000001\",\"verdict\":\"" +
                  v.text +
                  "\",\"exit_code\":1,\"meaning\":\"report differs from hardware\",\"core_version\":\"0.10.1\","
                  "\"settled\":true,\"frames_run\":40,\"cycles_to_settle\":1234,\"status\":\"settled\",\"cartrun_version\":\"" CARTRUN_VERSION "\"}\n");
    // settle_cycle still holds 1234 here, yet the output must say null: the cycle is only
    // meaningful for a run that settled.
    outcome.status = RunStatus::did_not_settle;
    std::string json = json_report(outcome, judge(outcome), "x");
    EXPECT_NE(json.find("\"settled\":false,\"frames_run\":40,\"cycles_to_settle\":null,\"status\":\"did_not_settle\","),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"exit_code\":2,\"meaning\":\"no report\""), std::string::npos) << json;
}

TEST(Report, JsonStringsEscapeQuotesBackslashesAndControls) {
    EXPECT_EQ(json::string("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(json::string(std::string("\n\t\x01\x7f", 4)), "\"\\n\\t\\u0001\\u007f\"");
    EXPECT_EQ(json::string("?`~"), "\"?`~\"");
}

// Outside bytes through the two encoders: JSON keeps valid UTF-8 and
// replaces what is not; the terminal text shows both as escapes.
struct Bytes {
    const char *name;
    // in is the raw input, json the expected JSON literal with its surrounding quotes, and shown
    // the expected terminal text.
    std::string in, json, shown;
};

// Bytes that are not valid UTF-8 are replaced one by one, not once per broken sequence: the cut
// sequence E2 82 before "z" gives two U+FFFD and then the z. Validity is strict: ED B0 80 would be
// the surrogate U+DC00, and F4 90 80 80 would be 0x110000, one past the last code point. The input
// with a zero byte needs an explicit length, since a plain literal would end at the zero. Quotes
// and backslashes are escaped in JSON but left alone in the terminal text.
const Bytes bytes_cases[] = {
    {"plain", "abc", "\"abc\"", "abc"},
    {"nul", std::string("a\0b", 3), "\"a\\u0000b\"", "a\\x00b"},
    {"escape", "\x1b[31m", "\"\\u001b[31m\"", "\\x1b[31m"},
    {"return", "a\rb", "\"a\\u000db\"", "a\\rb"},
    {"newline_tab", "a\nb\tc", "\"a\\nb\\tc\"", "a\\nb\\tc"},
    {"delete", "\x7f", "\"\\u007f\"", "\\x7f"},
    {"c1", "\xc2\x85\xc2\x9f", "\"\\u0085\\u009f\"", "\\u0085\\u009f"},
    {"two_byte", "\xc3\xa9", "\"\xc3\xa9\"", "\xc3\xa9"},
    {"three_byte", "\xe2\x82\xac", "\"\xe2\x82\xac\"", "\xe2\x82\xac"},
    {"four_byte", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\"", "\xf0\x9f\x98\x80"},
    {"line_separator", "\xe2\x80\xa8", "\"\xe2\x80\xa8\"", "\xe2\x80\xa8"},
    {"stray_continuation", "\x80x", "\"\\ufffdx\"", "\\x80x"},
    {"lone_lead", "\xc3", "\"\\ufffd\"", "\\xc3"},
    {"overlong_nul", "\xc0\x80", "\"\\ufffd\\ufffd\"", "\\xc0\\x80"},
    {"overlong_three", "\xe0\x80\xaf", "\"\\ufffd\\ufffd\\ufffd\"", "\\xe0\\x80\\xaf"},
    {"surrogate", "\xed\xb0\x80", "\"\\ufffd\\ufffd\\ufffd\"", "\\xed\\xb0\\x80"},
    {"past_unicode", "\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\"", "\\xf4\\x90\\x80\\x80"},
    {"five_byte_lead", "\xf8\x88\x80\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\"",
     "\\xf8\\x88\\x80\\x80\\x80"},
    {"cut_then_ascii", "\xe2\x82z", "\"\\ufffd\\ufffdz\"", "\\xe2\\x82z"},
    {"quote_backslash", "\"\\", "\"\\\"\\\\\"", "\"\\"},
};

class Encoders : public ::testing::TestWithParam<Bytes> {};

TEST_P(Encoders, JsonIsValidUtf8AndTextHasNoControls) {
    const Bytes &b = GetParam();
    std::string json = json::string(b.in);
    EXPECT_EQ(json, b.json);
    EXPECT_EQ(printable(b.in), b.shown);
    // Each is read back by a strict JSON reader.
    EXPECT_NO_THROW(tool::parse_json(json)) << json;
    // The cast matters where char is signed: the bytes of a valid multi-byte character, such as C3
    // A9, would be negative and wrongly count as below 0x20.
    for (char c : printable(b.in)) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f);
}

INSTANTIATE_TEST_SUITE_P(Table, Encoders, ::testing::ValuesIn(bytes_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Report, JsonObjectsKeepTheirFieldsInOrder) {
    // Each call returns the object, so fields can be chained and come out in call order. An empty
    // optional is written as null and keeps its place, while raw inserts text that is already
    // JSON, here an array from json::strings.
    json::Object o;
    o.text("a", "x").number("b", -3).boolean("c", false).null("d").text("e", std::optional<std::string>{});
    o.raw("f", json::strings({"1", "\x01"}));
    EXPECT_EQ(o.str(), "{\"a\":\"x\",\"b\":-3,\"c\":false,\"d\":null,\"e\":null,\"f\":[\"1\",\"\\u0001\"]}");
    EXPECT_EQ(json::Object().str(), "{}");
    EXPECT_EQ(error_json("a\nb", 3),
              "{\"error\":\"a\\nb\",\"exit_code\":3,\"meaning\":\"bad input\",\"cartrun_version\":\"" CARTRUN_VERSION "\"}\n");
}

TEST(Report, RowsFromATileMap) {
    // The map is 32 entries wide but the screen shows only 30 columns of it, so the row stride and
    // the visible width differ. Entry 0 is the blank, and a glyph's entry is its character code
    // minus 0x20.
    std::vector<uint16_t> map(32 * 20, 0);
    map[0] = 'A' - 0x20;
    map[1] = 'b' - 0x20;
    map[29] = '~' - 0x20;
    map[30] = 'X' - 0x20;  // off screen: column 30
    // Index 610 is row 19, column 2. '~' is entry 94, the last glyph, so 95 is the first value
    // with no character and must read as '?'.
    map[32 * 19 + 2] = 95;  // past the printable glyphs
    std::vector<std::string> rows = rows_from_map(map, 32);
    ASSERT_EQ(rows.size(), 20u);
    EXPECT_EQ(rows[0], "Ab" + std::string(27, ' ') + "~");
    // Would catch a reader that steps by 30 instead of 32, as the X from column 30 would then show
    // up at the start of row 1.
    EXPECT_EQ(rows[1], std::string(30, ' '));
    EXPECT_EQ(rows[19], "  ?" + std::string(27, ' '));
    // A short map reads as blanks where it has no entries.
    EXPECT_EQ(rows_from_map({'Z' - 0x20}, 32)[0], "Z" + std::string(29, ' '));
}

// ---- headers ----

// A 0xC0-byte image: branch at 0, fixed byte, valid complement.
std::vector<uint8_t> image_bytes(size_t size = 0x200, uint32_t entry = 0xEA00002E) {
    // The size must reach past offset 0xBD, because the bytes below are written without a bounds
    // check; the smallest size used here is 0xBF.
    std::vector<uint8_t> image(size, 0);
    // Stores the word little-endian: 0xEA00002E becomes 2E 00 00 EA, so byte 3 holds the condition
    // and opcode that mark a branch.
    for (int i = 0; i < 4; ++i) image[i] = static_cast<uint8_t>(entry >> (8 * i));
    image[0xB2] = 0x96;
    // The complement is minus the sum of bytes 0xA0 to 0xBC and 0x19, modulo 256. With only the
    // fixed byte set, 0x96 + 0x19 = 0xAF, and 0x100 - 0xAF = 0x51. A test that changes a byte in
    // that range leaves this value stale until it is recomputed.
    image[0xBD] = 0x51;  // for an all-zero 0xA0..0xBC apart from the fixed byte
    return image;
}

// The hardware's own check: bytes 0xA0..0xBD plus 0x19 sum to 0 mod 256.
bool hardware_accepts(const std::vector<uint8_t> &image) {
    // Sums independently of complement_check, so an error in the library's own formula cannot
    // confirm itself. For the default image 0x19 + 0x96 + 0x51 = 0x100, which is 0 in the low
    // byte.
    unsigned sum = 0x19;
    for (size_t i = 0xA0; i <= 0xBD; ++i) sum += image[i];
    return (sum & 0xFF) == 0;
}

// The low 24 bits are a signed count of words, taken from the branch address plus 8 as the ARM
// pipeline has it. For 0xEA00002E that is 0x2E * 4 + 8 = 0xC0 past 0x08000000; for 0xEAFFFFFE it
// is -2 * 4 + 8 = 0, a branch to itself. The last two words are the extremes of the range: they
// show the sign extension, and that a target outside the image is still parsed.
TEST(Header, EntryBranchTargets) {
    const struct {
        uint32_t word, target;
    } cases[] = {
        {0xEA00002E, 0x080000C0}, {0xEA000000, 0x08000008}, {0xEAFFFFFE, 0x08000000},
        {0xEAFFFFFF, 0x08000004}, {0xEA7FFFFF, 0x0A000004}, {0xEA800000, 0x06000008},
    };
    for (const auto &c : cases) {
        Header h = parse_header(image_bytes(0x200, c.word));
        EXPECT_EQ(h.entry_word, c.word);
        EXPECT_EQ(h.entry_target, c.target) << std::hex << c.word;
    }
}

TEST(Header, ComplementCheckValues) {
    std::vector<uint8_t> image = image_bytes();
    EXPECT_EQ(complement_check(image.data()), 0x51);
    image[0xA0] = 'A';
    // 'A' is 0x41 and adds to the sum, so the complement falls by as much: 0x51 - 0x41 = 0x10.
    EXPECT_EQ(complement_check(image.data()), 0x10);
    for (size_t i = 0xA0; i <= 0xBC; ++i) image[i] = 0xFF;
    // The loop above also overwrote the fixed byte. With it back there are 28 bytes of 0xFF, which
    // count as -28: 28 - 0x96 - 0x19 = -147, or 0x6D modulo 256.
    image[0xB2] = 0x96;
    EXPECT_EQ(complement_check(image.data()), 0x6D);
    image[0xBD] = 0x6D;
    EXPECT_TRUE(hardware_accepts(image));
}

TEST(Header, FieldsAndDescription) {
    std::vector<uint8_t> image = image_bytes();
    std::memcpy(&image[0xA0], "ACKNOWLEDGE!", 12);
    std::memcpy(&image[0xAC], "AIFE", 4);
    std::memcpy(&image[0xB0], "0\x01", 2);
    // The logo area lies below 0xA0 and does not enter the complement, so this byte changes
    // logo_empty and nothing else.
    image[0x50] = 0x24;  // something in the logo area
    Header h = parse_header(image);
    EXPECT_EQ(h.title, "ACKNOWLEDGE!");
    EXPECT_EQ(h.game_code, "AIFE");
    EXPECT_EQ(h.maker_code, std::string("0\x01", 2));
    EXPECT_FALSE(h.logo_empty);
    // The title and codes were written without updating 0xBD. parse_header accepts such an image
    // and reports the mismatch instead of throwing, which lets describe show both the expected and
    // the found value.
    EXPECT_FALSE(h.complement_valid());
    EXPECT_EQ(h.complement, 0x51);
    EXPECT_EQ(describe(h),
              "entry:       ARM branch 0xEA00002E to 0x080000C0\n"
              "title:       \"ACKNOWLEDGE!\"\n"
              "game code:   \"AIFE\"\n"
              "maker code:  \"0\\x01\"\n"
              "fixed byte:  0x96\n"
              "complement:  invalid: expected 0xC6, found 0x51\n"
              "logo area:   filled\n");
    fix_complement(image);
    EXPECT_TRUE(hardware_accepts(image));
    EXPECT_TRUE(parse_header(image).complement_valid());
    EXPECT_NE(describe(parse_header(image)).find("complement:  0xC6 valid\n"), std::string::npos);
}

TEST(Header, TitleKeepsInnerZerosAndCutsTrailingOnes) {
    std::vector<uint8_t> image = image_bytes();
    // The length of 4 carries the zero between B and C into the image. The remaining 8 bytes of
    // the 12-byte title are zero and must be cut, while the inner zero is kept and shown as \x00.
    std::memcpy(&image[0xA0], "AB\0C", 4);
    EXPECT_EQ(parse_header(image).title, std::string("AB\0C", 4));
    EXPECT_NE(describe(parse_header(image)).find("title:       \"AB\\x00C\""), std::string::npos);
}

TEST(Header, RefusesWhatIsNoCartridgeImage) {
    // Builds a valid image and replaces one byte. Offset 3 is the top byte of the little-endian
    // entry word: 0xEB there makes it a branch with link, and 0x0A a branch that depends on a
    // condition.
    auto with = [](size_t size, size_t at, uint8_t value) {
        std::vector<uint8_t> image = image_bytes(size);
        if (at < size) image[at] = value;
        return image;
    };
    const struct {
        const char *name;
        std::vector<uint8_t> image;
        const char *message;
    } cases[] = {
        {"empty", {}, "empty image"},
        {"one byte", {0xEA}, "too short for a cartridge header: 1 bytes, need 192"},
        {"just short", image_bytes(0xBF), "too short for a cartridge header: 191 bytes, need 192"},
        {"branch with link", with(0x200, 3, 0xEB), "not a cartridge image: no ARM branch at offset 0 (word 0xEB00002E)"},
        {"conditional branch", with(0x200, 3, 0x0A), "not a cartridge image: no ARM branch at offset 0 (word 0x0A00002E)"},
        {"zeros", std::vector<uint8_t>(0xC0, 0), "not a cartridge image: no ARM branch at offset 0 (word 0x00000000)"},
        {"fixed byte", with(0x200, 0xB2, 0x00), "not a cartridge image: fixed byte at 0xB2 is 0x00, not 0x96"},
        {"fixed byte off by one", with(0x200, 0xB2, 0x97), "not a cartridge image: fixed byte at 0xB2 is 0x97, not 0x96"},
        {"too large", image_bytes(max_image_size + 1), "larger than 32 MiB: 33554433 bytes"},
    };
    // The messages also fix the order of the checks: the all-zero image has a wrong fixed byte
    // too, but must be refused for its missing branch.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            parse_header(c.image);
            ADD_FAILURE() << "accepted";
        } catch (const BadInput &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // Both limits are inclusive: exactly 192 bytes and exactly 32 MiB are accepted, one byte less
    // or more is not.
    EXPECT_NO_THROW(parse_header(image_bytes(0xC0)));
    EXPECT_NO_THROW(parse_header(image_bytes(max_image_size)));
}

TEST(Header, LogoIsCopiedWhole) {
    std::vector<uint8_t> logo(logo_size);
    // The step of 7 gives 156 different byte values, so a logo copied with a shift or with swapped
    // bytes cannot pass the comparison.
    for (size_t i = 0; i < logo.size(); ++i) logo[i] = static_cast<uint8_t>(i * 7 + 1);
    std::vector<uint8_t> image = image_bytes();
    std::memcpy(&image[0xA0], "T", 1);  // leaves the complement stale
    std::vector<uint8_t> before = image;
    set_logo(image, logo);
    for (size_t i = 0; i < image.size(); ++i) {
        // The logo fills offsets 4 to 0x9F, right between the entry word and the title. Outside it
        // only 0xBD may change, because set_logo also renews the complement that the new title
        // made stale.
        if (i >= 4 && i < 0xA0) {
            ASSERT_EQ(image[i], logo[i - 4]) << i;
        } else if (i != 0xBD) {
            ASSERT_EQ(image[i], before[i]) << i;
        }
    }
    EXPECT_TRUE(hardware_accepts(image));
    EXPECT_FALSE(parse_header(image).logo_empty);
    for (size_t size : {size_t(0), size_t(155), size_t(157), size_t(312)}) {
        std::vector<uint8_t> copy = before;
        EXPECT_THROW(set_logo(copy, std::vector<uint8_t>(size, 1)), BadInput) << size;
        // A logo of the wrong size must be refused before anything is written, so even the stale
        // complement stays as it was.
        EXPECT_EQ(copy, before) << size;
    }
}

// ---- PNG ----

// Signature, an IHDR of an 8-bit RGB picture of that size and an empty
// IDAT: enough for the size to be judged before any pixel is read.
std::vector<uint8_t> png_header_only(uint32_t width, uint32_t height) {
    std::vector<uint8_t> out = tool::png_start(width, height);
    tool::png_chunk(out, "IDAT", {});
    tool::png_chunk(out, "IEND", {});
    return out;
}

// Draws a three-row report plus a '~' in the last visible cell, row 19 and column 29, so a decoder
// that stops short of the right or bottom edge is noticed. The ink and paper colours are
// parameters because the reader must cope with either polarity.
screen::Picture report_picture(uint32_t ink, uint32_t paper) {
    screen::Picture p{240, 160, std::vector<uint32_t>(240 * 160, paper)};
    tool::draw(p, 0, 0, title, ink, paper);
    tool::draw(p, 1, 0, "00000001", ink, paper);
    tool::draw(p, 2, 0, "0000FFFF", ink, paper);
    tool::draw(p, 19, 29, "~", ink, paper);
    return p;
}

TEST(Png, EncodedPicturesLoadBackExactly) {
    screen::Picture p = report_picture(0xFFFFFF, 0x000000);
    // Three different channel values reveal a swapped channel order, and the very last pixel
    // reveals a lost end of the data.
    p.rgb[5] = 0x123456;
    p.rgb[240 * 160 - 1] = 0xABCDEF;
    screen::Picture back = load_png(encode_png(p));
    EXPECT_EQ(back.width, 240);
    EXPECT_EQ(back.height, 160);
    EXPECT_EQ(back.rgb, p.rgb);
    screen::Picture big = tool::transform(p, 2, {}, {});
    EXPECT_EQ(load_png(encode_png(big)).rgb, big.rgb);
}

TEST(Png, EveryLayoutAndScaleReadsAsTheSameText) {
    tool::Scratch scratch;
    const tool::Format formats[] = {tool::Format::rgb8,   tool::Format::rgba8,       tool::Format::rgba8_half,
                                    tool::Format::rgb16,  tool::Format::rgba16,      tool::Format::gray8,
                                    tool::Format::gray1,  tool::Format::gray_alpha8, tool::Format::palette1,
                                    tool::Format::palette8, tool::Format::interlaced};
    // Rows between the report and the '~' stay in the trimmed result as empty strings, and the 29
    // leading blanks of the last row are kept: trim cuts only on the right and at the bottom.
    const std::vector<std::string> want = {title, "00000001", "0000FFFF", "", "", "", "", "", "", "", "",
                                           "",    "",         "",         "", "", "", "", "", std::string(29, ' ') + "~"};
    for (tool::Format format : formats) {
        for (bool swapped : {false, true}) {
            for (int scale : {1, 2, 3, 4}) {
                SCOPED_TRACE(std::string(tool::to_string(format)) + (swapped ? " swapped" : "") + " x" +
                             std::to_string(scale));
                // Plain black and white are used because the one-bit layouts can hold just two
                // values per pixel.
                screen::Picture p = report_picture(swapped ? 0x000000 : 0xFFFFFF, swapped ? 0xFFFFFF : 0x000000);
                std::string path = scratch.path("shot.png");
                tool::write_png(path, tool::transform(p, scale, {}, {}), format);
                screen::Picture loaded = load_png(tool::read(path));
                // The decode below relies on this scale, so a wrong one ends the test here instead
                // of producing a long text difference.
                ASSERT_EQ(scale_of(loaded), scale);
                EXPECT_EQ(screen::trim(screen::decode(loaded, scale)), want);
            }
        }
    }
}

// One cell of a screenshot: the glyph drawn at a scale, then one pixel of
// the scaled picture changed.
struct CellCase {
    const char *name;
    int scale;
    char glyph;
    uint32_t ink, paper;
    int x, y;         // the pixel changed, within the scaled cell; -1: none
    uint32_t colour;  // what it becomes
    char read;
};
// GoogleTest finds this by argument lookup and prints the case name in a failure instead of the
// raw bytes of the struct.
void PrintTo(const CellCase &c, std::ostream *os) { *os << c.name; }

const uint32_t white = 0xFFFFFF, black = 0x000000, grey = 0x808080;

// Coordinates count pixels of the scaled cell. At 2x, pixel (9, 5) is the bottom-right one of the
// block for glyph pixel (4, 2); at 3x, (4, 4) is the centre of block (1, 1) and (23, 23) the last
// pixel of the whole cell. None of these is a block's top-left corner, so a reader that samples
// only corners would miss them.
const CellCase cell_cases[] = {
    {"glyph", 1, 'A', white, black, -1, 0, 0, 'A'},
    {"glyph_swapped_colours", 1, 'A', black, white, -1, 0, 0, 'A'},
    {"glyph_at_2x", 2, 'A', white, black, -1, 0, 0, 'A'},
    {"glyph_at_3x", 3, 'g', white, black, -1, 0, 0, 'g'},
    {"first_glyph", 1, '!', white, black, -1, 0, 0, '!'},
    {"last_glyph", 1, '~', white, black, -1, 0, 0, '~'},
    {"blank", 1, ' ', white, black, -1, 0, 0, ' '},
    {"ink_the_colour_of_paper", 1, 'A', black, black, -1, 0, 0, ' '},
    {"third_colour", 1, 'A', white, black, 0, 0, grey, '?'},
    {"blank_with_a_dot", 1, ' ', white, black, 4, 4, white, '?'},
    // A scaled pixel whose block is not one colour is no pixel of a glyph,
    // even where its top-left corner fits.
    {"2x_block_torn_to_the_other_colour", 2, 'A', white, black, 1, 1, white, '?'},
    {"2x_block_torn_to_a_third_colour", 2, 'A', white, black, 9, 5, grey, '?'},
    {"3x_block_torn_in_its_middle", 3, 'A', white, black, 4, 4, black, '?'},
    {"3x_block_torn_at_its_last_pixel", 3, 'A', white, black, 23, 23, white, '?'},
    {"3x_blank_cell_torn", 3, ' ', white, black, 2, 0, white, '?'},
};

class ScreenCells : public ::testing::TestWithParam<CellCase> {};

TEST_P(ScreenCells, ReadAsAGlyphOnlyWhenEveryBlockIsOneColour) {
    const CellCase &c = GetParam();
    screen::Picture p{240, 160, std::vector<uint32_t>(240 * 160, c.paper)};
    // tool::draw takes the row first and then the column, while decode_cell below takes the column
    // first: both mean row 2, column 3.
    tool::draw(p, 2, 3, std::string(1, c.glyph), c.ink, c.paper);
    screen::Picture scaled = tool::transform(p, c.scale, {}, {});
    if (c.x >= 0) {
        // The cell starts at (3 * 8 * scale, 2 * 8 * scale). For scale 2 and pixel (1, 1) that
        // gives x = 49 and y = 33, so index 33 * 480 + 49 = 15889.
        uint32_t &pixel = scaled.rgb[static_cast<size_t>(2 * 8 * c.scale + c.y) * scaled.width + 3 * 8 * c.scale + c.x];
        // Protects the table itself: if the pixel already had the new colour, the case would test
        // an unchanged glyph.
        ASSERT_NE(pixel, c.colour) << "the case changes nothing";
        pixel = c.colour;
    }
    EXPECT_EQ(screen::decode_cell(scaled, 3, 2, c.scale), c.read);
    // Its neighbours are untouched paper.
    EXPECT_EQ(screen::decode_cell(scaled, 4, 2, c.scale), ' ');
    EXPECT_EQ(screen::decode(scaled, c.scale)[2], "   " + std::string(1, c.read) + std::string(26, ' '));
}

INSTANTIATE_TEST_SUITE_P(Table, ScreenCells, ::testing::ValuesIn(cell_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Cells of a picture taken while the screen changed: a band of one colour
// above or below a pixel row, the rest another colour or a glyph's rows.
struct TearCase {
    const char *name;
    char glyph;        // drawn white on black
    // Counted in unscaled pixels, because the band is painted before the picture is enlarged: 5
    // lines at 3x cover 15 lines of the scaled cell. Zero paints nothing.
    int line;          // pixel rows above it (below, when negative) painted `band`
    uint32_t band;
    int scale;
    bool torn;
};
void PrintTo(const TearCase &c, std::ostream *os) { *os << c.name; }

const TearCase tear_cases[] = {
    {"band_above_a_glyph", 'A', 3, grey, 1, true},
    {"white_above_black_paper", ' ', 3, white, 1, true},
    {"glyph_above_a_band", 'g', -3, grey, 1, true},
    {"at_3x", 'A', 5, grey, 3, true},
    {"whole_glyph", 'A', 0, black, 1, false},
    {"one_colour", ' ', 0, black, 1, false},
};

class Tears : public ::testing::TestWithParam<TearCase> {};

TEST_P(Tears, ShowInTheCellsThatFitNoGlyph) {
    const TearCase &c = GetParam();
    screen::Picture p{240, 160, std::vector<uint32_t>(240 * 160, black)};
    tool::draw(p, 4, 5, std::string(1, c.glyph), white, black);
    for (int y = 0; y < 8; ++y) {
        const bool in_band = c.line > 0 ? y < c.line : c.line < 0 && y >= 8 + c.line;
        for (int x = 0; x < 8 && in_band; ++x) p.rgb[static_cast<size_t>(4 * 8 + y) * 240 + 5 * 8 + x] = c.band;
    }
    screen::Picture scaled = tool::transform(p, c.scale, {}, {});
    EXPECT_EQ(screen::torn_cell(scaled, 5, 4, c.scale), c.torn);
    EXPECT_EQ(screen::torn(scaled, c.scale), c.torn);
    if (c.torn) {
        EXPECT_EQ(screen::decode_cell(scaled, 5, 4, c.scale), '?');
    }
    // Needs a scale above 1, since a block of a single pixel cannot hold two colours.
    if (c.torn && c.scale > 1) {
        // A scaled pixel whose block is not one colour is no tear.
        scaled.rgb[static_cast<size_t>(4 * 8 * c.scale) * scaled.width + 5 * 8 * c.scale + c.scale - 1] ^= 0x010101;
        EXPECT_FALSE(screen::torn(scaled, c.scale));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Tears, ::testing::ValuesIn(tear_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Cells are written from left to right while the display scans downwards, so within a row a later
// cell can switch to its new content only at the same line or further down. Bands of 3 and then 5
// lines fit that and count as a tear; 5 and then 3 do not.
TEST(Tears, CellsOfARowTearNoHigherThanTheCellBefore) {
    screen::Picture p{240, 160, std::vector<uint32_t>(240 * 160, black)};
    tool::draw(p, 2, 0, "AB", white, black);
    auto band = [&](int column, int lines) {
        for (int y = 0; y < lines; ++y)
            for (int x = 0; x < 8; ++x) p.rgb[static_cast<size_t>(2 * 8 + y) * 240 + column * 8 + x] = grey;
    };
    band(0, 3);
    band(1, 5);  // written later, shown from a lower scanline
    EXPECT_TRUE(screen::torn(p, 1));
    // Redrawing both cells removes the old bands, which would otherwise still be 5 lines high in
    // the second cell.
    tool::draw(p, 2, 0, "AB", white, black);
    band(0, 5);
    band(1, 3);  // shown from a higher scanline than the cell before it
    EXPECT_FALSE(screen::torn(p, 1));
    // A cell no glyph fits that is no tear: the picture is not torn.
    screen::Picture q{240, 160, std::vector<uint32_t>(240 * 160, black)};
    tool::draw(q, 2, 0, "A", white, black);
    q.rgb[static_cast<size_t>(2 * 8 + 4) * 240 + 3] ^= 0xFFFFFF;
    EXPECT_EQ(screen::decode_cell(q, 0, 2, 1), '?');
    EXPECT_FALSE(screen::torn(q, 1));
}

// Both sides must be the same multiple: 480x160 is twice the width but once the height. 4080x2720
// is an exact multiple, 17, and fails only on the upper limit of 16. The pictures carry no pixel
// data, so getting these messages shows that the size is judged first.
TEST(Png, RefusesWrongSizes) {
    const struct {
        uint32_t width, height;
        const char *message;
    } cases[] = {
        {100, 100, "picture is 100x100 pixels: not 240x160 or an integer multiple"},
        {240, 159, "picture is 240x159 pixels: not 240x160 or an integer multiple"},
        {241, 160, "picture is 241x160 pixels: not 240x160 or an integer multiple"},
        {480, 160, "picture is 480x160 pixels: not 240x160 or an integer multiple"},
        {240, 320, "picture is 240x320 pixels: not 240x160 or an integer multiple"},
        {160, 240, "picture is 160x240 pixels: not 240x160 or an integer multiple"},
        {4080, 2720, "picture is 4080x2720 pixels: larger than 16 times 240x160"},
    };
    for (const auto &c : cases) {
        try {
            load_png(png_header_only(c.width, c.height));
            ADD_FAILURE() << c.width << "x" << c.height << " accepted";
        } catch (const BadInput &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // Within the sizes, but only a header: the pixels are missing.
    EXPECT_THROW(load_png(png_header_only(480, 320)), BadInput);
    // The pixel vector is empty in both pictures: scale_of works from width and height alone, and
    // 720 / 240 = 480 / 160 = 3.
    EXPECT_THROW(scale_of(screen::Picture{239, 160, {}}), BadInput);
    EXPECT_EQ(scale_of(screen::Picture{720, 480, {}}), 3);
}

TEST(Png, RefusesWhatIsNoCompletePng) {
    std::vector<uint8_t> good = encode_png(report_picture(0xFFFFFF, 0));
    std::vector<uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
    std::vector<uint8_t> bad_crc = good;
    // Offset 29 follows the 8-byte signature, the 4-byte length, the 4-byte type and the 13 bytes
    // of IHDR data.
    bad_crc[29] ^= 0xFF;  // the IHDR's CRC
    std::vector<uint8_t> bad_signature = good;
    bad_signature[1] = 'Q';
    // The IEND chunk has no data, so it is 12 bytes: length, type and CRC. The picture before it
    // is complete, yet the file must still be refused.
    std::vector<uint8_t> no_end(good.begin(), good.end() - 12);
    const struct {
        const char *name;
        std::vector<uint8_t> bytes;
        const char *message;  // start of the message
    } cases[] = {
        {"empty", {}, "not a PNG file"},
        {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, "not a PNG file"},
        {"signature only", {good.begin(), good.begin() + 8}, "bad PNG: file ends early"},
        {"bad signature", bad_signature, "not a PNG file"},
        {"truncated", truncated, "bad PNG: "},
        {"bad header checksum", bad_crc, "bad PNG: "},
        {"no end chunk", no_end, "bad PNG: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            load_png(c.bytes);
            ADD_FAILURE() << "accepted";
        } catch (const BadInput &e) {
            // rfind with position 0 can match only at the start, so this is a prefix test; the
            // wording after "bad PNG: " is left open for the decoder's own details.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
}

// ---- files ----

TEST(Files, ReadRefusesWhatIsNoUsableFile) {
    tool::Scratch s;
    tool::write(s.path("empty"), "");
    tool::write(s.path("big"), std::string(101, 'x'));
    tool::write(s.path("fits"), std::string(100, 'x'));
    mkdir(s.path("dir").c_str(), 0755);
    // Opening a FIFO for reading normally blocks until a writer appears. Nobody writes to this
    // one, so read_file has to refuse it without waiting or the test would hang.
    mkfifo(s.path("fifo").c_str(), 0644);
    const struct {
        std::string path, message;
    } cases[] = {
        {s.path("missing"), "cannot open image " + s.path("missing") + ": No such file or directory"},
        {s.path("dir"), "image " + s.path("dir") + " is a directory"},
        {s.path("empty"), "image " + s.path("empty") + " is empty"},
        {s.path("fifo"), "image " + s.path("fifo") + " is not a regular file"},
        {s.path("big"), "image " + s.path("big") + " is too large: 101 bytes, at most 100"},
        {s.path("fits/x"), "cannot open image " + s.path("fits/x") + ": Not a directory"},
        {"", "empty image file name"},
    };
    for (const auto &c : cases) {
        try {
            // The limit of 100 is inclusive: the file of 101 bytes is refused, and the one of
            // exactly 100 is read below. The last argument is the noun used in the messages.
            read_file(c.path, 100, "image");
            ADD_FAILURE() << c.path << " accepted";
        } catch (const BadInput &e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
    EXPECT_EQ(read_file(s.path("fits"), 100, "image").size(), 100u);
}

TEST(Files, AtomicWriteCreatesAndReplaces) {
    tool::Scratch s;
    std::string path = s.path("out.bin");
    write_file_atomic(path, {1, 2, 3});
    EXPECT_EQ(tool::read(path), (std::vector<uint8_t>{1, 2, 3}));
    // The replaced file must keep the mode it had, which a freshly created temporary would not
    // have by itself; 0640 serves as a mark that is checked after the second write.
    chmod(path.c_str(), 0640);
    write_file_atomic(path, {4, 5});
    EXPECT_EQ(tool::read(path), (std::vector<uint8_t>{4, 5}));
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(s.entries(), std::vector<std::string>{"out.bin"});  // no temporary left
}

TEST(Files, FailedAtomicWriteLeavesEverythingAsItWas) {
    tool::Scratch s;
    tool::write(s.path("plain"), "keep");
    mkdir(s.path("dir").c_str(), 0755);
    tool::write(s.path("dir/inside"), "inside");
    // The four targets fail for different reasons: the parent directory is missing, the target is
    // itself a directory, a plain file stands where a directory is needed, and the name is empty.
    for (const std::string &path : {s.path("missing/out"), s.path("dir"), s.path("plain/out"), std::string()}) {
        EXPECT_THROW(write_file_atomic(path, {1, 2, 3}), BadInput) << path;
    }
    // entries shows the top level only, so the file inside "dir" is checked separately below. A
    // leftover temporary would appear in this list.
    EXPECT_EQ(s.entries(), (std::vector<std::string>{"dir", "plain"}));
    EXPECT_EQ(tool::read(s.path("plain")), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(tool::read(s.path("dir/inside")).size(), 6u);
}

TEST(Files, AtomicWriteThatFailsMidwayKeepsTheOldFile) {
    tool::Scratch s;
    std::string path = s.path("out.bin");
    tool::write(path, "old");
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going past the limit raises SIGXFSZ, whose default action ends the process. While it is
    // ignored the write fails with an error instead, which write_file_atomic can turn into
    // BadInput.
    auto previous = signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered, to 16 bytes; the hard limit stays, since an unprivileged
    // process could not raise it again. The 64-byte write below then gets part of its data out
    // before it fails.
    struct rlimit small = {16, saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool threw = false;
    try {
        write_file_atomic(path, std::vector<uint8_t>(64, 9));
    } catch (const BadInput &e) {
        threw = true;
        EXPECT_EQ(std::string(e.what()), "cannot write " + path + ": File too large (past the file size limit, ulimit -f)");
    }
    // The limit and the signal action belong to the whole process, so both are put back before the
    // remaining checks and before later tests write files.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    EXPECT_TRUE(threw);
    EXPECT_EQ(tool::read(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(s.entries(), std::vector<std::string>{"out.bin"});
}

}  // namespace
