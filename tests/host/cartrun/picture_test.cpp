// Screenshots as front ends scale them: by whole pixels (read), smoothed
// or filtered (refused: no GBA core gives such a picture), or with an
// overlay of the front end's own over the screen (garbled, and said so).
// Each from a libmgba run of the forms image.
#include "emulator.hpp"
#include "tool.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const screen::Picture &forms_screen() {
    static const screen::Picture picture = [] {
        harness::Emulator emu(tool::image_path("forms.gba"));
        emu.run_frames(10);
        return screen::Picture{screen::width, screen::height, emu.screen()};
    }();
    return picture;
}

uint32_t mix(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t sum = (a >> shift & 0xFF) + (b >> shift & 0xFF) + (c >> shift & 0xFF) + (d >> shift & 0xFF);
        out |= (sum / 4) << shift;
    }
    return out;
}

// Scaled `scale` times with each output pixel the mean of the four source
// pixels nearest its centre: a bilinear filter.
screen::Picture smoothed(const screen::Picture &in, int scale) {
    screen::Picture out{in.width * scale, in.height * scale, {}};
    out.rgb.resize(static_cast<size_t>(out.width) * out.height);
    auto at = [&](int x, int y) {
        x = std::max(0, std::min(in.width - 1, x));
        y = std::max(0, std::min(in.height - 1, y));
        return in.rgb[static_cast<size_t>(y) * in.width + x];
    };
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            const int sx = (2 * x + 1 - scale) / (2 * scale), sy = (2 * y + 1 - scale) / (2 * scale);
            out.rgb[static_cast<size_t>(y) * out.width + x] = mix(at(sx, sy), at(sx + 1, sy), at(sx, sy + 1), at(sx + 1, sy + 1));
        }
    }
    return out;
}

// Every `scale`th output row darkened, as an LCD or scanline filter does.
screen::Picture scanlines(const screen::Picture &in, int scale) {
    screen::Picture out = tool::transform(in, scale, {}, {});
    for (int y = scale - 1; y < out.height; y += scale)
        for (int x = 0; x < out.width; ++x) {
            uint32_t &c = out.rgb[static_cast<size_t>(y) * out.width + x];
            c = c >> 1 & 0x7F7F7F;
        }
    return out;
}

struct PictureCase {
    const char *name;
    screen::Picture (*make)();
    int code;
    const char *says;
};
void PrintTo(const PictureCase &c, std::ostream *os) { *os << c.name; }

class Scaled : public ::testing::TestWithParam<PictureCase> {};

TEST_P(Scaled, ByWholePixelsIsReadFilteredIsRefusedAnOverlayIsSaid) {
    const PictureCase &c = GetParam();
    tool::Scratch s;
    tool::write_png(s.path("shot.png"), c.make(), tool::Format::rgb8);
    tool::Result r = tool::cartrun({"decode", s.path("shot.png")});
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    if (c.code == 3) {
        EXPECT_EQ(tool::lines(r.err).size(), 1u) << r.err;
    }
}

const char *const forms_match = "verdict: the documented rows match the hardware";
const char *const filtered = "the picture was smoothed or filtered when scaled: take a plain screenshot (";
const char *const overlay =
    "; a front end's overlay (a frame counter, a message) garbles the screen too: take the screenshot without one\n";
constexpr uint32_t white = 0xFFFFFF, black = 0x000000;

INSTANTIATE_TEST_SUITE_P(Cases, Scaled, ::testing::Values(
    PictureCase{"plain", [] { return forms_screen(); }, 0, forms_match},
    PictureCase{"twice_by_whole_pixels", [] { return tool::transform(forms_screen(), 2, {}, {}); }, 0, forms_match},
    PictureCase{"three_times_by_whole_pixels", [] { return tool::transform(forms_screen(), 3, {}, {}); }, 0, forms_match},
    PictureCase{"twice_smoothed", [] { return smoothed(forms_screen(), 2); }, 3, filtered},
    PictureCase{"four_times_smoothed", [] { return smoothed(forms_screen(), 4); }, 3, filtered},
    PictureCase{"three_times_with_scanlines", [] { return scanlines(forms_screen(), 3); }, 3, filtered},
    // A frame counter in the corner, drawn at the picture's own size.
    PictureCase{"twice_with_a_frame_counter",
                [] {
                    screen::Picture p = tool::transform(forms_screen(), 2, {}, {});
                    screen::draw(p, 2 * screen::width - 61, 2 * screen::height - 11, "60 fps", white, black);
                    return p;
                },
                1, overlay},
    // A message over the report's rows, on a picture of its own size.
    PictureCase{"plain_with_a_message",
                [] {
                    screen::Picture p = forms_screen();
                    screen::draw(p, 3, 20, "Saved state 1", white, black);
                    return p;
                },
                1, overlay}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
