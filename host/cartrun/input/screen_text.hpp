// Reads the console's text back from a picture of the screen: each 8 x 8
// cell is matched against the font, whatever the two colours are.
#pragma once

#include "console/layout.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace screen {

constexpr int width = hw::screen_width;
constexpr int height = hw::screen_height;
constexpr int columns = console::columns;
constexpr int rows = console::rows;

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> rgb;  // row-major 0xRRGGBB
};

// The character a cell shows: ' ' for a one-colour cell, '?' when no glyph
// fits. `scale` is the picture's size over 240 x 160.
char decode_cell(const Picture &picture, int column, int row, int scale);

// Whether a cell torn between two frames (a picture taken while the screen
// changed) is what fits no glyph: above or below one pixel row it is one
// colour, and the rest is another colour or those rows of a glyph.
bool torn_cell(const Picture &picture, int column, int row, int scale);

// Whether every cell that fits no glyph is torn, each at a pixel row no
// higher than the torn cell left of it, and one is: the picture was taken
// while the report was being drawn.
bool torn(const Picture &picture, int scale);

// How the picture's cells stand against the pixel grid of `scale`: cells
// with a scaled pixel whose block is not one colour, which no GBA core
// gives (a smoothing or blending filter, an overlay drawn at the picture's
// own size), and cells that are not one colour at all.
struct Grid {
    int broken = 0, shown = 0;
};
Grid grid(const Picture &picture, int scale);

// All 20 rows of 30 characters. The picture must be 240 x 160 times `scale`.
std::vector<std::string> decode(const Picture &picture, int scale);

// Draws `text` with the font, its first cell's top left at pixel (x, y):
// set bits in `ink`, the rest in `paper`; a code the font lacks as '?',
// cells past the picture's edge left out. The inverse of decode.
void draw(Picture &picture, int x, int y, const std::string &text, uint32_t ink, uint32_t paper);

// The rows with trailing blanks and trailing blank rows removed.
std::vector<std::string> trim(std::vector<std::string> rows);

}  // namespace screen
