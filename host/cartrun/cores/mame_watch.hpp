// What MAME's gba driver shows: a Lua script inside the machine prints the
// tile map, both result blocks, DISPCNT, the cursor and the interrupt
// registers after every frame, and
// the run reads those lines back from MAME's standard output.
#pragma once

#include "input/outcome.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cartrun::mame {

constexpr int map_columns = 32;  // entries per row of a 256-pixel-wide text background
constexpr int map_rows = 20;     // rows on screen

// The script given to -autoboot_script. Its lines, each starting "cartrun ":
//   version 0.251                  once, MAME's version
//   map N <2560 hex digits>        before frame N's line when the map changed
//   blocks N <hex digits>          before frame N's line when they changed:
//                                  the forms, then the controller image's
//                                  result block, two digits a byte
//   display N DDDD                 before frame N's line: DISPCNT
//   frame N CC RR IEIE IFIF IMEI   after every frame: cursor column and row,
//                                  IE, IF and IME as the CPU reads them
std::string script();

// What the lines printed so far say.
struct Watch {
    std::string version;
    std::vector<uint16_t> map;  // map_columns * map_rows entries, at frame `frames`
    std::optional<Machine> machine;
    std::optional<uint16_t> dispcnt;  // at frame `frames`, when its line came
    // The result blocks as last printed; empty before their line.
    std::vector<uint8_t> block, controller_block, dispatch_block;
    uint32_t frames = 0;        // frames seen, up to the one that settled
    bool settled = false;       // a non-empty map; map and cursor unchanged for quiet_frames
    bool finished = false;      // settled, or `frames` frames seen: no need to run on
    std::string error;          // the first garbled line, when there is one
};

// Reads the script's lines from `out`; other lines (MAME's own messages)
// and an unfinished last line are skipped. Stops at the frame that
// settles, at frame `frames`, or at a garbled line.
Watch watch(const std::string &out, int quiet_frames, int frames);

}  // namespace cartrun::mame
