#include "report.hpp"

#include <cctype>

namespace cartrun {

const char *exit_meaning(int code) {
    switch (code) {
    case exit_matches: return "report matches hardware";
    case exit_differs: return "report differs from hardware";
    case exit_no_report: return "no report";
    case exit_bad_input: return "bad input";
    }
    return "unknown";
}

const char *const still_drawn = "report still being drawn: take it later";

bool starts_line(const std::string &shown, const std::string &line) {
    if (shown.size() > line.size()) return false;
    for (size_t i = 0; i < shown.size(); ++i) {
        const bool hex = line[i] == '#' && std::isxdigit(static_cast<unsigned char>(shown[i]));
        if (!hex && shown[i] != line[i]) return false;
    }
    return true;
}

bool last_row_starts(const std::vector<std::string> &rows, size_t row, const std::string &line) {
    return rows.size() == row + 1 && starts_line(rows[row], line);
}

std::vector<std::string> rows_from_map(const std::vector<uint16_t> &map, int map_columns) {
    std::vector<std::string> rows;
    for (int r = 0; r < console::rows; ++r) {
        std::string line;
        for (int c = 0; c < console::columns; ++c) {
            size_t i = static_cast<size_t>(r) * map_columns + c;
            uint16_t tile = i < map.size() ? map[i] : 0;
            line += tile < console::glyphs ? static_cast<char>(console::first_code + tile) : '?';
        }
        rows.push_back(line);
    }
    return rows;
}

}  // namespace cartrun
