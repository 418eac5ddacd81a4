// The forms image through the tool: its run on libmgba, text and JSON, the
// decode of its screenshot and of screenshots with a row redrawn, its
// result block held against the screen, and compare across the core table.
#include "cores/core.hpp"
#include "cores/mgba.hpp"
#include "emulator.hpp"
#include "input/png_io.hpp"
#include "sandbox.hpp"
#include "input/files.hpp"
#include "judge/verdict.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using tool::cartrun;
using tool::cell;
using tool::Column;
using tool::columns_of;
using tool::hex;
using tool::lines;
using tool::starts_with;
using tool::member;

// Looked up on each call instead of held in a global; the tests pass the same path to the tool, to
// the linked core and to the bare emulator.
std::string forms_image() { return tool::image_path("forms.gba"); }



// Ten lines without trailing blanks: title, column heads, then the eight rows. Row n of the report
// is therefore index n + 1 here, so row 3 is screen_lines[4].
const std::vector<std::string> &screen_lines = tool::forms_screen;

// The tool's line for each row on libmgba; rows 5 and 6 are what 0.10.1 does.
const std::vector<std::string> row_lines = {
    "1  strh 202 ffff     0808  0000  documented 0000  matches",
    "2  strh 202 lo       0808  0800  documented 0800  matches",
    "3  strh 202 0        0808  0808  documented 0808  matches",
    "4  strh 202 if       0808  0000  documented 0000  matches",
    "5  strb 202 lo       0808  0000  not documented: acknowledged both bytes",
    "6  strb 203 hi       0808  0000  not documented: acknowledged both bytes",
    "7  str  200 lo:ie    0808  0800  documented 0800  matches",
    "8  str  200 ffff:ie  0808  0000  documented 0000  matches",
};

// IF after each store, starting from 0x0808. Row 2 writes 0x0008, which clears that bit and leaves
// 0x0800; row 3 writes 0 and clears nothing. In the six documented rows these are also the
// documented results, so the JSON test uses the array for both.
const uint32_t libmgba_after[8] = {0x0000, 0x0800, 0x0808, 0x0000, 0x0000, 0x0000, 0x0800, 0x0000};

// The text without the "verdict: " that the tool's text output puts in front; the JSON member and
// the judge's own text carry it bare.
const std::string matches_verdict =
    "the documented rows match the hardware; not documented: row 5: acknowledged both bytes, row 6: acknowledged "
    "both bytes";

// Runs the tool on the forms image once per suite and lets the tests read the saved results. They
// are statics shared between tests, so a test that wants to change one has to work on a copy.
class FormsRun : public ::testing::Test {
protected:
    // GoogleTest calls this before the first test of a suite. FormsRedrawn inherits it, so that
    // suite makes its own two runs and fills the same statics again.
    static void SetUpTestSuite() {
        // Has to come first: the screenshot path below is taken from this object, and later tests
        // put more files under it.
        scratch = std::make_unique<tool::Scratch>();
        png = scratch->path("forms.png");
        run = cartrun({"run", forms_image(), "--png", png});
        // A second, separate run. Tests that hold the JSON against the text or the screenshot rely
        // on both runs of the image ending the same way.
        json = cartrun({"run", forms_image(), "--json"});
        // Needs the run with --png to have written its file. In front of :: the name cartrun can
        // only mean the namespace, while the plain call cartrun({...}) is the function brought in
        // from tool.
        picture = cartrun::load_png(tool::read(png));
    }
    // Destroys the scratch object when the suite ends instead of leaving it to static destruction;
    // the next suite that uses this fixture creates a fresh one.
    static void TearDownTestSuite() { scratch.reset(); }

    static std::unique_ptr<tool::Scratch> scratch;
    // Kept as a path as well as a loaded picture, because the decode test hands the file itself to
    // the tool.
    static std::string png;
    static tool::Result run, json;
    static screen::Picture picture;
};

// Static members that are not inline need this one definition outside the class. The pointer
// starts out null and is filled by SetUpTestSuite.
std::unique_ptr<tool::Scratch> FormsRun::scratch;
std::string FormsRun::png;
tool::Result FormsRun::run, FormsRun::json;
screen::Picture FormsRun::picture;

