// `cartrun compare --sheet` and `--markdown`: the picture of every core's
// screen, each panel's text read back (by the screen reader for hand-made
// results, by `cartrun decode` for a real compare, against the results
// files for the published sheets in docs/), and Markdown's cells.
#include "tool.hpp"

#include "cores/core.hpp"
#include "input/png_io.hpp"
#include "output/results.hpp"
#include "output/sheet.hpp"
#include "output/text.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <fstream>
#include <iterator>

namespace {

namespace sheet = cartrun::sheet;
using cartrun::CoreResult;

// The part of the sheet at (x, y), `rows` text rows high, on a screen of
// its own (the rest blank), as decode reads it.
screen::Picture crop(const screen::Picture &p, int x, int y, int rows) {
    screen::Picture out{screen::width, screen::height,
                        std::vector<uint32_t>(static_cast<size_t>(screen::width) * screen::height, sheet::background)};
    for (int py = 0; py < 8 * rows; ++py)
        for (int px = 0; px < screen::width; ++px)
            out.rgb[static_cast<size_t>(py) * out.width + px] = p.rgb[static_cast<size_t>(y + py) * p.width + x + px];
    return out;
}

// A PNG of any size (load_png takes screenshots only).
screen::Picture read_png(const std::vector<uint8_t> &bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) throw std::runtime_error(image.message);
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) throw std::runtime_error(image.message);
    screen::Picture p{static_cast<int>(image.width), static_cast<int>(image.height),
                      std::vector<uint32_t>(rgb.size() / 3)};
    for (size_t i = 0; i < p.rgb.size(); ++i)
        p.rgb[i] = static_cast<uint32_t>(rgb[3 * i]) << 16 | rgb[3 * i + 1] << 8 | rgb[3 * i + 2];
    return p;
}

std::vector<std::string> label(const screen::Picture &p, size_t n) {
    return screen::trim(screen::decode(crop(p, sheet::panel_x(n), sheet::panel_y(n), sheet::label_rows), 1));
}

screen::Picture panel_screen(const screen::Picture &p, size_t n) {
    return crop(p, sheet::panel_x(n), sheet::panel_y(n) + sheet::screen_top, screen::rows);
}

// A run that settled showing `rows`, with or without pixels (drawn in two
// colours of their own, red on blue).
CoreResult ran(const std::string &name, const std::vector<std::string> &rows, bool pixels) {
    CoreResult c;
    c.core = c.name = name;
    c.version = "1.0";
    c.state = CoreResult::State::ran;
    cartrun::Outcome o;
    o.ran = true;
    o.status = cartrun::RunStatus::settled;
    o.rows = rows;
    o.rows.resize(screen::rows);
    if (pixels) {
        screen::Picture p{screen::width, screen::height,
                          std::vector<uint32_t>(static_cast<size_t>(screen::width) * screen::height, 0x0000FF)};
        for (size_t r = 0; r < rows.size(); ++r) screen::draw(p, 0, 8 * static_cast<int>(r), rows[r], 0xFF0000, 0x0000FF);
        o.picture = p;
    }
    c.verdict = cartrun::judge(o);
    c.outcome = o;
    return c;
}

struct Panel {
    const char *name;
    CoreResult result;
    std::vector<std::string> label;  // both text rows
    std::vector<std::string> screen;  // trimmed
};

std::vector<Panel> panels() {
    const std::vector<std::string> report = {"if vblank acknowledge", "00000001", "00000000"};
    CoreResult stopped = ran("stops", report, true);
    stopped.outcome->status = cartrun::RunStatus::did_not_settle;
    stopped.outcome->note = "it stopped: Next event is before present";
    stopped.verdict = cartrun::judge(*stopped.outcome);
    CoreResult failed;
    failed.name = "breaks";
    failed.version = "2";
    failed.state = CoreResult::State::failed;
    failed.reason = "breaks printed more than 1048576 bytes; killed";
    // Its last frame drawn before the rows read from its tile map.
    CoreResult stale = ran("stale", report, true);
    stale.outcome->rows = {"if vblank acknowledge", "00000001"};
    stale.outcome->rows.resize(screen::rows);
    CoreResult missing;
    missing.name = "absent";
    missing.reason = "absent not found on PATH";
    return {
        {"pixels", ran("pixels", report, true), {"pixels 1.0", "same as hardware"}, report},
        {"rows", ran("rows", {"if vblank acknowledge", "00000001", "00000001"}, false),
         {"rows 1.0", "differs from hardware"}, {"if vblank acknowledge", "00000001", "00000001"}},
        // Wrapped at 30 columns, at blanks.
        {"stopped", stopped, {"stops 1.0", "failed"}, {"no report: it stopped: Next", "event is before present"}},
        {"failed", failed, {"breaks 2", "failed"}, {"breaks printed more than", "1048576 bytes; killed"}},
        {"not_installed", missing, {"absent", "not installed"}, {"absent not found on PATH"}},
        {"stale_picture", stale, {"stale 1.0", cartrun::against_hardware(stale)}, {"if vblank acknowledge", "00000001"}},
    };
}

