// The cartrun tool as a user runs it: real images on the emulator core,
// screenshots it wrote and variants of them, headers, and bad input.
#include "hardware/gba.hpp"
#include "symbols.hpp"
#include "input/png_io.hpp"
#include "tool.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>

namespace {

using tool::cartrun;
using tool::lines;
using tool::starts_with;

// Row 0 of the acknowledge report. This string and the next are defined ahead of the tables that
// use them, because objects in one source file are initialised in order of definition.
const std::string title = "if vblank acknowledge";
const std::string matches = "verdict: matches hardware: IF read back as 0x0000, the acknowledge cleared the request";
constexpr uint64_t frame_cycles = hw::cycles_per_frame;

std::string ack() { return tool::image_path("acknowledge.gba"); }


// The number after "key": in a JSON object, -1 if missing or not a number.
long long json_number(const std::string &json, const std::string &key) {
    size_t at = json.find("\"" + key + "\":");
    if (at == std::string::npos) return -1;
    // Skips the key, its two quotes and the colon: for frames_run that is 10 + 3 characters.
    at += key.size() + 3;
    // A null or a negative number does not start with a digit and so gives -1 as well. That is
    // enough for the counts read here, which cannot be negative.
    if (at >= json.size() || json[at] < '0' || json[at] > '9') return -1;
    return std::stoll(json.substr(at));
}

// ---- the real image and its screenshot ----

class Screenshot : public ::testing::Test {
protected:
    // The tool runs once per suite and the tests share its output, so they must copy `picture`
    // before changing it. Suites derived from this class inherit the function and make a run of
    // their own.
    static void SetUpTestSuite() {
        scratch = std::make_unique<tool::Scratch>();
        png = scratch->path("screen.png");
        run = cartrun({"run", ack(), "--png", png});
        // Here `cartrun` is the tool's own namespace: a name before `::` is looked up without
        // regard to functions, so the using-declaration above does not get in the way. If the run
        // wrote no PNG, tool::read throws.
        picture = cartrun::load_png(tool::read(png));
    }
    // Deletes the directory at the end of the suite instead of leaving it to the destruction of
    // statics at exit.
    static void TearDownTestSuite() { scratch.reset(); }

    // Writes `p` as a PNG in `format` and decodes it with the tool.
    tool::Result decode(const screen::Picture &p, tool::Format format = tool::Format::rgb8) {
        // Each call overwrites the same file. That works because the child has ended by the time
        // cartrun returns.
        std::string path = scratch->path("variant.png");
        tool::write_png(path, p, format);
        return cartrun({"decode", path});
    }

