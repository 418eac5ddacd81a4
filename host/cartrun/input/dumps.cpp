#include "dumps.hpp"

#include "console/layout.hpp"
#include "forms/block.hpp"

#include <algorithm>
#include <string>

namespace cartrun {

namespace {

constexpr size_t map_offset = console::map_address - hw::vram;
constexpr size_t block_offset = forms::block_address - hw::ewram;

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
        throw BadInput("a block dump is " +
                       sizes(forms::block_size, "the result block", hw::ewram_size, "all of external work RAM") +
                       ", not " + std::to_string(bytes.size()));
    }
    return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                bytes.begin() + static_cast<std::ptrdiff_t>(at + forms::block_size));
}

}  // namespace cartrun
