// Dumps of the tile map and of the forms result block, by their sizes.
#include "dumps.hpp"

#include "../../console/layout.hpp"
#include "../../forms/block.hpp"

#include <gtest/gtest.h>

namespace {

// A dump of `size` bytes of noise with `inner` laid in at `offset`.
std::vector<uint8_t> dump(size_t size, size_t offset, const std::vector<uint8_t> &inner) {
    std::vector<uint8_t> bytes(size);
    // The noise starts 7, 138, 13, so a reader that takes the wrong offset gets bytes unlike the
    // inner data instead of harmless zeros.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
    // The inner data must fit: offset plus its length may not exceed size. At equal sizes and
    // offset 0 it replaces all the noise.
    std::copy(inner.begin(), inner.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return bytes;
}

std::vector<uint8_t> numbered(size_t size) {
    std::vector<uint8_t> bytes(size);
    // The shift binds tighter than the xor. Mixing in the high byte makes each run of 256 differ:
    // byte 0 is 0 but byte 256 is 1, so a slip by a whole page shows.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i ^ i >> 8);
    return bytes;
}

TEST(Dumps, MapIsReadFromTheBlockOrFromAllOfVideoMemory) {
    const std::vector<uint8_t> block = numbered(console::map_size);
    for (size_t size : {size_t{console::map_size}, size_t{hw::vram_size}}) {
        SCOPED_TRACE(size);
        std::vector<uint16_t> map =
            cartrun::map_from_dump(dump(size, size == console::map_size ? 0 : 0x4000, block));
        ASSERT_EQ(map.size(), 32u * 32u);
        // Bytes 2 and 3 of the block are 2 and 3, so entry 1 must be 0x0302.
        for (size_t i = 0; i < map.size(); ++i) {
            ASSERT_EQ(map[i], block[2 * i] | block[2 * i + 1] << 8) << i;  // little-endian
        }
    }
}

TEST(Dumps, BlockIsReadFromItselfOrFromAllOfExternalWorkRam) {
    const std::vector<uint8_t> block = numbered(forms::block_size);
    EXPECT_EQ(cartrun::block_from_dump(block), block);
    // The offset is the block's address less the start of external work RAM.
    EXPECT_EQ(cartrun::block_from_dump(dump(hw::ewram_size, forms::block_address - hw::ewram, block)), block);
}

TEST(Dumps, AnyOtherSizeIsRefused) {
    // Sizes just beside the valid ones, and a size that is valid only for the other kind of dump.
    for (size_t size : {size_t{1}, size_t{console::map_size - 1}, size_t{console::map_size + 1}, size_t{0x1000},
                        size_t{hw::vram_size - 1}, size_t{hw::vram_size + 2}, size_t{hw::ewram_size}}) {
        EXPECT_THROW(cartrun::map_from_dump(std::vector<uint8_t>(size)), cartrun::BadInput) << size;
    }
    for (size_t size : {size_t{1}, size_t{forms::block_size - 4}, size_t{forms::block_size + 4},
                        size_t{console::map_size}, size_t{hw::vram_size}, size_t{hw::ewram_size - 1}}) {
        EXPECT_THROW(cartrun::block_from_dump(std::vector<uint8_t>(size)), cartrun::BadInput) << size;
    }
    try {
        cartrun::map_from_dump(std::vector<uint8_t>(100));
    } catch (const cartrun::BadInput &error) {
        // 2048 is 32 by 32 entries of two bytes. The message gives both accepted sizes and the one
        // received.
        EXPECT_STREQ(error.what(), "a map dump is 2048 bytes (screen block 8) or 98304 bytes (all of video memory), "
                                   "not 100");
    }
}

}  // namespace
