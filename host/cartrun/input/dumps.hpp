// Raw memory dumps, as an emulator's debugger or a savestate tool writes
// them: the tile map or all of video memory; the forms result block or all
// of external work RAM. The size of the dump tells which.
#pragma once

#include "files.hpp"

#include <cstddef>
#include <cstdint>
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

}  // namespace cartrun
