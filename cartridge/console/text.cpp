#include "text.hpp"

#include "../hardware/gba.hpp"
#include "font.hpp"

static_assert(console::spread(0x06) == 0x00000110);
static_assert(console::spread(0x81) == 0x10000001);
static_assert(console::spread(0xFF) == 0x11111111);

// The console runs from internal work RAM, where fetches cost no wait
// states; the start-up copies it there with the initialised data. The loops
// that gain from ARM's wider instructions (the glyph upload and the scroll)
// are ARM code, the rest is Thumb.
#define IWRAM_THUMB __attribute__((section(".iwram.console"), target("thumb"), noinline))
#define IWRAM_ARM __attribute__((section(".iwram.console"), target("arm"), noinline))
#define INLINE inline __attribute__((always_inline))

namespace console {
namespace {

volatile uint8_t &cursor_column = *reinterpret_cast<volatile uint8_t *>(cursor_column_address);
volatile uint8_t &cursor_row = *reinterpret_cast<volatile uint8_t *>(cursor_row_address);

volatile uint16_t *const map = reinterpret_cast<volatile uint16_t *>(map_address);
volatile uint32_t *const tiles = reinterpret_cast<volatile uint32_t *>(hw::char_block0);
volatile uint16_t &ink = *reinterpret_cast<volatile uint16_t *>(hw::bg_palette + 2);

// Copies n bytes as n / 2 halfwords, last one first.
IWRAM_ARM void memcpy(volatile uint16_t *dst, const volatile uint16_t *src, uint32_t n) {
    uint32_t units = n >> 1;
    dst += units;
    src += units;
    for (; units >= 16; units -= 16) {
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i) *--dst = *--src;
    }
    while (units-- != 0) *--dst = *--src;
}

// Two byte stores, with no masking of values that already fit.
INLINE void store_cords(uint32_t column, uint32_t row) {
    asm volatile("strb %[column], [%[at]]\n\tstrb %[row], [%[at], #1]"
                 :
                 : [column] "l"(column), [row] "l"(row), [at] "l"(&cursor_column)
                 : "memory");
}

// Rows 1..20 move up one; map row 20 becomes the new bottom line.
IWRAM_ARM void row_copy_loop() {
    for (int r = 0; r < rows; ++r) {
        memcpy(map + r * map_width, map + (r + 1) * map_width, map_width * 2);
    }
}

// New line (inc_row): column 0 of the next row, scrolling on the last one.
IWRAM_THUMB uint32_t inc_row(uint32_t row) {
    ++row;
    if (row == rows) {
        row_copy_loop();
        row = rows - 1;
    }
    store_cords(0, row);
    return row;
}

// The steps of putchar on a cursor held in registers, with `cell` the map
// entry under it; the cursor bytes are stored after every character.
struct Cursor {
    uint32_t column, row;
    volatile uint16_t *cell;
    INLINE Cursor() : column(cursor_column), row(cursor_row), cell(map + row * map_width + column) {}
    INLINE void new_line() {
        row = inc_row(row);
        column = 0;
        cell = map + row * map_width;
    }
    INLINE void put(int c) {
        if (c == '\n') {
            new_line();
            return;
        }
        if (c < 0x20 || c > 0x7E) {
            return;  // putchar_end
        }
        *cell++ = static_cast<uint16_t>(c - first_code);
        if (++column == columns) {
            new_line();
        } else {
            store_cords(column, row);
        }
    }
};

}  // namespace

IWRAM_ARM void init_text() {
    hw::dispcnt::write(0x0100);  // mode 0, background 0 on
    hw::bg0cnt::write(0x0800);   // char block 0, screen block 8, 4 bpp, 256 x 256
    ink = 0xFFFF;
    for (uint32_t i = font_tiles_size; i-- != 0;) {  // tile_copy_loop
        tiles[i] = spread(font_tiles[i]);            // unpack_loop
    }
    store_cords(0, 0);
}

// Codes outside 0..255 are dropped like every code that is not printable;
// the others go through the write loop as a one-character string.
IWRAM_THUMB void putchar(int c) {
    if (static_cast<uint32_t>(c) > 0xFF) {
        return;
    }
    const char one[2] = {static_cast<char>(c), 0};
    write(one);
}

IWRAM_THUMB void write(const char *s) {
    Cursor cursor;
    for (uint32_t c; (c = static_cast<unsigned char>(*s)) != 0; ++s) {  // write_loop
        cursor.put(c);
    }
}

// The eight digits go out through the write loop like any text.
IWRAM_THUMB void print_hex(uint32_t v) {
    char digits[9];
    for (int i = 0; i < 8; ++i) {  // hex_loop
        uint32_t d = v >> 28;
        v <<= 4;
        digits[i] = static_cast<char>(d <= 9 ? d + 0x30 : d + 0x37);  // conv_upper_hex
    }
    digits[8] = 0;
    write(digits);
}

}  // namespace console