    // A pointer, so that the directory is made in SetUpTestSuite and not at program start, even
    // when no test of the suite is selected.
    static std::unique_ptr<tool::Scratch> scratch;
    static std::string png;
    static tool::Result run;
    static screen::Picture picture;
};

std::unique_ptr<tool::Scratch> Screenshot::scratch;
std::string Screenshot::png;
tool::Result Screenshot::run;
screen::Picture Screenshot::picture;

TEST_F(Screenshot, RunShowsTheReportAndMatchesTheHardware) {
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<std::string> out = lines(run.out);
    // Three screen rows, a blank line, the settle line, the machine state and the verdict.
    ASSERT_EQ(out.size(), 7u) << run.out;
    EXPECT_EQ(out[0], title);
    EXPECT_EQ(out[1], "00000001");
    EXPECT_EQ(out[2], "00000000");
    EXPECT_EQ(out[3], "");
    EXPECT_TRUE(starts_with(out[4], "settled after ")) << out[4];
    // The request source stays on, so IF has latched again since the report.
    EXPECT_EQ(out[5], "cursor column 8, row 2; IE 0000 IF 0001 IME 0000");
    EXPECT_EQ(out[6], matches);
}

TEST_F(Screenshot, IsTheRenderedFrameInTwoColours) {
    ASSERT_EQ(picture.width, 240);
    ASSERT_EQ(picture.height, 160);
    // The set drops duplicates, so this comparison fails on a single stray shade as well as on a
    // picture that is all one colour.
    std::set<uint32_t> colours(picture.rgb.begin(), picture.rgb.end());
    EXPECT_EQ(colours, (std::set<uint32_t>{0x000000, 0xFFFFFF}));
    // Indices below 240 lie on the top scanline. Pixel 3 lit with pixel 2 dark pins the left edge
    // of the dot, so a picture shifted sideways fails.
    EXPECT_EQ(picture.rgb[3], 0xFFFFFFu);  // the dot of the "i"
    EXPECT_EQ(picture.rgb[2], 0x000000u);
}

TEST_F(Screenshot, DecodeReadsBackWhatRunWrote) {
    tool::Result decoded = cartrun({"decode", png});
    ASSERT_EQ(decoded.code, 0) << decoded.out << decoded.err;
    std::vector<std::string> want = lines(run.out);
    want.erase(want.begin() + 4, want.begin() + 6);  // the run's settle and machine lines
    EXPECT_EQ(lines(decoded.out), want);
    EXPECT_EQ(decoded.err, "");
}

TEST_F(Screenshot, JsonOfADecodeHasNoRun) {
    tool::Result r = cartrun({"decode", png, "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The whole object is compared, so the order of the keys counts too, and the fields that
    // describe a run must be null. substr(9) cuts the leading "verdict: ", which the JSON leaves
    // out. The path is inserted unescaped, so the scratch directory's name must hold nothing that
    // JSON would escape.
    EXPECT_EQ(r.out, "{\"input\":\"" + png +
                         "\",\"source\":\"png\",\"rows\":[\"if vblank acknowledge\",\"00000001\",\"00000000\"],"
                         "\"requested\":\"00000001\",\"after_acknowledge\":\"00000000\",\"verdict\":\"" +
                         matches.substr(9) +
                         "\",\"exit_code\":0,\"meaning\":\"report matches hardware\",\"settled\":null,"
                         "\"frames_run\":null,\"cycles_to_settle\":null,\"status\":null,\"cartrun_version\":\"" CARTRUN_VERSION "\"}\n");
}

// Screenshots as other emulators may save them.
struct Variant {
    // Whole-number enlargement, as transform applies it.
    int scale;
    tool::Format format;
    const char *colours;  // name of the ink/backdrop pair
    // Both are 0xRRGGBB. `ink` replaces the white of the real screenshot and `paper` its black.
    uint32_t ink, paper;
};

// Joins the shared screenshot with a parameter, so the whole table of variants is derived from a
// single run.
class Variants : public Screenshot, public ::testing::WithParamInterface<Variant> {};

TEST_P(Variants, DecodeToTheSameReport) {
    const Variant &v = GetParam();
    // The lists pair up by position: white becomes the ink and black the paper. A black_on_white
    // variant is therefore a true swap, which works because transform replaces each pixel once.
    tool::Result r = decode(tool::transform(picture, v.scale, {0xFFFFFF, 0x000000}, {v.ink, v.paper}), v.format);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), 5u) << r.out;
    EXPECT_EQ(out[0], title);
    EXPECT_EQ(out[1], "00000001");
    EXPECT_EQ(out[2], "00000000");
    EXPECT_EQ(out[4], matches);
}

// Gives 72 variants: 3 scales x 3 colour pairs x 6 layouts make 54, and the gray layouts add 3 x 3
// x 2 = 18.
std::vector<Variant> variants() {
    std::vector<Variant> list;
    const struct {
        const char *name;
        uint32_t ink, paper;
    } colours[] = {{"white_on_black", 0xFFFFFF, 0x000000},
                   {"black_on_white", 0x000000, 0xFFFFFF},
                   {"green_on_navy", 0x30F860, 0x101848}};
    // palette1 can carry all three pairs because a recoloured screenshot still has exactly two
    // colours, the most write_png accepts for it.
    const tool::Format formats[] = {tool::Format::rgb8,  tool::Format::rgba8,    tool::Format::rgba8_half,
                                    tool::Format::rgb16, tool::Format::palette1, tool::Format::interlaced};
    for (int scale : {1, 2, 3}) {
        for (const auto &c : colours) {
            for (tool::Format f : formats) list.push_back({scale, f, c.name, c.ink, c.paper});
        }
    }
    // Gray layouts hold only the black and white pairs.
    for (int scale : {1, 2, 3}) {
        // Green on navy is left out because write_png keeps just the red channel for gray: the
        // pair would become 0x30 on 0x10, and both fall below the threshold of gray1.
        for (tool::Format f : {tool::Format::gray8, tool::Format::gray1, tool::Format::gray_alpha8}) {
            list.push_back({scale, f, "white_on_black", 0xFFFFFF, 0x000000});
            list.push_back({scale, f, "black_on_white", 0x000000, 0xFFFFFF});
        }
    }
    return list;
}

// GoogleTest wants unique test names of letters, digits and underscores. The three parts together
// are unique, as in rgb8_x2_green_on_navy.
INSTANTIATE_TEST_SUITE_P(Screens, Variants, ::testing::ValuesIn(variants()), [](const auto &info) {
    return std::string(tool::to_string(info.param.format)) + "_x" + std::to_string(info.param.scale) + "_" +
           info.param.colours;
});

// The real screenshot with some cells redrawn: what other results look like.
struct Change {
    const char *name;
    // Edits a copy of the screenshot in place. A plain function pointer is enough because the
    // lambdas in the table capture nothing.
    void (*apply)(screen::Picture &);
    // The exit code expected from decode: 0 for a match, 1 for a report that differs, 2 for no
    // report yet.
    int code;
    std::vector<std::string> screen;  // the lines before the blank one
    std::string verdict;
};

// What a garbled screenshot's verdict ends with.
const std::string overlay =
    "; a front end's overlay (a frame counter, a message) garbles the screen too: take the screenshot without one";

// Draws over as many cells as `text` has characters, so clearing the eight digits takes eight
// spaces. The colours are those of the unscaled screenshot; a third colour would make the case
// about something else.
void row2(screen::Picture &p, const char *text) { tool::draw(p, 2, 0, text, 0xFFFFFF, 0x000000); }

// Row 2 holds the value after the acknowledge, and the verdict quotes its low 16 bits: "0000FFFF"
// is reported as 0xFFFF. The first entry redraws the digits already there, which shows that `draw`
// matches the real rendering and that the later differences come from the changed text.
const Change changes[] = {
    {"redrawn_the_same", [](screen::Picture &p) { row2(p, "00000000"); }, 0, {title, "00000001", "00000000"}, matches},
    {"still_latched", [](screen::Picture &p) { row2(p, "00000001"); }, 1, {title, "00000001", "00000001"},
     "verdict: request still latched after acknowledge: IF read back as 0x0001, hardware gives 0x0000"},
    {"ones_kept", [](screen::Picture &p) { row2(p, "0000FFFF"); }, 1, {title, "00000001", "0000FFFF"},
     "verdict: IF read back as 0xFFFF: the ones written were kept, hardware gives 0x0000"},
    {"other_bits", [](screen::Picture &p) { row2(p, "00000003"); }, 1, {title, "00000001", "00000003"},
     "verdict: IF read back as 0x0003: request still latched, other request bits set"},
    {"cell_of_no_glyph",
     [](screen::Picture &p) {
         // A checkerboard over column 15 of row 0, the "w" of "acknowledge". It matches no glyph,
         // so the expected line has "?" in that place.
         for (int y = 0; y < 8; ++y)
             for (int x = 0; x < 8; ++x) p.rgb[y * 240 + 15 * 8 + x] = (x + y) % 2 ? 0xFFFFFF : 0x000000;
     },
     1, {"if vblank ackno?ledge", "00000001", "00000000"},
     "verdict: garbled report: row 0 reads \"if vblank ackno?ledge\", expected \"if vblank acknowledge\"" + overlay},
    {"row_2_gone", [](screen::Picture &p) { row2(p, "        "); }, 2, {title, "00000001"},
     "verdict: report still being drawn: take it later"},
    {"blank", [](screen::Picture &p) { std::fill(p.rgb.begin(), p.rgb.end(), 0x000000); }, 2, {"(blank screen)"},
     "verdict: no report: the screen is blank"},
    {"extra_line", [](screen::Picture &p) { tool::draw(p, 3, 0, "8", 0xFFFFFF, 0x000000); }, 1,
     {title, "00000001", "00000000", "8"}, "verdict: garbled report: unexpected text on row 3: \"8\"" + overlay},
};

class Changes : public Screenshot, public ::testing::WithParamInterface<Change> {};

TEST_P(Changes, AreNamedByTheVerdict) {
    const Change &c = GetParam();
    // A copy, since `picture` is shared by the whole suite.
    screen::Picture p = picture;
    c.apply(p);
    // The second pass enlarges and swaps the colours at once, so a verdict must depend on neither
    // the size nor on which colour is the ink.
    for (int scale : {1, 3}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        // At 3x also with the colours swapped.
        screen::Picture shown = scale == 1 ? p : tool::transform(p, 3, {0xFFFFFF, 0x000000}, {0x000000, 0xFFFFFF});
        // The default rgb8 is used throughout, as the layouts are covered by Variants.
        tool::Result r = decode(shown);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        // Builds the full expected output, so an extra line or a missing one fails as well as a
        // wrong verdict.
        std::vector<std::string> want = c.screen;
        want.push_back("");
        want.push_back(c.verdict);
        EXPECT_EQ(lines(r.out), want);
        EXPECT_EQ(r.err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, Changes, ::testing::ValuesIn(changes),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Screenshot, JsonNamesAStillLatchedRequest) {
    screen::Picture p = picture;
    row2(p, "00000001");
    std::string path = scratch->path("latched.png");
    tool::write_png(path, p, tool::Format::rgb8);
    // The option stands before the file here and after it in JsonOfADecodeHasNoRun, so both orders
    // are covered.
    tool::Result r = cartrun({"decode", "--json", path});
    EXPECT_EQ(r.code, 1);
    // Fragments are enough, because the other test compares a whole object.
    EXPECT_NE(r.out.find("\"requested\":\"00000001\",\"after_acknowledge\":\"00000001\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"exit_code\":1,\"meaning\":\"report differs from hardware\""), std::string::npos);
}

// ---- runs ----

TEST(Run, TheCommandWordIsOptionalAndRunsAreRepeatable) {
    tool::Result with = cartrun({"run", ack()});
    tool::Result without = cartrun({ack()});
    EXPECT_EQ(with.code, 0);
    EXPECT_EQ(without.code, 0);
    // The output includes the point at which the run settled and the register values, so equal
    // text also means that the emulation itself repeats exactly.
    EXPECT_EQ(with.out, without.out);
    EXPECT_EQ(lines(with.out).back(), matches);
}

TEST(Run, JsonReportsTheRunAndWhenItSettled) {
    tool::Result r = cartrun({"run", ack(), "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(lines(r.out).size(), 1u);
    // Only the start is compared, up to the fields whose values depend on timing; those are
    // checked by range below.
    EXPECT_TRUE(starts_with(r.out, "{\"input\":\"" + ack() +
                                       "\",\"source\":\"mgba\",\"rows\":[\"if vblank acknowledge\",\"00000001\","
                                       "\"00000000\"],\"requested\":\"00000001\",\"after_acknowledge\":\"00000000\""))
        << r.out;
    // The emulator core's version is part of the expected text, so moving to another libmgba means
    // changing this line.
    EXPECT_NE(r.out.find("\"exit_code\":0,\"meaning\":\"report matches hardware\",\"core_version\":\"0.10.1\","
                         "\"settled\":true"),
              std::string::npos);
    // The cursor stands after the eight digits of row 2. IF is 1 for the reason given in
    // RunShowsTheReportAndMatchesTheHardware.
    EXPECT_NE(r.out.find("\"cursor\":[8,2],\"ie\":0,\"if\":1,\"ime\":0,"), std::string::npos) << r.out;
    long long frames = json_number(r.out, "frames_run"), cycles = json_number(r.out, "cycles_to_settle");
    // The report is written within the first frames; then 30 quiet frames.
    EXPECT_GT(cycles, 0);
    EXPECT_LT(cycles, 5 * static_cast<long long>(frame_cycles));
    // The division drops the part of a frame in which the last change fell, hence a range instead
    // of one number. If the report settled 2.4 frames in, the quotient is 2 and 32 to 35 frames
    // are accepted.
    EXPECT_GE(frames, cycles / static_cast<long long>(frame_cycles) + 30);
    EXPECT_LE(frames, cycles / static_cast<long long>(frame_cycles) + 33);
}

TEST(Run, ImageThatWaitsForeverHasNoReport) {
    tool::Result r = cartrun({"run", tool::image_path("never_reports.gba")});
    EXPECT_EQ(r.code, 2) << r.out << r.err;
    std::vector<std::string> out = lines(r.out);
    // The blank screen takes one line where a report takes three, so the output has five lines
    // instead of seven.
    ASSERT_EQ(out.size(), 5u) << r.out;
    EXPECT_EQ(out[0], "(blank screen)");
    // No --frames is given, so 300 is the tool's default limit.
    EXPECT_EQ(out[2], "did not settle within 300 frames");
    EXPECT_EQ(out[4], "verdict: no report: the image did not settle within 300 frames");
}

TEST(Run, StopsAfterTheFrameLimitWhenNotSettled) {
    // 20 frames is less than the 30 quiet ones a run needs to settle, so even the image with a
    // good report must end as unsettled, with exit code 2.
    for (const std::string &image : {ack(), tool::image_path("never_reports.gba")}) {
        tool::Result r = cartrun({"run", image, "--frames", "20"});
        EXPECT_EQ(r.code, 2) << image;
        std::vector<std::string> out = lines(r.out);
        ASSERT_GE(out.size(), 3u);
        // Counted from the end, because the two images fill a different number of screen lines
        // above it.
        EXPECT_EQ(out[out.size() - 3], "did not settle within 20 frames");
        EXPECT_EQ(out.back(), "verdict: no report: the image did not settle within 20 frames");
        // Also covers the spelling with "=", where the option and its value are one argument.
        tool::Result json = cartrun({"run", image, "--frames=20", "--json"});
        EXPECT_EQ(json.code, 2);
        EXPECT_NE(json.out.find("\"settled\":false,\"frames_run\":20,\"cycles_to_settle\":null"), std::string::npos)
            << json.out;
    }
}

TEST(Run, OtherTextOnTheScreenIsAGarbledReport) {
    tool::Result r = cartrun({"run", tool::image_path("console_check.gba")});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    // The row's own text is left out, so console_check may change what it prints without breaking
    // this test.
    EXPECT_TRUE(starts_with(lines(r.out).back(), "verdict: garbled report: row 0 reads ")) << r.out;
}

// A screenshot of a libmgba run stopped after `frames` frames from reset, as
// a front end's run-one-frame loop counts them, decoded at a scale.
struct EarlyShot {
    const char *name;
    const char *image;
    // `frames` is passed to the run as its limit; `scale` enlarges the shot before it is decoded.
    int frames, scale;
    // Code and verdict are those of the decode. The run that takes the shot must exit with 2 in
    // all these cases.
    int code;
    const char *verdict;
};
// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const EarlyShot &c, std::ostream *os) { *os << c.name; }

const char *const drawing = "verdict: report still being drawn: take it later (the picture is torn between two frames)";

// The cases step through the drawing: blank after frame 2, torn after frame 3, complete after
// frame 4. An image that draws earlier or later needs new frame numbers. The last entry keeps a
// pointer into `matches`, which must be defined above and never change.
const EarlyShot early_shots[] = {
    // Frame 3 ends while the screen changes: its top scanlines are the
    // frame before, the rest the new one.
    {"acknowledge_after_frame_3", "acknowledge.gba", 3, 1, 2, drawing},
    {"acknowledge_after_frame_3_at_3x", "acknowledge.gba", 3, 3, 2, drawing},
    {"forms_after_frame_3", "forms.gba", 3, 1, 2, drawing},
    {"forms_after_frame_3_at_2x", "forms.gba", 3, 2, 2, drawing},
    {"acknowledge_after_frame_2", "acknowledge.gba", 2, 1, 2, "verdict: no report: the screen is blank"},
    {"acknowledge_after_frame_4", "acknowledge.gba", 4, 1, 0, matches.c_str()},
};

class EarlyScreenshot : public ::testing::TestWithParam<EarlyShot> {};

// Takes the shot with one run, stopped early, and judges it with a second that sees nothing but
// the PNG. The decode therefore has to recognise the torn picture from its pixels.
TEST_P(EarlyScreenshot, IsAReportStillBeingDrawnNotAGarbledOne) {
    const EarlyShot &c = GetParam();
    tool::Scratch s;
    // The run fails to settle and exits with 2, yet it must still write the PNG: the rest of the
    // test reads that file.
    tool::Result run = cartrun({"run", tool::image_path(c.image), "--frames", std::to_string(c.frames), "--png",
                                s.path("shot.png")});
    ASSERT_EQ(run.code, 2) << run.out << run.err;  // not settled so soon
    screen::Picture shot = cartrun::load_png(tool::read(s.path("shot.png")));
    // With empty colour lists transform only enlarges, and at scale 1 it returns an equal picture.
    tool::write_png(s.path("scaled.png"), tool::transform(shot, c.scale, {}, {}), tool::Format::rgb8);
    tool::Result r = cartrun({"decode", s.path("scaled.png")});
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_EQ(lines(r.out).back(), c.verdict) << r.out;
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Runs, EarlyScreenshot, ::testing::ValuesIn(early_shots),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Run, ScreenAndMemoryThatTellDifferentStoriesAreNoMatch) {
    // The acknowledge report as on hardware, drawn over a forms result block
    // whose row 1 differs.
    tool::Result r = cartrun({"run", tool::image_path("two_stories.gba")});
    // The screen alone would pass as a match with exit code 0. The memory of the same run
    // contradicts it, and that must win.
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_EQ(lines(r.out).back(),
              "verdict: fault: the screen shows the acknowledge report, the memory holds the forms image's result "
              "block")
        << r.out;
    tool::Result json = cartrun({"run", tool::image_path("two_stories.gba"), "--json"});
    EXPECT_EQ(json.code, 1);
    // The value read from the screen is still reported as it stands; the disagreement shows in the
    // verdict alone.
    EXPECT_NE(json.out.find("\"after_acknowledge\":\"00000000\",\"verdict\":\"fault: "), std::string::npos) << json.out;
}

TEST(Run, PngReplacesAnExistingFileOnlyOnSuccess) {
    tool::Scratch s;
    std::string out = s.path("shot.png");
    tool::write(out, "previous");
    // 0xC0 is 192 bytes, exactly a full header, so the file is long enough and is refused for what
    // it contains.
    tool::write(s.path("bad.gba"), std::vector<uint8_t>(0xC0, 0));
    tool::Result failed = cartrun({"run", s.path("bad.gba"), "--png", out});
    EXPECT_EQ(failed.code, 3);
    // The old bytes must survive a run that was refused before it had a picture to save.
    EXPECT_EQ(tool::read(out), (std::vector<uint8_t>{'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
    tool::Result ok = cartrun({"run", ack(), "--png", out});
    EXPECT_EQ(ok.code, 0) << ok.err;
    screen::Picture p = cartrun::load_png(tool::read(out));
    EXPECT_EQ(screen::trim(screen::decode(p, 1)), (std::vector<std::string>{title, "00000001", "00000000"}));
    // The listing also shows that neither the failed run nor the good one left a temporary file
    // behind.
    EXPECT_EQ(s.entries(), (std::vector<std::string>{"bad.gba", "shot.png"}));
}

TEST(Help, DocumentsCommandsAndExitCodes) {
    // In the last entry "x" names no existing file: help has to win before any operand is opened.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"help"}, {"run", "--help"}, {"header", "x", "--help"}}) {
        tool::Result r = cartrun(args);
        EXPECT_EQ(r.code, 0) << args[0];
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(starts_with(r.out, "usage: cartrun [run] IMAGE")) << r.out;
        for (const char *text : {"cartrun decode [PNG]", "--map FILE", "--block FILE", "cartrun header IMAGE", "--frames N", "--png FILE", "--json",
                                 "--fix", "--logo FILE", "--output FILE", "--in-place", "\n  0  the report matches",
                                 "\n  1  a report was shown but differs", "\n  2  no report", "\n  3  bad input",
                                 "\n  128+N  ended by signal N"}) {
            // The entries that start with a newline and two spaces also pin the text to the start
            // of an indented line.
            EXPECT_NE(r.out.find(text), std::string::npos) << text;
        }
    }
}

// --version: one line naming the release, with or without a command; the
// JSON of a run and of a refusal names the same release.
TEST(Version, IsOneLineAndTheJsonsToo) {
    tool::Result r = cartrun({"--version"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(lines(r.out).size(), 1u) << r.out;
    // Cuts the 8 characters of "cartrun " and the final newline, 9 in all: "cartrun 1.2.3\n" gives
    // "1.2.3".
    const std::string version = r.out.substr(std::string("cartrun ").size(), r.out.size() - 9);
    EXPECT_TRUE(starts_with(r.out, "cartrun ")) << r.out;
    // With exactly two dots required below, this accepts digits in three parts and rejects a
    // suffix such as "-dev".
    EXPECT_EQ(version.find_first_not_of("0123456789."), std::string::npos) << r.out;
    EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 2) << r.out;
    EXPECT_EQ(cartrun({"decode", "--version"}).out, r.out);
    // The second command has no IMAGE and is refused. Under --json the refusal must still be an
    // object on stdout that a parser accepts.
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"run", ack(), "--json"}, {"run", "--json"}}) {
        tool::Json json = tool::parse_json(cartrun(args).out);
        ASSERT_NE(json.get("cartrun_version"), nullptr) << args.size();
        EXPECT_EQ(json.get("cartrun_version")->text, version);
    }
    EXPECT_NE(cartrun({"--help"}).out.find("\n       cartrun --version\n"), std::string::npos);
}

// ---- headers ----

class HeaderCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own scratch directory with fresh files, so a test may alter
        // broken.gba in place.
        real = tool::read(ack());
        broken = real;
        // Byte 0xBD holds the header's complement, 0x51 in the real image. Clearing this single
        // byte means a correct fix must give back `real` exactly.
        broken[0xBD] = 0;
        tool::write(s.path("broken.gba"), broken);
        // A varied pattern: it starts 0xA5, 0xA8. The tool refuses a logo that is all 0x00 or all
        // 0xFF, and differing neighbours expose a copy that is off by one.
        for (size_t i = 0; i < logo.size(); ++i) logo[i] = static_cast<uint8_t>(0xA5 ^ (i * 13));
        tool::write(s.path("logo.bin"), logo);
    }
    tool::Scratch s;
    std::vector<uint8_t> real, broken;
    // 156 bytes fill the header from 0x04 up to 0xA0.
    std::vector<uint8_t> logo = std::vector<uint8_t>(156);
};

TEST_F(HeaderCommand, PrintsTheFieldsOfTheRealImage) {
    tool::Result r = cartrun({"header", ack()});
    ASSERT_EQ(r.code, 0) << r.err;
    uint32_t word = tool::le32(real, 0);
    // The expected branch target comes from the symbol in the ELF file, not from a constant, so
    // the test still holds when the image is linked differently.
    auto start = elf::address(tool::image_path("acknowledge.elf"), "start");
    ASSERT_TRUE(start.has_value());
    char entry[80];
    std::snprintf(entry, sizeof entry, "entry:       ARM branch 0x%08X to 0x%08X", word, *start);
    EXPECT_EQ(lines(r.out), (std::vector<std::string>{entry, "title:       \"\"", "game code:   \"\"",
                                                      "maker code:  \"\"", "fixed byte:  0x96",
                                                      "complement:  0x51 valid", "logo area:   empty"}));
}

TEST_F(HeaderCommand, InvalidComplementIsShownWithExitOne) {
    tool::Result r = cartrun({"header", s.path("broken.gba")});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(lines(r.out).at(5), "complement:  invalid: expected 0x51, found 0x00");
    // Without --fix the command only reports, and the file must keep its invalid byte.
    EXPECT_EQ(tool::read(s.path("broken.gba")), broken);
}

TEST_F(HeaderCommand, FixToAnOutputFileLeavesTheInputAlone) {
    tool::Result r = cartrun({"header", s.path("broken.gba"), "--fix", "--output", s.path("fixed.gba")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(lines(r.out).at(5), "complement:  0x51 valid");
    EXPECT_EQ(lines(r.out).back(), "wrote " + s.path("fixed.gba"));
    // Equal to the real image as a whole: the fix may touch nothing but the complement.
    EXPECT_EQ(tool::read(s.path("fixed.gba")), real);
    EXPECT_EQ(tool::read(s.path("broken.gba")), broken);
    // Reading the written file back with a plain `header` shows that the tool accepts its own
    // result.
    EXPECT_EQ(cartrun({"header", s.path("fixed.gba")}).code, 0);
}

TEST_F(HeaderCommand, FixInPlace) {
    tool::Result r = cartrun({"header", "--in-place", "--fix", s.path("broken.gba")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(tool::read(s.path("broken.gba")), real);
    // No second file may remain from rewriting in place.
    EXPECT_EQ(s.entries(), (std::vector<std::string>{"broken.gba", "logo.bin"}));
}

TEST_F(HeaderCommand, LogoIsCopiedAndTheImageStillRuns) {
    for (bool in_place : {false, true}) {
        SCOPED_TRACE(in_place ? "in place" : "to output");
        // Written anew for each pass, so both start from the same invalid complement.
        tool::write(s.path("broken.gba"), broken);
        std::string target = in_place ? s.path("broken.gba") : s.path("logo.gba");
        // --fix is not given: installing a logo must repair the complement without it.
        std::vector<std::string> args = {"header", s.path("broken.gba"), "--logo", s.path("logo.bin")};
        if (in_place) {
            args.push_back("--in-place");
        } else {
            args.insert(args.end(), {"--output", target});
        }
        tool::Result r = cartrun(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(lines(r.out).at(6), "logo area:   filled");
        std::vector<uint8_t> out = tool::read(target);
        ASSERT_EQ(out.size(), real.size());
        for (size_t i = 0; i < out.size(); ++i) {
            // The logo area is 0x04 to 0x9F, so file offset i holds logo byte i - 4. The branch
            // before it and the header fields after it must come through unchanged.
            if (i >= 4 && i < 0xA0) {
                ASSERT_EQ(out[i], logo[i - 4]) << i;
            } else {
                ASSERT_EQ(out[i], real[i]) << i;  // the complement is fixed too
            }
        }
        // Runs the result, to show that filling the area has not disturbed the code or the header
        // check.
        tool::Result ran = cartrun({"run", target});
        EXPECT_EQ(ran.code, 0) << ran.out;
    }
}

TEST_F(HeaderCommand, ChangesNeedAnOutputOrInPlace) {
    // Each way of asking for a change is tried without a destination. The tool has to refuse
    // instead of quietly picking the input file.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"--fix"}, {"--logo", s.path("logo.bin")}, {"--fix", "--logo", s.path("logo.bin")}}) {
        std::vector<std::string> all = {"header", s.path("broken.gba")};
        all.insert(all.end(), args.begin(), args.end());
        tool::Result r = cartrun(all);
        EXPECT_EQ(r.code, 3);
        EXPECT_EQ(r.err, "cartrun: --fix and --logo need --output FILE or --in-place\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(tool::read(s.path("broken.gba")), broken);
    EXPECT_EQ(s.entries(), (std::vector<std::string>{"broken.gba", "logo.bin"}));
}

TEST_F(HeaderCommand, FailuresLeaveAnExistingOutputUntouched) {
    std::string out = s.path("out.gba");
    tool::write(out, "previous contents");
    tool::write(s.path("logo155.bin"), std::vector<uint8_t>(155, 1));
    tool::write(s.path("zeros.gba"), std::vector<uint8_t>(0x200, 0));
    // One failure from each input: a logo one byte short, a logo that is missing, an image with no
    // branch and an image that is missing. In all four the output path itself is fine, so its old
    // contents can be lost only if the tool opens it too early.
    const std::vector<std::vector<std::string>> failing = {
        {"header", s.path("broken.gba"), "--logo", s.path("logo155.bin"), "--output", out},
        {"header", s.path("broken.gba"), "--logo", s.path("missing.bin"), "--output", out},
        {"header", s.path("zeros.gba"), "--fix", "--output", out},
        {"header", s.path("missing.gba"), "--fix", "--output", out},
    };
    for (const auto &args : failing) {
        tool::Result r = cartrun(args);
        EXPECT_EQ(r.code, 3) << args[2];
        EXPECT_EQ(tool::read(out), (std::vector<uint8_t>{'p', 'r', 'e', 'v', 'i', 'o', 'u', 's', ' ', 'c', 'o',
                                                         'n', 't', 'e', 'n', 't', 's'}));
    }
    // The fixture's two files and the three made here, with no half-written output beside them.
    EXPECT_EQ(s.entries(), (std::vector<std::string>{"broken.gba", "logo.bin", "logo155.bin", "out.gba", "zeros.gba"}));
    // And a success replaces it.
    EXPECT_EQ(cartrun({"header", s.path("broken.gba"), "--fix", "--output", out}).code, 0);
    EXPECT_EQ(tool::read(out), real);
}

TEST_F(HeaderCommand, WriteThatFailsMidwayLeavesTheOldFile) {
    std::string out = s.path("out.gba"), in = s.path("broken.gba");
    tool::write(out, "previous contents");
    // Covers a separate output, an in-place change and a screenshot. `target` is the file that
    // must survive, which for --in-place is the input itself.
    const struct {
        std::vector<std::string> args;
        std::string target;
    } cases[] = {
        {{"header", in, "--fix", "--output", out}, out},
        {{"header", in, "--logo", s.path("logo.bin"), "--in-place"}, in},
        {{"run", ack(), "--png", out}, out},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> before = tool::read(c.target);
        // The limit is set in the child after the fork, so this process can still write its own
        // files. SIGXFSZ is ignored there, so the write reports an error the tool can handle, and
        // the message below can be checked.
        tool::Result r = cartrun(c.args, 100);  // the image and the PNG are larger
        EXPECT_EQ(r.code, 3) << c.args[2];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "cartrun: cannot write " + c.target + ": File too large (past the file size limit, ulimit -f)\n");
        EXPECT_EQ(tool::read(c.target), before);
        // The partly written data must be gone too, not just kept away from the target.
        EXPECT_EQ(s.entries(), (std::vector<std::string>{"broken.gba", "logo.bin", "out.gba"}));
    }
}

// ---- bad input ----

struct Bad {
    const char *name;
    std::vector<std::string> args;  // "@name" stands for a file of the scratch directory
    std::string message;            // found in the one line on stderr
};

// Each entry is one refusal, run by Refused against the files its SetUp makes. Names such as
// @missing.gba and @nowhere are absent from the directory on purpose. The messages are fragments,
// which keeps the scratch path out of the table; 33554433 is 32 MiB plus one byte.
const Bad bad_inputs[] = {
    {"no_arguments", {}, "missing IMAGE"},
    {"run_missing", {"run", "@missing.gba"}, "cannot open image"},
    {"run_directory", {"run", "@dir"}, "is a directory"},
    {"run_empty", {"run", "@empty.gba"}, "is empty"},
    {"run_short", {"run", "@short.gba"}, "too short for a cartridge header: 64 bytes, need 192"},
    {"run_no_branch", {"run", "@zeros.gba"}, "not a cartridge image: no ARM branch at offset 0"},
    {"run_fixed_byte", {"run", "@unfixed.gba"}, "not a cartridge image: fixed byte at 0xB2 is 0x00"},
    {"run_too_large", {"run", "@huge.gba"}, "is too large: 33554433 bytes"},
    {"run_png_unwritable", {"run", "@good.gba", "--png", "@nowhere/shot.png"}, "cannot write"},
    {"run_png_directory", {"run", "@good.gba", "--png", "@dir"}, "cannot write"},
    {"run_frames_zero", {"run", "@good.gba", "--frames", "0"}, "--frames wants a whole number"},
    {"run_frames_word", {"run", "@good.gba", "--frames", "ten"}, "--frames wants a whole number"},
    {"run_frames_negative", {"run", "@good.gba", "--frames=-5"}, "--frames wants a whole number"},
    {"run_frames_huge", {"run", "@good.gba", "--frames", "99999999999999999999"}, "--frames wants a whole number"},
    {"run_frames_no_value", {"run", "@good.gba", "--frames"}, "--frames needs a value"},
    {"run_unknown_option", {"run", "@good.gba", "--bogus"}, "unknown option --bogus"},
    {"run_unknown_core", {"run", "@good.gba", "--core", "nope"}, "unknown core nope"},
    {"run_two_images", {"run", "@good.gba", "@good.gba"}, "more than one IMAGE"},
    {"run_flag_with_value", {"run", "@good.gba", "--json=yes"}, "--json takes no value"},
    {"decode_missing", {"decode", "@missing.png"}, "cannot open screenshot"},
    {"decode_directory", {"decode", "@dir"}, "is a directory"},
    {"decode_empty", {"decode", "@empty.gba"}, "is empty"},
    {"decode_text", {"decode", "@text.png"}, "not a PNG file"},
    {"decode_image", {"decode", "@good.gba"}, "not a PNG file"},
    {"decode_small", {"decode", "@small.png"}, "picture is 100x100 pixels: not 240x160 or an integer multiple"},
    {"decode_wide", {"decode", "@wide.png"}, "picture is 480x160 pixels: not 240x160 or an integer multiple"},
    {"decode_truncated", {"decode", "@truncated.png"}, "bad PNG"},
    {"decode_no_file", {"decode"}, "missing PNG"},
    {"decode_frames", {"decode", "@wide.png", "--frames", "3"}, "--frames does not apply to decode"},
    {"header_missing", {"header", "@missing.gba"}, "cannot open image"},
    {"header_directory", {"header", "@dir"}, "is a directory"},
    {"header_empty", {"header", "@empty.gba"}, "is empty"},
    {"header_short", {"header", "@short.gba"}, "too short for a cartridge header"},
    {"header_no_branch", {"header", "@zeros.gba"}, "no ARM branch"},
    {"header_fixed_byte", {"header", "@unfixed.gba"}, "fixed byte"},
    {"header_too_large", {"header", "@huge.gba"}, "is too large"},
    {"logo_short", {"header", "@good.gba", "--logo", "@logo155.bin", "--output", "@out.gba"}, "exactly 156 bytes, not 155"},
    {"logo_long", {"header", "@good.gba", "--logo", "@logo157.bin", "--output", "@out.gba"}, "exactly 156 bytes, not 157"},
    {"logo_empty", {"header", "@good.gba", "--logo", "@empty.gba", "--output", "@out.gba"}, "is empty"},
    {"logo_all_zero", {"header", "@good.gba", "--logo", "@logo_zero.bin", "--output", "@out.gba"},
     "logo is 156 bytes of 0x00, not a logo: copy the 156 bytes at offset 0x04 of a cartridge image you own"},
    {"logo_all_erased", {"header", "@good.gba", "--logo", "@logo_erased.bin", "--in-place"}, "156 bytes of 0xFF, not a logo"},
    {"logo_missing", {"header", "@good.gba", "--logo", "@missing.bin", "--in-place"}, "cannot open logo"},
    {"logo_no_value", {"header", "@good.gba", "--logo"}, "--logo needs a value"},
    {"fix_without_target", {"header", "@good.gba", "--fix"}, "need --output FILE or --in-place"},
    {"output_and_in_place", {"header", "@good.gba", "--fix", "--in-place", "--output", "@out.gba"}, "exclude"},
    {"output_without_change", {"header", "@good.gba", "--output", "@out.gba"}, "go with --fix or --logo"},
    {"output_unwritable", {"header", "@good.gba", "--fix", "--output", "@nowhere/out.gba"}, "cannot write"},
    {"output_under_a_file", {"header", "@good.gba", "--fix", "--output", "@good.gba/out.gba"}, "cannot write"},
    {"output_directory", {"header", "@good.gba", "--fix", "--output", "@dir"}, "cannot write"},
    {"in_place_not_an_image", {"header", "@zeros.gba", "--fix", "--in-place"}, "no ARM branch"},
};

class Refused : public ::testing::TestWithParam<Bad> {
protected:
    void SetUp() override {
        std::vector<uint8_t> good = tool::read(ack());
        tool::write(s.path("good.gba"), good);
        tool::write(s.path("empty.gba"), "");
        // Cut inside the header: 64 of the 192 bytes it needs.
        tool::write(s.path("short.gba"), std::vector<uint8_t>(good.begin(), good.begin() + 64));
        tool::write(s.path("zeros.gba"), std::vector<uint8_t>(0x200, 0));
        std::vector<uint8_t> unfixed = good;
        // Only the fixed byte is wrong. The branch at offset 0 is intact, so the refusal has to
        // name this check and not the one before it.
        unfixed[0xB2] = 0;
        tool::write(s.path("unfixed.gba"), unfixed);
        // A sparse file one byte over 32 MiB.
        tool::write(s.path("huge.gba"), good);
        // Extending the file this way stores no data for the added part, which keeps the setup
        // cheap although it is repeated for each entry of the table.
        ASSERT_EQ(truncate(s.path("huge.gba").c_str(), (32 << 20) + 1), 0);
        mkdir(s.path("dir").c_str(), 0755);
        tool::write(s.path("text.png"), "this is not a picture\n");
        tool::write_png(s.path("small.png"), screen::Picture{100, 100, std::vector<uint32_t>(100 * 100, 0)},
                        tool::Format::rgb8);
        // Twice the width but not the height: each side is a multiple of the screen's, yet no
        // single scale fits both.
        tool::write_png(s.path("wide.png"), screen::Picture{480, 160, std::vector<uint32_t>(480 * 160, 0)},
                        tool::Format::rgb8);
        screen::Picture p{240, 160, std::vector<uint32_t>(240 * 160)};
        // Scatters the colours over all 24 bits. Such a picture hardly compresses, so half the
        // file still ends inside the pixel data. The signature at the front stays whole, so the
        // tool must say "bad PNG", not "not a PNG file".
        for (size_t i = 0; i < p.rgb.size(); ++i) p.rgb[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;
        std::vector<uint8_t> png = cartrun::encode_png(p);
        png.resize(png.size() / 2);
        tool::write(s.path("truncated.png"), png);
        tool::write(s.path("logo155.bin"), std::vector<uint8_t>(155, 7));
        tool::write(s.path("logo157.bin"), std::vector<uint8_t>(157, 7));
        tool::write(s.path("logo_zero.bin"), std::vector<uint8_t>(156, 0));
        tool::write(s.path("logo_erased.bin"), std::vector<uint8_t>(156, 0xFF));
        // Taken after the last file is made; what is listed here is what must be there after the
        // refusal.
        before = s.entries();
        for (const std::string &name : before) {
            struct stat info {};
            stat(s.path(name).c_str(), &info);
            // Directories cannot be read as files, and huge.gba is left out to avoid reading 32
            // MiB twice in each test. For those the test compares names only.
            if (S_ISREG(info.st_mode) && name != "huge.gba") contents[name] = tool::read(s.path(name));
        }
    }
    tool::Scratch s;
    std::vector<std::string> before;
    std::map<std::string, std::vector<uint8_t>> contents;
};

TEST_P(Refused, IsOneLineOnStderrAndExitThree) {
    std::vector<std::string> args;
    for (const std::string &a : GetParam().args) {
        // Resolved here and not in the table, because the directory is made anew for each test.
        args.push_back(a[0] == '@' ? s.path(a.substr(1)) : a);
    }
    tool::Result r = cartrun(args);
    // Checked apart from the code, so that a crash is reported as a crash.
    EXPECT_FALSE(r.signalled);
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.out, "");
    std::vector<std::string> err = lines(r.err);
    // Exactly one line: a usage text or a second message after the first would fail.
    ASSERT_EQ(err.size(), 1u) << r.err;
    EXPECT_TRUE(starts_with(err[0], "cartrun: ")) << err[0];
    EXPECT_NE(err[0].find(GetParam().message), std::string::npos) << err[0];
    // Nothing written, nothing left behind.
    EXPECT_EQ(s.entries(), before);
    // Compares contents too, since a file spoilt in place would leave the list of names unchanged.
    for (const auto &[name, bytes] : contents) EXPECT_EQ(tool::read(s.path(name)), bytes) << name;
}

INSTANTIATE_TEST_SUITE_P(Table, Refused, ::testing::ValuesIn(bad_inputs),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
