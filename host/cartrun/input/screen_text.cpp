#include "screen_text.hpp"

#include "console/font.hpp"

namespace screen {

namespace {

bool ink_at(int glyph, int x, int y) { return (font_tiles[glyph * 8 + y] >> x) & 1; }

}  // namespace

char decode_cell(const Picture &picture, int column, int row, int scale) {
    // One colour per pixel of the 8 x 8 cell, each scaled block uniform.
    uint32_t cell[8][8];
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            int px = (column * 8 + x) * scale;
            int py = (row * 8 + y) * scale;
            uint32_t colour = picture.rgb[static_cast<size_t>(py) * picture.width + px];
            for (int dy = 0; dy < scale; ++dy) {
                for (int dx = 0; dx < scale; ++dx) {
                    if (picture.rgb[static_cast<size_t>(py + dy) * picture.width + px + dx] != colour) return '?';
                }
            }
            cell[y][x] = colour;
        }
    }
    bool uniform = true;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) uniform = uniform && cell[y][x] == cell[0][0];
    if (uniform) return ' ';
    // Glyphs 1..94 are the printable codes 0x21..0x7E.
    for (int glyph = 1; glyph < console::glyphs; ++glyph) {
        bool have_ink = false, have_paper = false, fits = true;
        uint32_t ink = 0, paper = 0;
        for (int y = 0; y < 8 && fits; ++y) {
            for (int x = 0; x < 8 && fits; ++x) {
                bool on = ink_at(glyph, x, y);
                uint32_t &want = on ? ink : paper;
                bool &have = on ? have_ink : have_paper;
                if (!have) {
                    want = cell[y][x];
                    have = true;
                } else if (want != cell[y][x]) {
                    fits = false;
                }
            }
        }
        if (fits && have_ink && have_paper && ink != paper) return static_cast<char>(console::first_code + glyph);
    }
    return '?';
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
