// The console's 1-bit font: 96 glyphs of 8 rows for codes 0x20 to 0x7F.
// Byte 8n + y is row y of glyph n; bit x is pixel x from the left.
#pragma once

constexpr unsigned font_tiles_size = 0x300;

// Initialised data: the start-up copies it into internal work RAM.
extern unsigned char font_tiles[font_tiles_size];
constexpr const unsigned char *font_tiles_end = font_tiles + font_tiles_size;
