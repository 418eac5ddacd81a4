// What the start-up leaves for main: cleared work RAM, data in place, CPU state.
#include "console/font.hpp"
#include "support.hpp"

#include <cstring>
#include <fstream>
#include <iterator>

using namespace support;

namespace {

constexpr uint32_t mode_irq = 0x12, mode_system = 0x1F;

struct Stack {
    uint32_t mode, top;
    const char *name;
};
const Stack stacks[] = {{mode_irq, 0x03007FA0, "IRQ mode"}, {mode_system, 0x03007F00, "system mode"}};

// Left in video and palette memory by whatever ran before, where the report
// does not draw: map row 10, the backdrop colour, the word after tile 95.
struct Leftover {
    uint32_t address;
    uint16_t value;
    const char *name;
};
const Leftover leftovers[] = {
    {map_base + 2 * console::map_width * 10, 'Z' - 0x20, "map row 10, column 0"},
    {map_base + 2 * (console::map_width * 10 + 29), 'Z' - 0x20, "map row 10, column 29"},
    {hw::bg_palette, 0x001F, "backdrop colour"},
    {hw::char_block0 + 96 * 32, 0x5A5A, "tile 96"},
};

class Startup : public ::testing::Test {
protected:
    harness::Emulator emu{image_path("acknowledge.gba")};
    void SetUp() override {
        for (const Leftover &l : leftovers) emu.write16(l.address, l.value);
        // Stack pointers left elsewhere: the start-up must set both.
        for (const Stack &s : stacks) emu.set_reg(13, s.mode, 0x03001000 + s.mode);
        for (const Stack &s : stacks) ASSERT_EQ(emu.reg(13, s.mode), 0x03001000 + s.mode) << s.name;
        // Power-on garbage in external work RAM.
        for (uint32_t a = hw::ewram; a < hw::ewram + hw::ewram_size; a += 4) emu.write32(a, 0xA5C3E187u ^ a);
        emu.set_io(hw::ime::address, 1);  // IME left on by whatever ran before
        ASSERT_EQ(emu.read16(hw::ime::address), 1);
        ASSERT_TRUE(emu.run_to(symbol("acknowledge", "main"), 10 * frame_cycles));
    }
};

TEST_F(Startup, ExternalWorkRamClearedBeforeMain) {
    for (uint32_t a = hw::ewram; a < hw::ewram + hw::ewram_size; a += 4)
        ASSERT_EQ(emu.read32(a), 0u) << std::hex << a;
    ASSERT_TRUE(emu.run_to(symbol("acknowledge", "infin"), 10 * frame_cycles));
    EXPECT_EQ(emu.read16(cursor_column), 8 | 2 << 8);  // the cursor only
    for (uint32_t a = cursor_row + 1; a < hw::ewram + hw::ewram_size; a += 2) ASSERT_EQ(emu.read16(a), 0u) << std::hex << a;
}

// Neither the start-up nor the console clears video or palette memory.
TEST_F(Startup, VideoAndPaletteMemoryKept) {
    for (const Leftover &l : leftovers) EXPECT_EQ(emu.read16(l.address), l.value) << l.name << " at main";
    ASSERT_TRUE(emu.run_to(symbol("acknowledge", "infin"), 10 * frame_cycles));
    for (const Leftover &l : leftovers) EXPECT_EQ(emu.read16(l.address), l.value) << l.name << " after the report";
    EXPECT_EQ(map_text(emu)[10], "Z" + std::string(28, ' ') + "Z");
}

TEST_F(Startup, MainEnteredInSystemModeWithZeroArguments) {
    EXPECT_EQ(emu.reg(0), 0u);
    EXPECT_EQ(emu.reg(1), 0u);
    for (const Stack &s : stacks) EXPECT_EQ(emu.reg(13, s.mode), s.top) << s.name;
    EXPECT_EQ(emu.reg(13), 0x03007F00u);
    EXPECT_EQ(emu.cpsr() & 0x1F, mode_system);
    EXPECT_EQ(emu.cpsr() & 0xC0, 0u);     // I and F clear
    EXPECT_EQ(emu.read16(hw::ime::address), 0);
    EXPECT_EQ(emu.read16(0x04000204), 0);  // WAITCNT at its power-on value
}

TEST_F(Startup, FontAndTitleInInternalWorkRam) {
    uint32_t font = symbol("acknowledge", "font_tiles"), title = symbol("acknowledge", "string");
    EXPECT_EQ(font >> 24, 0x03u);
    EXPECT_EQ(title >> 24, 0x03u);
    for (uint32_t i = 0; i < font_tiles_size; ++i) ASSERT_EQ(emu.read8(font + i), font_tiles[i]) << i;
    const char text[] = "if vblank acknowledge\n";
    for (uint32_t i = 0; i < sizeof text; ++i) EXPECT_EQ(emu.read8(title + i), static_cast<uint8_t>(text[i])) << i;
}

TEST(Header, FieldsOfTheImage) {
    std::ifstream in(image_path("acknowledge.gba"), std::ios::binary);
    std::vector<uint8_t> rom((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(rom.size(), 0xC0u);
    EXPECT_EQ(rom[3], 0xEA) << "ARM branch at the entry";
    for (int i = 0x04; i < 0xB2; ++i) EXPECT_EQ(rom[i], 0) << "offset " << i;  // logo, title, codes
    EXPECT_EQ(rom[0xB2], 0x96);
    uint8_t sum = 0;
    for (int i = 0xA0; i <= 0xBC; ++i) sum += rom[i];
    EXPECT_EQ(rom[0xBD], static_cast<uint8_t>(-(sum + 0x19)));
}

}  // namespace

namespace {

TEST(StartupData, BssClearedDataCopiedInitialisersRun) {
    harness::Emulator emu{image_path("startup_check.gba")};
    uint32_t zeroed = symbol("startup_check", "zeroed");
    for (uint32_t i = 0; i < 16; ++i) emu.write32(zeroed + 4 * i, 0xDEADBEEF);
    ASSERT_TRUE(emu.run_to(symbol("startup_check", "main"), 10 * frame_cycles));
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(emu.read32(zeroed + 4 * i), 0u) << i;
    EXPECT_EQ(emu.read32(symbol("startup_check", "initialised")), 7u);
    EXPECT_EQ(emu.read32(symbol("startup_check", "built")), 42u);
}

}  // namespace