TEST_F(FormsRun, ShowsTheScreenEveryRowJudgedTheBlockAndTheVerdict) {
    // An ASSERT, so a failed run stops here with the tool's output in the message instead of as a
    // string of mismatched lines.
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<std::string> out = lines(run.out);
    // 26 is 10 screen lines, a blank, 8 judged rows, a blank, 5 lines about the run and the
    // verdict. The fixed indices below depend on this layout, so the count must hold before they
    // are used.
    ASSERT_EQ(out.size(), 26u) << run.out;
    for (size_t i = 0; i < screen_lines.size(); ++i) EXPECT_EQ(out[i], screen_lines[i]) << "line " << i;
    EXPECT_EQ(out[10], "");
    // The documented rows; 5 and 6 have their own test.
    for (size_t n : {0, 1, 2, 3, 6, 7}) EXPECT_EQ(out[11 + n], row_lines[n]) << "row " << n + 1;
    EXPECT_EQ(out[19], "");
    // Only the start is compared, which leaves the length of the settling time free to change.
    EXPECT_TRUE(starts_with(out[20], "settled after ")) << out[20];
    // Every request acknowledged at the end; the sources are stopped.
    EXPECT_EQ(out[21], "cursor column 0, row 10; IE 0000 IF 0000 IME 0000");
    EXPECT_EQ(out[22], "result block: complete, the same as the screen");
    EXPECT_EQ(out[23], "save record: complete, the same as the screen");
    EXPECT_EQ(out[24], "debug log: the same 10 lines as the screen");
    EXPECT_EQ(out[25], "verdict: " + matches_verdict);
}

TEST_F(FormsRun, ByteStoresAcknowledgeBothBytesAsLibmgba0_10_1Does) {
    // A core upgrade that changes either byte store shows here first.
    std::vector<std::string> out = lines(run.out);
    ASSERT_EQ(out.size(), 26u) << run.out;
    EXPECT_EQ(out[15], row_lines[4]);
    EXPECT_EQ(out[16], row_lines[5]);
    tool::Json report = tool::parse_json(json.out);
    // get() gives a null pointer for a key that is absent, so this must stop the test before the
    // pointer is followed.
    ASSERT_NE(report.get("forms"), nullptr) << json.out;
    ASSERT_EQ(report.get("forms")->items.size(), 8u);
    // Zero-based positions in the array, standing for rows 5 and 6.
    for (int n : {4, 5}) {
        const tool::Json &row = report.get("forms")->items[n];
        EXPECT_EQ(member(row, "after"), "0") << "row " << n + 1;
        // member() gives a value as text, so a JSON null compares equal to the string "null" and
        // the number 0 to "0".
        EXPECT_EQ(member(row, "documented"), "null");
        EXPECT_EQ(member(row, "verdict"), "not documented");
        EXPECT_EQ(member(row, "behaviour"), "acknowledged both bytes");
    }
}

TEST_F(FormsRun, JsonHasARowArrayInPlaceOfTheAcknowledgeRows) {
    ASSERT_EQ(json.code, 0) << json.out << json.err;
    // The whole report is one line of output, so a caller can read it line by line.
    ASSERT_EQ(lines(json.out).size(), 1u);
    tool::Json report = tool::parse_json(json.out);
    EXPECT_EQ(member(report, "source"), "mgba");
    ASSERT_NE(report.get("rows"), nullptr);
    ASSERT_EQ(report.get("rows")->items.size(), screen_lines.size());
    for (size_t i = 0; i < screen_lines.size(); ++i) EXPECT_EQ(report.get("rows")->items[i].text, screen_lines[i]);
    // A null pointer here means the key is left out altogether. A key that is present with a JSON
    // null would give a pointer to a value of kind null, and these checks would fail.
    EXPECT_EQ(report.get("requested"), nullptr);
    EXPECT_EQ(report.get("after_acknowledge"), nullptr);
    ASSERT_NE(report.get("forms"), nullptr) << json.out;
    const std::vector<tool::Json> &rows = report.get("forms")->items;
    ASSERT_EQ(rows.size(), 8u);
    for (uint32_t n = 0; n < 8; ++n) {
        // Label, width and address are expected as the shared row table has them, so a change to
        // that table changes the expectation too.
        const forms::Row &form = forms::rows[n];
        SCOPED_TRACE("row " + std::to_string(n + 1));
        EXPECT_EQ(member(rows[n], "row"), std::to_string(n + 1));
        EXPECT_EQ(member(rows[n], "label"), form.label);
        EXPECT_EQ(member(rows[n], "width"), std::to_string(form.width));
        // Numbers are decimal in the JSON: the half-word address 0x04000202 appears as 67109378.
        EXPECT_EQ(member(rows[n], "address"), std::to_string(form.address));
        EXPECT_EQ(member(rows[n], "before"), "2056");  // 0x0808
        // Written in decimal to match, so 0x0800 is expected as "2048".
        EXPECT_EQ(member(rows[n], "after"), std::to_string(libmgba_after[n]));
        // The two byte stores are passed over here, since they have no documented value and carry
        // a different verdict; the byte store test checks those members.
        if (form.documented) {
            EXPECT_EQ(member(rows[n], "documented"), std::to_string(libmgba_after[n]));
            EXPECT_EQ(member(rows[n], "verdict"), "matches");
        }
        // Also holds for rows 5 and 6: being undocumented is no reason to differ, and the requests
        // before the store were complete.
        EXPECT_EQ(member(rows[n], "reason"), "null");
    }
    EXPECT_EQ(member(report, "block"), "complete, the same as the screen");
    EXPECT_EQ(member(report, "save"), "complete, the same as the screen");
    EXPECT_EQ(member(report, "debug_log"), "the same 10 lines as the screen");
    EXPECT_EQ(member(report, "verdict"), matches_verdict);
    EXPECT_EQ(member(report, "exit_code"), "0");
    EXPECT_EQ(member(report, "settled"), "true");
    EXPECT_EQ(member(report, "if"), "0");
}

