#include "forms.hpp"

#include "input/files.hpp"
#include "text/lines.hpp"

#include "report.hpp"
#include "input/screen_text.hpp"

#include <algorithm>

namespace cartrun {

namespace {

constexpr int first_row = 2;  // screen row of form 1
constexpr size_t line_length = forms::after_column + 4;

// How "before" stands against the two requests latched on hardware.
std::string before_problem(uint32_t before) {
    std::string text;
    if (uint32_t missing = forms::requests & ~before) text = "request " + hex_fit(missing) + " missing before the store";
    if (uint32_t extra = before & ~forms::requests) {
        text += text.empty() ? "" : ", ";
        text += "other bits " + hex_fit(extra) + " set before the store";
    }
    return text;
}

// Rows 5 and 6: which byte the store acknowledged.
std::string behaviour(uint32_t after, uint32_t own_only) {
    const std::string shown = "IF read back as " + hex_fit(after);
    if (own_only == 0) {
        return after == 0 ? "cannot tell: no request in the other byte" : "other: " + shown;
    }
    if (after == own_only) return "acknowledged only the byte written";
    if (after == 0) return "acknowledged both bytes";
    return "other: " + shown;
}

// Row n (0 to 7) of the table as read, before and after, with its verdict.
FormRow judged_row(uint32_t n, uint32_t before, uint32_t after) {
    const forms::Row &form = forms::rows[n];
    FormRow row;
    row.number = static_cast<int>(n + 1);
    row.label = form.label;
    row.width = form.width;
    row.address = form.address;
    row.documented = form.documented;
    row.before = before;
    row.after = after;
    row.expected = forms::after(form.after, row.before);
    std::string problem = before_problem(row.before);
    if (!form.documented) {
        row.behaviour = behaviour(row.after, row.expected);
    } else if (row.after != row.expected) {
        problem += problem.empty() ? "" : ", ";
        problem += "IF read back as " + hex_fit(row.after) + ", documented " + hex_fit(row.expected);
    }
    row.reason = problem;
    row.verdict = !problem.empty() ? "differs" : form.documented ? "matches" : "not documented";
    return row;
}

// The verdict with its exit code and line, passing or not.
FormsVerdict concluded(FormsVerdict v, int code, std::string text) {
    v.exit_code = code;
    v.text = std::move(text);
    return v;
}

// The verdict line and exit code of a report whose eight rows are judged.
FormsVerdict summarize(FormsVerdict v) {
    std::vector<int> differ;
    std::string undocumented;
    for (const FormRow &row : v.rows) {
        if (row.verdict == "differs") differ.push_back(row.number);
        if (!row.documented) {
            undocumented += undocumented.empty() ? "" : ", ";
            undocumented += "row " + std::to_string(row.number) + ": " + row.behaviour;
        }
    }
    if (differ.empty()) {
        return concluded(v, exit_matches, "the documented rows match the hardware; not documented: " + undocumented);
    }
    const FormRow &first = v.rows[differ[0] - 1];
    std::string text = differ.size() == 1 ? "row " + numbers(differ) + " differs from the hardware: "
                                          : "rows " + numbers(differ) + " differ from the hardware (row " +
                                                std::to_string(first.number) + ": ";
    text += first.reason + (differ.size() == 1 ? "" : ")");
    return concluded(v, exit_differs, text);
}

}  // namespace

bool is_forms_report(const std::vector<std::string> &screen_rows) {
    std::vector<std::string> rows = screen::trim(screen_rows);
    return !rows.empty() && rows[0] == forms::title;
}

FormsVerdict judge_forms(const std::vector<std::string> &screen_rows) {
    std::vector<std::string> rows = screen::trim(screen_rows);
    FormsVerdict v;
    if (rows.empty()) return concluded(v, exit_no_report, "no report: the screen is blank");
    if (rows[0] != forms::title) {
        return concluded(v, exit_differs,
                    "garbled report: row 0 reads " + in_quotes(rows[0]) + ", expected " + in_quotes(forms::title));
    }
    if (rows.size() < 2) return concluded(v, exit_no_report, still_drawn);
    if (rows[1] != forms::header) {
        if (last_row_starts(rows, 1, forms::header)) return concluded(v, exit_no_report, still_drawn);
        return concluded(v, exit_differs,
                    "garbled report: row 1 reads " + in_quotes(rows[1]) + ", expected " + in_quotes(forms::header));
    }
    for (uint32_t n = 0; n < forms::row_count; ++n) {
        const forms::Row &form = forms::rows[n];
        const size_t at = first_row + n;
        const std::string number = std::to_string(n + 1);
        if (at >= rows.size()) return concluded(v, exit_no_report, still_drawn);
        if (rows[at].empty()) {  // rows follow it: trimmed rows end with text
            return concluded(v, exit_differs, "garbled report: row " + number + " (" + form.label + ") is blank");
        }
        const std::string &line = rows[at];
        std::string label = line.substr(0, forms::label_width);
        label.erase(label.find_last_not_of(' ') + 1);
        // Blanks between the label and "before" follow from the trimmed label.
        bool spaced = line.size() == line_length &&
                      line.compare(forms::before_column + 4, forms::after_column - forms::before_column - 4,
                                   std::string(forms::after_column - forms::before_column - 4, ' ')) == 0;
        uint32_t before = 0, after = 0;
        if (label != form.label || !spaced || !read_hex(line, forms::before_column, 4, before) ||
            !read_hex(line, forms::after_column, 4, after)) {
            std::string pattern = form.label;
            pattern.resize(forms::before_column, ' ');
            pattern += "####";
            pattern.resize(forms::after_column, ' ');
            if (last_row_starts(rows, at, pattern + "####")) return concluded(v, exit_no_report, still_drawn);
            return concluded(v, exit_differs,
                        "garbled report: row " + number + " reads " + in_quotes(line) + ", expected " +
                            in_quotes(form.label) + " then before and after as four hex digits");
        }
        v.rows.push_back(judged_row(n, before, after));
    }
    for (size_t r = first_row + forms::row_count; r < rows.size(); ++r) {
        if (!rows[r].empty()) {
            return concluded(v, exit_differs,
                        "garbled report: unexpected text on screen row " + std::to_string(r) + ": " + in_quotes(rows[r]));
        }
    }
    return summarize(std::move(v));
}

FormsBlock parse_block(const std::vector<uint8_t> &bytes) {
    FormsBlock block;
    if (bytes.size() < forms::block_size) {
        block.exit_code = exit_bad_input;
        block.problem = "result block cut short: " + std::to_string(bytes.size()) + " bytes of " +
                        std::to_string(forms::block_size);
        return block;
    }
    auto word = [&](uint32_t offset) { return le32(bytes, offset); };
    block.magic = word(forms::magic_offset);
    block.version = word(forms::version_offset);
    block.count = word(forms::count_offset);
    block.complete = word(forms::complete_offset);
    if (block.magic != forms::magic) {
        bool zero = std::all_of(bytes.begin(), bytes.begin() + forms::block_size, [](uint8_t b) { return b == 0; });
        block.exit_code = zero ? exit_no_report : exit_differs;
        block.problem = zero ? "no result block: its memory is still clear"
                             : "no result block: the magic word reads " + hex_fit(block.magic) + ", expected " +
                                   hex_fit(forms::magic);
        return block;
    }
    if (block.version != forms::version) {
        block.exit_code = exit_differs;
        block.problem = "result block of layout version " + std::to_string(block.version) + ", expected " +
                        std::to_string(forms::version);
        return block;
    }
    if (block.count != forms::row_count) {
        block.exit_code = exit_differs;
        block.problem = "result block of " + std::to_string(block.count) + " rows, expected " +
                        std::to_string(forms::row_count);
        return block;
    }
    for (uint32_t n = 0; n < forms::row_count; ++n) {
        uint32_t at = forms::rows_offset + n * forms::row_size;
        block.rows.push_back({word(at + forms::width_field), word(at + forms::address_field),
                              word(at + forms::value_field), word(at + forms::before_field),
                              word(at + forms::after_field)});
    }
    if (block.complete != forms::complete) {
        block.exit_code = exit_no_report;
        block.problem = "result block incomplete: its last word reads " + hex_fit(block.complete) + ", expected " +
                        hex_fit(forms::complete);
        return block;
    }
    block.exit_code = exit_matches;
    return block;
}

std::vector<std::string> block_disagreements(const FormsBlock &block, const std::vector<FormRow> &rows) {
    std::vector<std::string> lines;
    for (size_t n = 0; n < block.rows.size() && n < forms::row_count; ++n) {
        const BlockRow &b = block.rows[n];
        const forms::Row &form = forms::rows[n];
        const std::string where = "row " + std::to_string(n + 1) + ": ";
        if (b.width != form.width || b.address != form.address) {
            lines.push_back(where + "the block has a " + std::to_string(b.width) + "-byte store at " +
                            hex_fit(b.address) + ", the row a " + std::to_string(form.width) + "-byte store at " +
                            hex_fit(form.address));
        }
        // The 32-bit forms carry IE in the low half, which the screen does not show.
        uint32_t want = forms::value(form.value, b.before, 0);
        uint32_t got = form.width == 4 ? b.value & 0xFFFF0000 : b.value;
        if (got != want) {
            lines.push_back(where + "the block stored " + hex_fit(b.value) + ", the row's value from before " +
                            hex_fit(b.before) + " is " + hex_fit(want) + (form.width == 4 ? " with IE in the low half" : ""));
        }
        if (n >= rows.size()) continue;
        if (b.before != rows[n].before) {
            lines.push_back(where + "before is " + hex_fit(b.before) + " in the block, " + hex_fit(rows[n].before) +
                            " on screen");
        }
        if (b.after != rows[n].after) {
            lines.push_back(where + "after is " + hex_fit(b.after) + " in the block, " + hex_fit(rows[n].after) +
                            " on screen");
        }
    }
    return lines;
}

FormsVerdict judge_forms(const std::vector<std::string> &rows, const FormsBlock &block) {
    FormsVerdict v = judge_forms(rows);
    std::string block_text;
    int block_code = block.exit_code;
    if (!block.problem.empty()) {
        block_text = block.problem;
        v.block = block.problem;
    } else if (v.rows.size() == forms::row_count) {
        std::vector<std::string> lines = block_disagreements(block, v.rows);
        v.block = "complete, the same as the screen";
        if (!lines.empty()) {
            block_code = exit_differs;
            block_text = "fault: the result block and the screen disagree on " + first_of(lines);
            v.block = "disagrees with the screen on " + lines[0];
            for (size_t i = 1; i < lines.size(); ++i) v.block += "; " + lines[i];
        }
    } else {
        v.block = "complete; not held against the screen, whose report is not complete";
    }
    if (block_text.empty()) return v;
    v.text = v.exit_code == exit_matches ? block_text : v.text + "; " + block_text;
    v.exit_code = std::max(v.exit_code, block_code);
    return v;
}

FormsVerdict judge_forms_block(const FormsBlock &block) {
    FormsVerdict v;
    if (!block.problem.empty()) return concluded(v, block.exit_code, block.problem);
    for (uint32_t n = 0; n < forms::row_count; ++n) {
        v.rows.push_back(judged_row(n, block.rows[n].before, block.rows[n].after));
    }
    std::vector<std::string> faults = block_disagreements(block, {});
    if (!faults.empty()) return concluded(v, exit_differs, "fault: in the result block, " + first_of(faults));
    return summarize(std::move(v));
}

}  // namespace cartrun
