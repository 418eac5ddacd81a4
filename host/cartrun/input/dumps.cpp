/*
 * Reads the tile map and the result blocks out of memory dumps, and words the likely reason when a
 * dump holds something else. A dump's size decides how it is read: one of just the map or a block
 * from its first byte, one of a whole memory area from the offset of the map or block inside it.
 * Sizes that fit neither throw BadInput. The functions ending in _mistake then look at the
 * contents and return an empty string when they recognise no particular mistake, while
 * expected_map and expected_block give the general advice.
 */
#include "dumps.hpp"

#include "console/font.hpp"
#include "console/layout.hpp"
#include "console/text.hpp"
#include "controller/block.hpp"
#include "forms/block.hpp"

#include "input/files.hpp"
#include "text/lines.hpp"

#include <algorithm>
#include <optional>
#include <string>

namespace cartrun {

namespace {

// These offsets hold only for a dump that starts at the first byte of its memory area.
constexpr size_t map_offset = console::map_address - hw::vram;
constexpr size_t block_offset = forms::block_address - hw::ewram;
constexpr size_t controller_offset = controller::block_address - hw::ewram;
constexpr size_t iwram_size = 0x8000;  // internal work RAM, mirrored through its area

std::string sizes(size_t a, const char *what_a, size_t b, const char *what_b) {
    return std::to_string(a) + " bytes (" + what_a + ") or " + std::to_string(b) + " bytes (" + what_b + ")";
}

}  // namespace

size_t max_dump_size() { return std::max<size_t>(hw::vram_size, hw::ewram_size); }

std::vector<uint16_t> map_from_dump(const std::vector<uint8_t> &bytes) {
    size_t at = 0;
    if (bytes.size() == hw::vram_size) {
        at = map_offset;
    } else if (bytes.size() != console::map_size) {
        throw BadInput("a map dump is " +
                       sizes(console::map_size, "screen block 8", hw::vram_size, "all of video memory") + ", not " +
                       std::to_string(bytes.size()));
    }
    std::vector<uint16_t> map(console::map_size / 2);
    for (size_t i = 0; i < map.size(); ++i) {
        // The low byte comes first: bytes 34 12 give the entry 0x1234.
        map[i] = static_cast<uint16_t>(bytes[at + 2 * i] | bytes[at + 2 * i + 1] << 8);
    }
    return map;
}

// The message also lists the controller block's size, which is not accepted here: blocks_from_dump
// takes such dumps itself before it calls this.
std::vector<uint8_t> block_from_dump(const std::vector<uint8_t> &bytes) {
    size_t at = 0;
    if (bytes.size() == hw::ewram_size) {
        at = block_offset;
    } else if (bytes.size() != forms::block_size) {
        throw BadInput("a block dump is " + std::to_string(forms::block_size) + " bytes (the forms result block), " +
                       sizes(controller::block_size, "the controller result block", hw::ewram_size,
                             "all of external work RAM") +
                       ", not " + std::to_string(bytes.size()));
    }
    return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                bytes.begin() + static_cast<std::ptrdiff_t>(at + forms::block_size));
}

// A dump the size of either controller layout is taken whole as the controller's block, and the
// forms block is not filled. Any other size must satisfy block_from_dump, and only a dump of all
// external work RAM yields both blocks.
Blocks blocks_from_dump(const std::vector<uint8_t> &bytes) {
    Blocks blocks;
    if (bytes.size() == controller::block_size || bytes.size() == controller::block_size_v1) {
        blocks.controller = bytes;
        blocks.controller_first = true;
        return blocks;
    }
    blocks.forms = block_from_dump(bytes);
    if (bytes.size() == hw::ewram_size) {
        auto at = bytes.begin() + static_cast<std::ptrdiff_t>(controller_offset);
        // A block of layout 1 is shorter: its version word says which.
        const bool first_layout = le32(bytes, controller_offset + controller::version_offset) == 1;
        // Copied whatever the memory holds, since a full dump may come from a run of either image;
        // controller_first tells whether the controller's magic word is really there.
        blocks.controller =
            std::vector<uint8_t>(at, at + (first_layout ? controller::block_size_v1 : controller::block_size));
        const uint8_t *m = blocks.controller->data();
        // The top byte is widened to unsigned before the shift, as a value of 0x80 or more would
        // reach the sign bit of an int.
        blocks.controller_first = (m[0] | m[1] << 8 | m[2] << 16 | uint32_t(m[3]) << 24) == controller::magic;
    }
    return blocks;
}

