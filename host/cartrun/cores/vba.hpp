// VisualBoyAdvance (SDL build, 1.8.0) under its built-in debugger: the run
// stops at a breakpoint at the idle loop, or where the image is when the
// debugger's key is pressed, and reads the report back through the
// debugger (vba_transcript.hpp); no pixels.
#pragma once

#include "core.hpp"
#include "vba_transcript.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace cartrun::vba {

struct Options {
    std::string executable = "vba";
    // Where to stop. Thumb: bit 0 is ignored, so a Thumb symbol value
    // may be given as is. ARM: must be word aligned.
    uint32_t breakpoint = 0;
    bool thumb = true;
    double time_limit_seconds = 20;  // then the emulator is killed
    // When it has not ended by this part of time_limit_seconds, the
    // debugger's key is pressed (on a private X server, when there is one)
    // and the report read where the image is.
    double key_at = 0.5;
    // A boot ROM file it runs first (its -b); empty: its built-in boot code.
    std::string boot_file;
    size_t output_cap = 1 << 20;     // bytes of stdout + stderr kept
};

// VisualBoyAdvance 1.8.0 overruns its buffers on longer paths (the image's,
// HOME): it aborts, or refuses the image as "File name too long".
constexpr size_t max_path = 1024;

// Starts the emulator on the image, stops at the breakpoint (or on the
// key) and reads the report back. The emulator is always killed (whole
// process group) and reaped before this returns.
Result run_debugger(const std::string &image_path, const Options &options);

// The emulator's version, e.g. "1.8.0", from its --help within
// `time_limit_seconds`; empty when it does not answer with one. When it
// could not even be started, `why` (if given) says why.
std::string version(const std::string &executable = "vba", double time_limit_seconds = 10,
                    std::string *why = nullptr);

extern const Core core;

}  // namespace cartrun::vba
