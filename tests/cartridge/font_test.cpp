// The font's shape as the console and the screen reader rely on it: blank
// cells, the bottom row kept for descenders, and one glyph per code.
#include "console/font.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

const unsigned char *glyph(int code) { return font_tiles + 8 * (code - 0x20); }

TEST(Font, SpaceAndDeleteAreBlank) {
    for (int code : {0x20, 0x7F})
        for (int y = 0; y < 8; ++y) EXPECT_EQ(glyph(code)[y], 0) << "code " << code << " row " << y;
}

TEST(Font, OnlyDescendersReachRow7) {
    const std::string descenders = ",;gjpqy";
    for (int code = 0x20; code <= 0x7F; ++code) {
        bool descends = descenders.find(static_cast<char>(code)) != std::string::npos;
        EXPECT_EQ(glyph(code)[7] != 0, descends) << "code " << code;
    }
}

TEST(Font, PrintableGlyphsAreAllDifferent) {
    std::set<std::string> seen;
    for (int code = 0x20; code <= 0x7E; ++code) {
        std::string rows(reinterpret_cast<const char *>(glyph(code)), 8);
        EXPECT_TRUE(seen.insert(rows).second) << "code " << code << " looks like an earlier one";
    }
}

}  // namespace
