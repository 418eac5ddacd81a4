/*
 * Compares a partly drawn row with the line due there, character by character from the left.
 */
#include "report.hpp"

#include <cctype>

namespace cartrun {

const char *const still_drawn = "report still being drawn: take it later";

bool starts_line(const std::string &shown, const std::string &line) {
    if (shown.size() > line.size()) return false;
    for (size_t i = 0; i < shown.size(); ++i) {
        // A '#' accepts a hexadecimal digit in either case. An empty `shown` never enters the loop
        // and counts as a start.
        const bool hex = line[i] == '#' && std::isxdigit(static_cast<unsigned char>(shown[i]));
        if (!hex && shown[i] != line[i]) return false;
    }
    return true;
}

bool last_row_starts(const std::vector<std::string> &rows, size_t row, const std::string &line) {
    return rows.size() == row + 1 && starts_line(rows[row], line);
}

}  // namespace cartrun
