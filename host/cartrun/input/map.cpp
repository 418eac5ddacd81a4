/*
 * Turns a tile map into text rows, one character for each entry on the visible screen.
 */
#include "map.hpp"

namespace cartrun {

std::vector<std::string> rows_from_map(const std::vector<uint16_t> &map, int map_columns) {
    std::vector<std::string> rows;
    for (int r = 0; r < console::rows; ++r) {
        std::string line;
        for (int c = 0; c < console::columns; ++c) {
            // With 32 entries to a map row, screen row 1 starts at entry 32.
            size_t i = static_cast<size_t>(r) * map_columns + c;
            uint16_t tile = i < map.size() ? map[i] : 0;
            line += tile < console::glyphs ? static_cast<char>(console::first_code + tile) : '?';
        }
        rows.push_back(line);
    }
    return rows;
}

}  // namespace cartrun
