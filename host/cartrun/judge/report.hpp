// A report still being drawn: the console draws its rows in order, so a
// screen whose last row is the start of the line due there is one taken
// too early, not a fault.
#pragma once

#include <string>
#include <vector>

namespace cartrun {

// The verdict line of a screen whose report is still being drawn (exit 2):
// a screenshot or a dump taken too early, not a fault.
extern const char *const still_drawn;

// Whether `shown` (a trimmed row) is the start of `line` as the console
// draws it, left to right; '#' in `line` stands for a hexadecimal digit.
bool starts_line(const std::string &shown, const std::string &line);

// Whether row `row` is the last of the trimmed `rows` and the start of
// `line`: the console draws the rows in order, so such a row, or rows that
// stop early, are a report still being drawn.
bool last_row_starts(const std::vector<std::string> &rows, size_t row, const std::string &line);

}  // namespace cartrun
