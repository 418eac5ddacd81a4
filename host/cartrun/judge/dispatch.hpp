// The dispatch image as a row image (rows.hpp): its screen, row by row,
// each row's two values against their documented results; the row a core
// stopped in (its label on screen without its values, the block's
// "reached" word); and its result block's words against its row table.
// No emulator here.
#pragma once

#include "dispatch/block.hpp"
#include "rows.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cartrun {

// A row is judged on each value that is documented; the others say in
// words what the core did ("4 instructions before the entry").
extern const RowImage dispatch_image;

// Whether the screen (20 rows, or already trimmed) shows the dispatch
// report: its title on row 0.
bool is_dispatch_report(const std::vector<std::string> &rows);

// Row n's (0 to 18) documented values, as the judge states them.
std::optional<uint32_t> dispatch_documented(uint32_t n, bool second);

}  // namespace cartrun
