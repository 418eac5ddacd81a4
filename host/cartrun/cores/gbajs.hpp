// gbajs 1.1.2 (npm gbajs) under node, from the boot ROM file: see node.hpp.
#pragma once

#include "core.hpp"

namespace cartrun::gbajs {

extern const Core core;

}  // namespace cartrun::gbajs
