// The controller image on libmgba: each row's value on screen and in the
// block, the byte-store model the report names whatever the core does with
// a byte store to IF, rows whose requests never latch, the bus trace of
// every measuring store and the DMA rows' transfers.
#include "controller/block.hpp"
#include "input/screen_text.hpp"
#include "judge/controller.hpp"
#include "support.hpp"
#include "tool.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

using namespace support;
using harness::Access;
namespace c = controller;

namespace {

constexpr uint32_t ie_reg = hw::ie::address, if_reg = hw::if_::address, ime_reg = hw::ime16::address,
                   tm0cnt_h = hw::tm0cnt_h::address, dma3cnt_h = hw::dma3cnt_h::address,
                   dispstat = hw::dispstat::address;
constexpr uint32_t none = c::none;

bool starts_source(const Access &a) {
    return a.write && a.value != 0 && (a.address == tm0cnt_h || a.address == dma3cnt_h || a.address == dispstat);
}

// Row n (0 to 17) as the image draws it.
std::string line(int n, uint32_t before, uint32_t value) { return tool::controller_line(n, before, value); }

uint32_t field(const std::vector<uint8_t> &block, int row, uint32_t f) {
    return le32(block, c::rows_offset + row * c::row_size + f);
}

struct Shown {
    std::vector<std::string> rows;  // map text, 20 rows of 30
    std::vector<uint8_t> block;     // block_size bytes at block_address
    std::vector<Access> accesses;   // from main to the idle loop
    uint8_t cursor_row = 0;
    uint16_t ie_at_end = 0;
    bool completed = false;
};

// Runs the image to its idle loop with the hook `make` builds for the core.
Shown run(const std::function<harness::Hook(harness::Emulator &)> &make = nullptr) {
    Shown r;
    harness::Emulator emu{image_path("controller.gba")};
    if (make) emu.set_hook(make(emu));
    EXPECT_TRUE(emu.run_to(symbol("controller", "main"), 10 * frame_cycles));
    emu.trace(true);
    r.completed = emu.run_to(symbol("controller", "infin"), 20 * frame_cycles);
    EXPECT_TRUE(r.completed) << "the report never completed";
    r.accesses = emu.accesses();
    r.rows = map_text(emu);
    for (uint32_t i = 0; i < c::block_size; ++i) r.block.push_back(emu.read8(c::block_address + i));
    r.cursor_row = emu.read8(cursor_row);
    r.ie_at_end = emu.read16(ie_reg);
    return r;
}

// ---- each row on libmgba ----

struct RowCase {
    const char *name;
    int row;          // 0 to 17
    uint32_t before;  // or none
    uint32_t value;   // what libmgba 0.10.1 reads
    const char *verdict;
};
void PrintTo(const RowCase &c, std::ostream *os) { *os << c.name; }

class ControllerOnLibmgba : public ::testing::TestWithParam<RowCase> {
protected:
    static Shown *shown;
    static cartrun::RowVerdict *verdict;
    static void SetUpTestSuite() {
        shown = new Shown(run());
        verdict = new cartrun::RowVerdict(cartrun::judge_rows(cartrun::controller_image, shown->rows, shown->block));
    }
    static void TearDownTestSuite() {
        delete shown;
        delete verdict;
    }
};
Shown *ControllerOnLibmgba::shown = nullptr;
cartrun::RowVerdict *ControllerOnLibmgba::verdict = nullptr;

TEST_P(ControllerOnLibmgba, ScreenAndBlockOfTheRow) {
    const RowCase &k = GetParam();
    const c::Row &row = c::rows[k.row];
    EXPECT_EQ(shown->rows[1 + k.row], line(k.row, k.before, k.value)) << "core " << harness::core_version();
    EXPECT_EQ(field(shown->block, k.row, c::group_field), uint32_t(row.group));
    EXPECT_EQ(field(shown->block, k.row, c::width_field), row.width);
    EXPECT_EQ(field(shown->block, k.row, c::address_field), row.address);
    uint32_t value = field(shown->block, k.row, c::value_field);
    if (k.row == 2) {  // the vertical count row names a line in bits 8-15
        EXPECT_EQ(value & 0xFF, row.value);
        EXPECT_LT(value >> 8, uint32_t(hw::lines_per_frame));
    } else {
        EXPECT_EQ(value, row.value);  // row 16: the opcode at [$+8]; row 18: IE as the row copies it
    }
    EXPECT_EQ(field(shown->block, k.row, c::before_field), k.before);
    EXPECT_EQ(field(shown->block, k.row, c::after_field), k.value);
    ASSERT_EQ(verdict->rows.size(), c::row_count);
    EXPECT_EQ(verdict->rows[k.row].verdict, k.verdict);
    EXPECT_EQ(verdict->rows[k.row].value, k.value);
}

INSTANTIATE_TEST_SUITE_P(Rows, ControllerOnLibmgba,
    ::testing::Values(
        RowCase{"Row1VblankLatches", 0, none, 0x0001, "matches"},
        RowCase{"Row2HblankLatches", 1, none, 0x0002, "matches"},
        RowCase{"Row3VcountLatches", 2, none, 0x0004, "matches"},
        RowCase{"Row4TimerLatches", 3, none, 0x0008, "matches"},
        RowCase{"Row5DmaLatches", 4, none, 0x0800, "matches"},
        RowCase{"Row6TimerWithoutIrqBitLatchesNothing", 5, none, 0x0000, "matches"},
        RowCase{"Row7ByteZeroLowClearsTheHighRequest", 6, 0x0800, 0x0000, "differs"},
        RowCase{"Row8ByteZeroHighClearsTheLowRequest", 7, 0x0008, 0x0000, "differs"},
        // Nothing documents these four: pinned to what libmgba 0.10.1
        // does, so that a core that changes it is noticed.
        RowCase{"Row9ByteLowClearsBothOnLibmgba0_10_1", 8, 0x0808, 0x0000, "not documented"},
        RowCase{"Row10ByteHighClearsBothOnLibmgba0_10_1", 9, 0x0808, 0x0000, "not documented"},
        // IME is judged on bit 0 (its one documented bit); libmgba 0.10.1
        // reads bits 1-15 as 0.
        RowCase{"Row11ImeByteStoreSetsBit0Bits1To15ZeroOnLibmgba0_10_1", 10, none, 0x0001, "matches"},
        RowCase{"Row12ImeBit0SetBits1To15ZeroOnLibmgba0_10_1", 11, none, 0x0001, "matches"},
        RowCase{"Row13IeKeepsBits14And15OnLibmgba0_10_1", 12, none, 0xFFFF, "not documented"},
        RowCase{"Row14AfterImeReadsZeroAfterOnes", 13, none, 0x0000, "matches"},
        RowCase{"Row15AfterWaitcntReadsZeroAfterOnes", 14, none, 0x0000, "matches"},
        // libmgba 0.10.1 gives the prefetched opcode's low halfword twice.
        RowCase{"Row16UnusedWordIsNotThePrefetchedOpcodeOnLibmgba0_10_1", 15, none, 0x10011001, "differs"},
        RowCase{"Row17DmaHalfwordOfOnesClearsIf", 16, 0x0008, 0x0000, "matches"},
        RowCase{"Row18DmaWordClearsIfSetsIe", 17, 0x0008, 0x00000808, "matches"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ControllerReport, TitleEighteenRowsModelCompleteBlockAndNothingElse) {
    harness::Emulator emu{image_path("controller.gba")};
    ASSERT_TRUE(emu.run_to(symbol("controller", "infin"), 10 * frame_cycles));
    emu.run_frames(2);  // a whole frame rendered after the report
    std::vector<std::string> map = map_text(emu, 20, 32);
    EXPECT_EQ(map[0], padded(c::title, 32));
    // Every line of the screen is the report's, the model line last, with
    // no new line after it: one would scroll the title away.
    ASSERT_EQ(c::model_line, 19);
    EXPECT_EQ(map[c::model_line], padded("model other byte as read", 32));
    for (int r = 1; r < c::model_line; ++r) EXPECT_EQ(map[r].substr(30), "  ") << "map row " << r;
    EXPECT_EQ(emu.read8(cursor_column), std::string("model other byte as read").size());
    EXPECT_EQ(emu.read8(cursor_row), c::model_line);
    // The pixels read as the same text against the font.
    std::vector<std::string> text = screen::decode({screen::width, screen::height, emu.screen()}, 1);
    EXPECT_EQ(text, map_text(emu));
    EXPECT_EQ(emu.read32(c::block_address + c::magic_offset), c::magic);
    EXPECT_EQ(emu.read32(c::block_address + c::version_offset), c::version);
    EXPECT_EQ(emu.read32(c::block_address + c::count_offset), c::row_count);
    EXPECT_EQ(emu.read32(c::block_address + c::model_offset), uint32_t(c::Model::as_read));
    EXPECT_EQ(emu.read32(c::block_address + c::complete_offset), c::complete);
    EXPECT_EQ(emu.read32(c::block_address + c::block_size), 0u) << "a store past the block";
    EXPECT_EQ(emu.read32(c::block_address - 4), 0u) << "a store before the block";
}

TEST(ControllerReport, CompletionWordIsTheLastStoreOfTheReport) {
    Shown r = run();
    // Past it come only the stack, the copy to save RAM and the debug print
    // (results_test.cpp).
    auto last = std::find_if(r.accesses.rbegin(), r.accesses.rend(), [](const Access &a) {
        return a.write && !(a.address >= hw::iwram && a.address < hw::io) && a.address < hw::io + hw::io_size;
    });
    ASSERT_NE(last, r.accesses.rend());
    EXPECT_EQ(last->address, c::block_address + c::complete_offset);
    EXPECT_EQ(last->size, 4);
    EXPECT_EQ(last->value, c::complete);
    for (auto it = r.accesses.begin(); it != last.base() - 1; ++it)
        EXPECT_FALSE(it->write && it->address == c::block_address + c::complete_offset) << "cycle " << it->cycle;
}

// ---- the model follows the core ----

enum class Bend { none, byte_only, both_halves, ignored };

// Makes a byte store to IF act as `bend` says: the store is dropped and IF
// set as that core would leave it. libmgba itself writes the other byte
// back as read. The unused word reads as documented (libmgba 0.10.1 does
// not), so that only rows 7 to 10 decide the exit code.
harness::Hook byte_store_hook(harness::Emulator &emu, Bend bend) {
    return [&emu, bend](Access &a) {
        if (!a.write && a.address == c::unused_word) a.value = c::prefetched_opcode;
        if (bend == Bend::none || !(a.write && a.size == 1 && touches_if(a))) return true;
        const uint16_t now = emu.read16(if_reg), byte = a.value & 0xFF;
        const uint16_t own = a.address == if_reg ? byte : byte << 8;
        if (bend == Bend::byte_only) emu.set_io(if_reg, now & ~own);
        if (bend == Bend::both_halves) emu.set_io(if_reg, now & ~(byte | byte << 8));
        return false;
    };
}

struct ModelCase {
    const char *name;
    Bend bend;
    uint32_t after[4];  // rows 7 to 10
    c::Model model;
    const char *line;
    int exit_code;         // of the judge, screen and block together
    const char *verdict;   // rows 7 and 8
};
void PrintTo(const ModelCase &c, std::ostream *os) { *os << c.name; }

class ControllerModels : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ControllerModels, RowsSevenToTenAndTheModelLineFollowTheCore) {
    const ModelCase &k = GetParam();
    Shown r = run([&](harness::Emulator &emu) { return byte_store_hook(emu, k.bend); });
    const uint32_t before[4] = {0x0800, 0x0008, 0x0808, 0x0808};
    for (int i = 0; i < 4; ++i) {
        const int n = c::model_rows[i] - 1;
        SCOPED_TRACE("row " + std::to_string(n + 1));
        EXPECT_EQ(r.rows[1 + n], line(n, before[i], k.after[i]));
        EXPECT_EQ(field(r.block, n, c::before_field), before[i]);
        EXPECT_EQ(field(r.block, n, c::after_field), k.after[i]);
    }
    EXPECT_EQ(r.rows[c::model_line], padded(k.line));
    EXPECT_EQ(le32(r.block, c::model_offset), uint32_t(k.model));
    EXPECT_EQ(le32(r.block, c::complete_offset), c::complete);
    cartrun::RowVerdict v = cartrun::judge_rows(cartrun::controller_image, r.rows, r.block);
    EXPECT_EQ(v.exit_code, k.exit_code) << v.text;
    EXPECT_EQ(v.model, c::model_name(k.model));
    EXPECT_EQ(v.block, "complete, the same as the screen");
    ASSERT_EQ(v.rows.size(), c::row_count);
    EXPECT_EQ(v.rows[6].verdict, k.verdict);
    EXPECT_EQ(v.rows[7].verdict, k.verdict);
    EXPECT_EQ(v.rows[8].verdict, "not documented");
    EXPECT_EQ(v.rows[9].verdict, "not documented");
}

INSTANTIATE_TEST_SUITE_P(Cores, ControllerModels,
    ::testing::Values(
        ModelCase{"OnlyTheByteWritten", Bend::byte_only, {0x0800, 0x0008, 0x0800, 0x0008}, c::Model::byte_only,
                  "model only the byte written", 0, "matches"},
        ModelCase{"ByteOnBothHalves", Bend::both_halves, {0x0800, 0x0008, 0x0000, 0x0000}, c::Model::both_halves,
                  "model byte on both halves", 0, "matches"},
        ModelCase{"OtherByteAsRead", Bend::none, {0x0000, 0x0000, 0x0000, 0x0000}, c::Model::as_read,
                  "model other byte as read", 1, "differs"},
        ModelCase{"NoModelWhenByteStoresAreIgnored", Bend::ignored, {0x0800, 0x0008, 0x0808, 0x0808},
                  c::Model::none, "no model 0800 0008 0808 0808", 0, "matches"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- IME read back: bit 0 judged, bits 1-15 reported ----

struct ImeCase {
    const char *name;
    uint16_t after_byte;  // IME as read after `strb 0x01` (row 11)
    uint16_t after_ones;  // after `strh 0xFFFF` (row 12)
    const char *verdict[2];
    const char *text[2];  // rows 11 and 12 as `cartrun` prints them, from "documented"
};
void PrintTo(const ImeCase &c, std::ostream *os) { *os << c.name; }

class ControllerIme : public ::testing::TestWithParam<ImeCase> {};

TEST_P(ControllerIme, RowsElevenAndTwelveShowWhatIsReadAndJudgeBit0) {
    const ImeCase &k = GetParam();
    // IME reads as the case says after each of the two rows' stores.
    uint32_t written = 0;
    Shown r = run([&](harness::Emulator &) {
        return [&](Access &a) {
            if (!overlaps(a, ime_reg, ime_reg + 2)) return true;
            if (a.write) written = a.value;
            else if (written == 0x01) a.value = k.after_byte;
            else if (written == 0xFFFF) a.value = k.after_ones;
            return true;
        };
    });
    const uint16_t read[2] = {k.after_byte, k.after_ones};
    cartrun::RowVerdict v = cartrun::judge_rows(cartrun::controller_image, r.rows, r.block);
    ASSERT_EQ(v.rows.size(), c::row_count);
    for (int i = 0; i < 2; ++i) {
        const int n = 10 + i;
        SCOPED_TRACE("row " + std::to_string(n + 1));
        EXPECT_EQ(r.rows[1 + n], line(n, none, read[i]));  // the screen shows the whole halfword
        EXPECT_EQ(field(r.block, n, c::after_field), read[i]);
        EXPECT_EQ(v.rows[n].verdict, k.verdict[i]);
        EXPECT_EQ(v.rows[n].documented_mask, 0x0001u);
        std::string text = "documented bit 0 = " + std::to_string(*v.rows[n].documented) + "  " + v.rows[n].verdict;
        if (!v.rows[n].reason.empty()) text += ": " + v.rows[n].reason;
        EXPECT_EQ(text + "; " + v.rows[n].behaviour, k.text[i]);
    }
    EXPECT_EQ(v.block, "complete, the same as the screen");
}

INSTANTIATE_TEST_SUITE_P(Reads, ControllerIme,
    ::testing::Values(
        ImeCase{"OneBitAsLibmgba", 0x0001, 0x0001, {"matches", "matches"},
                {"documented bit 0 = 1  matches; bits 1-15 read 0x0000, not documented",
                 "documented bit 0 = 1  matches; bits 1-15 read 0x0000, not documented"}},
        // MAME 0.251 reads back what was written.
        ImeCase{"KeepsWhatWasWritten", 0x0001, 0xFFFF, {"matches", "matches"},
                {"documented bit 0 = 1  matches; bits 1-15 read 0x0000, not documented",
                 "documented bit 0 = 1  matches; bits 1-15 read 0xFFFE, not documented"}},
        // A core that drops byte stores to IME keeps bit 0 clear.
        ImeCase{"ByteStoreIgnored", 0x0000, 0x0001, {"differs", "matches"},
                {"documented bit 0 = 1  differs: bit 0 reads 0, documented 1; bits 1-15 read 0x0000, not documented",
                 "documented bit 0 = 1  matches; bits 1-15 read 0x0000, not documented"}},
        ImeCase{"Bit0Wrong", 0x0008, 0xFFFE, {"differs", "differs"},
                {"documented bit 0 = 1  differs: bit 0 reads 0, documented 1; bits 1-15 read 0x0008, not documented",
                 "documented bit 0 = 1  differs: bit 0 reads 0, documented 1; bits 1-15 read 0xFFFE, not documented"}}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- a request that never latches ----

struct MissingCase {
    const char *name;
    uint32_t control;     // the register whose start is dropped
    uint16_t bit;         // when the value written has this bit
    int latch_row;        // 0 to 5: the row that shows it missing
    uint32_t limit;       // its polls of IF
    uint16_t missing;     // the request the store rows then lack
    std::vector<int> not_measured;
    const char *model_line;
    const char *reason;  // of each row not measured
    const char *verdict;
};
void PrintTo(const MissingCase &c, std::ostream *os) { *os << c.name; }

class ControllerMissing : public ::testing::TestWithParam<MissingCase> {};

TEST_P(ControllerMissing, LatchRowShowsNothingStoreRowsLackItAndTheReportCompletes) {
    const MissingCase &k = GetParam();
    Shown r = run([&](harness::Emulator &) {
        return [&](Access &a) { return !(a.write && a.address == k.control && (a.value & k.bit)); };
    });
    ASSERT_TRUE(r.completed);
    EXPECT_EQ(r.rows[1 + k.latch_row], line(k.latch_row, none, 0));
    EXPECT_EQ(field(r.block, k.latch_row, c::after_field), 0u);
    for (int n = 0; n < int(c::row_count); ++n) {
        const bool lacks = std::find(k.not_measured.begin(), k.not_measured.end(), n + 1) != k.not_measured.end();
        const uint32_t b = field(r.block, n, c::before_field);
        EXPECT_EQ(b != none && (b & c::rows[n].needs) != c::rows[n].needs, lacks) << "row " << n + 1;
        if (lacks) {
            EXPECT_EQ(b & k.missing, 0u) << "row " << n + 1;
        }
    }
    EXPECT_EQ(r.rows[c::model_line], padded(k.model_line));
    // The judge: the latch row differs, the rows that needed its request
    // are not measured and say why; nothing is blamed on their stores.
    cartrun::RowVerdict v = cartrun::judge_rows(cartrun::controller_image, r.rows, r.block);
    EXPECT_EQ(v.exit_code, 1) << v.text;
    ASSERT_EQ(v.rows.size(), c::row_count);
    EXPECT_EQ(v.rows[k.latch_row].verdict, "differs");
    for (int n : k.not_measured) {
        EXPECT_EQ(v.rows[n - 1].verdict, "not measured") << "row " << n;
        EXPECT_EQ(v.rows[n - 1].reason, k.reason) << "row " << n;
    }
    EXPECT_EQ(v.text, k.verdict);
    // The latch row polled IF `limit` times between its start and its stop.
    size_t start = r.accesses.size();
    for (size_t i = 0; i < r.accesses.size(); ++i) {
        const Access &a = r.accesses[i];
        if (a.write && a.address == c::rows[k.latch_row].address && a.value == c::rows[k.latch_row].value) {
            start = i;
            break;
        }
    }
    ASSERT_LT(start, r.accesses.size());
    size_t polls = 0;
    for (size_t i = start + 1; i < r.accesses.size() && !(r.accesses[i].write && is_io(r.accesses[i])); ++i)
        polls += reads_if(r.accesses[i]);
    EXPECT_EQ(polls, k.limit);
}

INSTANTIATE_TEST_SUITE_P(Sources, ControllerMissing,
    ::testing::Values(
        MissingCase{"DmaRequestNeverLatches", dma3cnt_h, hw::dma_irq, 4, c::poll_limit, 0x0800, {7, 9, 10},
                    "model not measured", "IF before the store lacks 0x0800: the DMA 3 request did not latch (row 5)",
                    "rows 5, 8 and 16 differ from the hardware (row 5: read 0x0000, documented 0x0800); not measured: "
                    "rows 7, 9 and 10 (IF before the store lacks 0x0800: the DMA 3 request did not latch (row 5)); "
                    "byte-store model: not measured"},
        MissingCase{"TimerRequestNeverLatches", tm0cnt_h, hw::timer_irq, 3, c::poll_limit, 0x0008,
                    {8, 9, 10, 17, 18}, "model not measured",
                    "IF before the store lacks 0x0008: the timer 0 request did not latch (row 4)",
                    "rows 4, 7 and 16 differ from the hardware (row 4: read 0x0000, documented 0x0008); not measured: "
                    "rows 8, 9, 10, 17 and 18 (IF before the store lacks 0x0008: the timer 0 request did not latch "
                    "(row 4)); byte-store model: not measured"},
        MissingCase{"VblankNeverComes", dispstat, hw::dispstat_vblank_irq, 0, c::display_poll_limit, 0, {},
                    "model other byte as read", "",
                    "rows 1, 7, 8 and 16 differ from the hardware (row 1: read 0x0000, documented 0x0001); "
                    "byte-store model: other byte as read"}),
    [](const auto &info) { return std::string(info.param.name); });

// A core that latches the DMA 3 request in row 5 and then loses it: every
// later start of a DMA 3 with its request dropped. The store rows lack a
// request that latched, which the hardware would keep: they differ.
TEST(ControllerLost, RequestLatchedInRow5AndGoneBeforeTheStoresDiffers) {
    int starts = 0;
    Shown r = run([&](harness::Emulator &) {
        return [&](Access &a) {
            if (!(a.write && a.address == dma3cnt_h && (a.value & hw::dma_irq))) return true;
            return ++starts == 1;
        };
    });
    ASSERT_TRUE(r.completed);
    EXPECT_GT(starts, 1);
    cartrun::RowVerdict v = cartrun::judge_rows(cartrun::controller_image, r.rows, r.block);
    ASSERT_EQ(v.rows.size(), c::row_count);
    EXPECT_EQ(v.rows[4].verdict, "matches");
    for (int n : {7, 9, 10}) {
        EXPECT_EQ(v.rows[n - 1].verdict, "differs") << "row " << n;
        EXPECT_EQ(v.rows[n - 1].reason,
                  "the request was lost before the store: IF before it lacks 0x0800, which latched in row 5")
            << "row " << n;
    }
    EXPECT_EQ(v.exit_code, 1);
    // Row 8 is libmgba's own byte store, row 16 its unused word.
    EXPECT_EQ(v.text, "rows 7, 8, 9, 10 and 16 differ from the hardware (row 7: the request was lost before the store: "
                      "IF before it lacks 0x0800, which latched in row 5); byte-store model: not measured");
    // The block alone says the same.
    EXPECT_EQ(cartrun::judge_rows_block(cartrun::controller_image, r.block).text, v.text);
}

// ---- the bus ----

// Where row n's measuring store is in the trace: the CPU's store of the
// row's width and value at its address (for a DMA row, of its control, and
// the DMA's read and write after it), then the CPU's read.
struct Store {
    size_t at;    // the store
    size_t read;  // the read after it
};

uint32_t read_address(int n) {
    const c::Row &row = c::rows[n];
    if (row.group == c::Group::read) return row.address & ~1u;
    if (row.group == c::Group::dma && row.read == 4) return ie_reg;
    return if_reg;
}

std::vector<Store> stores_of(const std::vector<Access> &all, int n) {
    const c::Row &row = c::rows[n];
    const bool dma = row.group == c::Group::dma;
    const uint32_t address = dma ? dma3cnt_h : row.address;
    const uint32_t width = dma ? 2 : row.width;
    const uint32_t read_width = row.read;
    std::vector<Store> found;
    for (size_t i = 0; i + 1 < all.size(); ++i) {
        if (!(all[i].write && all[i].address == address && all[i].size == width)) continue;
        if (!dma && all[i].value != row.value) continue;
        size_t next = i + 1;
        while (dma && next < all.size() && all[next].pc == all[i].pc) ++next;  // the DMA's accesses
        if (next < all.size() && !all[next].write && all[next].address == read_address(n) &&
            all[next].size == read_width && all[next].pc == all[i].pc + 2)
            found.push_back({i, next});
    }
    return found;
}

const std::vector<int> store_rows = {6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 17};

struct ControllerBus : ::testing::Test {
    static Shown *traced;
    static void SetUpTestSuite() { traced = new Shown(run()); }
    static void TearDownTestSuite() { delete traced; }
};
Shown *ControllerBus::traced = nullptr;

TEST_F(ControllerBus, EachStoreHasItsWidthAddressAndValueAndTheReadComesNext) {
    const std::vector<Access> &all = traced->accesses;
    for (int n : store_rows) {
        SCOPED_TRACE("row " + std::to_string(n + 1));
        const c::Row &row = c::rows[n];
        std::vector<Store> found = stores_of(all, n);
        ASSERT_EQ(found.size(), 1u);
        const Access &store = all[found[0].at], &read = all[found[0].read];
        EXPECT_FALSE(store.multiple);
        EXPECT_EQ(read.value, field(traced->block, n, c::after_field));
        if (row.group != c::Group::dma) {
            EXPECT_EQ(found[0].read, found[0].at + 1);
            continue;
        }
        // The DMA: started by the store of its control (no request at the
        // end), then one read of its source and one write of the row's
        // value to the row's address, then the CPU's read.
        EXPECT_EQ(store.value, row.width == 4 ? 0x8400u : 0x8000u);
        ASSERT_EQ(found[0].read, found[0].at + 3);
        const Access &from = all[found[0].at + 1], &to = all[found[0].at + 2];
        EXPECT_FALSE(from.write);
        EXPECT_EQ(from.size, row.width);
        EXPECT_EQ(from.value, field(traced->block, n, c::value_field));
        EXPECT_TRUE(to.write);
        EXPECT_EQ(to.size, row.width);
        EXPECT_EQ(to.address, row.address);
        EXPECT_EQ(to.value, field(traced->block, n, c::value_field));
        EXPECT_EQ(to.value, row.width == 4 ? 0xFFFF0000u | c::copied_ie : 0xFFFFu);
    }
    // Row 16 only reads: one ARM word load, whose value is the block's.
    std::vector<Access> unused;
    std::copy_if(all.begin(), all.end(), std::back_inserter(unused),
                 [](const Access &a) { return overlaps(a, c::unused_word, c::unused_word + 4); });
    ASSERT_EQ(unused.size(), 1u);
    EXPECT_FALSE(unused[0].write);
    EXPECT_EQ(unused[0].size, 4);
    EXPECT_EQ(unused[0].value, field(traced->block, 15, c::after_field));
}

// The opcode the image puts at [$+8] of its load from the unused word is
// the one the block names, and the load runs as ARM code.
TEST_F(ControllerBus, UnusedWordLoadIsArmWithTheKnownOpcodeAtPcPlus8) {
    const std::vector<Access> &all = traced->accesses;
    auto load = std::find_if(all.begin(), all.end(), [](const Access &a) { return a.address == c::unused_word; });
    ASSERT_NE(load, all.end());
    const auto arm_load = symbol("controller", "arm_load");
    EXPECT_EQ(load->pc, arm_load);
    EXPECT_EQ(arm_load % 4, 0u);
    harness::Emulator emu{image_path("controller.gba")};
    EXPECT_EQ(emu.read32(arm_load + 8), c::prefetched_opcode);
    EXPECT_EQ(field(traced->block, 15, c::value_field), c::prefetched_opcode);
}

TEST_F(ControllerBus, SourcesStoppedAndBeforeReadAheadOfEveryStore) {
    const std::vector<Access> &all = traced->accesses;
    for (int n : store_rows) {
        SCOPED_TRACE("row " + std::to_string(n + 1));
        std::vector<Store> found = stores_of(all, n);
        ASSERT_EQ(found.size(), 1u);
        // The last write to each source's control ahead of the store is 0.
        for (uint32_t control : {dispstat, tm0cnt_h, dma3cnt_h}) {
            auto last = std::find_if(std::make_reverse_iterator(all.begin() + found[0].at), all.rend(),
                                     [&](const Access &a) { return a.write && a.address == control; });
            ASSERT_NE(last, all.rend());
            EXPECT_EQ(last->value, 0u) << std::hex << control;
        }
        // The rows that latch requests read IF once after the stop, as
        // "before", and nothing writes IF until the store.
        if (c::rows[n].needs == 0) continue;
        auto stop = std::find_if(std::make_reverse_iterator(all.begin() + found[0].at), all.rend(),
                                 [](const Access &a) { return a.write && a.address == dma3cnt_h && a.value == 0; });
        size_t ifs = 0;
        for (auto it = stop.base(); it != all.begin() + found[0].at; ++it) {
            EXPECT_FALSE(starts_source(*it));
            EXPECT_FALSE(it->write && touches_if(*it));
            if (reads_if(*it)) {
                ++ifs;
                EXPECT_EQ(it->value, field(traced->block, n, c::before_field));
            }
        }
        EXPECT_EQ(ifs, 1u);
    }
}

TEST(ControllerTrace, IeClearedForTheRowsAndRestoredImeRaisedOnlyByItsRows) {
    // IE reads 0x2001 at entry: the image clears it for the rows and puts
    // that value back at the end.
    bool first = true;
    Shown r = run([&](harness::Emulator &) {
        return [&](Access &a) {
            if (!a.write && a.address == ie_reg && a.size == 2 && first) a.value = 0x2001, first = false;
            return true;
        };
    });
    std::vector<Access> ie, ime;
    for (const Access &a : r.accesses) {
        if (a.write && overlaps(a, ie_reg, ie_reg + 2)) ie.push_back(a);
        if (a.write && overlaps(a, ime_reg, ime_reg + 2)) ime.push_back(a);
    }
    // Clear, row 13's store and its restore, row 18's DMA word and its
    // clear, the end.
    ASSERT_EQ(ie.size(), 6u);
    const uint32_t values[6] = {0, 0xFFFF, 0, 0xFFFF0000u | c::copied_ie, 0, 0x2001};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(ie[i].value, values[i]) << "IE write " << i;
    EXPECT_EQ(r.ie_at_end, 0x2001);
    EXPECT_EQ(field(r.block, 17, c::value_field), 0xFFFF0000u | c::copied_ie);
    // Main's clear, then rows 11 and 12 each followed by a clear.
    ASSERT_EQ(ime.size(), 5u);
    const uint32_t ime_values[5] = {0, 0x01, 0, 0xFFFF, 0};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(ime[i].value, ime_values[i]) << "IME write " << i;
    EXPECT_EQ(ime[2].size, 2);  // halfword clears
    EXPECT_EQ(ime[4].size, 2);
}

}  // namespace
