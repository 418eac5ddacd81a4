// The controller image through the tool: its run on libmgba in text and
// JSON, the decode of its screenshot, and compare across the core table,
// each core's column as that core's own run shows it.
#include "cores/core.hpp"
#include "tool.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace {

using tool::cartrun;
using tool::cell;
using tool::Column;
using tool::hex;
using tool::lines;
using tool::member;
namespace c = controller;

std::string image() { return tool::image_path("controller.gba"); }

// What libmgba 0.10.1 reads in each row.
const uint32_t libmgba_before[c::row_count] = {c::none, c::none, c::none, c::none, c::none, c::none,
                                               0x0800,  0x0008,  0x0808,  0x0808,  c::none, c::none,
                                               c::none, c::none, c::none, c::none, 0x0008,  0x0008};
// The unused word reads as the prefetched opcode's low halfword twice.
const uint32_t libmgba_value[c::row_count] = {0x0001, 0x0002, 0x0004, 0x0008, 0x0800, 0x0000,
                                              0x0000, 0x0000, 0x0000, 0x0000, 0x0001, 0x0001,
                                              0xFFFF, 0x0000, 0x0000, 0x10011001, 0x0000, c::copied_ie};
const char *const libmgba_verdict =
    "rows 7, 8 and 16 differ from the hardware (row 7: read 0x0000, documented 0x0800); byte-store model: other "
    "byte as read";

// Gives the 20 lines expected on the libmgba screen: the title at index 0, row n at index n, and
// the model line at index 19. Run and decode are both held to it, so a change to either table
// above moves both tests.
std::vector<std::string> libmgba_screen() {
    std::vector<std::string> rows = {c::title};
    for (uint32_t n = 0; n < c::row_count; ++n) {
        std::string line = tool::controller_line(n, libmgba_before[n], libmgba_value[n]);
        // Trailing blanks are cut, so the comparison ends at the last visible character. On a line
        // of blanks alone find_last_not_of gives npos, and npos + 1 wraps to 0, which leaves the
        // line empty.
        rows.push_back(line.erase(line.find_last_not_of(' ') + 1));
    }
    rows.push_back("model other byte as read");
    return rows;
}


// The tool runs once for the whole suite and its results are kept in statics that the tests only
// read. A test that changed one of them would affect the tests after it.
class ControllerRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch = std::make_unique<tool::Scratch>();
        png = scratch->path("controller.png");
        // This run has to come before the two decodes, because it writes the PNG they read.
        run = cartrun({"run", image(), "--png", png});
        json = cartrun({"run", image(), "--json"});
        decoded = cartrun({"decode", png});
        decoded_json = cartrun({"decode", png, "--json"});
        block = scratch->path("block.bin");
        // The dump likewise comes before the decode of the block, which reads the file written
        // here.
        dumped = cartrun({"run", image(), "--dump-block", block});
        from_block = cartrun({"decode", "--block", block});
    }
    // Scratch is released only after the last test, since one test still reads the dumped block
    // from its path.
    static void TearDownTestSuite() { scratch.reset(); }
    static std::unique_ptr<tool::Scratch> scratch;
    static std::string png, block;
    static tool::Result run, json, decoded, decoded_json, dumped, from_block;
};
std::unique_ptr<tool::Scratch> ControllerRun::scratch;
std::string ControllerRun::png, ControllerRun::block;
tool::Result ControllerRun::run, ControllerRun::json, ControllerRun::decoded, ControllerRun::decoded_json,
    ControllerRun::dumped, ControllerRun::from_block;

