// A run's other roads out of a row image, each held against its screen:
// the save record in save RAM and the lines of the debug log. Each gets one
// line in the image's verdict; where one disagrees with a complete screen,
// or is missing, that is a fault.
#pragma once

#include "rows.hpp"

#include <optional>
#include <string>
#include <vector>

namespace cartrun {

// `save`: save RAM's bytes as the core kept them; `log`: the debug
// print's lines; `screen`: the screen's rows, as `verdict` judged them.
// Either may be absent (the core gives none): then its line stays empty.
// Neither is held against a report that is not shown.
void hold_roads(const RowImage &image, RowVerdict &verdict, const std::vector<std::string> &screen,
                const std::optional<std::vector<uint8_t>> &save, const std::optional<std::vector<std::string>> &log);

}  // namespace cartrun
