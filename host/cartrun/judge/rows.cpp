#include "rows.hpp"

#include "text/lines.hpp"
#include "input/screen_text.hpp"
#include "text/exits.hpp"

#include <algorithm>

namespace cartrun {


void add(RowVerdict &v, std::string &line, const Road &road) {
    line = road.line;
    if (road.exit_code == exit_matches) return;
    v.text = v.exit_code == exit_matches ? road.fault : v.text + "; " + road.fault;
    v.exit_code = std::max(v.exit_code, road.exit_code);
}

Held held_against(const RowImage &image, const RowVerdict &v, const ResultBlock &block) {
    if (!v.complete) return {"complete; not held against the screen, whose report is not complete", {}};
    Held held;
    for (const Disagreement &d : disagreements(image, block, &v)) held.disagreements.push_back(describe(d));
    if (held.disagreements.empty()) {
        held.line = "complete, the same as the screen";
        return held;
    }
    held.line = "disagrees with the screen on " + held.disagreements[0];
    for (size_t i = 1; i < held.disagreements.size(); ++i) held.line += "; " + held.disagreements[i];
    return held;
}

std::string describe(const Disagreement &d) {
    const std::string where = d.row ? "row " + std::to_string(d.row) + ": " : "";
    if (!d.fault.empty()) return where + d.fault;
    return where + d.field + " is " + d.in_block + " in the block, " + d.on_screen + " on screen";
}

RowVerdict concluded(RowVerdict v, int code, std::string text) {
    v.exit_code = code;
    v.text = std::move(text);
    return v;
}

RowVerdict summarize(RowVerdict v) {
    std::vector<int> differ, unmeasured;
    std::string undocumented;
    for (const Row &row : v.rows) {
        if (row.verdict == "differs") differ.push_back(row.number);
        if (row.verdict == "not measured") unmeasured.push_back(row.number);
        if (!row.documented && !row.behaviour.empty()) {
            undocumented += undocumented.empty() ? "" : ", ";
            undocumented += "row " + std::to_string(row.number) + ": " + row.behaviour;
        }
    }
    std::string text = "the documented rows match the hardware";
    if (!differ.empty()) {
        const Row &first = v.rows[differ[0] - 1];
        text = differ.size() == 1 ? "row " + numbers(differ) + " differs from the hardware: " + first.reason
                                  : "rows " + numbers(differ) + " differ from the hardware (row " +
                                        std::to_string(first.number) + ": " + first.reason + ")";
    } else if (!undocumented.empty()) {
        text += "; not documented: " + undocumented;
    }
    if (!unmeasured.empty()) {
        text += std::string("; not measured: row") + (unmeasured.size() > 1 ? "s " : " ") + numbers(unmeasured) +
                " (" + v.rows[unmeasured[0] - 1].reason + ")";
    }
    if (!v.model.empty()) text += "; byte-store model: " + v.model;
    return concluded(v, differ.empty() ? exit_matches : exit_differs, text);
}

int block_exit(const ResultBlock &block) {
    switch (block.state) {
    case ResultBlock::State::complete: return exit_matches;
    case ResultBlock::State::clear:
    case ResultBlock::State::unfinished: return exit_no_report;
    case ResultBlock::State::foreign:
    case ResultBlock::State::other_version:
    case ResultBlock::State::other_count: break;
    }
    return exit_differs;
}

std::vector<Disagreement> disagreements(const RowImage &image, const ResultBlock &block, const RowVerdict *screen) {
    std::vector<Disagreement> found;
    for (uint32_t n = 0; n < block.rows.size(); ++n) {
        const BlockRow &b = block.rows[n];
        image.row_faults(n, b, found);
        if (!screen || n >= screen->rows.size()) continue;
        const Row &s = screen->rows[n];
        const int number = static_cast<int>(n + 1);
        if (s.before && b.before != *s.before) found.push_back({number, "before", hex_fit(b.before), hex_fit(*s.before), ""});
        if (b.after != s.value) found.push_back({number, image.value_field, hex_fit(b.after), hex_fit(s.value), ""});
    }
    if (image.model_fault) image.model_fault(block, found);
    return found;
}

namespace {

// The screen: the title, the image's own rows, nothing after them.
RowVerdict read(const RowImage &image, const std::vector<std::string> &rows) {
    if (rows.empty()) return concluded({}, exit_no_report, "no report: the screen is blank");
    if (rows[0] != image.title) {
        return concluded({}, exit_differs,
                         "garbled report: row 0 reads " + in_quotes(rows[0]) + ", expected " + in_quotes(image.title));
    }
    RowVerdict v = image.read_screen(rows);
    if (!v.complete) return v;
    for (size_t r = image.screen_rows; r < rows.size(); ++r) {
        if (!rows[r].empty()) {
            return concluded(v, exit_differs,
                             "garbled report: unexpected text on screen row " + std::to_string(r) + ": " +
                                 in_quotes(rows[r]));
        }
    }
    return summarize(std::move(v));
}

}  // namespace

RowVerdict judge_rows(const RowImage &image, const std::vector<std::string> &screen_rows,
                      const std::optional<std::vector<uint8_t>> &bytes) {
    RowVerdict v = read(image, screen::trim(screen_rows));
    if (!bytes) return v;
    const ResultBlock block = read_block(*bytes, image.layout);
    if (!block.problem.empty()) {
        add(v, v.block, {block.problem, block_exit(block), block.problem});
        return v;
    }
    const Held held = held_against(image, v, block);
    add(v, v.block,
        {held.line, held.disagreements.empty() ? exit_matches : exit_differs,
         held.disagreements.empty() ? "" : "fault: the result block and the screen disagree on " + first_of(held.disagreements)});
    return v;
}

RowVerdict judge_rows_block(const RowImage &image, const std::vector<uint8_t> &bytes, const std::string &within) {
    const ResultBlock block = read_block(bytes, image.layout);
    RowVerdict v;
    if (!block.problem.empty()) {
        return concluded(v, block_exit(block),
                         within == "the result block" ? block.problem : "in " + within + ", " + block.problem);
    }
    v.rows = image.block_rows(block.rows);
    v.complete = true;
    if (image.model) v.model = image.model(v.rows);
    const std::vector<Disagreement> faults = disagreements(image, block, nullptr);
    if (!faults.empty()) {
        std::vector<std::string> lines;
        for (const Disagreement &d : faults) lines.push_back(describe(d));
        return concluded(v, exit_differs, "fault: in " + within + ", " + first_of(lines));
    }
    return summarize(std::move(v));
}

}  // namespace cartrun
