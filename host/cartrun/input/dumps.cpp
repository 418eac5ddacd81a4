#include "dumps.hpp"

#include "console/layout.hpp"
#include "controller/block.hpp"
#include "forms/block.hpp"

#include <algorithm>
#include <string>

namespace cartrun {

namespace {

constexpr size_t map_offset = console::map_address - hw::vram;
constexpr size_t block_offset = forms::block_address - hw::ewram;
constexpr size_t controller_offset = controller::block_address - hw::ewram;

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
        map[i] = static_cast<uint16_t>(bytes[at + 2 * i] | bytes[at + 2 * i + 1] << 8);
    }
    return map;
}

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

Blocks blocks_from_dump(const std::vector<uint8_t> &bytes) {
    Blocks blocks;
    if (bytes.size() == controller::block_size) {
        blocks.controller = bytes;
        blocks.controller_first = true;
        return blocks;
    }
    blocks.forms = block_from_dump(bytes);
    if (bytes.size() == hw::ewram_size) {
        auto at = bytes.begin() + static_cast<std::ptrdiff_t>(controller_offset);
        blocks.controller = std::vector<uint8_t>(at, at + controller::block_size);
        const uint8_t *m = blocks.controller->data();
        blocks.controller_first = (m[0] | m[1] << 8 | m[2] << 16 | uint32_t(m[3]) << 24) == controller::magic;
    }
    return blocks;
}

}  // namespace cartrun