namespace {

uint32_t word_at(const std::vector<uint8_t> &bytes, size_t at) { return le32(bytes, at); }

constexpr const char *swapped = "reads as byte-swapped: dump little-endian";

}  // namespace

// Tries the causes in order: swapped bytes, another layout version, then a dump that starts at the
// wrong address. The magic and version words are both read, hence the minimum of 8 bytes.
std::string block_mistake(const std::vector<uint8_t> &bytes, const BlockLayout &layout) {
    if (bytes.size() < layout.size || layout.size < 8) return "";
    const uint32_t magic = word_at(bytes, 0);
    // Swaps the two bytes in each 16-bit half: 0x11223344 becomes 0x22114433. Given the magic word
    // with its halves exchanged first, it yields the full reversal 0x44332211, so the test below
    // catches dumps swapped by words as well as by halfwords.
    auto in_halves = [](uint32_t v) { return (v & 0x00FF00FF) << 8 | (v & 0xFF00FF00) >> 8; };
    if (magic == in_halves(layout.magic << 16 | layout.magic >> 16) || magic == in_halves(layout.magic)) {
        return std::string(swapped) + " (its magic word reads " + hex(magic, 8) + ")";
    }
    if (magic == layout.magic) {
        const uint32_t version = word_at(bytes, 4);
        if (version == layout.version) return "";
        return "a result block of layout version " + std::to_string(version) + ": this cartrun reads version " +
               std::to_string(layout.version) + "; use the cartrun that goes with the image";
    }
    // The magic word later in the dump: it starts before the block; the
    // completion word earlier: it starts after.
    std::optional<uint32_t> from;
    // Offset 0 was ruled out above. A magic word found at 0x10 means the dump began 0x10 bytes
    // before the block. Only shifts by whole words are found.
    for (uint32_t at = 4; at + 4 <= layout.size && !from; at += 4) {
        if (word_at(bytes, at) == layout.magic) from = layout.address - at;
    }
    // Runs only if no magic word turned up. A completion word found 0x10 bytes short of its offset
    // means the dump began 0x10 bytes into the block, past the magic word.
    for (uint32_t at = 0; at < layout.complete_offset && !from; at += 4) {
        if (word_at(bytes, at) == layout.complete) from = layout.address + (layout.complete_offset - at);
    }
    if (!from) return "";
    return "looks like a dump from " + hex(*from, 8) + ": give the " + std::to_string(layout.size) + " bytes from " +
           hex(layout.address, 8) + " or all " + std::to_string(hw::ewram_size / 1024) + " KiB";
}

std::string map_mistake(const std::vector<uint16_t> &map) {
    // The font as the console unpacks it to character block 0, at 0x06000000.
    bool font = true;
    for (size_t i = 0; i < map.size() && font; ++i) {
        // One unpacked font word spans two map entries, its low half in the even one, as it lies
        // in little-endian memory.
        const uint32_t word = console::spread(font_tiles[i / 2]);
        font = map[i] == static_cast<uint16_t>(i % 2 ? word >> 16 : word);
    }
    if (font) {
        return "holds the console's font tiles (character block 0, from " + hex(hw::vram, 8) +
               "), not its map: give screen block 8 (" + std::to_string(console::map_size) + " bytes from " +
               hex(console::map_address, 8) + ") or all of video memory";
    }
    // `tiles`: some entry is a valid tile number. `written`: some entry is not zero. `turned`:
    // every nonzero entry looks byte-swapped, as tile 5 does when it reads 0x0500.
    bool tiles = false, turned = true, written = false;
    for (int r = 0; r < console::rows; ++r) {
        for (int c = 0; c < console::columns; ++c) {
            // Rows lie map_width entries apart, but only the first `columns` of each are judged.
            const uint16_t entry = map[static_cast<size_t>(r) * console::map_width + c];
            // Zero counts as a tile too, so an entirely blank map is not reported as a mistake.
            tiles = tiles || entry < console::glyphs;
            if (entry == 0) continue;
            written = true;
            // A console tile read with its two bytes the wrong way round.
            turned = turned && (entry & 0xFF) == 0 && (entry >> 8) < console::glyphs;
        }
    }
    // Must come before the test of `tiles`: the zero entries of a swapped map set `tiles` and
    // would let it pass. `written` keeps a blank map, where `turned` is still true, from being
    // called swapped.
    if (written && turned) return swapped;
    if (!tiles) {
        return "holds no console tiles: give screen block 8 (" + std::to_string(console::map_size) + " bytes from " +
               hex(console::map_address, 8) + ") or all of video memory";
    }
    return "";
}

