// Raw memory dumps, as an emulator's debugger or a savestate tool writes
// them: the tile map or all of video memory; the forms or the controller
// result block or all of external work RAM. The size of the dump tells which.
#pragma once

#include "files.hpp"
#include "result_block.hpp"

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

// The mistake in taking a dump, when the bytes at the block's place show
// one, as a hint of what to do; empty when none shows. `bytes` are the
// block's (layout.size of them, as blocks_from_dump gives them): a magic
// word byte-swapped, the magic or the completion word at another offset (a
// dump from another address), a layout version this tool does not read.
// Shared by every road a block comes by (a dump, a save file).
std::string block_mistake(const std::vector<uint8_t> &bytes, const BlockLayout &layout);

// The same for a tile map from map_from_dump: the console's font tiles
// (a dump from the start of video memory), entries byte-swapped, or no
// entry on the screen that is a console tile at all.
std::string map_mistake(const std::vector<uint16_t> &map);

// The mistake in a block dump that its size and first word show, as a
// hint; empty when none shows: the start of the controller image's block
// cut to the forms block's size, the forms block followed by what lies
// after it to the controller block's size, internal work RAM (32 KiB
// mirrored) in place of external work RAM.
std::string block_dump_mistake(const std::vector<uint8_t> &dump);

// Frames from reset, counted as a front end's run-one-frame loop counts,
// after which every image's map and result block are complete in memory.
constexpr int memory_frame = 4;

// For a blank map or a block still clear, which may be a dump from the
// right place taken too early: where the dump was expected and when.
std::string expected_map();
std::string expected_block(size_t dump_size);

}  // namespace cartrun
