// The forms image as a row image (rows.hpp): its screen, row by row, against
// the documented result of each store form, and its result block's words
// against its row table. No emulator here.
#pragma once

#include "forms/block.hpp"
#include "rows.hpp"

#include <string>
#include <vector>

namespace cartrun {

// A row is judged on both requests latched before the store and, where
// the form is documented, the documented result after it; rows 5 and 6,
// which nothing documents, say which byte the store acknowledged.
extern const RowImage forms_image;

// Whether the screen (20 rows, or already trimmed) shows the forms report:
// its title on row 0.
bool is_forms_report(const std::vector<std::string> &rows);

}  // namespace cartrun
