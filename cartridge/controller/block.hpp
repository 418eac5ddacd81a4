// The controller image's rows, the byte-store models and its result block in
// external work RAM, shared by the cartridge and the host. Every field of the
// block is a little-endian 32-bit word; the start-up clears external work
// RAM, so a block whose completion word is not `complete` is unfinished.
#pragma once

#include "../hardware/gba.hpp"

#include <stdint.h>

namespace controller {

// Where the block lives: past the forms block (0x02000010 to 0x020000BF), so
// that a dump of work RAM never mixes the two.
constexpr uint32_t block_address = 0x02000100;

constexpr uint32_t magic = 0x4C525443;     // "CTRL"
constexpr uint32_t version = 2;            // layout version
constexpr uint32_t complete = 0x454E4F44;  // "DONE", stored after everything else
constexpr uint32_t row_count = 18;

// Word offsets from block_address.
constexpr uint32_t magic_offset = 0x00;
constexpr uint32_t version_offset = 0x04;
constexpr uint32_t count_offset = 0x08;
constexpr uint32_t rows_offset = 0x0C;
constexpr uint32_t row_size = 0x18;
constexpr uint32_t model_offset = rows_offset + row_count * row_size;  // 0x1BC
constexpr uint32_t complete_offset = model_offset + 4;                 // 0x1C0
constexpr uint32_t block_size = complete_offset + 4;                   // 0x1C4

// Within a row.
constexpr uint32_t group_field = 0x00;    // Group
constexpr uint32_t width_field = 0x04;    // bytes of the row's store: 1, 2 or 4; 0 for none
constexpr uint32_t address_field = 0x08;  // where it went (row 16: the address read)
constexpr uint32_t value_field = 0x0C;    // what was stored
constexpr uint32_t before_field = 0x10;   // IF read before the store, or `none`
constexpr uint32_t after_field = 0x14;    // what was read as the very next data access

// "before" of a row that has none: no 16-bit read gives it.
constexpr uint32_t none = 0xFFFFFFFF;

// The store rows latch two requests, as in the forms image: timer 0
// overflow (hw::irq_timer0) and the end of a DMA 3 transfer (hw::irq_dma3).
// Timer 0 counts every cycle from this reload, so it overflows 32 cycles
// after it starts and every 32 cycles after that.
constexpr uint16_t timer_reload = 0xFFE0;

// Reads of IF waiting for a request before the image gives up and goes on.
// Timer and DMA requests come within a few dozen cycles; a display request
// can be a whole frame (280,896 cycles) away, and a poll takes more than
// five cycles, so 65,536 polls outlast a frame.
constexpr uint32_t poll_limit = 64;
constexpr uint32_t display_poll_limit = 0x10000;

enum class Group : uint8_t { latch = 1, byte = 2, read = 3, dma = 4 };

// What a row's documented result is: `expected` itself; IF as it was before
// the store (no 1 written to a pending flag); the IE half of the stored word
// with IF clear (row 18); or nothing documented.
enum class Expect : uint8_t { value, before, ie_kept, none };

struct Row {
    const char *label;  // on screen
    uint32_t address;   // the row's store, as in the block
    uint32_t value;     // fixed part of what is stored
    Group group;
    uint8_t width;      // bytes stored; 0: the row only reads
    uint8_t read;       // bytes read back: 2, or 4 (eight digits on screen)
    Expect expect;
    uint16_t mask;      // latch rows: the IF bits shown
    uint16_t needs;     // requests the store needs pending; 0 for none
    uint32_t expected;
};

// Unused I/O after IME: the halfword at 0x0400020A and the word at
// 0x0400020C. An ARM load from the word reads the opcode prefetched at
// [$+8], which the image puts there: this one (`mov r1, r1`, never run).
constexpr uint32_t unused_word = 0x0400020C;
constexpr uint32_t prefetched_opcode = 0xE1A01001;
// Row 18 copies this IE with IF's ones: with IME = 0 nothing is taken.
constexpr uint16_t copied_ie = 0x0808;

// Rows 1 to 6 show the store that starts their source; rows 7 to 10 store
// a byte to IF; 11 to 16 read back IME, IE, unused I/O after a store of
// ones, and the unused word; 17 and 18 acknowledge through a DMA 3 copy.
constexpr uint16_t both = hw::irq_timer0 | hw::irq_dma3;
constexpr Row rows[row_count] = {
    {"latch vblank", 0x04000004, 0x0008, Group::latch, 2, 2, Expect::value, 0x0001, 0, 0x0001},
    {"latch hblank", 0x04000004, 0x0010, Group::latch, 2, 2, Expect::value, 0x0002, 0, 0x0002},
    {"latch vcount", 0x04000004, 0x0020, Group::latch, 2, 2, Expect::value, 0x0004, 0, 0x0004},
    {"latch timer0", 0x04000102, 0x00C0, Group::latch, 2, 2, Expect::value, 0x0008, 0, 0x0008},
    {"latch dma3", 0x040000DE, 0xC000, Group::latch, 2, 2, Expect::value, 0x0800, 0, 0x0800},
    {"timer0 no irq", 0x04000102, 0x0080, Group::latch, 2, 2, Expect::value, 0x0008, 0, 0x0000},
    {"strb 202 00", 0x04000202, 0x00, Group::byte, 1, 2, Expect::before, 0, hw::irq_dma3, 0},
    {"strb 203 00", 0x04000203, 0x00, Group::byte, 1, 2, Expect::before, 0, hw::irq_timer0, 0},
    {"strb 202 08", 0x04000202, 0x08, Group::byte, 1, 2, Expect::none, 0, both, 0},
    {"strb 203 08", 0x04000203, 0x08, Group::byte, 1, 2, Expect::none, 0, both, 0},
    {"strb 208 01", 0x04000208, 0x01, Group::read, 1, 2, Expect::value, 0, 0, 0x0001},
    {"strh 208 ffff", 0x04000208, 0xFFFF, Group::read, 2, 2, Expect::value, 0, 0, 0x0001},
    {"strh 200 ffff", 0x04000200, 0xFFFF, Group::read, 2, 2, Expect::none, 0, 0, 0},
    {"strh 20a ffff", 0x0400020A, 0xFFFF, Group::read, 2, 2, Expect::value, 0, 0, 0x0000},
    {"strh 206 ffff", 0x04000206, 0xFFFF, Group::read, 2, 2, Expect::value, 0, 0, 0x0000},
    {"ldr 20c", unused_word, prefetched_opcode, Group::read, 0, 4, Expect::value, 0, 0, prefetched_opcode},
    {"dma 202 ffff", 0x04000202, 0xFFFF, Group::dma, 2, 2, Expect::value, 0, hw::irq_timer0, 0x0000},
    {"dma 200 ffff:ie", 0x04000200, 0xFFFF0000 | copied_ie, Group::dma, 4, 4, Expect::ie_kept, 0, hw::irq_timer0, 0},
};

// Layout version 1 (16 rows, block 0x194 bytes), still decoded: row 11
// stored 0x08 to IME's low byte, row 14 read 0x0400020A without a store,
// row 16 copied IE = 0.
constexpr uint32_t row_count_v1 = 16;
constexpr uint32_t block_size_v1 = rows_offset + row_count_v1 * row_size + 8;
constexpr Row rows_v1[row_count_v1] = {
    rows[0], rows[1], rows[2], rows[3], rows[4], rows[5], rows[6], rows[7], rows[8], rows[9],
    {"strb 208 08", 0x04000208, 0x08, Group::read, 1, 2, Expect::value, 0, 0, 0x0000},
    rows[11], rows[12],
    {"ldrh 20a", 0x0400020A, 0, Group::read, 0, 2, Expect::none, 0, 0, 0},
    rows[16],
    {"dma 200 ffff:ie", 0x04000200, 0xFFFF0000, Group::dma, 4, 4, Expect::ie_kept, 0, hw::irq_timer0, 0},
};

// What makes each latch row's request (rows 1 to 6).
constexpr const char *sources[6] = {"vertical blank", "horizontal blank", "vertical count", "timer 0", "DMA 3",
                                    "timer 0"};

// The latch row whose request a store row needs: row 4 for timer 0, row 5
// for DMA 3 (numbered from 1).
constexpr int timer_latch_row = 4;
constexpr int dma_latch_row = 5;

// The documented result of a row from what it stored and IF before; only
// for rows whose `expect` is not `none`.
constexpr uint32_t documented(const Row &row, uint32_t value, uint32_t before) {
    switch (row.expect) {
    case Expect::value: return row.expected;
    case Expect::before: return before;
    case Expect::ie_kept: return value & 0xFFFF;
    case Expect::none: break;
    }
    return 0;
}

// The bits of a row's value that `documented` states. IME holds bit 0 only
// (its bits 1-31 are "not used", and what they read is stated nowhere), so
// rows 11 and 12 are judged on bit 0 and report the rest as they read.
constexpr uint32_t documented_mask(const Row &row) {
    if (row.address == 0x04000208) return 0x0001;
    return row.read == 4 ? 0xFFFFFFFF : 0xFFFF;
}

// ---- how a core treats a byte store to IF (rows 7 to 10) ----

enum class Model : uint32_t { none = 0, byte_only = 1, both_halves = 2, as_read = 3, not_measured = 4 };
constexpr int model_rows[4] = {7, 8, 9, 10};
constexpr Model models[3] = {Model::byte_only, Model::both_halves, Model::as_read};

// IF after `byte` is stored at `address` (0x04000202 or 0x04000203) with
// `before` pending, under `model`: a flag is cleared where a 1 lands on it.
constexpr uint32_t byte_store(Model model, uint32_t address, uint32_t byte, uint32_t before) {
    const bool high = address & 1;
    const uint32_t own = high ? byte << 8 : byte;
    uint32_t ones = own;
    if (model == Model::both_halves) ones = byte | byte << 8;
    if (model == Model::as_read) ones = own | (before & (high ? 0x00FF : 0xFF00));
    return before & ~ones & 0xFFFF;
}

// The model rows 7 to 10 fit, from each row's before and after.
constexpr Model fit(const uint32_t before[4], const uint32_t after[4]) {
    for (int i = 0; i < 4; ++i) {
        if ((before[i] & rows[model_rows[i] - 1].needs) != rows[model_rows[i] - 1].needs) return Model::not_measured;
    }
    for (Model m : models) {
        bool all = true;
        for (int i = 0; i < 4; ++i) {
            const Row &row = rows[model_rows[i] - 1];
            all = all && after[i] == byte_store(m, row.address, row.value, before[i]);
        }
        if (all) return m;
    }
    return Model::none;
}

constexpr const char *model_name(Model model) {
    switch (model) {
    case Model::byte_only: return "only the byte written";
    case Model::both_halves: return "byte on both halves";
    case Model::as_read: return "other byte as read";
    case Model::not_measured: return "not measured";
    case Model::none: break;
    }
    return "no model";
}

// Screen: the title on row 0, row n on screen row n (1 to 18): the label
// from column 0, "before" (four hexadecimal digits, blank for none) from
// column 16, the value read from column 21 (four digits; eight where the
// read is a word: row 16's, and row 18's IF then IE); then the model line
// on row 19, the last, with no new line after it: "model " and its name,
// or "no model" and the values of rows 7 to 10.
constexpr int before_column = 16;
constexpr int value_column = 21;
constexpr int model_line = row_count + 1;
constexpr const char *title = "interrupt controller corners";
constexpr const char *model_prefix = "model ";
constexpr const char *no_model = "no model";

}  // namespace controller
