// Text console: 30 x 20 cells of 8 x 8 pixels on background 0.
#pragma once

#include "layout.hpp"

#include <stdint.h>

namespace console {

// Spread a font byte to one 4-bit pixel per bit, built two bits at a time:
// bit k of the byte becomes bits 4k..4k+3 of the tile row.
constexpr uint32_t spread(uint32_t byte) {
    uint32_t word = 0;
#pragma GCC unroll 4
    for (int step = 0; step < 4; ++step) {
        word = (word << 8) + ((byte >> 7) & 1) * 16 + ((byte >> 6) & 1);
        byte <<= 2;
    }
    return word;
}

void init_text();
void putchar(int c);
void write(const char *s);
void print_hex(uint32_t v);

}  // namespace console
