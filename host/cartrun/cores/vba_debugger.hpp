// Runs a cartridge image in VisualBoyAdvance (SDL build, 1.8.0) under its
// built-in debugger: stop at a breakpoint, then read back the screen block 8
// tile map, the two cursor bytes and the interrupt registers.
#pragma once

#include "console/layout.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vba {

constexpr uint32_t map_address = console::map_address;
constexpr int map_columns = console::map_width;            // entries per map row
constexpr int map_rows = console::rows;                    // rows on screen
constexpr uint32_t cursor_address = console::cursor_column_address;  // column, then row

struct Options {
    std::string executable = "vba";
    // Where to stop. Thumb: bit 0 is ignored, so a Thumb symbol value
    // may be given as is. ARM: must be word aligned.
    uint32_t breakpoint = 0;
    bool thumb = true;
    double time_limit_seconds = 20;  // then the emulator is killed
    size_t output_cap = 1 << 20;     // bytes of stdout + stderr kept
};

// VisualBoyAdvance 1.8.0 overruns its buffers on longer paths (the image's,
// HOME): it aborts, or refuses the image as "File name too long".
constexpr size_t max_path = 1024;

struct Result {
    // setup_failed: the run could not be set up here (temporary folder,
    // settings file, a path too long for the emulator), so the emulator
    // never started; `message` says why.
    enum class Status { ok, no_breakpoint, not_installed, setup_failed, failed };
    Status status = Status::failed;
    std::string message;
    std::vector<uint16_t> map;  // map_columns * map_rows entries, rows 0..19
    uint8_t cursor_column = 0, cursor_row = 0;
    uint16_t ie = 0, if_ = 0, ime = 0;
    bool timed_out = false; // killed at time_limit_seconds
    std::string version;    // e.g. "1.8.0", from the start-up banner
    uint32_t stop_address = 0;  // instruction the debugger stopped at
    int pid = 0;            // the emulator's process id (reaped by run)
    std::string output;     // debugger output (stdout), as captured
    std::string errors;     // emulator messages (stderr), as captured
};

const char *to_string(Result::Status status);

// The debugger commands run() sends on standard input. Right after the
// breakpoint comes `token`, a command the debugger does not know: its
// answer, "Unrecognized command <token>.", marks where the image stopped.
// The image prints to the same output (SWI 0xFF) and may forge all the
// rest, but cannot know a token made at random for the run.
std::string script(uint32_t breakpoint, bool thumb, const std::string &token);

// "cartrun-" and 32 random hex digits. Throws std::exception when there is
// no source of randomness.
std::string new_token();

// Decodes the debugger's standard output of a run of script(): the last
// breakpoint announcement and stop line before the answer to `token`, and
// only after that answer the "mh"/"mb" dumps and "io misc". Fills status
// (no_breakpoint when the answer is missing, ok, or failed when a value is
// missing), message, map, cursor, ie/if_/ime and stop_address. Pure; no
// process is started.
Result parse_output(const std::string &text, const std::string &token);

// "1.8.0" from a banner line "VisualBoyAdvance version 1.8.0 [SDL]",
// empty when there is none.
std::string parse_version(const std::string &text);

// Starts the emulator on the image, stops at the breakpoint and reads the
// report back. The emulator is always killed (whole process group) and
// reaped before this returns.
Result run(const std::string &image_path, const Options &options);

// The emulator's version, e.g. "1.8.0", from its --help within
// `time_limit_seconds`; empty when it does not answer with one. When it
// could not even be started, `why` (if given) says why.
std::string version(const std::string &executable = "vba", double time_limit_seconds = 10,
                    std::string *why = nullptr);

}  // namespace vba