TEST(Sheet, OnePanelPerCoreEachReadBack) {
    const std::vector<Panel> all = panels();
    std::vector<CoreResult> results;
    for (const Panel &p : all) results.push_back(p.result);
    const screen::Picture s = sheet::make(results);
    // Four panels a row, two rows.
    EXPECT_EQ(s.width, 8 + 4 * (240 + 8));
    EXPECT_EQ(s.height, 8 + 2 * (16 + 8 + 160 + 8));
    for (size_t n = 0; n < all.size(); ++n) {
        SCOPED_TRACE(all[n].name);
        EXPECT_EQ(label(s, n), all[n].label);
        EXPECT_EQ(screen::trim(screen::decode(panel_screen(s, n), 1)), all[n].screen);
    }
    // The pixels are the core's own, not redrawn.
    EXPECT_EQ(s.rgb[static_cast<size_t>(sheet::panel_y(0) + sheet::screen_top) * s.width + sheet::panel_x(0)], 0x0000FFu);
    EXPECT_EQ(s.rgb[static_cast<size_t>(sheet::panel_y(1) + sheet::screen_top) * s.width + sheet::panel_x(1)], sheet::paper);
    EXPECT_EQ(s.rgb[static_cast<size_t>(sheet::panel_y(5) + sheet::screen_top) * s.width + sheet::panel_x(5)], sheet::paper);
    // Past the last panel: the background only.
    EXPECT_EQ(s.rgb[static_cast<size_t>(sheet::panel_y(6) + 40) * s.width + sheet::panel_x(6) + 40], sheet::background);
}

// A real compare: every core of the table has its panel, and `cartrun
// decode` reads each one as that core's line of the JSON says.
TEST(Sheet, RealCompareEveryPanelDecodes) {
    tool::Scratch scratch;
    const std::string png = scratch.path("sheet.png");
    tool::Result r = tool::cartrun({"compare", tool::image_path("acknowledge.gba"), "--sheet", png, "--json"});
    ASSERT_TRUE(r.code == 0 || r.code == 1 || r.code == 2) << r.err;
    const tool::Json json = tool::parse_json(r.out);
    const std::vector<tool::Json> &cores = json.get("cores")->items;
    ASSERT_EQ(cores.size(), cartrun::all_cores().size());
    const screen::Picture s = read_png(tool::read(png));
    EXPECT_EQ(s.width, 8 + 4 * (240 + 8));
    EXPECT_EQ(s.height, 8 + static_cast<int>((cores.size() + 3) / 4) * (16 + 8 + 160 + 8));
    for (size_t n = 0; n < cores.size(); ++n) {
        const tool::Json &c = cores[n];
        SCOPED_TRACE(tool::member(c, "name"));
        const bool installed = tool::member(c, "installed") == "true";
        const std::string against = tool::member(c, "against_hardware");
        EXPECT_EQ(label(s, n), (std::vector<std::string>{
                                   tool::member(c, "name") + (installed ? " " + tool::member(c, "version") : ""),
                                   against}));
        const std::string panel = scratch.path("panel.png");
        tool::write(panel, cartrun::encode_png(panel_screen(s, n)));
        tool::Result decoded = tool::cartrun({"decode", panel});
        if (against == "same as hardware") {
            EXPECT_EQ(decoded.code, 0) << decoded.out;
            std::vector<std::string> shown = tool::lines(decoded.out);
            ASSERT_GE(shown.size(), 3u);
            EXPECT_EQ(shown[0], "if vblank acknowledge");
        } else {
            // The reason, in words, is what the panel shows.
            const std::string reason = tool::member(c, installed ? "verdict" : "reason");
            EXPECT_NE(decoded.out.find(reason.substr(0, 20)), std::string::npos) << decoded.out << "\n" << reason;
        }
    }
}