TEST_F(FormsRun, DecodeOfItsScreenshotGivesTheSameRows) {
    tool::Result decoded = cartrun({"decode", png});
    ASSERT_EQ(decoded.code, 0) << decoded.out << decoded.err;
    EXPECT_EQ(decoded.err, "");
    std::vector<std::string> want = lines(run.out);
    // Indices 20 to 24 go and the verdict moves up from 25 to 20, leaving the 21 lines that decode
    // prints. A new line in the run's report means changing this range.
    want.erase(want.begin() + 20, want.begin() + 25);  // the run's settle, machine, block, save and log lines
    EXPECT_EQ(lines(decoded.out), want);

    tool::Result as_json = cartrun({"decode", png, "--json"});
    ASSERT_EQ(as_json.code, 0) << as_json.out;
    tool::Json from_png = tool::parse_json(as_json.out), from_run = tool::parse_json(json.out);
    EXPECT_EQ(member(from_png, "source"), "png");
    EXPECT_EQ(member(from_png, "block"), "null");  // a picture has no memory
    EXPECT_EQ(member(from_png, "settled"), "null");
    ASSERT_NE(from_png.get("forms"), nullptr) << as_json.out;
    ASSERT_EQ(from_png.get("forms")->items.size(), 8u);
    // References into the two parsed reports, which have to stay alive as long as the loop below
    // reads from them.
    const std::vector<tool::Json> &got = from_png.get("forms")->items, &ran = from_run.get("forms")->items;
    for (size_t n = 0; n < 8; ++n) {
        // Compared key by key as text, so a null on one side matches only a null on the other.
        for (const char *key : {"row", "label", "before", "after", "documented", "verdict", "behaviour", "reason"}) {
            EXPECT_EQ(member(got[n], key), member(ran[n], key)) << "row " << n + 1 << " " << key;
        }
    }
}

// One row's digits redrawn in the screenshot with the font.
struct Redrawn {
    // Becomes the last part of the test's name, so it must be unique in the table and use only
    // letters, digits and underscores.
    const char *name;
    int row;          // 1 to 8
    bool after;       // the "after" digits, else "before"
    const char *digits;
    // Exit code expected from decode: 1 when a row differs, 0 when the change touches only
    // undocumented behaviour.
    int code;
    const char *row_line;  // the tool's line for that row
    // Without the "verdict: " prefix, which the test adds before comparing.
    const char *verdict;
};
// GoogleTest finds this overload through the type's namespace and prints the case name in place of
// the struct's raw bytes.
void PrintTo(const Redrawn &c, std::ostream *os) { *os << c.name; }

// Each case changes one number, and the verdict follows from both. With row 1's "before" at 0800
// the documented result is still 0000, so the missing request is the single reason. Row 6 at 0008
// still has a request in the byte it does not write; that one is gone afterwards, so "acknowledged
// both bytes" can be told although its own request 0x0800 is missing.
const Redrawn redrawn[] = {
    {"partial_acknowledge_kept_the_other_request", 2, true, "0808", 1,
     "2  strh 202 lo       0808  0808  documented 0800  differs: IF read back as 0x0808, documented 0x0800",
     "row 2 differs from the hardware: IF read back as 0x0808, documented 0x0800"},
    {"store_of_zero_cleared", 3, true, "0000", 1,
     "3  strh 202 0        0808  0000  documented 0808  differs: IF read back as 0x0000, documented 0x0808",
     "row 3 differs from the hardware: IF read back as 0x0000, documented 0x0808"},
    {"word_store_kept_the_ones", 8, true, "FFFF", 1,
     "8  str  200 ffff:ie  0808  FFFF  documented 0000  differs: IF read back as 0xFFFF, documented 0x0000",
     "row 8 differs from the hardware: IF read back as 0xFFFF, documented 0x0000"},
    {"timer_request_missing", 1, false, "0800", 1,
     "1  strh 202 ffff     0800  0000  documented 0000  differs: request 0x0008 missing before the store",
     "row 1 differs from the hardware: request 0x0008 missing before the store"},
    {"byte_row_with_a_request_missing", 6, false, "0008", 1,
     "6  strb 203 hi       0008  0000  not documented: acknowledged both bytes; differs: request 0x0800 missing "
     "before the store",
     "row 6 differs from the hardware: request 0x0800 missing before the store"},
    // Not documented: either behaviour leaves the verdict alone.
    {"byte_store_own_byte_only", 5, true, "0800", 0,
     "5  strb 202 lo       0808  0800  not documented: acknowledged only the byte written",
     "the documented rows match the hardware; not documented: row 5: acknowledged only the byte written, row 6: "
     "acknowledged both bytes"},
};

