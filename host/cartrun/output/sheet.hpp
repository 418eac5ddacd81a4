// `cartrun compare --sheet`: every core's screen side by side on one
// picture, a grid of panels in the table's order. Each panel is the core's
// name and version and how it stands against the hardware, two text rows
// in the console's font, above its screen: the last frame of a core with
// pixels, the screen redrawn from its rows for one without (or whose last
// frame shows other rows), the reason for a core that failed or is not
// installed.
#pragma once

#include "input/screen_text.hpp"
#include "judge/compare.hpp"

#include <cstddef>
#include <vector>

namespace cartrun::sheet {

constexpr int columns = 4;     // panels a row
constexpr int gap = 8;         // pixels around and between panels
constexpr int label_rows = 2;  // text rows above each screen
constexpr int screen_top = 8 * label_rows + gap;  // from the panel's top
constexpr int panel_width = screen::width, panel_height = screen_top + screen::height;
constexpr uint32_t background = 0x303030, ink = 0xFFFFFF, paper = 0x000000;

// Top left of panel n.
inline int panel_x(size_t n) { return gap + static_cast<int>(n % columns) * (panel_width + gap); }
inline int panel_y(size_t n) { return gap + static_cast<int>(n / columns) * (panel_height + gap); }

screen::Picture make(const std::vector<CoreResult> &cores);

}  // namespace cartrun::sheet
