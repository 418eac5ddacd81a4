// MAME's gba driver, watched through a Lua script (mame_watch.hpp); it
// needs a boot ROM file of exactly this size.
#pragma once

#include "core.hpp"

#include <cstddef>

namespace cartrun::mame {

constexpr size_t boot_rom_size = 16384;

extern const Core core;

}  // namespace cartrun::mame
