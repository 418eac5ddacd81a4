// What a run of an image or a screenshot of it shows. Every source of a
// screen (an emulator core, a screenshot, a dump) ends up in an Outcome;
// judge/verdict.hpp judges it, output/ shows it.
#pragma once

#include "input/screen_text.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cartrun {

// The console's cursor and the interrupt registers at the end of a run.
struct Machine {
    uint8_t cursor_column = 0, cursor_row = 0;
    uint16_t ie = 0, if_ = 0, ime = 0;
};

// How a run ended. A run that did not settle has no report to read; its
// status says why, so that a timeout, a crash and a flood of output stay
// apart.
enum class RunStatus {
    settled,           // the screen settled: its report can be read
    did_not_settle,    // the frames ran out, or the core's own reason (the note)
    timed_out,         // stopped at the wall-clock timeout
    output_capped,     // printed more than it may; stopped
    killed_by_signal,  // ended by a signal not sent by cartrun: status_code
    exited,            // ended by itself before settling, with exit status status_code
    could_not_start,   // never ran the image
};

// "settled", "did_not_settle", "timed_out" and so on, as JSON names them.
const char *status_name(RunStatus status);

// What a core's run or a screenshot shows.
struct Outcome {
    std::string source;             // "mgba", "vba", "png", ...
    std::string version;            // of the core that ran
    std::string boot_code;          // what it booted with: "built-in", "stand-in" (build/boot.bin) or "file"; empty for no run
    std::string boot_file;          // the file given with --boot
    std::vector<std::string> rows;  // 20 rows of 30 characters, '?' for no glyph
    bool ran = false;               // from a run (the fields below apply)
    RunStatus status = RunStatus::did_not_settle;
    int status_code = 0;            // the signal or the exit status, for those
    bool timed = true;              // frames and settle_cycle are known
    uint32_t frames = 0;            // frames run
    uint64_t settle_cycle = 0;      // cycle of the last write to video memory or I/O
    std::string note;               // how the run ended, when the core says more
    uint32_t idle_pc = 0;           // where a settled run spins
    bool idle_thumb = true;
    std::optional<Machine> machine;
    std::optional<screen::Picture> picture;  // the last frame, if the source has pixels
    // The forms image's result block (forms::block_size bytes at
    // forms::block_address) at the end of the run, from a core that reads
    // memory; judged only when the screen shows the forms report.
    std::optional<std::vector<uint8_t>> block;
    // The same for the controller image's block (controller::block_size
    // bytes at controller::block_address).
    std::optional<std::vector<uint8_t>> controller_block;
    // And the dispatch image's (dispatch::block_size bytes at
    // dispatch::block_address).
    std::optional<std::vector<uint8_t>> dispatch_block;
    // Save RAM's bytes (the save record's) and the debug print's lines at
    // the end of the run, from a core that keeps them.
    std::optional<std::vector<uint8_t>> save;
    std::optional<std::vector<std::string>> debug_log;
    // The core's cap on the debug log was reached: how far past it the
    // program printed. Its lines are then not held against the screen.
    std::optional<std::string> log_flooded;
    // A core that can give save RAM only through the file it writes when it
    // ends, and wrote none: why.
    std::optional<std::string> no_save;
    // The core keeps save RAM: a complete report with no save record from
    // it, a missing file included, is a fault.
    bool keeps_save = false;
    // DISPCNT when the screen was read, from a core that reads the tile map
    // or keeps its last picture: a report on a display that is off is none.
    std::optional<uint16_t> dispcnt;
    // The tile map's bytes (screen block 8), from a core that reads memory.
    std::optional<std::vector<uint8_t>> map;

    bool settled() const { return status == RunStatus::settled; }
};

}  // namespace cartrun
