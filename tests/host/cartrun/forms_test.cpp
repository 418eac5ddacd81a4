// The forms report's parser and judge on their own: screens written out by
// hand, result blocks built byte by byte, and the text and JSON of the rows.
#include "input/files.hpp"
#include "judge/forms.hpp"
#include "judge/verdict.hpp"
#include "output/json.hpp"
#include "output/text.hpp"
#include "tool.hpp"

#include <gtest/gtest.h>

#include <cstdio>

using namespace cartrun;

namespace {

// Row 0 of the screen, here for the tests that build a screen from the title alone.
const char *const title = "if acknowledge forms";
const char *const header = "write            before after";

// What libmgba 0.10.1 shows.
const std::vector<std::string> &libmgba = tool::forms_screen;

// libmgba's screen with the row lines `changed` (screen row, text) put in;
// an empty text removes the row and everything after it.
std::vector<std::string> screen_with(std::vector<std::pair<int, std::string>> changed) {
    // Starts from a copy of the good screen, so a case states just the lines in which it departs
    // from it.
    std::vector<std::string> rows = libmgba;
    // Applied in the order given. {{6, ""}, {5, "strh 202 if"}} first cuts the screen after row 5
    // and then rewrites row 5; an empty text for row 5 placed last would remove it again.
    for (const auto &[row, text] : changed) {
        if (text.empty()) {
            // Keeps rows 0 to row - 1, so {0, ""} leaves nothing and gives a blank screen.
            rows.resize(row);
        } else {
            // Lets a case write below the report: row 14 grows the ten lines to fifteen, with
            // empty ones between.
            if (rows.size() <= size_t(row)) rows.resize(row + 1);
            rows[row] = text;
        }
    }
    // As decoded: 20 rows of 30, padded with blanks.
    rows.resize(20);
    // Pads to the screen's width and would also cut a longer text, so a case's line has to fit in
    // 30 characters.
    for (std::string &r : rows) r.resize(30, ' ');
    return rows;
}

// ---- the screen ----

struct ScreenCase {
    const char *name;
    // Counts screen rows, where 0 is the title and 1 the column heads. Report row n is screen row
    // n + 1, so {3, ...} changes row 2.
    std::vector<std::pair<int, std::string>> changed;
    // 0 when the documented rows match, 1 for a row that differs or a garbled report, 2 when there
    // is no finished report yet.
    int exit_code;
    const char *text;
    // Rows parsed before reading stopped. A report that breaks off at row 4 still gives its first
    // three.
    size_t rows_read;
    // Left empty where the case is about the text; the loop over it then does nothing.
    std::vector<const char *> verdicts;  // of each row read, when given
};
void PrintTo(const ScreenCase &c, std::ostream *os) { *os << c.name; }

const char *const match = "matches", *const undoc = "not documented", *const differ = "differs";

// An incomplete row counts as still being drawn (2) only if nothing follows it: row 4 cut to "08"
// is waited for at the end of the screen and garbled (1) with rows below. Hex digits are read in
// either case, and bits outside 0x0808 are named: 08aB leaves 0x00A3. Reasons for one row are
// joined by commas; with several rows, just the first is explained.
const ScreenCase screen_cases[] = {
    {"libmgba", {}, 0,
     "the documented rows match the hardware; not documented: row 5: acknowledged both bytes, row 6: "
     "acknowledged both bytes",
     8, {match, match, match, match, undoc, undoc, match, match}},
    {"own_byte_only", {{6, "strb 202 lo      0808   0800"}, {7, "strb 203 hi      0808   0008"}}, 0,
     "the documented rows match the hardware; not documented: row 5: acknowledged only the byte written, row 6: "
     "acknowledged only the byte written",
     8, {match, match, match, match, undoc, undoc, match, match}},
    {"lower_case_digits", {{2, "strh 202 ffff    0808   0000"}, {7, "strb 203 hi      08aB   0000"}}, 1,
     "row 6 differs from the hardware: other bits 0x00A3 set before the store", 8, {}},
    {"byte_store_other", {{6, "strb 202 lo      0808   0808"}}, 0,
     "the documented rows match the hardware; not documented: row 5: other: IF read back as 0x0808, row 6: "
     "acknowledged both bytes",
     8, {}},
    {"one_row_differs", {{3, "strh 202 lo      0808   0808"}}, 1,
     "row 2 differs from the hardware: IF read back as 0x0808, documented 0x0800", 8,
     {match, differ, match, match, undoc, undoc, match, match}},
    {"word_store_ignored",
     {{8, "str  200 lo:ie   0808   0808"}, {9, "str  200 ffff:ie 0808   0808"}}, 1,
     "rows 7 and 8 differ from the hardware (row 7: IF read back as 0x0808, documented 0x0800)", 8, {}},
    {"request_missing_then_cannot_tell", {{6, "strb 202 lo      0008   0000"}}, 1,
     "row 5 differs from the hardware: request 0x0800 missing before the store", 8,
     {match, match, match, match, differ, undoc, match, match}},
    {"missing_and_extra", {{2, "strh 202 ffff    0009   0000"}}, 1,
     "row 1 differs from the hardware: request 0x0800 missing before the store, other bits 0x0001 set before "
     "the store",
     8, {}},
    {"before_and_after_wrong", {{5, "strh 202 if      0800   0800"}}, 1,
     "row 4 differs from the hardware: request 0x0008 missing before the store, IF read back as 0x0800, "
     "documented 0x0000",
     8, {}},
    {"blank", {{0, ""}}, 2, "no report: the screen is blank", 0, {}},
    {"title_only", {{1, ""}}, 2, "report still being drawn: take it later", 0, {}},
    {"stops_at_row_4", {{5, ""}}, 2, "report still being drawn: take it later", 3, {}},
    {"header_being_drawn", {{2, ""}, {1, "write      "}}, 2, "report still being drawn: take it later", 0, {}},
    {"row_4_being_drawn", {{6, ""}, {5, "strh 202 if      08"}}, 2, "report still being drawn: take it later", 3, {}},
    {"row_4_label_only", {{6, ""}, {5, "strh 202 if"}}, 2, "report still being drawn: take it later", 3, {}},
    {"row_4_short_with_rows_below", {{5, "strh 202 if      08"}}, 1,
     "garbled report: row 4 reads \"strh 202 if      08\", expected \"strh 202 if\" then before and after as four "
     "hex digits",
     3, {}},
    {"last_row_short", {{9, "str  200 ffff:ie 0808   000"}}, 2, "report still being drawn: take it later", 7, {}},
    {"blank_row_between", {{4, "  "}}, 1, "garbled report: row 3 (strh 202 0) is blank", 2, {}},
    {"wrong_title", {{0, "if vblank acknowledge"}}, 1,
     "garbled report: row 0 reads \"if vblank acknowledge\", expected \"if acknowledge forms\"", 0, {}},
    {"wrong_header", {{1, "write           before after"}}, 1,
     "garbled report: row 1 reads \"write           before after\", expected \"write            before after\"",
     0, {}},
    {"unknown_glyph", {{4, "strh 202 0       0808   08?8"}}, 1,
     "garbled report: row 3 reads \"strh 202 0       0808   08?8\", expected \"strh 202 0\" then before and after "
     "as four hex digits",
     2, {}},
    {"rows_swapped", {{6, "strb 203 hi      0808   0000"}, {7, "strb 202 lo      0808   0000"}}, 1,
     "garbled report: row 5 reads \"strb 203 hi      0808   0000\", expected \"strb 202 lo\" then before and "
     "after as four hex digits",
     4, {}},
    {"column_moved", {{2, "strh 202 ffff   0808    0000"}}, 1,
     "garbled report: row 1 reads \"strh 202 ffff   0808    0000\", expected \"strh 202 ffff\" then before and "
     "after as four hex digits",
     0, {}},
    {"text_between_the_columns", {{2, "strh 202 ffff    0808 x 0000"}}, 1,
     "garbled report: row 1 reads \"strh 202 ffff    0808 x 0000\", expected \"strh 202 ffff\" then before and "
     "after as four hex digits",
     0, {}},
    {"five_digits", {{2, "strh 202 ffff    0808   00000"}}, 1,
     "garbled report: row 1 reads \"strh 202 ffff    0808   00000\", expected \"strh 202 ffff\" then before and "
     "after as four hex digits",
     0, {}},
    {"text_below", {{14, "x"}}, 1, "garbled report: unexpected text on screen row 14: \"x\"", 8, {}},
};

// The plain TESTs with this suite name further down do not clash with it, because the instances
// are registered as Cases/FormsScreen.
class FormsScreen : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(FormsScreen, JudgedRowByRow) {
    const ScreenCase &c = GetParam();
    // No block is passed, so the verdict rests on the screen alone.
    RowVerdict v = judge_rows(forms_image, screen_with(c.changed));
    EXPECT_EQ(v.exit_code, c.exit_code);
    EXPECT_EQ(v.text, c.text);
    // Guards the indexing below, since a case's verdicts are for rows that were read.
    ASSERT_EQ(v.rows.size(), c.rows_read);
    for (size_t n = 0; n < c.verdicts.size(); ++n) EXPECT_EQ(v.rows[n].verdict, c.verdicts[n]) << "row " << n + 1;
    for (size_t n = 0; n < v.rows.size(); ++n) {
        // Rows are numbered from 1 without gaps, and their store is described from the shared
        // table, not from the text on the screen.
        EXPECT_EQ(v.rows[n].number, int(n + 1));
        EXPECT_EQ(v.rows[n].label, forms::rows[n].label);
        EXPECT_EQ(v.rows[n].width, forms::rows[n].width);
        EXPECT_EQ(v.rows[n].address, forms::rows[n].address);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FormsScreen, ::testing::ValuesIn(screen_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(FormsScreen, DocumentedResultComesFromBefore) {
    // R_lo and R_hi are what "before" shows, whatever it shows.
    const struct {
        // Zero-based index into forms::rows, so 5 means row 6.
        int row;
        // Found by clearing in "before" the bits the store writes as 1. Row 2 takes the low byte:
        // from 0x0C09 it writes 0x0009, which leaves 0x0C00.
        uint32_t before, expected;
    } cases[] = {
        {0, 0x0808, 0x0000}, {1, 0x0808, 0x0800}, {1, 0x0C09, 0x0C00}, {2, 0x0C09, 0x0C09}, {3, 0x0808, 0x0000},
        {4, 0x0808, 0x0800}, {5, 0x0808, 0x0008}, {5, 0x0C09, 0x0009}, {6, 0x0809, 0x0800}, {7, 0x0808, 0x0000},
    };
    for (const auto &c : cases) {
        // Room for the 28 characters of a row and the closing zero: 17 for the label, 4 digits, 3
        // blanks, 4 digits.
        char text[32];
        std::string label = forms::rows[c.row].label;
        // The first number starts in column 17 for the short labels and the long ones alike; a
        // shifted column would be read as garbled.
        label.resize(17, ' ');
        // "after" stays at 0000 whatever the case, so several of these rows are judged different.
        // That does not matter here, as only "before" and the documented value are looked at.
        std::snprintf(text, sizeof text, "%s%04X   0000", label.c_str(), c.before);
        RowVerdict v = judge_rows(forms_image, screen_with({{2 + c.row, text}}));
        ASSERT_EQ(v.rows.size(), 8u) << v.text;
        EXPECT_EQ(v.rows[c.row].before, c.before);
        // For the two byte stores the expectation is no value at all, whatever their table entry
        // has; that entry is used for documented rows only.
        const bool documented = forms::rows[c.row].documented;
        EXPECT_EQ(v.rows[c.row].documented, documented ? std::optional<uint32_t>(c.expected) : std::nullopt)
            << "row " << c.row + 1 << " before " << c.before;
    }
}

TEST(FormsScreen, ByteStoresClassifiedByWhatTheyCleared) {
    const struct {
        // Zero-based again: 4 is the store to the low byte of IF and 5 the one to the high byte.
        int row;
        // Row 5 acknowledges 0x0008. From 0x0808, a result of 0x0800 means just its own byte was
        // cleared and 0x0000 means both. From 0x0008 either behaviour would end at 0x0000, so it
        // cannot be told. A result in which its own request survives is "other".
        uint32_t before, after;
        const char *behaviour;
    } cases[] = {
        {4, 0x0808, 0x0800, "acknowledged only the byte written"},
        {4, 0x0808, 0x0000, "acknowledged both bytes"},
        {4, 0x0808, 0x0808, "other: IF read back as 0x0808"},
        {4, 0x0808, 0x0008, "other: IF read back as 0x0008"},
        {4, 0x0808, 0xFFFF, "other: IF read back as 0xFFFF"},
        {4, 0x0008, 0x0000, "cannot tell: no request in the other byte"},
        {4, 0x0008, 0x0008, "other: IF read back as 0x0008"},
        {5, 0x0808, 0x0008, "acknowledged only the byte written"},
        {5, 0x0808, 0x0000, "acknowledged both bytes"},
        {5, 0x0808, 0x0800, "other: IF read back as 0x0800"},
        {5, 0x0800, 0x0000, "cannot tell: no request in the other byte"},
    };
    for (const auto &c : cases) {
        char text[32];
        std::string label = forms::rows[c.row].label;
        label.resize(17, ' ');
        std::snprintf(text, sizeof text, "%s%04X   %04X", label.c_str(), c.before, c.after);
        RowVerdict v = judge_rows(forms_image, screen_with({{2 + c.row, text}}));
        ASSERT_EQ(v.rows.size(), 8u) << v.text;
        EXPECT_EQ(v.rows[c.row].behaviour, c.behaviour) << text;
        // The verdict looks at "before" and not at how the byte store behaved. Even 0xFFFF
        // afterwards stays "not documented", while a request missing beforehand makes the row
        // differ.
        EXPECT_EQ(v.rows[c.row].verdict, c.before == 0x0808 ? "not documented" : "differs") << text;
    }
}

TEST(FormsScreen, TitleBeingDrawnIsNoGarbledReport) {
    const struct {
        // Unpadded rows, so the judge has to cope with lines shorter than the screen is wide.
        std::vector<std::string> rows;
        // 2 for the beginning of a known title standing alone on the screen, which need not be the
        // forms title. One wrong letter, or a further row below the unfinished title, makes it
        // garbled.
        int exit_code;
    } cases[] = {
        {{"if acknowledge f"}, 2},
        {{"interrupt contr"}, 2},
        {{"i"}, 2},
        {{"if acknowledge x"}, 1},
        {{"if acknowledge f", "write"}, 1},
    };
    for (const auto &c : cases) {
        // Goes through the entry point that picks the kind of report, because a partial title does
        // not yet say which one it is.
        Verdict v = judge_report(c.rows);
        EXPECT_EQ(v.exit_code, c.exit_code) << c.rows[0];
        // Compares two truths, so it also fails if the waiting text comes with exit code 1.
        EXPECT_EQ(v.text == "report still being drawn: take it later", c.exit_code == 2) << v.text;
    }
}

TEST(FormsScreen, RecognisedByTheTitleRow) {
    // The title has to be recognised with the blanks that pad a decoded row to 30 characters.
    EXPECT_TRUE(is_forms_report(screen_with({})));
    EXPECT_TRUE(is_forms_report({title}));
    // Damage below the title does not change what kind of report it is; the judge can then say
    // which row is garbled.
    EXPECT_TRUE(is_forms_report(screen_with({{3, "garbage"}})));
    EXPECT_FALSE(is_forms_report({"if vblank acknowledge", "00000001", "00000000"}));
    EXPECT_FALSE(is_forms_report({}));
    // The title counts only on row 0 and from its first column, as this and the next check show.
    EXPECT_FALSE(is_forms_report({"", title}));
    EXPECT_FALSE(is_forms_report({std::string(" ") + title}));
}

// ---- the result block ----

struct Fields {
    // The defaults make a valid, finished block, so a case changes just the field it is about.
    uint32_t magic = forms::magic, version = forms::version, count = forms::row_count, complete = forms::complete;
    BlockRow rows[8];
};

// libmgba's rows, with IE 0.
Fields libmgba_fields() {
    Fields f;
    // In the order of the rows, and the same numbers the good screen shows; the block would
    // otherwise disagree with it before a case changes anything.
    const uint32_t after[8] = {0x0000, 0x0800, 0x0808, 0x0000, 0x0000, 0x0000, 0x0800, 0x0000};
    for (int n = 0; n < 8; ++n) {
        const forms::Row &r = forms::rows[n];
        // The stored value is worked out from the row's rule, the "before" and an IE of 0. Row 2
        // stores 0x0008; row 7, a word store with IF in its high half, stores 0x00080000. The
        // leading 0 is a member that bytes_of does not write.
        f.rows[n] = {0, r.width, r.address, forms::value(r.value, 0x0808, 0), 0x0808, after[n]};
    }
    return f;
}

// Lays the block out with offsets written as numbers, not taken from the forms constants, so
// read_block is checked against a second statement of the layout.
std::vector<uint8_t> bytes_of(const Fields &f) {
    std::vector<uint8_t> bytes(forms::block_size, 0);
    auto put = [&](uint32_t offset, uint32_t v) {
        // Low byte first: 0x1234 becomes 34 12 00 00.
        for (int i = 0; i < 4; ++i) bytes[offset + i] = uint8_t(v >> (8 * i));
    };
    put(0x00, f.magic);
    put(0x04, f.version);
    put(0x08, f.count);
    for (uint32_t n = 0; n < 8; ++n) {
        // Twelve bytes of head, then 20 bytes per row. Row 8 starts at 12 + 7 * 20 = 152 and its
        // last word ends at 172, which is 0xAC, where the closing word stands.
        uint32_t at = 0x0C + 0x14 * n;
        put(at, f.rows[n].width);
        put(at + 4, f.rows[n].address);
        put(at + 8, f.rows[n].value);
        put(at + 12, f.rows[n].before);
        put(at + 16, f.rows[n].after);
    }
    // The closing word takes bytes 172 to 175 and so ends the block at 176 bytes.
    put(0xAC, f.complete);
    return bytes;
}

TEST(FormsBlockLayout, EveryFieldReadFromItsOffset) {
    Fields f = libmgba_fields();
    // Unusual values in two rows, so that a field read from a neighbour's offset shows up. Parsing
    // does not judge them: the block still counts as complete.
    f.rows[6].value = 0x00082001;
    f.rows[3].after = 0x1234;
    ResultBlock b = read_block(bytes_of(f), forms_layout);
    ASSERT_EQ(b.state, ResultBlock::State::complete) << b.problem;
    EXPECT_EQ(b.problem, "");
    EXPECT_EQ(b.magic, forms::magic);
    EXPECT_EQ(b.version, 1u);
    EXPECT_EQ(b.count, 8u);
    EXPECT_EQ(b.complete, forms::complete);
    ASSERT_EQ(b.rows.size(), 8u);
    for (int n = 0; n < 8; ++n) {
        EXPECT_EQ(b.rows[n].width, f.rows[n].width);
        EXPECT_EQ(b.rows[n].address, f.rows[n].address);
        EXPECT_EQ(b.rows[n].value, f.rows[n].value);
        EXPECT_EQ(b.rows[n].before, f.rows[n].before);
        EXPECT_EQ(b.rows[n].after, f.rows[n].after);
    }
}

struct BlockCase {
    // Ends up in the test's name; the row count check below also looks for "unfinished" by this
    // name, so renaming that case means changing it there.
    const char *name;
    std::vector<uint8_t> bytes;
    int exit_code;
    // Empty for a block in order; otherwise the whole message, compared exactly.
    const char *problem;
};
void PrintTo(const BlockCase &c, std::ostream *os) { *os << c.name; }

// Takes a plain function pointer, which a lambda without captures converts to. The change is made
// to a fresh set of fields, so cases do not affect one another.
std::vector<uint8_t> with(void (*change)(Fields &)) {
    Fields f = libmgba_fields();
    change(f);
    return bytes_of(f);
}

// A block that is zero throughout has not been written yet and is worth waiting for (2). A zero
// magic word with the rest filled in is a fault (1). A wrong closing word alone again means
// unfinished (2).
const BlockCase block_cases[] = {
    {"complete", bytes_of(libmgba_fields()), 0, ""},
    {"still_clear", std::vector<uint8_t>(forms::block_size, 0), 2, "no result block: its memory is still clear"},
    {"wrong_magic", with([](Fields &f) { f.magic = 0x4D524F47; }), 1,
     "no result block: the magic word reads 0x4D524F47, expected 0x4D524F46"},
    {"magic_only_cleared", with([](Fields &f) { f.magic = 0; }), 1,
     "no result block: the magic word reads 0x0000, expected 0x4D524F46"},
    {"other_version", with([](Fields &f) { f.version = 2; }), 1, "result block of layout version 2, expected 1"},
    {"other_count", with([](Fields &f) { f.count = 7; }), 1, "result block of 7 rows, expected 8"},
    {"unfinished", with([](Fields &f) { f.complete = 0; }), 2,
     "result block incomplete: its last word reads 0x0000, expected 0x454E4F44"},
};

class FormsBlocks : public ::testing::TestWithParam<BlockCase> {};

TEST_P(FormsBlocks, ParsedWithWhatIsWrong) {
    const BlockCase &c = GetParam();
    ResultBlock b = read_block(c.bytes, forms_layout);
    // The exit code is derived from the parsed state, so this also checks how the kinds of problem
    // are sorted into faults and waiting.
    EXPECT_EQ(block_exit(b), c.exit_code);
    EXPECT_EQ(b.problem, c.problem);
    // An unfinished block still has its rows; one of another layout has none.
    EXPECT_EQ(b.rows.size(), c.exit_code == 0 || std::string(c.name) == "unfinished" ? 8u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, FormsBlocks, ::testing::ValuesIn(block_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The length comes before the content: the bytes are all zero, and at full length that would
// return "still clear" instead of throwing.
TEST(FormsBlocks, CutShortIsRefused) {
    try {
        read_block(std::vector<uint8_t>(forms::block_size - 1, 0), forms_layout);
        // Reached only when no exception came, which would otherwise let the test pass.
        ADD_FAILURE() << "no BadInput";
    } catch (const BadInput &e) {
        EXPECT_STREQ(e.what(), "result block cut short: 175 bytes of 176");
    }
}

// ---- the block alone ----

struct AloneCase {
    const char *name;
    // Changes the fields of a good block before they are turned into bytes.
    void (*change)(Fields &);
    int exit_code;
    const char *text;
};
void PrintTo(const AloneCase &c, std::ostream *os) { *os << c.name; }

// With no screen to compare, the block's own "before" decides what its other fields should be. Row
// 1 stores all ones whatever came before, so a stored 0 is a fault in the block, whereas an
// "after" of 0x0808 in row 2 is a true difference from the hardware.
const AloneCase alone_cases[] = {
    {"as_libmgba_leaves_it", [](Fields &) {}, 0,
     "the documented rows match the hardware; not documented: row 5: acknowledged both bytes, row 6: "
     "acknowledged both bytes"},
    {"row_differs", [](Fields &f) { f.rows[1].after = 0x0808; }, 1,
     "row 2 differs from the hardware: IF read back as 0x0808, documented 0x0800"},
    {"other_store", [](Fields &f) { f.rows[5].width = 2; }, 1,
     "fault: in the result block, row 6: the block has a 2-byte store at 0x04000203, the row a 1-byte store at "
     "0x04000203"},
    {"value_not_the_rows", [](Fields &f) { f.rows[0].value = 0; }, 1,
     "fault: in the result block, row 1: the block stored 0x0000, the row's value from before 0x0808 is 0xFFFF"},
    {"unfinished", [](Fields &f) { f.complete = 0; }, 2,
     "result block incomplete: its last word reads 0x0000, expected 0x454E4F44"},
};

class FormsBlockAlone : public ::testing::TestWithParam<AloneCase> {};

TEST_P(FormsBlockAlone, IsJudgedRowByRowAndStoreByStore) {
    const AloneCase &c = GetParam();
    // Takes the block's bytes and no screen rows; the numbers to judge come from the block itself.
    RowVerdict v = judge_rows_block(forms_image, (with(c.change)));
    EXPECT_EQ(v.exit_code, c.exit_code);
    EXPECT_EQ(v.text, c.text);
}

INSTANTIATE_TEST_SUITE_P(Cases, FormsBlockAlone, ::testing::ValuesIn(alone_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- block against screen ----

struct AgreeCase {
    const char *name;
    // Applied to the block only; the screen it is held against stays the good one.
    void (*change)(Fields &);
    int exit_code;
    const char *text;
};
void PrintTo(const AgreeCase &c, std::ostream *os) { *os << c.name; }

// In the word stores the upper half of the value must match and the lower half may hold any IE, so
// 0x00082001 agrees for row 7. The shift binds tighter than the |, so the bad value is 0x08000000
// | 0x00080000 = 0x08080000. Where two rows disagree, the first is named and the rest are counted.
const AgreeCase agree_cases[] = {
    {"agree", [](Fields &) {}, 0,
     "the documented rows match the hardware; not documented: row 5: acknowledged both bytes, row 6: "
     "acknowledged both bytes"},
    {"ie_in_low_half", [](Fields &f) { f.rows[6].value = 0x00082001, f.rows[7].value = 0xFFFF2001; }, 0,
     "the documented rows match the hardware; not documented: row 5: acknowledged both bytes, row 6: "
     "acknowledged both bytes"},
    {"after_differs", [](Fields &f) { f.rows[2].after = 0x0908; }, 1,
     "fault: the result block and the screen disagree on row 3: after is 0x0908 in the block, 0x0808 on screen"},
    {"before_differs", [](Fields &f) { f.rows[0].before = 0x0008, f.rows[0].value = 0xFFFF; }, 1,
     "fault: the result block and the screen disagree on row 1: before is 0x0008 in the block, 0x0808 on screen"},
    {"value_not_the_rows", [](Fields &f) { f.rows[1].value = 0x0800; }, 1,
     "fault: the result block and the screen disagree on row 2: the block stored 0x0800, the row's value from "
     "before 0x0808 is 0x0008"},
    {"word_value_high_half", [](Fields &f) { f.rows[6].value = 0x00080000 | 0x0800u << 16; }, 1,
     "fault: the result block and the screen disagree on row 7: the block stored 0x08080000, the row's value "
     "from before 0x0808 is 0x00080000 with IE in the low half"},
    {"other_store", [](Fields &f) { f.rows[5].address = 0x04000202; }, 1,
     "fault: the result block and the screen disagree on row 6: the block has a 1-byte store at 0x04000202, "
     "the row a 1-byte store at 0x04000203"},
    {"several", [](Fields &f) { f.rows[3].after = 1, f.rows[4].after = 1; }, 1,
     "fault: the result block and the screen disagree on row 4: after is 0x0001 in the block, 0x0000 on screen "
     "(and 1 more)"},
    {"unfinished", [](Fields &f) { f.complete = 0x454E4F45; }, 2,
     "result block incomplete: its last word reads 0x454E4F45, expected 0x454E4F44"},
};

class FormsAgainstBlock : public ::testing::TestWithParam<AgreeCase> {};

TEST_P(FormsAgainstBlock, DisagreementIsAFault) {
    const AgreeCase &c = GetParam();
    // The screen has no changes, so a verdict other than 0 comes from the block.
    RowVerdict v = judge_rows(forms_image, screen_with({}), (with(c.change)));
    EXPECT_EQ(v.exit_code, c.exit_code);
    EXPECT_EQ(v.text, c.text);
}

INSTANTIATE_TEST_SUITE_P(Cases, FormsAgainstBlock, ::testing::ValuesIn(agree_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(FormsAgainstBlock, ScreenFaultsComeFirst) {
    // A row that differs on screen keeps its text; the block's is added.
    std::vector<std::string> screen = screen_with({{3, "strh 202 lo      0808   0808"}});
    // The block is given the same 0x0808 the screen shows for row 2, so the two agree and the
    // difference from the hardware is the one thing reported.
    Fields f = libmgba_fields();
    f.rows[1].after = 0x0808;
    RowVerdict same = judge_rows(forms_image, screen, (bytes_of(f)));
    EXPECT_EQ(same.exit_code, 1);
    EXPECT_EQ(same.text, "row 2 differs from the hardware: IF read back as 0x0808, documented 0x0800");
    // An unfinished block raises the exit code from 1 to 2, yet the row's own text stays in front
    // and the block's problem follows after a semicolon.
    f.complete = 0;
    RowVerdict unfinished = judge_rows(forms_image, screen, (bytes_of(f)));
    EXPECT_EQ(unfinished.exit_code, 2);
    EXPECT_EQ(unfinished.text, "row 2 differs from the hardware: IF read back as 0x0808, documented 0x0800; "
                               "result block incomplete: its last word reads 0x0000, expected 0x454E4F44");
    // No report on screen: nothing to hold the block against.
    RowVerdict blank = judge_rows(forms_image, std::vector<std::string>(20, std::string(30, ' ')), bytes_of(f));
    // f still has the cleared closing word from above, so both problems appear, the screen's
    // first.
    EXPECT_EQ(blank.exit_code, 2);
    EXPECT_EQ(blank.text, "no report: the screen is blank; result block incomplete: its last word reads 0x0000, "
                          "expected 0x454E4F44");
}

// ---- text and JSON ----

TEST(FormsRendering, TextHasEveryRowWithItsResult) {
    // Row 2 keeps both requests although 0x0008 was written, which gives the output one differing
    // row among matching ones.
    RowVerdict v = judge_rows(forms_image, screen_with({{3, "strh 202 lo      0808   0808"}}));
    EXPECT_EQ(forms_rows_text(v),
              "1  strh 202 ffff     0808  0000  documented 0000  matches\n"
              "2  strh 202 lo       0808  0808  documented 0800  differs: IF read back as 0x0808, documented 0x0800\n"
              "3  strh 202 0        0808  0808  documented 0808  matches\n"
              "4  strh 202 if       0808  0000  documented 0000  matches\n"
              "5  strb 202 lo       0808  0000  not documented: acknowledged both bytes\n"
              "6  strb 203 hi       0808  0000  not documented: acknowledged both bytes\n"
              "7  str  200 lo:ie    0808  0800  documented 0800  matches\n"
              "8  str  200 ffff:ie  0808  0000  documented 0000  matches\n");
    // Row 6 writes the high byte and the request in the low byte is missing, so its line needs
    // both remarks: the behaviour cannot be told, and the row differs.
    RowVerdict missing = judge_rows(forms_image, screen_with({{7, "strb 203 hi      0800   0000"}}));
    // Finding "6  " lands on the row number, since no line above contains a 6; the comparison then
    // runs from there to the end of the text.
    EXPECT_EQ(forms_rows_text(missing).substr(forms_rows_text(missing).find("6  ")),
              "6  strb 203 hi       0800  0000  not documented: cannot tell: no request in the other byte; "
              "differs: request 0x0008 missing before the store\n"
              "7  str  200 lo:ie    0808  0800  documented 0800  matches\n"
              "8  str  200 ffff:ie  0808  0000  documented 0000  matches\n");
    // An empty screen gives no rows and so no text, not even a line break.
    EXPECT_EQ(forms_rows_text(judge_rows(forms_image, {})), "");
}

TEST(FormsRendering, JsonIsAnArrayOfRows) {
    RowVerdict v = judge_rows(forms_image, screen_with({{3, "strh 202 lo      0808   0808"}}));
    std::string json = forms_rows_json(v);
    EXPECT_EQ(json.substr(0, 2), "[{");
    EXPECT_EQ(json.substr(json.size() - 2), "}]");
    // No line breaks inside the array, so it can be placed in the tool's one-line JSON report.
    EXPECT_EQ(json.find('\n'), std::string::npos);
    size_t objects = 0;
    // Counts rows by their opening key; starting the next search one character on keeps it from
    // finding the same row again.
    for (size_t at = json.find("{\"row\":"); at != std::string::npos; at = json.find("{\"row\":", at + 1)) ++objects;
    EXPECT_EQ(objects, 8u);
    // Numbers are decimal, so 0x04000202 is 67109378 and 0x0808 is 2056. A documented row has null
    // for its behaviour.
    EXPECT_NE(json.find("{\"row\":2,\"label\":\"strh 202 lo\",\"width\":2,\"address\":67109378,\"before\":2056,"
                        "\"after\":2056,\"documented\":2048,\"verdict\":\"differs\",\"behaviour\":null,"
                        "\"reason\":\"IF read back as 0x0808, documented 0x0800\"}"),
              std::string::npos)
        << json;
    // The other way round for a byte store: a behaviour is given, and "documented" and "reason"
    // are null.
    EXPECT_NE(json.find("{\"row\":6,\"label\":\"strb 203 hi\",\"width\":1,\"address\":67109379,\"before\":2056,"
                        "\"after\":0,\"documented\":null,\"verdict\":\"not documented\",\"behaviour\":"
                        "\"acknowledged both bytes\",\"reason\":null}"),
              std::string::npos)
        << json;
    // Without rows it is still a valid array, an empty one.
    EXPECT_EQ(forms_rows_json(judge_rows(forms_image, {})), "[]");
}

}  // namespace
