#include "screen_text.hpp"

#include "console/font.hpp"

namespace screen {

namespace {

bool ink_at(int glyph, int x, int y) { return (font_tiles[glyph * 8 + y] >> x) & 1; }

}  // namespace

namespace {

// The cell's 8 x 8 colours, one per pixel; false when a scaled pixel's block
// is not one colour.
bool cell_colours(const Picture &picture, int column, int row, int scale, uint32_t cell[8][8]) {
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            int px = (column * 8 + x) * scale;
            int py = (row * 8 + y) * scale;
            uint32_t colour = picture.rgb[static_cast<size_t>(py) * picture.width + px];
            for (int dy = 0; dy < scale; ++dy) {
                for (int dx = 0; dx < scale; ++dx) {
                    if (picture.rgb[static_cast<size_t>(py + dy) * picture.width + px + dx] != colour) return false;
                }
            }
            cell[y][x] = colour;
        }
    }
    return true;
}

// Whether pixel rows [from, to) are one colour.
bool one_colour(const uint32_t cell[8][8], int from, int to) {
    for (int y = from; y < to; ++y)
        for (int x = 0; x < 8; ++x)
            if (cell[y][x] != cell[from][0]) return false;
    return true;
}

// Whether pixel rows [from, to) could show those rows of `glyph`: its ink
// pixels all one colour, its paper pixels all one colour (the callers have
// ruled out a range of one colour, so the two differ).
bool fits(const uint32_t cell[8][8], int glyph, int from, int to) {
    bool have_ink = false, have_paper = false;
    uint32_t ink = 0, paper = 0;
    for (int y = from; y < to; ++y) {
        for (int x = 0; x < 8; ++x) {
            bool on = ink_at(glyph, x, y);
            uint32_t &want = on ? ink : paper;
            bool &have = on ? have_ink : have_paper;
            if (!have) {
                want = cell[y][x];
                have = true;
            } else if (want != cell[y][x]) {
                return false;
            }
        }
    }
    return true;
}

// Glyphs 1..94 are the printable codes 0x21..0x7E; 0 for none.
int glyph_of(const uint32_t cell[8][8], int from, int to) {
    for (int glyph = 1; glyph < console::glyphs; ++glyph)
        if (fits(cell, glyph, from, to)) return glyph;
    return 0;
}

}  // namespace

char decode_cell(const Picture &picture, int column, int row, int scale) {
    uint32_t cell[8][8];
    if (!cell_colours(picture, column, row, scale, cell)) return '?';
    if (one_colour(cell, 0, 8)) return ' ';
    int glyph = glyph_of(cell, 0, 8);
    return glyph ? static_cast<char>(console::first_code + glyph) : '?';
}

namespace {

// Bit n set when the cell tears at pixel row n: one colour above it and the
// rest another colour or those rows of a glyph, or the other way round.
unsigned tear_lines(const Picture &picture, int column, int row, int scale) {
    uint32_t cell[8][8];
    if (!cell_colours(picture, column, row, scale, cell) || one_colour(cell, 0, 8) || glyph_of(cell, 0, 8)) return 0;
    unsigned lines = 0;
    for (int line = 1; line < 8; ++line) {
        const bool top = one_colour(cell, 0, line), bottom = one_colour(cell, line, 8);
        if ((top && bottom && cell[0][0] != cell[line][0]) || (top && glyph_of(cell, line, 8)) ||
            (bottom && glyph_of(cell, 0, line))) {
            lines |= 1u << line;
        }
    }
    return lines;
}

}  // namespace

bool torn_cell(const Picture &picture, int column, int row, int scale) {
    return tear_lines(picture, column, row, scale) != 0;
}

bool torn(const Picture &picture, int scale) {
    bool any = false;
    for (int r = 0; r < rows; ++r) {
        // The console writes a row left to right while the screen is drawn
        // top to bottom: each cell of it shows its glyph from a scanline no
        // higher than the cell before it did.
        int least = 1;
        for (int c = 0; c < columns; ++c) {
            if (decode_cell(picture, c, r, scale) != '?') continue;
            const unsigned lines = tear_lines(picture, c, r, scale) >> least << least;
            if (!lines) return false;
            while (!(lines & 1u << least)) ++least;
            any = true;
        }
    }
    return any;
}

void draw(Picture &picture, int x, int y, const std::string &text, uint32_t ink, uint32_t paper) {
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char code = static_cast<unsigned char>(text[i]);
        const int glyph = code >= console::first_code && code < console::first_code + console::glyphs
                              ? code - console::first_code
                              : '?' - console::first_code;
        const int left = x + 8 * static_cast<int>(i);
        if (left < 0 || y < 0 || left + 8 > picture.width || y + 8 > picture.height) continue;
        for (int dy = 0; dy < 8; ++dy)
            for (int dx = 0; dx < 8; ++dx)
                picture.rgb[static_cast<size_t>(y + dy) * picture.width + left + dx] = ink_at(glyph, dx, dy) ? ink : paper;
    }
}

Grid grid(const Picture &picture, int scale) {
    Grid g;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            uint32_t cell[8][8];
            if (!cell_colours(picture, c, r, scale, cell)) {
                ++g.broken;
                ++g.shown;
            } else if (!one_colour(cell, 0, 8)) {
                ++g.shown;
            }
        }
    }
    return g;
}

std::vector<std::string> decode(const Picture &picture, int scale) {
    std::vector<std::string> text;
    for (int r = 0; r < rows; ++r) {
        std::string line;
        for (int c = 0; c < columns; ++c) line += decode_cell(picture, c, r, scale);
        text.push_back(line);
    }
    return text;
}

std::vector<std::string> trim(std::vector<std::string> rows) {
    for (std::string &line : rows) line.erase(line.find_last_not_of(' ') + 1);
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

}  // namespace screen
