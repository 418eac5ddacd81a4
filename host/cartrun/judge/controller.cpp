#include "controller.hpp"

#include "input/files.hpp"
#include "text/lines.hpp"

#include "report.hpp"
#include "input/screen_text.hpp"

#include <algorithm>

namespace cartrun {

namespace c = controller;

namespace {

const char *group_name(c::Group group) {
    switch (group) {
    case c::Group::latch: return "latch";
    case c::Group::byte: return "byte";
    case c::Group::read: return "read";
    case c::Group::dma: return "dma";
    }
    return "?";
}

// Digits of row n's value on screen: row 16 reads a word (IF, then IE).
int digits(uint32_t n) { return c::rows[n].group == c::Group::dma && c::rows[n].width == 4 ? 8 : 4; }
// Whether row n has a "before": the rows whose store needs requests pending.
bool has_before(uint32_t n) { return c::rows[n].needs != 0; }

// Why a store row is not measured: the requests missing from "before" and
// the latch rows that show them.
std::string not_latched(uint32_t missing) {
    std::vector<int> rows;
    std::string names;
    if (missing & c::timer_request) rows.push_back(c::timer_latch_row), names = "timer 0";
    if (missing & c::dma_request) {
        rows.push_back(c::dma_latch_row);
        names += names.empty() ? "DMA 3" : " and DMA 3";
    }
    return "IF before the store lacks " + hex_fit(missing) + ": the " + names +
           (rows.size() > 1 ? " requests did not latch (rows " : " request did not latch (row ") + numbers(rows) + ")";
}

// Row n (0 to 15) as read: before (if it has one), the value read and
// what it stored, with its verdict.
ControllerRow judged_row(uint32_t n, std::optional<uint32_t> before, uint32_t value, uint32_t stored) {
    const c::Row &row = c::rows[n];
    ControllerRow r;
    r.number = static_cast<int>(n + 1);
    r.group = group_name(row.group);
    r.label = row.label;
    r.before = before;
    r.value = value;
    const uint32_t mask = c::documented_mask(row);
    const bool bit0 = mask == 0x0001;  // IME's rows: bit 0 judged, bits 1-15 reported
    if (row.expect != c::Expect::none) {
        r.documented = c::documented(row, stored, before.value_or(0)) & mask;
        r.documented_mask = mask;
        if (bit0) r.undocumented = "bits 1-15 read " + hex(value & 0xFFFE, 4) + ", not documented";
    }
    if (before && (*before & row.needs) != row.needs) {
        if (row.expect == c::Expect::before) r.documented = row.needs;  // with its requests pending
        r.verdict = "not measured";
        r.reason = not_latched(row.needs & ~*before);
    } else if (!r.documented) {
        r.verdict = "not documented";
    } else if ((value & mask) == *r.documented) {
        r.verdict = "matches";
    } else {
        r.verdict = "differs";
        r.reason = bit0 ? "bit 0 reads " + std::to_string(value & 1) + ", documented " + std::to_string(*r.documented)
                        : "read " + hex(value, digits(n)) + ", documented " + hex(*r.documented, digits(n));
    }
    return r;
}

c::Model fitted(const std::vector<ControllerRow> &rows) {
    uint32_t before[4], after[4];
    for (int i = 0; i < 4; ++i) {
        const ControllerRow &row = rows[c::model_rows[i] - 1];
        before[i] = row.before.value_or(0);
        after[i] = row.value;
    }
    return c::fit(before, after);
}

// The model line as the image draws it, from the rows.
std::string model_line(c::Model model, const std::vector<ControllerRow> &rows) {
    if (model != c::Model::none) return std::string(c::model_prefix) + c::model_name(model);
    std::string line = c::no_model;
    for (int n : c::model_rows) line += " " + hex(rows[n - 1].value, 4, Hex::bare);
    return line;
}

ControllerVerdict concluded(ControllerVerdict v, int code, std::string text) {
    v.exit_code = code;
    v.text = std::move(text);
    return v;
}

// The verdict line and exit code of a report whose rows and model are read.
ControllerVerdict summarize(ControllerVerdict v) {
    std::vector<int> differ, unmeasured;
    for (const ControllerRow &row : v.rows) {
        if (row.verdict == "differs") differ.push_back(row.number);
        if (row.verdict == "not measured") unmeasured.push_back(row.number);
    }
    std::string text = "the documented rows match the hardware";
    if (!differ.empty()) {
        const ControllerRow &first = v.rows[differ[0] - 1];
        text = differ.size() == 1 ? "row " + numbers(differ) + " differs from the hardware: " + first.reason
                                  : "rows " + numbers(differ) + " differ from the hardware (row " +
                                        std::to_string(first.number) + ": " + first.reason + ")";
    }
    if (!unmeasured.empty()) {
        text += std::string("; not measured: row") + (unmeasured.size() > 1 ? "s " : " ") + numbers(unmeasured) +
                " (" + v.rows[unmeasured[0] - 1].reason + ")";
    }
    text += "; byte-store model: " + v.model;
    return concluded(v, differ.empty() ? exit_matches : exit_differs, text);
}

// The screen's report: rows 1 to 16, the model line, nothing after it.
ControllerVerdict judge_screen(const std::vector<std::string> &screen_rows) {
    std::vector<std::string> rows = screen::trim(screen_rows);
    ControllerVerdict v;
    if (rows.empty()) return concluded(v, exit_no_report, "no report: the screen is blank");
    if (rows[0] != c::title) {
        return concluded(v, exit_differs,
                         "garbled report: row 0 reads " + in_quotes(rows[0]) + ", expected " + in_quotes(c::title));
    }
    for (uint32_t n = 0; n < c::row_count; ++n) {
        const c::Row &row = c::rows[n];
        const std::string number = std::to_string(n + 1);
        if (1 + n >= rows.size()) {
            return concluded(v, exit_no_report, "incomplete report: row " + number + " (" + row.label + ") is missing");
        }
        const std::string &line = rows[1 + n];
        const std::string label = row.label;
        const size_t end = c::value_column + digits(n);
        uint32_t before = 0, value = 0;
        bool ok = line.size() == end && line.compare(0, label.size(), label) == 0 &&
                  line.find_first_not_of(' ', label.size()) >= size_t(c::before_column) &&
                  line[c::value_column - 1] == ' ' && read_hex(line, c::value_column, digits(n), value);
        if (ok && has_before(n)) ok = read_hex(line, c::before_column, 4, before);
        if (ok && !has_before(n)) ok = line.find_first_not_of(' ', label.size()) == size_t(c::value_column);
        if (!ok) {
            return concluded(v, exit_differs,
                             "garbled report: row " + number + " reads " + in_quotes(line) + ", expected " +
                                 in_quotes(label) + (has_before(n) ? ", before" : "") + " and the value read");
        }
        v.rows.push_back(judged_row(n, has_before(n) ? std::optional<uint32_t>(before) : std::nullopt, value, row.value));
    }
    if (c::model_line >= rows.size()) return concluded(v, exit_no_report, "incomplete report: the model line is missing");
    const c::Model model = fitted(v.rows);
    const std::string expected = model_line(model, v.rows);
    if (rows[c::model_line] != expected) {
        return concluded(v, exit_differs,
                         "garbled report: the model line reads " + in_quotes(rows[c::model_line]) +
                             ", rows 7 to 10 give " + in_quotes(expected));
    }
    v.model = c::model_name(model);
    for (size_t r = c::model_line + 1; r < rows.size(); ++r) {
        if (!rows[r].empty()) {
            return concluded(v, exit_differs,
                             "garbled report: unexpected text on screen row " + std::to_string(r) + ": " +
                                 in_quotes(rows[r]));
        }
    }
    return summarize(std::move(v));
}

// Where the block disagrees with the rows' table and with itself, and with
// the screen's rows and model when they are given.
std::vector<std::string> block_faults(const ControllerBlock &block, const ControllerVerdict *screen) {
    std::vector<std::string> lines;
    for (uint32_t n = 0; n < c::row_count; ++n) {
        const ControllerBlockRow &b = block.rows[n];
        const c::Row &row = c::rows[n];
        const std::string where = "row " + std::to_string(n + 1) + ": ";
        if (b.group != uint32_t(row.group) || b.width != row.width || b.address != row.address) {
            lines.push_back(where + "the block has group " + std::to_string(b.group) + ", a " + std::to_string(b.width) +
                            "-byte store at " + hex_fit(b.address) + "; the row is group " +
                            std::to_string(uint32_t(row.group)) + ", a " + std::to_string(row.width) +
                            "-byte store at " + hex_fit(row.address));
        }
        // The vertical count row names its line in bits 8-15; row 16 carries IE in the low half.
        bool value_ok = b.value == row.value;
        if (n == 2) value_ok = (b.value & 0xFF) == row.value && (b.value >> 8) < uint32_t(hw::lines_per_frame);
        if (row.group == c::Group::dma && row.width == 4) value_ok = (b.value & 0xFFFF0000) == row.value;
        if (!value_ok) lines.push_back(where + "the block stored " + hex_fit(b.value) + ", the row stores " + hex_fit(row.value));
        if ((b.before == c::none) == has_before(n) || (b.before != c::none && b.before > 0xFFFF)) {
            lines.push_back(where + "before is " + hex_fit(b.before) + " in the block" +
                            (has_before(n) ? "" : ", where the row has none"));
        }
        if (!screen || n >= screen->rows.size()) continue;
        const ControllerRow &s = screen->rows[n];
        if (s.before && b.before != *s.before) {
            lines.push_back(where + "before is " + hex_fit(b.before) + " in the block, " + hex_fit(*s.before) + " on screen");
        }
        if (b.after != s.value) {
            lines.push_back(where + "the value is " + hex_fit(b.after) + " in the block, " + hex_fit(s.value) +
                            " on screen");
        }
    }
    std::vector<ControllerRow> rows;
    for (uint32_t n = 0; n < c::row_count; ++n) {
        const ControllerBlockRow &b = block.rows[n];
        rows.push_back(judged_row(n, b.before == c::none ? std::nullopt : std::optional<uint32_t>(b.before), b.after, b.value));
    }
    const c::Model model = fitted(rows);
    if (block.model != uint32_t(model)) {
        lines.push_back("the model word: " + std::to_string(block.model) + " in the block, where rows 7 to 10 give " +
                        std::to_string(uint32_t(model)) + " (" + c::model_name(model) + ")");
    }
    return lines;
}

}  // namespace

bool is_controller_report(const std::vector<std::string> &screen_rows) {
    std::vector<std::string> rows = screen::trim(screen_rows);
    return !rows.empty() && rows[0] == c::title;
}

std::optional<uint32_t> controller_documented(uint32_t n) {
    const c::Row &row = c::rows[n];
    return judged_row(n, has_before(n) ? std::optional<uint32_t>(row.needs) : std::nullopt, 0, row.value).documented;
}

ControllerBlock parse_controller_block(const std::vector<uint8_t> &bytes) {
    ControllerBlock block;
    if (bytes.size() < c::block_size) {
        block.exit_code = exit_bad_input;
        block.problem = "result block cut short: " + std::to_string(bytes.size()) + " bytes of " +
                        std::to_string(c::block_size);
        return block;
    }
    auto word = [&](uint32_t offset) { return le32(bytes, offset); };
    block.magic = word(c::magic_offset);
    block.version = word(c::version_offset);
    block.count = word(c::count_offset);
    block.model = word(c::model_offset);
    block.complete = word(c::complete_offset);
    auto malformed = [&](std::string problem) {
        block.exit_code = exit_differs;
        block.problem = std::move(problem);
        return block;
    };
    if (block.magic != c::magic) {
        bool zero = std::all_of(bytes.begin(), bytes.begin() + c::block_size, [](uint8_t b) { return b == 0; });
        if (!zero) {
            return malformed("no result block: the magic word reads " + hex_fit(block.magic) + ", expected " +
                             hex_fit(c::magic));
        }
        block.exit_code = exit_no_report;
        block.problem = "no result block: its memory is still clear";
        return block;
    }
    if (block.version != c::version) {
        return malformed("result block of layout version " + std::to_string(block.version) + ", expected " +
                         std::to_string(c::version));
    }
    if (block.count != c::row_count) {
        return malformed("result block of " + std::to_string(block.count) + " rows, expected " +
                         std::to_string(c::row_count));
    }
    for (uint32_t n = 0; n < c::row_count; ++n) {
        const uint32_t at = c::rows_offset + n * c::row_size;
        block.rows.push_back({word(at + c::group_field), word(at + c::width_field), word(at + c::address_field),
                              word(at + c::value_field), word(at + c::before_field), word(at + c::after_field)});
    }
    if (block.complete != c::complete) {
        block.exit_code = exit_no_report;
        block.problem = "result block incomplete: its last word reads " + hex_fit(block.complete) + ", expected " +
                        hex_fit(c::complete);
        return block;
    }
    block.exit_code = exit_matches;
    return block;
}

ControllerVerdict judge_controller(const std::vector<std::string> &rows, const std::optional<std::vector<uint8_t>> &bytes) {
    ControllerVerdict v = judge_screen(rows);
    if (!bytes) return v;
    ControllerBlock block = parse_controller_block(*bytes);
    std::string fault;
    int code = block.exit_code;
    if (!block.problem.empty()) {
        fault = v.block = block.problem;
    } else if (!v.model.empty()) {
        std::vector<std::string> lines = block_faults(block, &v);
        v.block = "complete, the same as the screen";
        if (!lines.empty()) {
            code = exit_differs;
            fault = "fault: the result block and the screen disagree on " + first_of(lines);
            v.block = "disagrees with the screen on " + lines[0];
            for (size_t i = 1; i < lines.size(); ++i) v.block += "; " + lines[i];
        }
    } else {
        v.block = "complete; not held against the screen, whose report is not complete";
    }
    if (fault.empty()) return v;
    v.text = v.exit_code == exit_matches ? fault : v.text + "; " + fault;
    v.exit_code = std::max(v.exit_code, code);
    return v;
}

ControllerVerdict judge_controller_block(const std::vector<uint8_t> &bytes) {
    ControllerBlock block = parse_controller_block(bytes);
    ControllerVerdict v;
    if (!block.problem.empty()) return concluded(v, block.exit_code, block.problem);
    for (uint32_t n = 0; n < c::row_count; ++n) {
        const ControllerBlockRow &b = block.rows[n];
        v.rows.push_back(judged_row(n, b.before == c::none ? std::nullopt : std::optional<uint32_t>(b.before), b.after,
                                    b.value));
    }
    std::vector<std::string> faults = block_faults(block, nullptr);
    v.model = c::model_name(fitted(v.rows));
    if (!faults.empty()) return concluded(v, exit_differs, "fault: in the result block, " + first_of(faults));
    return summarize(std::move(v));
}

}  // namespace cartrun
