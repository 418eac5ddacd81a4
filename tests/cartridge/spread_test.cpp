// The four-step spread of a font byte against a pixel-by-pixel reference.
#include "console/text.hpp"

#include <gtest/gtest.h>

namespace {

uint32_t reference(uint32_t byte) {
    uint32_t word = 0;
    for (int k = 0; k < 8; ++k) word |= ((byte >> k) & 1u) << (4 * k);
    return word;
}

TEST(Spread, EveryByteMatchesPixelOrder) {
    for (uint32_t b = 0; b < 256; ++b) EXPECT_EQ(console::spread(b), reference(b)) << "byte " << b;
}

}  // namespace
