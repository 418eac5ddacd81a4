// ares on a private X server, read from the screenshots it takes when the
// hotkey is pressed.
#pragma once

#include "core.hpp"

namespace cartrun::ares {

extern const Core core;

}  // namespace cartrun::ares
