// mednafen, headless, read from the frames of the movie it records
// (mednafen_movie.hpp).
#pragma once

#include "core.hpp"

namespace cartrun::mednafen {

extern const Core core;

}  // namespace cartrun::mednafen
