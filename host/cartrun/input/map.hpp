// The console's text read from its tile map rather than from pixels.
#pragma once

#include "console/layout.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace cartrun {

// The console's text from its tile map, `map_columns` entries per row: the
// tool's one reading of a map. Entry n shows code 0x20 + n, anything past
// the font shows '?', a missing entry a blank.
std::vector<std::string> rows_from_map(const std::vector<uint16_t> &map, int map_columns = console::map_width);

}  // namespace cartrun