// FormsRun already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class FormsRedrawn : public FormsRun, public ::testing::WithParamInterface<Redrawn> {};

TEST_P(FormsRedrawn, DecodeNamesTheRow) {
    const Redrawn &c = GetParam();
    // A copy, because the loaded picture is shared by the other cases and must keep the digits of
    // the real run.
    screen::Picture p = picture;
    // The title and the column heads take screen rows 0 and 1, so report row 8 is drawn on screen
    // row 9. The digits are four characters, as wide as the number they cover.
    tool::draw(p, c.row + 1, c.after ? forms::after_column : forms::before_column, c.digits, 0xFFFFFF, 0x000000);
    for (int scale : {1, 2}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        // At 2x also with the colours swapped.
        screen::Picture shown = scale == 1 ? p : tool::transform(p, 2, {0xFFFFFF, 0x000000}, {0x000000, 0xFFFFFF});
        // The same file name for both scales and for every case; it is written again before each
        // decode, so nothing left from an earlier pass is read.
        std::string path = scratch->path("redrawn.png");
        tool::write_png(path, shown, tool::Format::rgb8);
        tool::Result r = cartrun({"decode", path});
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        std::vector<std::string> out = lines(r.out);
        ASSERT_EQ(out.size(), 21u) << r.out;
        EXPECT_EQ(out[10 + c.row], c.row_line);
        // The other seven rows must read as before, which would catch digits drawn on the wrong
        // row or a reason carried over to a neighbour.
        for (int n = 1; n <= 8; ++n)
            if (n != c.row) {
                EXPECT_EQ(out[10 + n], row_lines[n - 1]) << "row " << n;
            }
        EXPECT_EQ(out[20], std::string("verdict: ") + c.verdict);
    }
}