TEST_F(ControllerRun, ShowsTheScreenEveryRowJudgedTheModelTheBlockAndTheVerdict) {
    // Exit code 1 means that the report was read in full and at least one documented row differs.
    // It is not a failure of the tool.
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    std::vector<std::string> out = lines(run.out);
    const std::vector<std::string> screen = libmgba_screen();
    ASSERT_GT(out.size(), screen.size() + 16);
    for (size_t i = 0; i < screen.size(); ++i) EXPECT_EQ(out[i], screen[i]) << "line " << i;
    // A blank line at index 20 parts the screen from the judged rows. From there on row n stands
    // at index 20 + n, so row 7 is out[27] and row 18 is out[38], with the model line at out[39].
    EXPECT_EQ(out[20], "");
    EXPECT_EQ(out[21], "1   latch  latch vblank           0001      documented 0001  matches");
    EXPECT_EQ(out[27], "7   byte   strb 202 00      0800  0000      documented 0800  differs: read 0x0000, documented 0x0800");
    EXPECT_EQ(out[29], "9   byte   strb 202 08      0808  0000      not documented");
    // Only bit 0 is judged here. The value 0x0001 has that bit set, so the row matches, and bits
    // 1-15 are reported as 0x0000 without counting for or against it.
    EXPECT_EQ(out[31], "11  read   strb 208 01            0001      documented bit 0 = 1  matches; bits 1-15 read 0x0000, "
                       "not documented");
    EXPECT_EQ(out[32], "12  read   strh 208 ffff          0001      documented bit 0 = 1  matches; bits 1-15 read 0x0000, "
                       "not documented");
    EXPECT_EQ(out[34], "14  read   strh 20a ffff          0000      documented 0000  matches");
    EXPECT_EQ(out[36], "16  read   ldr 20c                10011001  documented E1A01001  differs: read 0x10011001, "
                       "documented 0xE1A01001");
    // Row 18 has a halfword before the store and a 32-bit value after it, hence four hex digits in
    // one column and eight in the next.
    EXPECT_EQ(out[38], "18  dma    dma 200 ffff:ie  0008  00000808  documented 00000808  matches");
    EXPECT_EQ(out[39], "byte-store model: other byte as read");
    // The newlines on both sides make this match a complete line, so extra words before or after
    // the block's status would fail.
    EXPECT_NE(run.out.find("\nresult block: complete, the same as the screen\n"), std::string::npos) << run.out;
    EXPECT_EQ(out.back(), std::string("verdict: ") + libmgba_verdict);
}

TEST_F(ControllerRun, JsonHasTheControllerRowsAndTheModel) {
    EXPECT_EQ(json.code, 1);
    tool::Json o = tool::parse_json(json.out);
    EXPECT_EQ(member(o, "verdict"), libmgba_verdict);
    EXPECT_EQ(member(o, "exit_code"), "1");
    EXPECT_EQ(member(o, "model"), "other byte as read");
    EXPECT_EQ(member(o, "block"), "complete, the same as the screen");
    // These two keys must be missing from the object. A key present with a null value reads as
    // "null" through member, as documented does for row 10 below.
    EXPECT_EQ(o.get("forms"), nullptr);
    EXPECT_EQ(o.get("requested"), nullptr);
    const tool::Json *rows = o.get("controller");
    ASSERT_NE(rows, nullptr) << json.out;
    // The count is asserted rather than expected, because the loop and the fixed indices below
    // reach into items directly.
    ASSERT_EQ(rows->items.size(), c::row_count);
    for (uint32_t n = 0; n < c::row_count; ++n) {
        const tool::Json &row = rows->items[n];
        SCOPED_TRACE("row " + std::to_string(n + 1));
        EXPECT_EQ(member(row, "row"), std::to_string(n + 1));
        EXPECT_EQ(member(row, "label"), c::rows[n].label);
        // JSON numbers are decimal, so a before of 0x0800 must read "2048". A row without a before
        // value holds c::none in the table and must come out as null, not as that number.
        EXPECT_EQ(member(row, "before"), libmgba_before[n] == c::none ? "null" : std::to_string(libmgba_before[n]));
        EXPECT_EQ(member(row, "value"), std::to_string(libmgba_value[n]));
    }
    EXPECT_EQ(member(rows->items[0], "group"), "latch");
    EXPECT_EQ(member(rows->items[6], "documented"), "2048");
    EXPECT_EQ(member(rows->items[6], "verdict"), "differs");
    EXPECT_EQ(member(rows->items[6], "reason"), "read 0x0000, documented 0x0800");
    EXPECT_EQ(member(rows->items[9], "documented"), "null");
    EXPECT_EQ(member(rows->items[9], "verdict"), "not documented");
    EXPECT_EQ(member(rows->items[9], "reason"), "null");
    // The mask shows which bits the judge compares: 65535 is 0xFFFF for a halfword row, 4294967295
    // is 0xFFFFFFFF for a word row, and null goes with a row that has no documented result.
    EXPECT_EQ(member(rows->items[6], "documented_mask"), "65535");
    EXPECT_EQ(member(rows->items[9], "documented_mask"), "null");
    EXPECT_EQ(member(rows->items[10], "documented"), "1");  // IME: bit 0 only
    EXPECT_EQ(member(rows->items[10], "documented_mask"), "1");
    EXPECT_EQ(member(rows->items[11], "documented"), "1");
    EXPECT_EQ(member(rows->items[11], "documented_mask"), "1");
    EXPECT_EQ(member(rows->items[15], "documented"), std::to_string(c::prefetched_opcode));
    EXPECT_EQ(member(rows->items[15], "documented_mask"), "4294967295");
    EXPECT_EQ(member(rows->items[17], "documented_mask"), "4294967295");
    EXPECT_EQ(member(rows->items[16], "group"), "dma");
}

