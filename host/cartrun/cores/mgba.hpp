// libmgba, linked in through the harness: runs until the image settles and
// reads the report from the rendered pixels, the block from memory.
#pragma once

#include "core.hpp"

namespace cartrun::mgba {

extern const Core core;

}  // namespace cartrun::mgba
