// The controller image as a row image (rows.hpp): its screen, row by row,
// against the documented result of each row, with the byte-store model its
// rows 7 to 10 fit; and its result block's words against its row table.
// No emulator here.
#pragma once

#include "controller/block.hpp"
#include "rows.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cartrun {

extern const RowImage controller_image;
// The row image a controller block is judged by: layout 1's for a block of
// that layout (404 bytes, version 1), else the current one.
const RowImage &controller_image_of(const std::vector<uint8_t> &block);

// Whether the screen (20 rows, or already trimmed) shows the controller
// report: its title on row 0.
bool is_controller_report(const std::vector<std::string> &rows);

// The hardware's documented result of row n (0 to 17) with the requests it
// needs pending and IE clear, as the image runs it; none where nothing
// states it.
std::optional<uint32_t> controller_documented(uint32_t n);

}  // namespace cartrun