TEST_F(ControllerRun, DecodeOfItsScreenshotGivesTheSameRowsWithoutABlock) {
    EXPECT_EQ(decoded.code, 1) << decoded.out << decoded.err;
    std::vector<std::string> out = lines(decoded.out);
    const std::vector<std::string> screen = libmgba_screen();
    // The same expected screen as for the direct run, so a character misread from the picture
    // shows up at its own line index.
    for (size_t i = 0; i < screen.size(); ++i) EXPECT_EQ(out[i], screen[i]) << "line " << i;
    EXPECT_EQ(out.back(), std::string("verdict: ") + libmgba_verdict);
    EXPECT_EQ(decoded.out.find("result block"), std::string::npos);
    tool::Json o = tool::parse_json(decoded_json.out);
    EXPECT_EQ(member(o, "model"), "other byte as read");
    // A screenshot carries only the picture, so the block status is null in JSON and the text has
    // no line about it. The verdict must still equal the direct run's.
    EXPECT_EQ(member(o, "block"), "null");
    ASSERT_NE(o.get("controller"), nullptr);
    EXPECT_EQ(o.get("controller")->items.size(), c::row_count);
}

// The block alone must lead to the verdict that the screen gives. The dumping run still exits with
// 1, because writing the file does not change the judgement.
TEST_F(ControllerRun, DumpedBlockIsItsOwnAndDecodesToTheSameVerdict) {
    EXPECT_EQ(dumped.code, 1) << dumped.err;
    EXPECT_EQ(tool::read(block).size(), c::block_size);
    EXPECT_EQ(from_block.code, 1) << from_block.out << from_block.err;
    EXPECT_NE(from_block.out.find("(no screen: the result block alone)"), std::string::npos) << from_block.out;
    EXPECT_EQ(lines(from_block.out).back(), std::string("verdict: ") + libmgba_verdict);
}

// ---- compare: rows by cores ----

