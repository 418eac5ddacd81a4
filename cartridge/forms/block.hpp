// The forms image's rows and its result block in external work RAM, shared
// by the cartridge and the host. Every field of the block is a little-endian
// 32-bit word; the start-up clears external work RAM, so a block whose
// completion word is not `complete` is unfinished.
#pragma once

#include "../hardware/gba.hpp"

#include <stdint.h>

namespace forms {

// Where the block lives: past the console's two cursor bytes at 0x02000000.
constexpr uint32_t block_address = 0x02000010;

constexpr uint32_t magic = 0x4D524F46;     // "FORM"
constexpr uint32_t version = 1;            // layout version
constexpr uint32_t complete = 0x454E4F44;  // "DONE", stored after everything else
constexpr uint32_t row_count = 8;

// Word offsets from block_address.
constexpr uint32_t magic_offset = 0x00;
constexpr uint32_t version_offset = 0x04;
constexpr uint32_t count_offset = 0x08;
constexpr uint32_t rows_offset = 0x0C;
constexpr uint32_t row_size = 0x14;
constexpr uint32_t complete_offset = rows_offset + row_count * row_size;  // 0xAC
constexpr uint32_t block_size = complete_offset + 4;                      // 0xB0

// Within a row.
constexpr uint32_t width_field = 0x00;    // bytes written: 1, 2 or 4
constexpr uint32_t address_field = 0x04;  // where the store went
constexpr uint32_t value_field = 0x08;    // what was stored
constexpr uint32_t before_field = 0x0C;   // IF read before the store
constexpr uint32_t after_field = 0x10;    // IF read as the very next data access

// The two requests each row latches: timer 0 overflow in the low byte of IF,
// the end of a DMA 3 transfer in the high byte.
constexpr uint16_t requests = hw::irq_timer0 | hw::irq_dma3;

// Reads of IF the image makes waiting for the requests before it gives up
// and goes on with what has latched.
constexpr uint32_t poll_limit = 64;

// The value a row stores, from R_lo = before & 0x00FF, R_hi = before & 0xFF00
// and IE (read once at the start).
enum class Value : uint8_t {
    ones,     // 0xFFFF
    lo,       // R_lo
    zero,     // 0x0000
    as_read,  // before: IF = IF
    lo_byte,  // R_lo, one byte
    hi_byte,  // R_hi >> 8, one byte
    lo_ie,    // R_lo << 16 | IE
    ones_ie,  // 0xFFFF << 16 | IE
};

// IF after the store. For the two byte stores, which nothing documents, it
// is the result when only the byte written is acknowledged; writing the
// other byte back as read gives 0x0000 instead.
enum class After : uint8_t { zero, lo, hi, unchanged };

struct Row {
    const char *label;  // on screen: store, address - 0x04000000, value
    uint32_t width;
    uint32_t address;
    Value value;
    After after;
    bool documented;
};

constexpr Row rows[row_count] = {
    {"strh 202 ffff", 2, 0x04000202, Value::ones, After::zero, true},
    {"strh 202 lo", 2, 0x04000202, Value::lo, After::hi, true},
    {"strh 202 0", 2, 0x04000202, Value::zero, After::unchanged, true},
    {"strh 202 if", 2, 0x04000202, Value::as_read, After::zero, true},
    {"strb 202 lo", 1, 0x04000202, Value::lo_byte, After::hi, false},
    {"strb 203 hi", 1, 0x04000203, Value::hi_byte, After::lo, false},
    {"str  200 lo:ie", 4, 0x04000200, Value::lo_ie, After::hi, true},
    {"str  200 ffff:ie", 4, 0x04000200, Value::ones_ie, After::zero, true},
};

constexpr uint32_t value(Value rule, uint32_t before, uint32_t ie) {
    uint32_t lo = before & 0x00FF, hi = before & 0xFF00;
    switch (rule) {
    case Value::ones: return 0xFFFF;
    case Value::lo: return lo;
    case Value::zero: return 0;
    case Value::as_read: return before;
    case Value::lo_byte: return lo;
    case Value::hi_byte: return hi >> 8;
    case Value::lo_ie: return lo << 16 | ie;
    case Value::ones_ie: return 0xFFFFu << 16 | ie;
    }
    return 0;
}

constexpr uint32_t after(After rule, uint32_t before) {
    switch (rule) {
    case After::zero: return 0;
    case After::lo: return before & 0x00FF;
    case After::hi: return before & 0xFF00;
    case After::unchanged: return before & 0xFFFF;
    }
    return 0;
}

// Screen: title on row 0, column header on row 1, row n (1 to 8) on screen
// row n + 1: the label from column 0, "before" from column 17, "after" from
// column 24, each four hexadecimal digits.
constexpr int label_width = 17;
constexpr int before_column = 17;
constexpr int after_column = 24;
constexpr const char *title = "if acknowledge forms";
constexpr const char *header = "write            before after";

}  // namespace forms
