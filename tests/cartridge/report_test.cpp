// The acknowledge image's screen: map, pixels, cursor, display set-up, tiles.
#include "console/font.hpp"
#include "console/text.hpp"
#include "input/screen_text.hpp"
#include "support.hpp"

using namespace support;

namespace {

class Report : public ::testing::Test {
protected:
    harness::Emulator emu{image_path("acknowledge.gba")};
    void SetUp() override {
        emu.trace(true);
        ASSERT_TRUE(emu.run_to(symbol("acknowledge", "infin"), 10 * frame_cycles));
        emu.run_frames(2);  // let a whole frame render after the report
    }
};

const std::vector<std::string> expected = {"if vblank acknowledge", "00000001", "00000000"};

TEST_F(Report, MapHoldsTheThreeLinesAndNothingElse) {
    std::vector<std::string> rows = map_text(emu, 20, 32);
    for (int r = 0; r < 20; ++r) {
        std::string want = r < 3 ? padded(expected[r], 32) : std::string(32, ' ');
        EXPECT_EQ(rows[r], want) << "map row " << r;
    }
    EXPECT_EQ(emu.read8(cursor_column), 8);
    EXPECT_EQ(emu.read8(cursor_row), 2);
}

TEST_F(Report, PixelsReadAsTheSameTextAgainstTheFont) {
    screen::Picture picture{screen::width, screen::height, emu.screen()};
    std::vector<std::string> text = screen::decode(picture, 1);
    for (int r = 0; r < 20; ++r) {
        std::string want = r < 3 ? padded(expected[r]) : std::string(30, ' ');
        EXPECT_EQ(text[r], want) << "screen row " << r;
    }
    // Ink is white on the black backdrop; "i" has its dot in pixels 3 and 4.
    EXPECT_EQ(picture.rgb[0 * 240 + 3], 0xFFFFFFu);
    EXPECT_EQ(picture.rgb[0 * 240 + 2], 0x000000u);
}

TEST_F(Report, DisplayRegistersAndInk) {
    EXPECT_EQ(emu.read16(hw::dispcnt::address), 0x0100);
    EXPECT_EQ(emu.read16(hw::bg0cnt::address), 0x0800);
    EXPECT_EQ(emu.read16(hw::bg_palette + 2), 0xFFFF);
}

TEST_F(Report, TilesAreTheSpreadFontAndNothingBeyondTile95) {
    for (uint32_t i = 0; i < font_tiles_size; ++i) {
        ASSERT_EQ(emu.read32(hw::char_block0 + 4 * i), console::spread(font_tiles[i])) << "tile word " << i;
    }
    for (const harness::Access &a : emu.accesses()) {
        if (a.write && a.address >= hw::char_block0 && a.address < map_base) {
            EXPECT_LT(a.address, hw::char_block0 + 96 * 32) << "tile store beyond tile 95";
        }
    }
}

}  // namespace
