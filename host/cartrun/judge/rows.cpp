/*
 * Judges reports made of numbered rows, with whatever is special to one image reached through the
 * functions in its RowImage. judge_rows reads the screen first and then holds the result block
 * against it; judge_rows_block has only a block and rebuilds the rows from its words. Both lead to
 * summarize, which turns row verdicts into one sentence and an exit code. Further evidence is
 * folded in by add, which can raise the exit code but not lower it.
 */
#include "rows.hpp"

#include "text/lines.hpp"
#include "input/screen_text.hpp"
#include "text/exits.hpp"

#include <algorithm>

namespace cartrun {


// `line` may be a field of v itself, such as v.block. It is set even when the road matches, and
// nothing else changes then.
void add(RowVerdict &v, std::string &line, const Road &road) {
    line = road.line;
    if (road.exit_code == exit_matches) return;
    // Has to run before exit_code is raised: the first fault replaces the sentence that says all
    // is well, and later ones are appended to it.
    v.text = v.exit_code == exit_matches ? road.fault : v.text + "; " + road.fault;
    // The numeric order of the exit codes decides which outcome wins.
    v.exit_code = std::max(v.exit_code, road.exit_code);
}

// Excludes the row a core stopped in and those after it. The verdict "not measured" is a different
// one and passes here.
bool measured(const Row &row) { return row.verdict != "stopped" && row.verdict != "not reached"; }

std::vector<Row::Second> values(const Row &row) {
    if (!measured(row)) return {};
    std::vector<Row::Second> v = {{row.value, row.documented, row.behaviour}};
    if (row.second) v.push_back(*row.second);
    return v;
}

// A stopped report counts as shown, so its finished rows are still compared with the other roads.
bool shown(const RowVerdict &v) { return v.complete || v.stopped; }

std::string shown_as(const RowVerdict &v) { return v.stopped ? "stopped in row " + std::to_string(v.stopped) : "complete"; }

// n counts from 0 and v.stopped from 1, which leaves 0 to mean "did not stop". v.rows must already
// hold the n rows before it. With n = 2 of 5 rows, stopped becomes 3 and rows 3 to 5 are added,
// the first of them marked as the stop. The image must supply `unmeasured`.
void stop_in(const RowImage &image, RowVerdict &v, uint32_t n) {
    v.stopped = static_cast<int>(n + 1);
    for (uint32_t k = n; k < image.layout.row_count; ++k) v.rows.push_back(image.unmeasured(k, k == n));
}

namespace {

// A usable block's state in the road's line.
std::string state(const ResultBlock &block) {
    return block.state == ResultBlock::State::stopped ? "stopped in row " + std::to_string(block.reached) : "complete";
}

}  // namespace

// The block must have an empty `problem`, since state() calls everything but a stop complete.
Held held_against(const RowImage &image, const RowVerdict &v, const ResultBlock &block) {
    if (!shown(v)) return {state(block) + "; not held against the screen, whose report is not complete", {}};
    Held held;
    for (const Disagreement &d : disagreements(image, block, &v)) held.disagreements.push_back(describe(d));
    if (held.disagreements.empty()) {
        held.line = state(block) + ", the same as the screen";
        return held;
    }
    held.line = "disagrees with the screen on " + held.disagreements[0];
    for (size_t i = 1; i < held.disagreements.size(); ++i) held.line += "; " + held.disagreements[i];
    return held;
}

std::string describe(const Disagreement &d) {
    // Row 0 stands for the block as a whole and gets no prefix.
    const std::string where = d.row ? "row " + std::to_string(d.row) + ": " : "";
    // A ready-made fault text wins, and the field and its two values are then ignored.
    if (!d.fault.empty()) return where + d.fault;
    return where + d.field + " is " + d.in_block + " in the block, " + d.on_screen + " on screen";
}

// v is taken by value and keeps its rows and flags; only the code and the text are replaced.
RowVerdict concluded(RowVerdict v, int code, std::string text) {
    v.exit_code = code;
    v.text = std::move(text);
    return v;
}

RowVerdict summarize(const RowImage &image, RowVerdict v) {
    std::vector<int> differ, unmeasured;
    std::string undocumented;
    for (const Row &row : v.rows) {
        if (row.verdict == "differs") differ.push_back(row.number);
        if (row.verdict == "not measured") unmeasured.push_back(row.number);
        if (image.names_undocumented && !row.documented && !row.behaviour.empty()) {
            undocumented += undocumented.empty() ? "" : ", ";
            undocumented += "row " + std::to_string(row.number) + ": " + row.behaviour;
        }
    }
    std::string text;
    if (v.stopped) {
        // Counts on stop_in having filled the rows up to the last one. Of 5 rows, a stop in 3 adds
        // "rows 4 to 5 not reached", a stop in 4 adds "row 5 not reached", and a stop in 5 adds
        // nothing.
        const int last = static_cast<int>(v.rows.size());
        text = "stopped in row " + std::to_string(v.stopped) + " (" + v.rows[v.stopped - 1].label + ")";
        if (v.stopped + 1 == last) text += ", row " + std::to_string(last) + " not reached";
        if (v.stopped + 1 < last) text += ", rows " + std::to_string(v.stopped + 1) + " to " + std::to_string(last) + " not reached";
    }
    if (!differ.empty()) {
        // Row numbers serve as indexes here, so v.rows must be in order with row 1 first. Only the
        // first differing row has its reason quoted.
        const Row &first = v.rows[differ[0] - 1];
        text += (text.empty() ? "" : "; ") +
                (differ.size() == 1 ? "row " + numbers(differ) + " differs from the hardware: " + first.reason
                                    : "rows " + numbers(differ) + " differ from the hardware (row " +
                                          std::to_string(first.number) + ": " + first.reason + ")");
    } else if (!v.stopped) {
        // The matching sentence, and the undocumented behaviour with it, appears only when no row
        // differs and the core did not stop.
        text = image.matching;
        if (!undocumented.empty()) text += "; not documented: " + undocumented;
    }
    if (!unmeasured.empty()) {
        text += std::string("; not measured: row") + (unmeasured.size() > 1 ? "s " : " ") + numbers(unmeasured) +
                " (" + v.rows[unmeasured[0] - 1].reason + ")";
    }
    if (!v.model.empty()) text += "; byte-store model: " + v.model;
    // Unmeasured rows are named in the text but do not change the code, while a stop differs even
    // if every finished row matched.
    return concluded(v, differ.empty() && !v.stopped ? exit_matches : exit_differs, text);
}

int block_exit(const ResultBlock &block) {
    // There is no default, so a compiler can warn when a new state is not handled. The states that
    // break are blocks with contents that do not fit this image, as opposed to ones with no
    // finished report.
    switch (block.state) {
    case ResultBlock::State::complete:
    case ResultBlock::State::stopped: return exit_matches;
    case ResultBlock::State::clear:
    case ResultBlock::State::unfinished: return exit_no_report;
    case ResultBlock::State::foreign:
    case ResultBlock::State::other_version:
    case ResultBlock::State::other_count:
    case ResultBlock::State::contradictory: break;
    }
    return exit_differs;
}

// A null `screen` limits this to what the block says about itself: the checks of row_faults,
// model_fault and the rows past the stop.
std::vector<Disagreement> disagreements(const RowImage &image, const ResultBlock &block, const RowVerdict *screen) {
    std::vector<Disagreement> found;
    const uint32_t measured_rows = rows_measured(block);
    for (uint32_t n = 0; n < block.rows.size(); ++n) {
        const BlockRow &b = block.rows[n];
        const int number = static_cast<int>(n + 1);
        // Rows past the last measured one must hold zero in these words. A nonzero one gives a
        // single fault for the row, which is not compared any further.
        if (n >= measured_rows) {
            if (b.group || b.after || b.second) found.push_back({number, "", "", "", "the block holds values past the row reached"});
            continue;
        }
        image.row_faults(n, b, found);
        if (!screen || n >= screen->rows.size() || !measured(screen->rows[n])) continue;
        const Row &s = screen->rows[n];
        // before and second are compared only where the screen has them.
        if (s.before && b.before != *s.before) found.push_back({number, "before", hex_fit(b.before), hex_fit(*s.before), ""});
        if (b.after != s.value) found.push_back({number, image.value_field, hex_fit(b.after), hex_fit(s.value), ""});
        if (s.second && b.second != s.second->value) {
            found.push_back({number, image.second_field, hex_fit(b.second), hex_fit(s.second->value), ""});
        }
    }
    if (image.model_fault) image.model_fault(block, found);
    // An image without `unmeasured` has no notion of stopping, so where the block got to is not
    // compared.
    if (screen && image.unmeasured) {
        // Where the block and the screen say the core stopped.
        const std::string reached = "the block reached row " + std::to_string(block.reached);
        if (screen->stopped && block.reached != uint32_t(screen->stopped)) {
            found.push_back({0, "", "", "", reached + ", the screen stopped in row " + std::to_string(screen->stopped)});
        }
        // A finished block has reached one past its last row: 20 for a report of 19 rows.
        if (!screen->stopped && block.reached != block.rows.size() + 1) found.push_back({0, "", "", "", reached + ", the screen shows every row"});
    }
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
    // A report that is not shown keeps the code and text read_screen gave it, as there are no
    // final rows to sum up.
    if (!shown(v)) return v;
    for (size_t r = image.screen_rows; r < rows.size(); ++r) {
        if (!rows[r].empty()) {
            // v stays complete here, so the block is still held against the screen and its faults
            // join this text.
            return concluded(v, exit_differs,
                             "garbled report: unexpected text on screen row " + std::to_string(r) + ": " +
                                 in_quotes(rows[r]));
        }
    }
    return summarize(image, std::move(v));
}

}  // namespace