// The generator names the tests after the case, as in
// Rows/FormsRedrawn.DecodeNamesTheRow/store_of_zero_cleared, where the default would be an index.
INSTANTIATE_TEST_SUITE_P(Rows, FormsRedrawn, ::testing::ValuesIn(redrawn),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- the result block against the screen ----

// What libmgba reads at the end of its run of the forms image.
cartrun::Outcome libmgba_run() { return cartrun::mgba::core.run(forms_image(), cartrun::RunOptions{}); }

// Calls the core directly instead of through the tool, which gives access to the raw bytes of the
// block and not just the tool's line about them.
TEST(FormsBlock, LibmgbaReadsItAtTheEndOfTheRun) {
    cartrun::Outcome outcome = libmgba_run();
    ASSERT_TRUE(outcome.settled()) << outcome.note;
    ASSERT_TRUE(outcome.block);
    // read_block throws on a block that is too short, so the size is settled before the parse.
    ASSERT_EQ(outcome.block->size(), forms::block_size);
    cartrun::ResultBlock block = cartrun::read_block(*outcome.block, cartrun::forms_layout);
    ASSERT_EQ(block.state, cartrun::ResultBlock::State::complete) << block.problem;
    ASSERT_EQ(block.rows.size(), 8u);
    for (uint32_t n = 0; n < 8; ++n) {
        SCOPED_TRACE("row " + std::to_string(n + 1));
        EXPECT_EQ(block.rows[n].width, forms::rows[n].width);
        EXPECT_EQ(block.rows[n].address, forms::rows[n].address);
        EXPECT_EQ(block.rows[n].before, 0x0808u);
        EXPECT_EQ(block.rows[n].after, libmgba_after[n]);
    }
    // The acknowledge image leaves that memory as the start-up cleared it,
    // and its verdict does not look at it.
    cartrun::Outcome ack = cartrun::mgba::core.run(tool::image_path("acknowledge.gba"), cartrun::RunOptions{});
    // The core hands over the memory whichever image ran. That the bytes are there therefore says
    // nothing about a forms report; the verdict's `forms` member does.
    ASSERT_TRUE(ack.block);
    EXPECT_EQ(*ack.block, std::vector<uint8_t>(forms::block_size, 0));
    cartrun::Verdict verdict = cartrun::judge(ack);
    EXPECT_EQ(verdict.exit_code, 0) << verdict.text;
    EXPECT_FALSE(verdict.forms);
}

// A change to the block libmgba read, and what the judge makes of it.
struct BlockChange {
    // Used as the test's name, so letters, digits and underscores, each name once.
    const char *name;
    bool acknowledge_screen;  // judge the acknowledge report's screen instead
    int offset;               // word offset put to `value`; -1 none, -2 no block, -3 cut one byte short
    // Written over four bytes, low byte first; ignored when the offset is negative.
    uint32_t value;
    // Expected exit code of the verdict, except that 3 stands for a BadInput exception, where no
    // verdict comes back.
    int code;
    // The verdict's text, or the exception's message when the code is 3.
    const char *text;
    const char *block;  // the block's line; "" for none
};
void PrintTo(const BlockChange &c, std::ostream *os) { *os << c.name; }

// Index 2 is row 3. With the rows from 0x0C, 0x14 bytes apart and "after" 16 bytes into a row,
// this is 12 + 40 + 16 = 68.
constexpr int row3_after = forms::rows_offset + 2 * forms::row_size + forms::after_field;

// Cases that borrow the characters of matches_verdict need that string defined above this table:
// globals in one source file are initialised in order, and the pointers stay good as long as the
// string does. In "other_store" just the width changes, from 1 to 2, so the message shows the same
// address twice.
const BlockChange block_changes[] = {
    {"as_read", false, -1, 0, 0, matches_verdict.c_str(), "complete, the same as the screen"},
    {"none_given", false, -2, 0, 0, matches_verdict.c_str(), ""},
    {"after_disagrees", false, row3_after, 0x0908, 1,
     "fault: the result block and the screen disagree on row 3: after is 0x0908 in the block, 0x0808 on screen",
     "disagrees with the screen on row 3: after is 0x0908 in the block, 0x0808 on screen"},
    {"before_disagrees", false, forms::rows_offset + forms::before_field, 0x0800, 1,
     "fault: the result block and the screen disagree on row 1: before is 0x0800 in the block, 0x0808 on screen",
     "disagrees with the screen on row 1: before is 0x0800 in the block, 0x0808 on screen"},
    {"other_store", false, forms::rows_offset + 5 * forms::row_size + forms::width_field, 2, 1,
     "fault: the result block and the screen disagree on row 6: the block has a 2-byte store at 0x04000203, the "
     "row a 1-byte store at 0x04000203",
     "disagrees with the screen on row 6: the block has a 2-byte store at 0x04000203, the row a 1-byte store at "
     "0x04000203"},
    {"unfinished", false, forms::complete_offset, 0, 2,
     "result block incomplete: its last word reads 0x0000, expected 0x454E4F44",
     "result block incomplete: its last word reads 0x0000, expected 0x454E4F44"},
    {"cut_short", false, -3, 0, 3, "result block cut short: 175 bytes of 176", "result block cut short: 175 bytes of 176"},
    // The acknowledge image leaves that memory clear: its report over a
    // forms block is two stories, never a match.
    {"acknowledge_screen_over_it", true, row3_after, 0x0908, 1,
     "fault: the screen shows the acknowledge report, the memory holds the forms image's result block", ""},
};

class FormsBlockJudged : public ::testing::TestWithParam<BlockChange> {
protected:
    // One run of the core serves the whole table, as the cases differ only in what is done to the
    // block afterwards.
    static void SetUpTestSuite() { outcome = libmgba_run(); }
    static cartrun::Outcome outcome;
};
cartrun::Outcome FormsBlockJudged::outcome;

TEST_P(FormsBlockJudged, ByTheOneEntryPoint) {
    const BlockChange &c = GetParam();
    // Must hold before the copy below is written through; on an empty optional that would be
    // undefined.
    ASSERT_TRUE(outcome.block);
    // Copied so that a change made for one case does not reach the next through the shared
    // outcome.
    std::optional<std::vector<uint8_t>> block = outcome.block;
    if (c.offset >= 0) {
        // Low byte first, as the block stores its words: 0x0908 becomes 08 09 00 00. An offset of
        // -1 matches none of the branches and leaves the block as read.
        for (int i = 0; i < 4; ++i) (*block)[c.offset + i] = uint8_t(c.value >> (8 * i));
    } else if (c.offset == -2) {
        block.reset();
    } else if (c.offset == -3) {
        block->pop_back();
    }
    std::vector<std::string> rows =
        c.acknowledge_screen ? std::vector<std::string>{"if vblank acknowledge", "00000001", "00000000"} : outcome.rows;
    if (c.code == 3) {  // no block of ours: refused by name
        try {
            cartrun::judge_report(rows, block);
            // Reached only if judge_report returned normally, so a block accepted by mistake fails
            // the test instead of passing unnoticed.
            ADD_FAILURE() << "no BadInput";
        } catch (const cartrun::BadInput &e) {
            EXPECT_EQ(e.what(), std::string(c.text));
        }
        return;
    }
    cartrun::Verdict v = cartrun::judge_report(rows, block);
    EXPECT_EQ(v.exit_code, c.code);
    EXPECT_EQ(v.text, c.text);
    // The forms part exists exactly when the screen shows the forms title. Asserted, because the
    // checks further down follow v.forms.
    ASSERT_EQ(bool(v.forms), !c.acknowledge_screen);
    if (c.acknowledge_screen) {
        EXPECT_EQ(v.after_acknowledge, std::optional<std::string>("00000000"));
        // Leaves before v.forms is used, which is empty for an acknowledge report.
        return;
    }
    EXPECT_FALSE(v.requested);
    EXPECT_EQ(v.forms->block, c.block);
    EXPECT_EQ(v.forms->rows.size(), 8u);  // the screen's rows, whatever the block says
    // A run's Outcome goes through the same judge.
    cartrun::Outcome changed = outcome;
    // Replaces the block in the copy even when the case has none, so "none_given" is also tried
    // with an Outcome whose block is empty.
    changed.block = block;
    EXPECT_EQ(cartrun::judge(changed).text, v.text);
}

INSTANTIATE_TEST_SUITE_P(Changes, FormsBlockJudged, ::testing::ValuesIn(block_changes),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(FormsBlock, StoreBentOnTheBusIsAFaultAgainstTheScreen) {
    // The core is made to store a different "after" for row 3 into the block
    // only: the screen still shows what IF held.
    harness::Emulator emu(forms_image());
    // The bus address of row 3's "after" word: the block's start plus the same offset the table
    // above uses.
    const uint32_t target = forms::block_address + row3_after;
    int bent = 0;
    // The hook sees the core's memory accesses and may change the value on its way. It holds
    // target and bent by reference, so both have to outlive the frames run below.
    emu.set_hook([&](harness::Access &a) {
        // Matches one plain 32-bit store to that word; reads and accesses flagged as multiple pass
        // through unchanged.
        if (a.write && !a.multiple && a.address == target && a.size == 4) {
            // Flips bit 8, so the 0x0808 that IF held reaches the block as 0x0908.
            a.value ^= 0x0100;
            ++bent;
        }
        return true;
    });
    // Enough frames for the image to draw its report and complete the block; the screen comparison
    // and the exact verdict below would fail on an unfinished one.
    emu.run_frames(10);
    // With 0 the hook would have missed the store and the block would simply agree; more than 1
    // would mean the word is written again.
    EXPECT_EQ(bent, 1);
    std::vector<uint8_t> block(forms::block_size);
    for (uint32_t i = 0; i < forms::block_size; ++i) block[i] = emu.read8(forms::block_address + i);
    std::vector<std::string> rows = screen::decode(screen::Picture{screen::width, screen::height, emu.screen()}, 1);
    // Shows that the change reached the block alone: the screen still has the ten usual lines.
    EXPECT_EQ(screen::trim(rows), screen_lines);
    cartrun::Verdict v = cartrun::judge_report(rows, block);
    EXPECT_EQ(v.exit_code, 1);
    EXPECT_EQ(v.text,
              "fault: the result block and the screen disagree on row 3: after is 0x0908 in the block, 0x0808 on "
              "screen");
}

// ---- compare ----

// Short marks compare gives the byte stores' behaviours.
std::string mark(const tool::Json &row) {
    std::string verdict = member(row, "verdict"), behaviour = member(row, "behaviour");
    // For a documented row the verdict word itself is the mark, "matches" or "differs".
    if (member(row, "documented") != "null") return verdict;
    if (behaviour == "acknowledged both bytes") return "both bytes";
    if (behaviour == "acknowledged only the byte written") return "own byte";
    // A prefix test, because the behaviour goes on with its reason, as in "cannot tell: no request
    // in the other byte".
    if (behaviour.rfind("cannot tell", 0) == 0) return "cannot tell";
    return "other";
}

struct Setting {
    // Serves as the test's name as well, so letters, digits and underscores.
    const char *name;
    const char *path;  // PATH for the run, nullptr as it is
};
void PrintTo(const Setting &s, std::ostream *os) { *os << s.name; }

class FormsCompare : public ::testing::TestWithParam<Setting> {};

TEST_P(FormsCompare, RowsByCoresAgreeWithEachCoresOwnRun) {
    // Optional, so that the first setting leaves PATH alone and the second can drop its change
    // before the test ends.
    std::optional<tool::Setenv> path;
    if (GetParam().path) path.emplace("PATH", GetParam().path);
    tool::Result r = tool::cartrun_with_room({"compare", forms_image()});
    tool::Result as_json = tool::cartrun_with_room({"compare", forms_image(), "--json"});
    const std::vector<const cartrun::Core *> &cores = cartrun::all_cores();
    std::vector<cartrun::Probe> probes;
    std::vector<tool::Result> own;
    // Probes and single runs happen under the same PATH as the two compare commands; otherwise a
    // core could count as installed here and as missing in the table.
    for (const cartrun::Core *core : cores) {
        probes.push_back(core->probe(cartrun::RunOptions{}));
        // A core that is not installed gets an empty result, which keeps own, probes and cores on
        // the same index.
        own.push_back(probes.back().installed ? tool::cartrun_with_room({"run", "--core", core->name, forms_image(), "--json"})
                                              : tool::Result{});
    }
    // Ends the changed PATH as soon as the last command that depends on it has run.
    path.reset();

    std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), 1 + 8 + 1 + 1 + cores.size()) << r.out;
    // The header: row, write, a column per core in the table's order, hardware.
    std::vector<std::string> heads = {"row", "write"};
    for (size_t i = 0; i < cores.size(); ++i) {
        // The version is part of the head only for an installed core, so the expected heads depend
        // on what the probes found.
        heads.push_back(std::string(cores[i]->title) + (probes[i].installed ? " " + probes[i].version : ""));
    }
    heads.push_back("hardware");
    std::vector<Column> columns = columns_of(out[0], heads);
    // The columns are indexed by core below, so a head that was not found has to stop the test
    // here.
    ASSERT_EQ(columns.size(), heads.size()) << out[0];
    for (uint32_t n = 0; n < 8; ++n) {
        const forms::Row &form = forms::rows[n];
        EXPECT_EQ(cell(out[1 + n], columns[0]), std::to_string(n + 1));
        EXPECT_EQ(cell(out[1 + n], columns[1]), form.label);
        // The documented result worked out from both requests latched: 0x0808 less the bits the
        // row's store writes as 1.
        EXPECT_EQ(cell(out[1 + n], columns.back()),
                  form.documented ? hex(forms::after(form.after, forms::requests), 4) : "not documented");
    }
    EXPECT_EQ(cell(out[9], columns[1]), "against hardware");
    EXPECT_EQ(out[10], "");

    tool::Json table = tool::parse_json(as_json.out);
    ASSERT_NE(table.get("cores"), nullptr) << as_json.out;
    ASSERT_EQ(table.get("cores")->items.size(), cores.size());
    ASSERT_NE(table.get("hardware"), nullptr);
    ASSERT_NE(table.get("hardware")->get("forms"), nullptr) << as_json.out;
    ASSERT_EQ(table.get("hardware")->get("forms")->items.size(), 8u);
    // Both requests latched before every store (0x0808), and what the
    // write-1-to-clear rule leaves of them: 0000, 0800, 0808, 0000, the two
    // byte stores not documented, 0800, 0000.
    const char *const documented[] = {"0", "2048", "2056", "0", "null", "null", "2048", "0"};
    for (uint32_t n = 0; n < 8; ++n) {
        const tool::Json &row = table.get("hardware")->get("forms")->items[n];
        EXPECT_EQ(member(row, "before"), "2056") << "row " << n + 1;
        EXPECT_EQ(member(row, "documented"), documented[n]) << "row " << n + 1;
    }

    // Highest exit code among the installed cores' own runs; compare is expected to exit with the
    // same.
    int worst = 0;
    for (size_t i = 0; i < cores.size(); ++i) {
        const cartrun::Core &core = *cores[i];
        // Columns 0 and 1 are the row number and the write, so core i is in column 2 + i.
        const Column &column = columns[2 + i];
        const tool::Json &entry = table.get("cores")->items[i];
        SCOPED_TRACE(core.name);
        EXPECT_EQ(member(entry, "core"), core.name);
        // A missing emulator is reported but is no failure: dashes, the probe's reason, no "forms"
        // key, and nothing added to worst.
        if (!probes[i].installed) {
            for (uint32_t n = 0; n < 8; ++n) EXPECT_EQ(cell(out[1 + n], column), "-");
            EXPECT_EQ(cell(out[9], column), "not installed");
            EXPECT_EQ(out[11 + i], std::string(core.title) + ": " + probes[i].reason);
            EXPECT_EQ(member(entry, "installed"), "false");
            EXPECT_EQ(entry.get("forms"), nullptr);
            continue;
        }
        // Each cell is the core's own run of the image: IF after, and a mark.
        tool::Json single = tool::parse_json(own[i].out);
        worst = std::max(worst, own[i].code);
        if (!single.get("forms")) {
            // A run that stopped before the report (gbajs): no rows, its reason.
            EXPECT_EQ(own[i].code, 2) << own[i].out;
            for (uint32_t n = 0; n < 8; ++n) EXPECT_EQ(cell(out[1 + n], column), "-");
            EXPECT_EQ(cell(out[9], column), "failed");
            EXPECT_EQ(out[11 + i], std::string(core.title) + ": " + member(single, "verdict"));
            ASSERT_NE(entry.get("forms"), nullptr);
            // Compare writes the key with a null for a core that ran without a report, while the
            // core's own run leaves the key out. That tells it apart from a core that is not
            // installed.
            EXPECT_EQ(entry.get("forms")->kind, tool::Json::Kind::null);
            continue;
        }
        ASSERT_NE(single.get("forms"), nullptr) << own[i].out;
        ASSERT_EQ(single.get("forms")->items.size(), 8u) << own[i].out;
        ASSERT_NE(entry.get("forms"), nullptr) << as_json.out;
        ASSERT_EQ(entry.get("forms")->items.size(), 8u);
        for (uint32_t n = 0; n < 8; ++n) {
            const tool::Json &row = single.get("forms")->items[n];
            SCOPED_TRACE("row " + std::to_string(n + 1));
            std::string text = cell(out[1 + n], column);
            uint32_t after = std::stoul(member(row, "after")), before = std::stoul(member(row, "before"));
            std::string want = hex(after, 4) + " " + mark(row);
            // A documented row already has "differs" as its mark. A byte store has its behaviour
            // there, so a missing request must be added: 0000 after a "before" of 0008 gives "0000
            // both bytes, differs (before 0008)".
            if (member(row, "verdict") == "differs" && member(row, "documented") == "null") want += ", differs";
            if (before != forms::requests) want += " (before " + hex(before, 4) + ")";
            EXPECT_EQ(text, want);
            for (const char *key : {"before", "after", "verdict", "behaviour", "reason"}) {
                EXPECT_EQ(member(entry.get("forms")->items[n], key), member(row, key)) << key;
            }
        }
        const std::string verdict = member(single, "verdict");
        EXPECT_EQ(out[11 + i], std::string(core.title) + ": " + verdict);
        // Code 2 means there was no finished report to judge, which the table keeps apart from a
        // report that was read and found different.
        EXPECT_EQ(cell(out[9], column), own[i].code == 0   ? "same as hardware"
                                        : own[i].code == 2 ? "no report"
                                                           : "differs from hardware");
        EXPECT_EQ(member(entry, "verdict"), verdict);
        EXPECT_EQ(member(entry, "exit_code"), std::to_string(own[i].code));
        EXPECT_EQ(member(entry, "block"), member(single, "block"));
    }
    // libmgba, linked in, is always there and as its own run shows it.
    for (uint32_t n = 0; n < 8; ++n) {
        const forms::Row &form = forms::rows[n];
        // Column 2 is the first core of the table, so this relies on libmgba standing first there.
        // It holds for both settings, with or without other emulators on PATH.
        EXPECT_EQ(cell(out[1 + n], columns[2]),
                  hex(libmgba_after[n], 4) + (form.documented ? " matches" : " both bytes"));
    }
    // The largest of the cores' codes: one core that differs makes compare exit with 1 although
    // libmgba matches.
    EXPECT_EQ(r.code, worst) << r.out;
    EXPECT_EQ(as_json.code, worst);
    EXPECT_EQ(member(table, "exit_code"), std::to_string(worst));
}

// The second directory does not exist, so emulators started as programs cannot be found through
// PATH, while the linked-in core still runs.
const Setting settings[] = {{"emulators_on_path", nullptr}, {"path_without_emulators", "/nonexistent"}};

INSTANTIATE_TEST_SUITE_P(Path, FormsCompare, ::testing::ValuesIn(settings),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
