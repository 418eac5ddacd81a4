// Raw memory dumps, as an emulator's debugger or a savestate tool writes
// them: the tile map or all of video memory; the forms or the controller
// result block or all of external work RAM. The size of the dump tells which.
#pragma once

#include "files.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace cartrun {

// The largest dump either reader takes (all of external work RAM).
size_t max_dump_size();

// The tile map's 32 x 32 entries (little-endian halfwords) from a dump of
// screen block 8 (2 KiB) or of all of video memory (96 KiB, the map at its
// offset). Throws BadInput for any other size.
std::vector<uint16_t> map_from_dump(const std::vector<uint8_t> &bytes);

// The forms result block from a dump of the block itself or of all of
// external work RAM (256 KiB, the block at its address). Throws BadInput
// for any other size.
std::vector<uint8_t> block_from_dump(const std::vector<uint8_t> &bytes);

// The result blocks a dump holds: the forms or the controller block from a
// dump of that block, both from a dump of all of external work RAM (each at
// its address). Throws BadInput for any other size.
struct Blocks {
    std::optional<std::vector<uint8_t>> forms, controller;
    // A block alone is the controller's: a dump of it, or a dump of work
    // RAM with its magic word in place.
    bool controller_first = false;
};
Blocks blocks_from_dump(const std::vector<uint8_t> &bytes);

}  // namespace cartrun