RowVerdict judge_rows(const RowImage &image, const std::vector<std::string> &screen_rows,
                      const std::optional<std::vector<uint8_t>> &bytes) {
    RowVerdict v = read(image, screen::trim(screen_rows));
    if (!bytes) return v;
    const ResultBlock block = read_block(*bytes, image.layout);
    if (!block.problem.empty()) {
        // The block's problem serves both as its line and as the fault; block_exit decides whether
        // it means no report or a difference.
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
    const uint32_t measured_rows = rows_measured(block);
    // Only measured rows are judged from their words, and stop_in supplies the rest. With 4 of 19
    // measured, rows 1 to 4 are judged, the stop is in row 5, and rows 5 to 19 are filled in.
    v.rows = image.block_rows({block.rows.begin(), block.rows.begin() + measured_rows});
    if (measured_rows < block.rows.size()) stop_in(image, v, measured_rows);
    v.complete = !v.stopped;
    // Runs after stop_in, so the model also sees the rows that were not measured.
    if (image.model) v.model = image.model(v.rows);
    const std::vector<Disagreement> faults = disagreements(image, block, nullptr);
    if (!faults.empty()) {
        std::vector<std::string> lines;
        for (const Disagreement &d : faults) lines.push_back(describe(d));
        // A block that contradicts itself gets this text instead of a summary, but the judged rows
        // stay in the verdict.
        return concluded(v, exit_differs, "fault: in " + within + ", " + first_of(lines));
    }
    return summarize(image, std::move(v));
}

}  // namespace cartrun