// Catches dumps whose size is accepted but whose contents belong elsewhere: the other image's
// block, or internal work RAM in place of external.
std::string block_dump_mistake(const std::vector<uint8_t> &dump) {
    const std::string forms_place = std::to_string(forms::block_size) + " bytes from " + hex(forms::block_address, 8);
    const std::string controller_place =
        std::to_string(controller::block_size) + " bytes from " + hex(controller::block_address, 8);
    const std::string or_all = " or all " + std::to_string(hw::ewram_size / 1024) + " KiB of external work RAM";
    if (dump.size() == forms::block_size && le32(dump, 0) == controller::magic) {
        return "holds the start of the controller image's block, cut to the forms block's size: give its " +
               controller_place + or_all;
    }
    if (dump.size() == controller::block_size && le32(dump, 0) == forms::magic) {
        return "holds the forms image's block and " + std::to_string(controller::block_size - forms::block_size) +
               " bytes after it: give the forms block's " + forms_place + or_all;
    }
    if (dump.size() == hw::ewram_size) {
        const auto first = dump.begin(), mirror = first + iwram_size;
        // Compares the dump with itself shifted by 32 KiB; if each byte equals the one 32 KiB
        // further on, all the copies are the same.
        const bool repeats = std::equal(mirror, dump.end(), first);
        // Memory filled with a single value repeats at any distance, so it proves nothing about
        // mirroring and is left out.
        const bool one_byte = std::all_of(first, mirror, [&](uint8_t b) { return b == dump[0]; });
        if (repeats && !one_byte) {
            return "holds the same " + std::to_string(iwram_size / 1024) + " KiB " +
                   std::to_string(hw::ewram_size / iwram_size) + " times over: internal work RAM (from " +
                   hex(hw::iwram, 8) + ", mirrored), not external work RAM: give the " +
                   std::to_string(hw::ewram_size / 1024) + " KiB from " + hex(hw::ewram, 8);
        }
    }
    return "";
}

std::string expected_map() {
    return "a map dump is expected from screen block 8 (" + std::to_string(console::map_size) + " bytes from " +
           hex(console::map_address, 8) + ") or of all of video memory: if it is from there, take it later, once " +
           std::to_string(memory_frame) + " frames have run from reset";
}

// The size shows which block was meant when it equals one block's; for any other, such as all of
// external work RAM, both addresses are named.
std::string expected_block(size_t dump_size) {
    std::string where = dump_size == controller::block_size
                            ? "the controller image's block, " + std::to_string(controller::block_size) +
                                  " bytes from " + hex(controller::block_address, 8)
                        : dump_size == forms::block_size
                            ? "the forms image's block, " + std::to_string(forms::block_size) + " bytes from " +
                                  hex(forms::block_address, 8)
                            : "the result block at " + hex(forms::block_address, 8) + " (forms) or " +
                                  hex(controller::block_address, 8) + " (controller) of external work RAM from " +
                                  hex(hw::ewram, 8);
    return "the dump is expected to hold " + where + ": if it is from there, take it later, once " +
           std::to_string(memory_frame) + " frames have run from reset";
}

}  // namespace cartrun
