#include "sheet.hpp"

#include <algorithm>
#include <string>

namespace cartrun::sheet {

namespace {

// `text` in lines of at most `width` characters, broken at blanks where it can.
std::vector<std::string> wrapped(const std::string &text, size_t width) {
    std::vector<std::string> lines;
    std::string line;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(at, end - at);
        at = end + 1;
        while (word.size() > width) {
            if (!line.empty()) lines.push_back(line);
            line.clear();
            lines.push_back(word.substr(0, width));
            word.erase(0, width);
        }
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// Text rows drawn from the top left of a screen.
void draw_rows(screen::Picture &sheet, int x, int y, const std::vector<std::string> &rows) {
    for (int r = 0; r < screen::rows; ++r) {
        std::string row = r < static_cast<int>(rows.size()) ? rows[r].substr(0, screen::columns) : "";
        row.resize(screen::columns, ' ');
        screen::draw(sheet, x, y + 8 * r, row, ink, paper);
    }
}

// A picture of the screen at any integer scale, one pixel of each block.
bool draw_picture(screen::Picture &sheet, int x, int y, const screen::Picture &p) {
    const int scale = p.width / screen::width;
    if (scale < 1 || p.width != scale * screen::width || p.height != scale * screen::height) return false;
    for (int py = 0; py < screen::height; ++py)
        for (int px = 0; px < screen::width; ++px)
            sheet.rgb[static_cast<size_t>(y + py) * sheet.width + x + px] =
                p.rgb[static_cast<size_t>(py * scale) * p.width + px * scale];
    return true;
}

// Whether a core's picture shows its rows: one that stopped inside a frame
// it never drew has its rows from its tile map, and an older picture.
bool shows(const screen::Picture &p, const std::vector<std::string> &rows) {
    const int scale = p.width / screen::width;
    return scale >= 1 && screen::trim(screen::decode(p, scale)) == screen::trim(rows);
}

}  // namespace

screen::Picture make(const std::vector<CoreResult> &cores) {
    const int count = static_cast<int>(std::max<size_t>(cores.size(), 1));
    const int across = std::min(count, columns), down = (count + columns - 1) / columns;
    screen::Picture sheet;
    sheet.width = gap + across * (panel_width + gap);
    sheet.height = gap + down * (panel_height + gap);
    sheet.rgb.assign(static_cast<size_t>(sheet.width) * sheet.height, background);
    for (size_t n = 0; n < cores.size(); ++n) {
        const CoreResult &c = cores[n];
        const int x = panel_x(n), y = panel_y(n);
        const std::string against = against_hardware(c);
        const std::string name = c.name + (c.version.empty() ? "" : " " + c.version);
        screen::draw(sheet, x, y, name.substr(0, screen::columns), ink, background);
        screen::draw(sheet, x, y + 8, against.substr(0, screen::columns), ink, background);
        const bool failed = against == "failed" || against == "not installed" || !c.outcome;
        if (failed) {
            draw_rows(sheet, x, y + screen_top,
                      wrapped(c.state == CoreResult::State::ran ? c.verdict.text : c.reason, screen::columns));
        } else if (!c.outcome->picture || !shows(*c.outcome->picture, c.outcome->rows) ||
                   !draw_picture(sheet, x, y + screen_top, *c.outcome->picture)) {
            draw_rows(sheet, x, y + screen_top, c.outcome->rows);
        }
    }
    return sheet;
}

}  // namespace cartrun::sheet
