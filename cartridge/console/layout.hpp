// Where the console keeps what it shows, for the cartridge and for the host
// tools and tests that read it back: 30 x 20 cells of the first 32-entry-wide
// rows of the tile map in screen block 8, entry n showing code 0x20 + n, and
// the cursor in the first two bytes of external work RAM.
#pragma once

#include "../hardware/gba.hpp"

namespace console {

constexpr int columns = 30;
constexpr int rows = 20;
constexpr int map_width = 32;                      // entries per map row (256 x 256 pixels)
constexpr uintptr_t map_address = hw::screen_block8;
constexpr uintptr_t map_size = 0x800;             // the whole screen block, 32 rows
constexpr uintptr_t cursor_column_address = hw::ewram;
constexpr uintptr_t cursor_row_address = hw::ewram + 1;
constexpr int first_code = 0x20;                   // shown by tile 0
constexpr int glyphs = 95;                         // codes 0x20..0x7E

}  // namespace console
