// IodineGBA 2.0.1 (npm iodine-gba) under node, from the boot ROM file: see
// node.hpp.
#pragma once

#include "core.hpp"

namespace cartrun::iodine {

extern const Core core;

}  // namespace cartrun::iodine
