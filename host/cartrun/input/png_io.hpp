// Screenshots as PNG: loading any colour type and bit depth to 8-bit RGB,
// and writing RGB.
#pragma once

#include "screen_text.hpp"

#include <cstdint>
#include <vector>

namespace cartrun {

constexpr int max_scale = 16;  // largest screenshot accepted: 3840 x 2560

// Decodes PNG bytes: palette and gray expanded, 16-bit cut to 8, alpha
// dropped. Throws BadInput for anything that is not a complete PNG of
// 240 x 160 times an integer scale up to max_scale.
screen::Picture load_png(const std::vector<uint8_t> &bytes);

// The picture's scale over 240 x 160. Throws BadInput if there is none.
int scale_of(const screen::Picture &picture);

// 8-bit RGB PNG bytes of the picture.
std::vector<uint8_t> encode_png(const screen::Picture &picture);

}  // namespace cartrun
