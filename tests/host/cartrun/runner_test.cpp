// The settle loop on the real images: what counts as settled, and what the
// run hands back.
#include "hardware/gba.hpp"
#include "cores/core.hpp"
#include "cores/mgba.hpp"
#include "cores/vba.hpp"
#include "tool.hpp"
#include "judge/verdict.hpp"

#include <gtest/gtest.h>

namespace {

constexpr uint64_t frame_cycles = hw::cycles_per_frame;

TEST(Runner, SettlesOnlyInASmallLoopWithNoDisplayWritesNorIoAccess) {
    // The report image idles on one Thumb branch; the other polls IF in a
    // loop of a few instructions, reading I/O but never writing it: it is
    // still waiting on the hardware.
    const struct {
        const char *image;
        uint32_t loop_span;
        bool settled;
    } cases[] = {
        {"acknowledge.gba", 64, true},  {"acknowledge.gba", 1, true},    {"acknowledge.gba", 0, false},
        {"never_reports.gba", 64, false}, {"never_reports.gba", 4096, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.image) + " span " + std::to_string(c.loop_span));
        cartrun::RunOptions options;
        options.frames = 60;
        options.loop_span = c.loop_span;
        cartrun::Outcome o = cartrun::mgba::core.run(tool::image_path(c.image), options);
        EXPECT_EQ(o.settled(), c.settled);
        EXPECT_TRUE(o.ran);
        EXPECT_EQ(o.source, "mgba");
        if (c.settled) {
            EXPECT_LT(o.frames, 60u);
        } else {
            EXPECT_EQ(o.frames, 60u);
        }
    }
}

TEST(Runner, QuietFramesSetWhenItCountsAsSettled) {
    cartrun::RunOptions options;
    options.frames = 300;
    options.loop_span = UINT32_MAX;  // any PCs: only the quiet frames count
    uint32_t last = 0;
    for (int quiet : {5, 30, 100}) {
        options.quiet_frames = quiet;
        cartrun::Outcome o = cartrun::mgba::core.run(tool::image_path("acknowledge.gba"), options);
        ASSERT_TRUE(o.settled()) << quiet;
        // The last write is the same whatever the wait; the frames run grow with it.
        uint32_t write_frame = static_cast<uint32_t>(o.settle_cycle / frame_cycles);
        EXPECT_GE(o.frames, write_frame + quiet) << quiet;
        EXPECT_LE(o.frames, write_frame + quiet + 3) << quiet;
        EXPECT_GT(o.frames, last);
        last = o.frames;
    }
}

TEST(Runner, HandsBackTheScreenAsTextAndPixels) {
    cartrun::Outcome o = cartrun::mgba::core.run(tool::image_path("acknowledge.gba"), cartrun::RunOptions{});
    ASSERT_TRUE(o.picture.has_value());
    EXPECT_EQ(o.picture->width, 240);
    EXPECT_EQ(o.picture->height, 160);
    EXPECT_EQ(o.rows, screen::decode(*o.picture, 1));
    EXPECT_EQ(screen::trim(o.rows), (std::vector<std::string>{"if vblank acknowledge", "00000001", "00000000"}));
    EXPECT_EQ(cartrun::judge(o).exit_code, cartrun::exit_matches);
}

TEST(Runner, CoresByName) {
    EXPECT_EQ(cartrun::find_core("mgba"), &cartrun::mgba::core);
    EXPECT_EQ(cartrun::find_core("vba"), &cartrun::vba::core);
    EXPECT_EQ(cartrun::find_core("nope"), nullptr);
    EXPECT_STREQ(cartrun::vba::core.title, "VisualBoyAdvance");
    EXPECT_EQ(cartrun::all_cores().front(), &cartrun::mgba::core);
}

}  // namespace
