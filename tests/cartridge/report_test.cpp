// The acknowledge image's screen: map, pixels, cursor, display set-up, tiles.
#include "console/font.hpp"
#include "console/text.hpp"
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

TEST_F(Report, ThreeLinesOnMapAndScreenAndNothingElse) {
    expect_report(emu, acknowledge_lines());
    // Ink is white on the black backdrop; "f" has its stem in pixels 2 and 3.
    std::vector<uint32_t> pixels = emu.screen();
    EXPECT_EQ(pixels[1 * screen::width + 8 + 2], 0xFFFFFFu);
    EXPECT_EQ(pixels[1 * screen::width + 8 + 1], 0x000000u);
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
