// What VisualBoyAdvance's built-in debugger (SDL build, 1.8.0) prints for
// the commands a run sends it: stop at a breakpoint (or on its key), then
// dump the screen block 8 tile map, the two cursor bytes, the three result
// blocks, DISPCNT and the interrupt registers, twice.
// Pure: no process is started here (vba.hpp runs the emulator).
#pragma once

#include "console/layout.hpp"
#include "dispatch/block.hpp"
#include "input/outcome.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cartrun::vba {

constexpr uint32_t map_address = console::map_address;
constexpr int map_columns = console::map_width;            // entries per map row
constexpr int map_rows = console::rows;                    // rows on screen
constexpr uint32_t cursor_address = console::cursor_column_address;  // column, then row

struct Result {
    // setup_failed: the run could not be set up here (temporary folder,
    // settings file, a path too long for the emulator), so the emulator
    // never started; `message` says why.
    // interrupted: stopped by the debugger's key short of the breakpoint.
    enum class Status { ok, no_breakpoint, interrupted, not_installed, setup_failed, failed };
    Status status = Status::failed;
    std::string message;
    std::vector<uint16_t> map;  // map_columns * map_rows entries, rows 0..19
    uint8_t cursor_column = 0, cursor_row = 0;
    uint16_t ie = 0, if_ = 0, ime = 0;
    uint16_t dispcnt = 0;
    // The forms, controller and dispatch images' result blocks, as in work RAM.
    std::vector<uint8_t> block, controller_block, dispatch_block;
    // Whether the tile map, cursor and result blocks read the same after
    // the debugger ran `settle_steps` more instructions; later_message says
    // what was missing when they could not be read again.
    bool unchanged_later = false;
    std::string later_message;
    bool timed_out = false; // killed at time_limit_seconds
    // Seconds after its start when the debugger's key was first pressed;
    // negative when it was not (the run ended first, or no X server).
    double key_after = -1;
    std::string no_key;     // why there was no X server to press it on
    // How the emulator ended when it did not stop at the breakpoint.
    RunStatus ended = RunStatus::did_not_settle;
    int ended_code = 0;     // its signal or exit status, for those
    std::string version;    // e.g. "1.8.0", from the start-up banner
    uint32_t stop_address = 0;  // instruction the debugger stopped at
    int pid = 0;            // the emulator's process id (reaped by run)
    std::string output;     // debugger output (stdout), as captured
    std::string errors;     // emulator messages (stderr), as captured
    // Save RAM as it writes it to its battery folder when it quits.
    std::optional<std::vector<uint8_t>> save;
};

const char *to_string(Result::Status status);

// An address as the debugger takes and prints it: "080001c4".
std::string address_text(uint32_t address);

// Instructions the debugger runs after the reads before reading again (in
// a halt, one step runs to the next event: about 200 frames); a busy loop
// runs at least 14 frames of them.
constexpr uint32_t settle_steps = 4000000;

// The debugger commands a run sends on standard input. Right after the
// breakpoint (or the debugger's key) comes `token`, a command the debugger
// does not know: its answer, "Unrecognized command <token>.", marks where
// the image stopped. Then the reads, the token again, the breakpoint
// deleted, `settle_steps` instructions, the token a third time and the
// same reads again. The image
// prints to the same output (SWI 0xFF) and may forge all the rest, but
// cannot know a token made at random for the run.
std::string script(uint32_t breakpoint, bool thumb, const std::string &token);

// "cartrun-" and 32 random hex digits. Throws std::exception when there is
// no source of randomness.
std::string new_token();

// Decodes the debugger's standard output of a run of script(): the stop
// line just before the first answer to `token`, and only between the first
// two answers the "mh"/"mb" dumps and "io misc"; then the dumps after the
// third answer, held against the first (unchanged_later). Fills status
// (no_breakpoint when there is no answer, ok, or failed when a value is
// missing), message, map, cursor, blocks, dispcnt, ie/if_/ime and
// stop_address.
Result parse_output(const std::string &text, const std::string &token);

// "1.8.0" from a banner line "VisualBoyAdvance version 1.8.0 [SDL]",
// empty when there is none.
std::string parse_version(const std::string &text);

}  // namespace cartrun::vba
