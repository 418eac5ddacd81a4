#include "text.hpp"

#include "../hardware/gba.hpp"
#include "font.hpp"

static_assert(console::spread(0x06) == 0x00000110);
static_assert(console::spread(0x81) == 0x10000001);
static_assert(console::spread(0xFF) == 0x11111111);

namespace console {
namespace {

// Cursor: the first two bytes of external work RAM.
volatile uint8_t &cursor_column = *reinterpret_cast<volatile uint8_t *>(hw::ewram);
volatile uint8_t &cursor_row = *reinterpret_cast<volatile uint8_t *>(hw::ewram + 1);

constexpr int map_width = 32;  // entries per map row
volatile uint16_t *const map = reinterpret_cast<volatile uint16_t *>(hw::screen_block8);
volatile uint32_t *const tiles = reinterpret_cast<volatile uint32_t *>(hw::char_block0);
volatile uint16_t &ink = *reinterpret_cast<volatile uint16_t *>(hw::bg_palette + 2);

// Copies n bytes as n / 2 halfwords, last one first.
void memcpy(volatile uint16_t *dst, const volatile uint16_t *src, uint32_t n) {
    for (n >>= 1; n != 0;) {
        --n;
        dst[n] = src[n];
    }
}

void store_cords(uint32_t column, uint32_t row) {
    cursor_column = column;
    cursor_row = row;
}

// Rows 1..20 move up one; map row 20 becomes the new bottom line.
void row_copy_loop() {
    for (int r = 0; r < rows; ++r) {
        memcpy(map + r * map_width, map + (r + 1) * map_width, map_width * 2);
    }
}

void inc_row(uint32_t row) {
    ++row;
    if (row == rows) {
        row_copy_loop();
        row = rows - 1;
    }
    store_cords(0, row);
}

}  // namespace

void init_text() {
    hw::dispcnt::write(0x0100);  // mode 0, background 0 on
    hw::bg0cnt::write(0x0800);   // char block 0, screen block 8, 4 bpp, 256 x 256
    ink = 0xFFFF;
    for (uint32_t i = font_tiles_size; i-- != 0;) {
        tiles[i] = spread(font_tiles[i]);
    }
    store_cords(0, 0);
}

void putchar(int c) {
    if (c == '\n') {
        inc_row(cursor_row);
        return;
    }
    if (c < 0x20 || c > 0x7E) {
        return;
    }
    uint32_t column = cursor_column;
    uint32_t row = cursor_row;
    map[row * map_width + column] = c - 0x20;
    if (++column == columns) {
        inc_row(row);
    } else {
        store_cords(column, row);
    }
}

void write(const char *s) {
    for (uint32_t c; (c = static_cast<unsigned char>(*s)) != 0; ++s) {
        putchar(c);
    }
}

void print_hex(uint32_t v) {
    for (int i = 0; i < 8; ++i) {
        uint32_t d = v >> 28;
        v <<= 4;
        putchar(d <= 9 ? d + 0x30 : d + 0x37);
    }
}

}  // namespace console