TEST(ControllerCompare, RowsByCoresAgreeWithEachCoresOwnRun) {
    tool::Result r = tool::cartrun_with_room({"compare", image()});
    tool::Result as_json = tool::cartrun_with_room({"compare", image(), "--json"});
    // The order of this list fixes the order of the table's columns, of the verdict lines and of
    // the JSON cores array, so one index i serves for each of them.
    const std::vector<const cartrun::Core *> &cores = cartrun::all_cores();
    std::vector<cartrun::Probe> probes;
    std::vector<tool::Result> own;
    for (const cartrun::Core *core : cores) {
        probes.push_back(core->probe(cartrun::RunOptions{}));
        // A core that is not installed gets an empty Result, which keeps own, probes and cores
        // aligned by index.
        own.push_back(probes.back().installed ? tool::cartrun_with_room({"run", "--core", core->name, image(), "--json"})
                                              : tool::Result{});
    }
    std::vector<std::string> out = lines(r.out);
    // Header, 18 rows, the model, against hardware, a blank, a verdict per core.
    const uint32_t n_rows = c::row_count;
    // With 18 rows this puts the header at 0, the rows at 1 to 18, the model at 19, the hardware
    // summary at 20, the blank at 21 and core i's verdict at 22 + i.
    ASSERT_EQ(out.size(), 1 + n_rows + 2 + 1 + cores.size()) << r.out;
    std::vector<std::string> heads = {"row", "label"};
    for (size_t i = 0; i < cores.size(); ++i) {
        // An installed core's heading includes the version from its probe. The heading has to
        // match the printed one, because columns_of finds the columns by these texts.
        heads.push_back(std::string(cores[i]->title) + (probes[i].installed ? " " + probes[i].version : ""));
    }
    heads.push_back("hardware");
    std::vector<Column> columns = tool::columns_of(out[0], heads);
    ASSERT_EQ(columns.size(), heads.size()) << out[0];
    tool::Json table = tool::parse_json(as_json.out);
    const tool::Json *hardware = table.get("hardware") ? table.get("hardware")->get("controller") : nullptr;
    ASSERT_NE(hardware, nullptr) << as_json.out;
    ASSERT_EQ(hardware->items.size(), c::row_count);
    // The hardware column, and the JSON's documented value and mask (IME's
    // rows state bit 0 only).
    struct Documented {
        const char *cell, *value, *mask;
    };
    // Written out by hand instead of taken from the judge, so an error in the judge's own table
    // cannot confirm itself. Row 16, for example, pairs E1A01001 with 3785363457, the same number
    // in decimal.
    const Documented documented[c::row_count] = {
        {"0001", "1", "65535"}, {"0002", "2", "65535"}, {"0004", "4", "65535"}, {"0008", "8", "65535"},
        {"0800", "2048", "65535"}, {"0000", "0", "65535"}, {"0800", "2048", "65535"}, {"0008", "8", "65535"},
        {"not documented", "null", "null"}, {"not documented", "null", "null"}, {"bit 0 = 1", "1", "1"},
        {"bit 0 = 1", "1", "1"}, {"not documented", "null", "null"}, {"0000", "0", "65535"},
        {"0000", "0", "65535"}, {"E1A01001", "3785363457", "4294967295"}, {"0000", "0", "65535"},
        {"00000808", "2056", "4294967295"}};
    for (uint32_t n = 0; n < n_rows; ++n) {
        SCOPED_TRACE("row " + std::to_string(n + 1));
        EXPECT_EQ(cell(out[1 + n], columns[0]), std::to_string(n + 1));
        EXPECT_EQ(cell(out[1 + n], columns[1]), c::rows[n].label);
        EXPECT_EQ(cell(out[1 + n], columns.back()), documented[n].cell);
        EXPECT_EQ(member(hardware->items[n], "documented"), documented[n].value);
        EXPECT_EQ(member(hardware->items[n], "documented_mask"), documented[n].mask);
    }
    EXPECT_EQ(cell(out[1 + n_rows], columns[1]), "byte-store model");
    EXPECT_EQ(cell(out[2 + n_rows], columns[1]), "against hardware");
    // Collects the highest exit code among the installed cores' own runs, which compare must
    // return as its own. An uninstalled core leaves the loop early and adds nothing.
    int worst = 0;
    for (size_t i = 0; i < cores.size(); ++i) {
        // The first two columns are the row number and the label, so core i is found at 2 + i.
        const Column &column = columns[2 + i];
        const tool::Json &entry = table.get("cores")->items[i];
        SCOPED_TRACE(cores[i]->name);
        if (!probes[i].installed) {
            EXPECT_EQ(cell(out[1 + n_rows], column), "-");
            EXPECT_EQ(cell(out[2 + n_rows], column), "not installed");
            EXPECT_EQ(entry.get("controller"), nullptr);
            continue;
        }
        tool::Json single = tool::parse_json(own[i].out);
        worst = std::max(worst, own[i].code);
        const tool::Json *rows = single.get("controller");
        ASSERT_NE(rows, nullptr) << own[i].out;
        ASSERT_EQ(rows->items.size(), n_rows);
        ASSERT_NE(entry.get("controller"), nullptr);
        for (uint32_t n = 0; n < n_rows; ++n) {
            const tool::Json &row = rows->items[n];
            SCOPED_TRACE("row " + std::to_string(n + 1));
            // Two hex digits for each byte read: a halfword of 0 gives "0000 differs", a word
            // gives eight digits as in "10011001 differs".
            std::string want = hex(std::stoul(member(row, "value")), c::rows[n].read * 2) + " " + member(row, "verdict");
            // The before value is shown only when it is not what the row needs. A row that needs
            // 0x0808 and had 0x0000 would end in " (before 0000)".
            if (member(row, "before") != "null" && std::stoul(member(row, "before")) != c::rows[n].needs)
                want += " (before " + hex(std::stoul(member(row, "before")), 4) + ")";
            EXPECT_EQ(cell(out[1 + n], column), want);
            // The table cell leaves out the reason and the documented mask, so the JSON entry is
            // compared field by field with the core's own run.
            for (const char *key : {"before", "value", "documented", "documented_mask", "verdict", "reason"})
                EXPECT_EQ(member(entry.get("controller")->items[n], key), member(row, key)) << key;
        }
        EXPECT_EQ(cell(out[1 + n_rows], column), member(single, "model"));
        EXPECT_EQ(member(entry, "model"), member(single, "model"));
        EXPECT_EQ(out[4 + n_rows + i], std::string(cores[i]->title) + ": " + member(single, "verdict"));
        EXPECT_EQ(member(entry, "exit_code"), std::to_string(own[i].code));
    }
    EXPECT_EQ(cell(out[1 + 6], columns[2]), "0000 differs");  // libmgba, always there
    EXPECT_EQ(r.code, worst);
    EXPECT_EQ(member(table, "exit_code"), std::to_string(worst));
}

}  // namespace
