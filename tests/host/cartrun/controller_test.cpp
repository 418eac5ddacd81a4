// The controller report's judge on screens and blocks made from the image's
// own line format: each row's verdict, the byte-store model, rows that are
// not measured, garbled and incomplete screens, and the block held against
// the screen. The runs on the real image are in controller_run_test.cpp.
#include "judge/controller.hpp"
#include "input/files.hpp"
#include "judge/verdict.hpp"
#include "tool.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

namespace c = controller;
// Marks a row that has no before value. It is distinct from a before of 0, which is a real reading
// with nothing pending.
constexpr uint32_t none = c::none;

// Stores v at byte offset at, lowest byte first, so 0xFFFE0808 becomes 08 08 FE FF. The vector is
// not grown: the four bytes must already lie inside it.
void put(std::vector<uint8_t> &b, uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The block the image keeps beside a screen of these rows, in a layout of
// `count` rows from `rows` (the current one or layout 1).
std::vector<uint8_t> block_of(const c::Row *rows, uint32_t count, uint32_t version, const uint32_t *before,
                              const uint32_t *value) {
    // Worked out from count rather than taken from c::model_offset, because the model word follows
    // the last row and so moves with the layout. With 18 rows it is at 444, and the two closing
    // words make 452 bytes.
    const uint32_t model_offset = c::rows_offset + count * c::row_size;
    std::vector<uint8_t> bytes(model_offset + 8);
    put(bytes, c::magic_offset, c::magic);
    put(bytes, c::version_offset, version);
    put(bytes, c::count_offset, count);
    for (uint32_t n = 0; n < count; ++n) {
        const uint32_t at = c::rows_offset + n * c::row_size;
        put(bytes, at + c::group_field, uint32_t(rows[n].group));
        put(bytes, at + c::width_field, rows[n].width);
        put(bytes, at + c::address_field, rows[n].address);
        // Row 3 is stored with extra bits in its upper byte, and the AsTheScreen case still
        // passes, so the judge must accept them in that row. Row 18 gets no such allowance:
        // another stored value there is a fault.
        put(bytes, at + c::value_field, n == 2 ? rows[n].value | 0x2A00 : rows[n].value);
        put(bytes, at + c::before_field, before[n]);
        put(bytes, at + c::after_field, value[n]);
    }
    uint32_t b[4], a[4];
    // model_rows holds row numbers counted from 1, hence the - 1. These are rows 7 to 10, the byte
    // stores whose before and after values decide the model.
    for (int i = 0; i < 4; ++i) b[i] = before[c::model_rows[i] - 1], a[i] = value[c::model_rows[i] - 1];
    put(bytes, model_offset, uint32_t(c::fit(b, a)));
    // The completion word closes the block. Without it the judge calls the block incomplete, even
    // when the rows before it are filled in.
    put(bytes, model_offset + 4, c::complete);
    return bytes;
}

// A report as the image would draw it: before and the value read per row
// (the model line from them, as the image makes it).
struct Report {
    // A case changes these two arrays, and screen and block are both built from them afterwards,
    // so the two agree unless a case sets model_line as well.
    uint32_t before[c::row_count] = {none,   none,   none,   none, none, none, 0x0800, 0x0008, 0x0808,
                                     0x0808, none,   none,   none, none, none, none,   0x0008, 0x0008};
    // What the documented hardware reads, with only the byte written
    // acknowledged in rows 9 and 10 and 0x3FFF for IE.
    uint32_t value[c::row_count] = {0x0001, 0x0002, 0x0004, 0x0008, 0x0800, 0x0000, 0x0800, 0x0008, 0x0800,
                                    0x0008, 0x0001, 0x0001, 0x3FFF, 0x0000, 0x0000, c::prefetched_opcode,
                                    0x0000, c::copied_ie};
    std::string model_line;  // empty: the one the rows give

    // The whole screen: the model line is its last row.
    std::vector<std::string> screen() const {
        // Twenty lines, with row n at index n. Blanks at the ends of the lines are left as
        // controller_line gives them, so the judge is also tried on lines that were not trimmed.
        std::vector<std::string> rows = {c::title};
        for (uint32_t n = 0; n < c::row_count; ++n) rows.push_back(tool::controller_line(n, before[n], value[n]));
        rows.push_back(model_line.empty() ? given_model() : model_line);
        return rows;
    }
    // Fits the model from rows 7 to 10 as block_of does. In the unchanged report row 9 goes from
    // 0x0808 to 0x0800 and row 10 from 0x0808 to 0x0008: each store clears only its own byte,
    // which gives "only the byte written".
    std::string given_model() const {
        uint32_t b[4], a[4];
        for (int i = 0; i < 4; ++i) b[i] = before[c::model_rows[i] - 1], a[i] = value[c::model_rows[i] - 1];
        c::Model m = c::fit(b, a);
        if (m != c::Model::none) return std::string(c::model_prefix) + c::model_name(m);
        char line[40];
        // When nothing fits, the line lists the four values read, for example "no model 0800 0008
        // 0808 0808". With halfword values that is 28 characters and the terminator, within the
        // buffer of 40.
        std::snprintf(line, sizeof line, "no model %04X %04X %04X %04X", a[0], a[1], a[2], a[3]);
        return line;
    }
    // The block the image would keep beside that screen.
    std::vector<uint8_t> block() const { return block_of(c::rows, c::row_count, c::version, before, value); }
};

// Verdicts of rows 1 to 18, one letter each: m matches, d differs,
// n not documented, x not measured.
std::string letters(const cartrun::RowVerdict &v) {
    // A verdict text not known here becomes '?', which no case expects. Since the whole string is
    // compared, a missing or surplus row fails too.
    std::string out;
    for (const cartrun::Row &row : v.rows) {
        out += row.verdict == "matches" ? 'm' : row.verdict == "differs" ? 'd' : row.verdict == "not documented" ? 'n'
             : row.verdict == "not measured" ? 'x' : '?';
    }
    return out;
}

// One change to the hardware report and the result it must give. An empty model marks a case whose
// screen contradicts itself, for which the test leaves out the checks on the block.
struct ScreenCase {
    const char *name;
    std::function<void(Report &)> change;
    int exit_code;
    const char *verdicts;
    const char *model;
    const char *text;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const ScreenCase &c, std::ostream *os) { *os << c.name; }

// The byte cases rest on IF clearing the bits that are written as 1. If the other byte is stored
// as read, a byte of 0x00 to 202 with 0x0800 pending stores 0x0800 and clears it, so row 7 reads
// 0. With the byte on both halves the same store writes 0x0000 and row 7 keeps 0x0800, while row 9
// writes 0x0808 and reads 0.
const ScreenCase screen_cases[] = {
    {"Hardware", [](Report &) {}, 0, "mmmmmmmmnnmmnmmmmm", "only the byte written",
     "the documented rows match the hardware; byte-store model: only the byte written"},
    {"BothHalves", [](Report &r) { r.value[8] = r.value[9] = 0; }, 0, "mmmmmmmmnnmmnmmmmm", "byte on both halves",
     "the documented rows match the hardware; byte-store model: byte on both halves"},
    {"OtherByteAsRead", [](Report &r) { r.value[6] = r.value[7] = r.value[8] = r.value[9] = 0; }, 1,
     "mmmmmmddnnmmnmmmmm", "other byte as read",
     "rows 7 and 8 differ from the hardware (row 7: read 0x0000, documented 0x0800); byte-store model: other byte "
     "as read"},
    {"NoModel", [](Report &r) { r.value[8] = r.value[9] = 0x0808; }, 0, "mmmmmmmmnnmmnmmmmm", "no model",
     "the documented rows match the hardware; byte-store model: no model"},
    {"TimerNeverLatches",
     [](Report &r) {
         // Row 4 shows that the timer request did not latch, so 0x0008 is also taken out of each
         // before value that needs it. Rows 9 and 10 keep 0x0800 and are still not measured, while
         // row 7 needs only 0x0800 and is judged as usual.
         r.value[3] = 0;
         r.before[7] = r.before[16] = r.before[17] = 0;
         r.before[8] = r.before[9] = 0x0800;
     },
     1, "mmmdmmmxxxmmnmmmxx", "not measured",
     "row 4 differs from the hardware: read 0x0000, documented 0x0008; not measured: rows 8, 9, 10, 17 and 18 (IF "
     "before the store lacks 0x0008: the timer 0 request did not latch (row 4)); byte-store model: not measured"},
    // Requests that latched in rows 4 and 5 and are gone before a later
    // store: the hardware keeps them pending, so the row differs.
    {"BothRequestsLost", [](Report &r) { r.before[8] = 0; }, 1, "mmmmmmmmdnmmnmmmmm", "not measured",
     "row 9 differs from the hardware: the requests were lost before the store: IF before it lacks 0x0808, which "
     "latched in rows 4 and 5; byte-store model: not measured"},
    {"RequestsLostBeforeRows7And8", [](Report &r) { r.before[6] = r.before[7] = r.value[6] = r.value[7] = 0; }, 1,
     "mmmmmmddnnmmnmmmmm", "not measured",
     "rows 7 and 8 differ from the hardware (row 7: the request was lost before the store: IF before it lacks "
     "0x0800, which latched in row 5); byte-store model: not measured"},
    // Only the request that never latched leaves a row unmeasured.
    {"DmaNeverLatches",
     [](Report &r) {
         // Row 9 is left with neither bit, although 0x0008 did latch in row 4. The missing 0x0800,
         // which did not latch, is enough to make it unmeasured rather than different. Row 8 needs
         // only 0x0008 and still matches.
         r.value[4] = 0;
         r.before[6] = r.before[8] = r.value[6] = 0;
         r.before[9] = 0x0008;
     },
     1, "mmmmdmxmxxmmnmmmmm", "not measured",
     "row 5 differs from the hardware: read 0x0000, documented 0x0800; not measured: rows 7, 9 and 10 (IF before the "
     "store lacks 0x0800: the DMA 3 request did not latch (row 5)); byte-store model: not measured"},
    // IME is documented in bit 0 alone: what bits 1-15 read is not judged.
    {"ImeKeepsWhatWasWritten", [](Report &r) { r.value[11] = 0xFFFF; }, 0, "mmmmmmmmnnmmnmmmmm",
     "only the byte written", "the documented rows match the hardware; byte-store model: only the byte written"},
    // A core that drops a byte store to IME: bit 0 stays clear.
    {"ImeByteStoreIgnored", [](Report &r) { r.value[10] = 0x0000; }, 1, "mmmmmmmmnndmnmmmmm", "only the byte written",
     "row 11 differs from the hardware: bit 0 reads 0, documented 1; byte-store model: only the byte written"},
    {"ImeBit0ClearAfterOnes", [](Report &r) { r.value[11] = 0xFFFE; }, 1, "mmmmmmmmnnmdnmmmmm", "only the byte written",
     "row 12 differs from the hardware: bit 0 reads 0, documented 1; byte-store model: only the byte written"},
    {"UndocumentedReadsAreNotJudged", [](Report &r) { r.value[12] = 0xFFFF; }, 0, "mmmmmmmmnnmmnmmmmm",
     "only the byte written", "the documented rows match the hardware; byte-store model: only the byte written"},
    // Unused I/O: open bus after IME (ares), the ones stored kept (VisualBoyAdvance, mednafen, MAME).
    {"UnusedHalfwordOpenBus", [](Report &r) { r.value[13] = 0x6862; }, 1, "mmmmmmmmnnmmndmmmm", "only the byte written",
     "row 14 differs from the hardware: read 0x6862, documented 0x0000; byte-store model: only the byte written"},
    {"UnusedHalfwordsKeepTheirStore", [](Report &r) { r.value[13] = r.value[14] = 0xFFFF; }, 1, "mmmmmmmmnnmmnddmmm",
     "only the byte written",
     "rows 14 and 15 differ from the hardware (row 14: read 0xFFFF, documented 0x0000); byte-store model: only the "
     "byte written"},
    // The unused word as its low halfword twice (libmgba 0.10.1, ares), or 0 (MAME).
    {"UnusedWordHalfwordTwice", [](Report &r) { r.value[15] = 0x10011001; }, 1, "mmmmmmmmnnmmnmmdmm",
     "only the byte written",
     "row 16 differs from the hardware: read 0x10011001, documented 0xE1A01001; byte-store model: only the byte "
     "written"},
    {"DmaWordLeavesIf", [](Report &r) { r.value[17] = 0x00080808; }, 1, "mmmmmmmmnnmmnmmmmd", "only the byte written",
     "row 18 differs from the hardware: read 0x00080808, documented 0x00000808; byte-store model: only the byte "
     "written"},
    // A DMA that drops the IE half.
    {"DmaWordLosesIe", [](Report &r) { r.value[17] = 0; }, 1, "mmmmmmmmnnmmnmmmmd", "only the byte written",
     "row 18 differs from the hardware: read 0x00000000, documented 0x00000808; byte-store model: only the byte "
     "written"},
    {"TimerLatchesWithoutItsIrqBit", [](Report &r) { r.value[5] = 0x0008; }, 1, "mmmmmdmmnnmmnmmmmm",
     "only the byte written",
     "row 6 differs from the hardware: read 0x0008, documented 0x0000; byte-store model: only the byte written"},
    {"ModelLineDisagrees", [](Report &r) { r.model_line = "model other byte as read"; }, 1, "mmmmmmmmnnmmnmmmmm", "",
     "garbled report: the model line reads \"model other byte as read\", rows 7 to 10 give \"model only the byte "
     "written\""},
};

// The instantiation below names this suite Cases/ControllerScreen. The plain TESTs under
// ControllerScreen therefore form a suite of their own, and the two fixture classes do not clash.
class ControllerScreen : public ::testing::TestWithParam<ScreenCase> {};

// Takes each case by up to four routes: the row judge on the screen, the common judge_report, the
// block alone, and the block with the screen. They must agree on the text, so a rule changed in
// one route only is caught here.
TEST_P(ControllerScreen, JudgedRowByRowWithItsModel) {
    const ScreenCase &k = GetParam();
    Report r;
    k.change(r);
    cartrun::RowVerdict v = cartrun::judge_rows(cartrun::controller_image, r.screen());
    EXPECT_EQ(v.exit_code, k.exit_code);
    EXPECT_EQ(letters(v), k.verdicts);
    EXPECT_EQ(v.model, k.model);
    EXPECT_EQ(v.text, k.text);
    // The same through the one judge of run and decode, and from the block alone.
    cartrun::Verdict all = cartrun::judge_report(r.screen());
    // judge_report has to recognise the screen by itself, without being handed controller_image.
    ASSERT_TRUE(all.controller);
    EXPECT_EQ(all.text, k.text);
    // The block is made from the rows and knows nothing of a replaced model line, so it would not
    // repeat the fault that such a screen shows.
    if (k.model[0] != 0) {
        cartrun::RowVerdict b = cartrun::judge_rows_block(cartrun::controller_image, r.block());
        EXPECT_EQ(b.text, k.text);
        EXPECT_EQ(letters(b), k.verdicts);
        cartrun::RowVerdict both = cartrun::judge_rows(cartrun::controller_image, r.screen(), r.block());
        EXPECT_EQ(both.text, k.text);
        EXPECT_EQ(both.block, "complete, the same as the screen");
    }
}

// The case names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, ControllerScreen, ::testing::ValuesIn(screen_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Checks the fields of single rows that the verdict text sums up or leaves out. The report r is
// changed in steps and judged again after each, so the order of the steps matters.
TEST(ControllerScreen, RowsCarryDocumentedResultsAndReasons) {
    Report r;
    r.value[6] = 0;
    cartrun::RowVerdict v = cartrun::judge_rows(cartrun::controller_image, r.screen());
    ASSERT_EQ(v.rows.size(), 18u);
    EXPECT_EQ(v.rows[6].group, "byte");
    EXPECT_EQ(v.rows[6].label, "strb 202 00");
    EXPECT_EQ(v.rows[6].before, std::optional<uint32_t>(0x0800));
    EXPECT_EQ(v.rows[6].documented, std::optional<uint32_t>(0x0800));  // no 1 written: IF as it was
    EXPECT_EQ(v.rows[6].reason, "read 0x0000, documented 0x0800");
    // In the result a missing before value is an empty optional. The marker none does not reach
    // the caller as a number.
    EXPECT_EQ(v.rows[0].before, std::nullopt);
    EXPECT_EQ(v.rows[8].documented, std::nullopt);
    EXPECT_EQ(v.rows[12].documented, std::nullopt);
    EXPECT_EQ(v.rows[13].documented, std::optional<uint32_t>(0));
    EXPECT_EQ(v.rows[14].documented, std::optional<uint32_t>(0));
    EXPECT_EQ(v.rows[15].documented, std::optional<uint32_t>(c::prefetched_opcode));
    EXPECT_EQ(v.rows[17].documented, std::optional<uint32_t>(c::copied_ie));
    EXPECT_EQ(v.rows[6].documented_mask, 0xFFFFu);
    EXPECT_EQ(v.rows[15].documented_mask, 0xFFFFFFFFu);
    EXPECT_EQ(v.rows[17].documented_mask, 0xFFFFFFFFu);
    // For a row without a documented result the mask is 0, so no bit is compared.
    EXPECT_EQ(v.rows[8].documented_mask, 0u);
    EXPECT_EQ(v.rows[6].behaviour, "");
    // IME's rows: bit 0 judged, the other bits reported as read.
    r.value[10] = 0x0009, r.value[11] = 0xFFFF;
    v = cartrun::judge_rows(cartrun::controller_image, r.screen());
    // Here row is the index into v.rows, counted from 0: 10 stands for row 11. The trace message
    // adds the 1 back.
    struct Ime {
        int row;
        uint32_t documented;
        const char *undocumented;
    };
    // The text shows the value with bit 0 taken out: 0x0009 leaves 0x0008 and 0xFFFF leaves
    // 0xFFFE. In both bit 0 is 1, so the rows match and the reason stays empty.
    for (const Ime &k : {Ime{10, 1, "bits 1-15 read 0x0008, not documented"},
                         Ime{11, 1, "bits 1-15 read 0xFFFE, not documented"}}) {
        SCOPED_TRACE("row " + std::to_string(k.row + 1));
        EXPECT_EQ(v.rows[k.row].documented, std::optional<uint32_t>(k.documented));
        EXPECT_EQ(v.rows[k.row].documented_mask, 0x0001u);
        EXPECT_EQ(v.rows[k.row].verdict, "matches");
        EXPECT_EQ(v.rows[k.row].reason, "");
        EXPECT_EQ(v.rows[k.row].behaviour, k.undocumented);
    }
    // Puts the two IME rows back to their plain values, so the last step differs from the hardware
    // report in row 7 alone.
    r.value[10] = 0x0001, r.value[11] = 0x0001;
    // A "before" with more pending than the row needs: the documented result follows it.
    r.before[6] = 0x0808;
    // The byte 0x00 written to 202 acknowledges nothing, so both pending bits stay and 0x0808 is
    // right. A judge with a fixed 0x0800 for this row would call it different.
    r.value[6] = 0x0808;
    v = cartrun::judge_rows(cartrun::controller_image, r.screen());
    EXPECT_EQ(v.rows[6].documented, std::optional<uint32_t>(0x0808));
    EXPECT_EQ(v.rows[6].verdict, "matches");
}

// Works on the finished screen lines instead of the Report, because these faults are in the text
// and cannot be made by changing values.
struct BadScreen {
    const char *name;
    std::function<void(std::vector<std::string> &)> change;
    int exit_code;
    const char *text;
};
void PrintTo(const BadScreen &c, std::ostream *os) { *os << c.name; }

const BadScreen bad_screens[] = {
    {"Blank", [](std::vector<std::string> &s) { s.assign(20, ""); }, 2, "no report: the screen is blank"},
    {"CutAfterRow10", [](std::vector<std::string> &s) { s.resize(11); }, 2,
     "incomplete report: row 11 (strb 208 01) is missing"},
    {"NoModelLine", [](std::vector<std::string> &s) { s.resize(19); }, 2, "incomplete report: the model line is missing"},
    {"LabelChanged", [](std::vector<std::string> &s) { s[5][0] = 'L'; }, 1,
     "garbled report: row 5 reads \"Latch dma3           0800\", expected \"latch dma3\" and the value read"},
    {"BeforeMissing", [](std::vector<std::string> &s) { s[7].replace(16, 4, "    "); }, 1,
     "garbled report: row 7 reads \"strb 202 00          0800\", expected \"strb 202 00\", before and the value read"},
    {"BeforeWhereNone", [](std::vector<std::string> &s) { s[1].replace(16, 4, "0000"); }, 1,
     "garbled report: row 1 reads \"latch vblank    0000 0001\", expected \"latch vblank\" and the value read"},
    {"ModelLineOverwritten", [](std::vector<std::string> &s) { s[19] = "x"; }, 1,
     "garbled report: the model line reads \"x\", rows 7 to 10 give \"model only the byte written\""},
};

class ControllerBadScreen : public ::testing::TestWithParam<BadScreen> {};

TEST_P(ControllerBadScreen, SaysWhatIsWrong) {
    const BadScreen &k = GetParam();
    std::vector<std::string> screen = Report().screen();
    // Trimmed before the change, so a case edits lines that end with the value read, and the
    // message quotes them without blanks at the end.
    for (std::string &line : screen) line.erase(line.find_last_not_of(' ') + 1);
    k.change(screen);
    cartrun::RowVerdict v = cartrun::judge_rows(cartrun::controller_image, screen);
    EXPECT_EQ(v.exit_code, k.exit_code);
    EXPECT_EQ(v.text, k.text);
}

INSTANTIATE_TEST_SUITE_P(Cases, ControllerBadScreen, ::testing::ValuesIn(bad_screens),
                         [](const auto &info) { return std::string(info.param.name); });

// Only the title is changed and the rows stay valid, which shows that the title decides. With
// another title judge_report must not fill in its controller part either.
TEST(ControllerScreen, RecognisedByItsTitleRow) {
    EXPECT_TRUE(cartrun::is_controller_report(Report().screen()));
    std::vector<std::string> other = Report().screen();
    other[0] = "if acknowledge forms";
    EXPECT_FALSE(cartrun::is_controller_report(other));
    EXPECT_FALSE(cartrun::judge_report(other).controller);
}

// ---- the block ----

struct BlockCase {
    const char *name;
    // Changes the block only. The screen beside it stays the passing hardware screen, so the
    // result comes from the block or from its disagreement with that screen.
    std::function<void(std::vector<uint8_t> &)> change;
    int exit_code;
    const char *text;  // of screen and block together
};
void PrintTo(const BlockCase &c, std::ostream *os) { *os << c.name; }

// Takes the row number from 1, as the messages give it, and returns the offset of that row in the
// block: row_at(1) is rows_offset.
constexpr uint32_t row_at(int n) { return c::rows_offset + (n - 1) * c::row_size; }

// Shared with the layout 1 test below, whose passing block must give the same words.
const char *const passes = "the documented rows match the hardware; byte-store model: only the byte written";

// A clear or unfinished block gives exit code 2, since there is nothing complete to compare. A
// wrong magic word, another version or a disagreement gives 1. The 3 marks the case in which the
// judge throws.
const BlockCase block_cases[] = {
    {"AsTheScreen", [](std::vector<uint8_t> &) {}, 0, passes},
    {"Clear", [](std::vector<uint8_t> &b) { b.assign(b.size(), 0); }, 2, "no result block: its memory is still clear"},
    {"CutShort", [](std::vector<uint8_t> &b) { b.resize(100); }, 3, "result block cut short: 100 bytes of 452"},
    {"OtherMagic", [](std::vector<uint8_t> &b) { put(b, c::magic_offset, 0x4D524F46); }, 1,
     "no result block: the magic word reads 0x4D524F46, expected 0x4C525443"},
    {"OtherVersion", [](std::vector<uint8_t> &b) { put(b, c::version_offset, 3); }, 1,
     "result block of layout version 3, expected 2"},
    {"Unfinished", [](std::vector<uint8_t> &b) { put(b, c::complete_offset, 0); }, 2,
     "result block incomplete: its last word reads 0x0000, expected 0x454E4F44"},
    {"ValueDisagrees", [](std::vector<uint8_t> &b) { put(b, row_at(9) + c::after_field, 0); }, 1,
     "fault: the result block and the screen disagree on row 9: the value is 0x0000 in the block, 0x0800 on screen "
     "(and 1 more)"},
    {"BeforeDisagrees", [](std::vector<uint8_t> &b) { put(b, row_at(17) + c::before_field, 0x0808); }, 1,
     "fault: the result block and the screen disagree on row 17: before is 0x0808 in the block, 0x0008 on screen"},
    {"BeforeWhereNone", [](std::vector<uint8_t> &b) { put(b, row_at(2) + c::before_field, 0); }, 1,
     "fault: the result block and the screen disagree on row 2: before is 0x0000 in the block, where the row has "
     "none"},
    {"OtherStore", [](std::vector<uint8_t> &b) { put(b, row_at(7) + c::address_field, 0x04000203); }, 1,
     "fault: the result block and the screen disagree on row 7: the block has group 2, a 1-byte store at "
     "0x04000203; the row is group 2, a 1-byte store at 0x04000202"},
    {"OtherValueStored", [](std::vector<uint8_t> &b) { put(b, row_at(18) + c::value_field, 0xFFFE0808); }, 1,
     "fault: the result block and the screen disagree on row 18: the block stored 0xFFFE0808, the row stores "
     "0xFFFF0808"},
    {"ModelWord", [](std::vector<uint8_t> &b) { put(b, c::model_offset, 3); }, 1,
     "fault: the result block and the screen disagree on the model word: 3 in the block, where rows 7 to 10 give 1 "
     "(only the byte written)"},
};

class ControllerBlock : public ::testing::TestWithParam<BlockCase> {};

TEST_P(ControllerBlock, HeldAgainstTheScreen) {
    const BlockCase &k = GetParam();
    Report r;
    std::vector<uint8_t> block = r.block();
    k.change(block);
    // The judge returns no verdict for a block that is cut short: it throws BadInput. The case's 3
    // is used here only to choose this branch and is not compared with a returned code.
    if (k.exit_code == 3) {  // no block of ours: refused by name
        try {
            cartrun::judge_rows(cartrun::controller_image, r.screen(), block);
            // Reached only when nothing was thrown, so a judge that quietly accepts the short
            // block fails the test.
            ADD_FAILURE() << "no BadInput";
        } catch (const cartrun::BadInput &e) {
            // The std::string on one side makes this a comparison of the text. Two plain char
            // pointers would be compared by address.
            EXPECT_EQ(e.what(), std::string(k.text));
        }
        return;
    }
    // The screen passes on its own in each of these cases, so a code other than 0 shows that a
    // good screen does not cover for a bad block.
    cartrun::RowVerdict v = cartrun::judge_rows(cartrun::controller_image, r.screen(), block);
    EXPECT_EQ(v.exit_code, k.exit_code);
    EXPECT_EQ(v.text, k.text);
}

INSTANTIATE_TEST_SUITE_P(Cases, ControllerBlock, ::testing::ValuesIn(block_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A block of layout 1 (sixteen rows, as dist/ published before) is judged
// by its own rows: row 11's byte of 0x08 leaves bit 0 clear there, row 14
// is not documented, row 16 copies IE = 0.
TEST(ControllerBlock, LayoutOneIsJudgedByItsOwnRows) {
    // Sixteen entries, one for each row of layout 1. The last two before values belong to rows 15
    // and 16 here, where the current layout has such values in rows 17 and 18.
    uint32_t before[16] = {none, none, none, none, none, none, 0x0800, 0x0008, 0x0808, 0x0808,
                           none, none, none, none, 0x0008, 0x0008};
    uint32_t value[16] = {0x0001, 0x0002, 0x0004, 0x0008, 0x0800, 0x0000, 0x0800, 0x0008,
                          0x0800, 0x0008, 0x0000, 0x0001, 0x3FFF, 0x6862, 0x0000, 0x00000000};
    std::vector<uint8_t> block = block_of(c::rows_v1, c::row_count_v1, 1, before, value);
    // Confirms that the size block_of derives from the row count is the one declared for layout 1,
    // before the block is used to choose an image.
    ASSERT_EQ(block.size(), c::block_size_v1);
    // The block itself selects the row table. This one, with version 1, must not get the current
    // image, while the block at the end of the test must get exactly that object, so addresses are
    // compared.
    const cartrun::RowImage &image = cartrun::controller_image_of(block);
    EXPECT_NE(&image, &cartrun::controller_image);
    cartrun::RowVerdict v = cartrun::judge_rows_block(image, block);
    EXPECT_EQ(v.exit_code, 0) << v.text;
    // Sixteen letters, with n for rows 9, 10, 13 and 14. The 0x6862 read in row 14 does no harm
    // here, whereas the same reading in row 14 of the current layout is judged as different.
    EXPECT_EQ(letters(v), "mmmmmmmmnnmmnnmm");
    EXPECT_EQ(v.rows[10].label, "strb 208 08");
    EXPECT_EQ(v.text, passes);
    value[10] = 0x0001;  // bit 0 set by a byte of 0x08: wrong in layout 1
    // The block is built again because the first one holds a copy of the old value. Row 11 now
    // reads 1 where layout 1 documents bit 0 as 0, so that row alone turns from m to d and the
    // exit code becomes 1.
    v = cartrun::judge_rows_block(image, block_of(c::rows_v1, c::row_count_v1, 1, before, value));
    EXPECT_EQ(v.exit_code, 1);
    EXPECT_EQ(letters(v), "mmmmmmmmnndmnnmm");
    // The current layout's block is judged by the current rows.
    EXPECT_EQ(&cartrun::controller_image_of(Report().block()), &cartrun::controller_image);
}

}  // namespace