// An emulator's words in a Markdown cell keep to it: a '|' they hold is
// escaped, so every line of the table has as many cells as its head.
TEST(Markdown, AnEmulatorsBarStaysInItsCell) {
    const std::vector<std::string> report = {"if vblank acknowledge", "00000001", "00000000"};
    CoreResult failed;
    failed.core = failed.name = "breaks";
    failed.state = CoreResult::State::failed;
    failed.reason = "breaks exited: left | right";
    const std::string table = cartrun::compare_markdown({ran("pixels", report, true), failed});
    auto cells = [](const std::string &line) {
        size_t n = 0;
        for (size_t i = 0; i < line.size(); ++i) n += line[i] == '|' && (i == 0 || line[i - 1] != '\\');
        return n - 1;
    };
    const std::vector<std::string> lines = tool::lines(table);
    ASSERT_EQ(lines.size(), 5u) << table;
    for (const std::string &line : lines) EXPECT_EQ(cells(line), cells(lines[0])) << line;
    EXPECT_NE(lines[3].find(" breaks exited: left \\| right |"), std::string::npos) << lines[3];
}

// Refused before any core runs: exit 3, one line, nothing written.
struct Refusal {
    const char *name;
    std::vector<std::string> args;  // after "compare IMAGE"; @ is the scratch folder
    const char *message;
};

const Refusal refusals[] = {
    {"markdown_and_json", {"--markdown", "--json"}, "--json and --markdown exclude each other"},
    {"sheet_without_name", {"--sheet", ""}, "--sheet needs a file name"},
    {"sheet_over_the_image", {"--sheet", "@/image.gba"}, "it is the input @/image.gba"},
};

class SheetRefused : public testing::TestWithParam<Refusal> {};

TEST_P(SheetRefused, BeforeAnyCoreRuns) {
    const Refusal &c = GetParam();
    tool::Scratch scratch;
    const std::string image = scratch.path("image.gba");
    tool::write(image, tool::read(tool::image_path("acknowledge.gba")));
    std::vector<std::string> args = {"compare", image};
    auto put = [&](std::string text) {
        for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, scratch.dir());
        return text;
    };
    for (const std::string &a : c.args) args.push_back(put(a));
    tool::Result r = tool::cartrun(args);
    EXPECT_EQ(r.code, 3);
    ASSERT_EQ(tool::lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find(put(c.message)), std::string::npos) << r.err;
    EXPECT_EQ(scratch.entries(), std::vector<std::string>{"image.gba"});
    EXPECT_EQ(tool::read(image), tool::read(tool::image_path("acknowledge.gba")));
}

INSTANTIATE_TEST_SUITE_P(Table, SheetRefused, testing::ValuesIn(refusals),
                         [](const auto &info) { return std::string(info.param.name); });

// Each published image's contact sheet, docs/IMAGE-compare.png, is its
// results files: each panel labelled with its core, the version and how it
// stands that its file records, and its screen reads back as the file's
// screen (or, for a run that did not settle, shows the file's verdict).
class ContactSheet : public testing::TestWithParam<std::string> {};

TEST_P(ContactSheet, EveryPanelIsItsCoresFile) {
    const std::string image = GetParam();
    const std::string name = cartrun::image_name(image);
    const screen::Picture s = read_png(tool::read(std::string(SOURCE_DIR) + "/docs/" + name + "-compare.png"));
    const std::vector<const cartrun::Core *> &cores = cartrun::all_cores();
    EXPECT_EQ(s.height, 8 + static_cast<int>((cores.size() + 3) / 4) * (16 + 8 + 160 + 8));
    for (size_t n = 0; n < cores.size(); ++n) {
        const std::string path = cartrun::result_path(std::string(SOURCE_DIR) + "/results", image, cores[n]->name);
        SCOPED_TRACE(path);
        const cartrun::JsonValue file = cartrun::read_result(path);
        const std::vector<std::string> shown = label(s, n);
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[0], std::string(cores[n]->title) + " " + file.get("core_version")->text);
        EXPECT_EQ(shown[1] == "same as hardware", file.get("exit_code")->text == "0") << shown[1];
        const std::vector<std::string> screen_rows = screen::trim(screen::decode(panel_screen(s, n), 1));
        const cartrun::JsonValue *settled = file.get("settled"), *stopped = file.get("stopped_in_row");
        // A run stopped in a dispatch row shows its rows, settled or not.
        if ((settled && settled->text == "true") || (stopped && stopped->kind == cartrun::JsonValue::Kind::number)) {
            std::vector<std::string> rows;
            for (const cartrun::JsonValue &row : file.get("rows")->items) rows.push_back(row.text);
            EXPECT_EQ(screen_rows, rows);
        } else {
            std::string text;
            for (const std::string &row : screen_rows) text += (text.empty() ? "" : " ") + row;
            const cartrun::JsonValue *why = file.get("verdict") ? file.get("verdict") : file.get("failed");
            EXPECT_NE(text.find(why->text.substr(0, 20)), std::string::npos) << text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Images, ContactSheet, testing::ValuesIn(tool::published_images()),
                         [](const auto &info) { return cartrun::image_name(info.param); });

}  // namespace
