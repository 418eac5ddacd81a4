// How many frames an emulator front end must run from reset before each
// image's report is complete, counted as its run-one-frame loop counts
// (libmgba's first frame after reset is a short one: it starts the
// cartridge part-way through a frame). Memory holds the report after one
// count of calls; the picture a frame later when the report was drawn
// while the screen was being scanned out. Cycle counts are deterministic,
// so these figures are too.
#include "input/dumps.hpp"
#include "input/save_file.hpp"
#include "input/screen_text.hpp"
#include "save/record.hpp"
#include "support.hpp"

using namespace support;

namespace {

struct FrameCase {
    const char *image;
    int memory;   // frames until the tile map holds the whole report
    int picture;  // until the picture shows it
    int roads;    // until save RAM and the debug log hold theirs too (0: none)
};
void PrintTo(const FrameCase &c, std::ostream *os) { *os << c.image; }

std::vector<std::string> shown(const harness::Emulator &emu) {
    return screen::trim(screen::decode({screen::width, screen::height, emu.screen()}, 1));
}

bool saved(const harness::Emulator &emu) {
    uint32_t magic = 0, sum_stored = 0;
    for (int i = 0; i < 4; ++i) {
        magic |= uint32_t(emu.read8(hw::sram + save::magic_offset + i)) << 8 * i;
        sum_stored |= uint32_t(emu.read8(hw::sram + save::checksum_offset + i)) << 8 * i;
    }
    if (magic != save::magic) return false;
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= uint32_t(emu.read8(hw::sram + save::length_offset + i)) << 8 * i;
    uint32_t sum = save::checksum_start;
    for (uint32_t i = 0; i < save::checksum_offset; ++i) sum = save::checksum_step(sum, emu.read8(hw::sram + i));
    for (uint32_t i = 0; i < length; ++i) sum = save::checksum_step(sum, emu.read8(hw::sram + save::header_size + i));
    return sum == sum_stored;
}

class Frames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(Frames, UntilTheReportIsComplete) {
    const FrameCase &c = GetParam();
    // The report as it stands once the image has long been idle.
    harness::Emulator settled{image_path(c.image)};
    settled.run_frames(40);
    const std::vector<std::string> report = shown(settled), map = map_text(settled);
    ASSERT_GE(report.size(), 3u);
    const size_t lines = settled.debug_log().size();

    harness::Emulator emu{image_path(c.image)};
    int memory = 0, screen = 0, roads = 0;
    for (int n = 1; n <= 20 && (!screen || !roads); ++n) {
        emu.run_frames(1);
        ASSERT_EQ(emu.frame(), uint32_t(n));
        if (!memory && map_text(emu) == map) memory = n;
        if (!screen && shown(emu) == report) screen = n;
        if (!roads && c.roads && saved(emu) && emu.debug_log().size() == lines) roads = n;
        if (!c.roads) roads = -1;
    }
    EXPECT_EQ(memory, c.memory);
    EXPECT_LE(memory, cartrun::memory_frame);
    EXPECT_EQ(screen, c.picture);
    if (c.roads) {
        EXPECT_EQ(roads, c.roads);
        EXPECT_EQ(emu.debug_log().size(), lines);
    }
    // One frame before, neither is.
    harness::Emulator early{image_path(c.image)};
    early.run_frames(c.memory - 1);
    EXPECT_NE(map_text(early), map);
    early.run_frames(c.picture - c.memory);
    EXPECT_NE(shown(early), report);
}

INSTANTIATE_TEST_SUITE_P(Images, Frames,
    ::testing::Values(FrameCase{"acknowledge.gba", 4, 4, 0}, FrameCase{"forms.gba", 3, 4, cartrun::forms_save_frame},
                      FrameCase{"controller.gba", 4, 4, cartrun::controller_save_frame}),
    [](const auto &info) {
        std::string name = info.param.image;
        return name.substr(0, name.find('.'));
    });

}  // namespace
