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
    int quiet_frames = 30;   // settled: no video/palette write, no I/O access for this long
    uint32_t loop_span = 64; // and every PC seen then within this many bytes
    // VisualBoyAdvance: where to stop (the ELF's `infin`, else the idle loop
    // of a libmgba run, taken from `reference` when one was already made),
    // how long to wait for it, and the program to run.
    std::string elf;
    const Outcome *reference = nullptr;
    double timeout_seconds = 20;
    std::string vba_executable = "vba";
};

// A core: runs the image and fills the Outcome (rows, settled, frames...).
// Throws BadInput when the core refuses the image.
using Backend = Outcome (*)(const std::string &image, const RunOptions &options);

// libmgba through the harness. The Outcome carries the last frame's pixels.
Outcome run_mgba(const std::string &image, const RunOptions &options);

// VisualBoyAdvance under its debugger: stops at the idle loop and reads the
// tile map, so the Outcome has rows but no pixels. Throws BadInput when
// the emulator is not installed.
Outcome run_vba(const std::string &image, const RunOptions &options);

// Whether the core renders pixels (for --png).
bool backend_has_pixels(const std::string &name);
// The backend called `name`, or nullptr.
Backend find_backend(const std::string &name);
// Names of the built-in backends, for --help.
std::vector<std::string> backend_names();
// "libmgba", "VisualBoyAdvance".
std::string backend_title(const std::string &name);
// Whether the core can run here (libmgba is linked in; vba must be found).
bool backend_available(const std::string &name, const RunOptions &options);

}  // namespace cartrun
