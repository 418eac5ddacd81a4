// Runs an image on an emulator core until it settles, and hands back what
// the screen shows. Each core is a backend of the same shape; the verdict,
// text, JSON and exit code are shared (report.hpp).
#pragma once

#include "report.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace cartrun {

struct RunOptions {
    int frames = 300;        // at most this many frames (5 s at 60 Hz)
    int quiet_frames = 30;   // settled: no video/palette/I/O write for this long
    uint32_t loop_span = 64; // and every PC seen then within this many bytes
};

// A core: runs the image and fills the Outcome (rows, settled, frames...).
// Throws BadInput when the core refuses the image.
using Backend = Outcome (*)(const std::string &image, const RunOptions &options);

// libmgba through the harness. The Outcome carries the last frame's pixels.
Outcome run_mgba(const std::string &image, const RunOptions &options);

// The backend called `name`, or nullptr.
Backend find_backend(const std::string &name);
// Names of the built-in backends, for --help.
std::vector<std::string> backend_names();

}  // namespace cartrun
