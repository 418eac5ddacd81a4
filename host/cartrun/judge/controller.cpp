#include "controller.hpp"

#include "text/lines.hpp"

#include "report.hpp"
#include "text/exits.hpp"
#include "input/screen_text.hpp"

#include "save/record.hpp"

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

// A layout of the block: its row table. Layout 1's block is still read.
struct Table {
    const c::Row *rows;
    uint32_t count;
};
constexpr Table current = {c::rows, c::row_count};
constexpr Table first = {c::rows_v1, c::row_count_v1};

// Digits of row n's value on screen: eight where it reads a word.
int digits(const Table &t, uint32_t n) { return t.rows[n].read * 2; }
// Whether row n has a "before": the rows whose store needs requests pending.
bool has_before(const Table &t, uint32_t n) { return t.rows[n].needs != 0; }

// The latch rows of `requests` (row 4 for timer 0, row 5 for DMA 3) and
// the requests' names.
std::vector<int> latch_rows(uint32_t requests, std::string &names) {
    std::vector<int> rows;
    names.clear();
    if (requests & hw::irq_timer0) rows.push_back(c::timer_latch_row), names = "timer 0";
    if (requests & hw::irq_dma3) {
        rows.push_back(c::dma_latch_row);
        names += names.empty() ? "DMA 3" : " and DMA 3";
    }
    return rows;
}

// Why a store row is not measured: the requests missing from "before", and
// those of them that never latched in their latch rows.
std::string not_latched(uint32_t missing, uint32_t unlatched) {
    std::string names;
    const std::vector<int> rows = latch_rows(unlatched, names);
    return "IF before the store lacks " + hex_fit(missing) + ": the " + names +
           (rows.size() > 1 ? " requests did not latch (rows " : " request did not latch (row ") + numbers(rows) + ")";
}

// A store row whose "before" lacks a request that its latch row showed
// latched: the core lost it before the store, where the hardware keeps a
// request pending until a 1 is written to it.
std::string lost(uint32_t missing) {
    std::string names;
    const std::vector<int> rows = latch_rows(missing, names);
    return (rows.size() > 1 ? "the requests were lost before the store: IF before it lacks "
                            : "the request was lost before the store: IF before it lacks ") +
           hex_fit(missing) + ", which latched in row" + (rows.size() > 1 ? "s " : " ") + numbers(rows);
}

// Row n (from 0) as read: before (if it has one), the value read and
// what it stored, with its verdict.
Row judged_row(const Table &t, uint32_t n, std::optional<uint32_t> before, uint32_t value, uint32_t stored) {
    const c::Row &row = t.rows[n];
    Row r;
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
        if (bit0) r.behaviour = "bits 1-15 read " + hex(value & 0xFFFE, 4) + ", not documented";
    }
    if (before && (*before & row.needs) != row.needs) {
        if (row.expect == c::Expect::before) r.documented = row.needs;  // with its requests pending
        r.verdict = "not measured";
        r.reason = not_latched(row.needs & ~*before, row.needs & ~*before);
    } else if (!r.documented) {
        r.verdict = "not documented";
    } else if ((value & mask) == *r.documented) {
        r.verdict = "matches";
    } else {
        r.verdict = "differs";
        r.reason = bit0 ? "bit 0 reads " + std::to_string(value & 1) + ", documented " + std::to_string(*r.documented)
                        : "read " + hex(value, digits(t, n)) + ", documented " + hex(*r.documented, digits(t, n));
    }
    return r;
}

// The store rows not measured for want of a request: still not measured
// where the request never latched in its latch row on this core, a row
// that differs where it latched there.
void weigh_missing(const Table &t, std::vector<Row> &rows) {
    for (Row &r : rows) {
        if (r.verdict != "not measured") continue;
        const uint32_t missing = t.rows[r.number - 1].needs & ~r.before.value_or(0);
        uint32_t unlatched = 0;
        for (auto [request, row] : {std::pair{hw::irq_timer0, c::timer_latch_row}, std::pair{hw::irq_dma3, c::dma_latch_row}}) {
            if ((missing & request) && !(rows[row - 1].value & request)) unlatched |= request;
        }
        if (unlatched) {
            r.reason = not_latched(missing, unlatched);
        } else {
            r.verdict = "differs";
            r.reason = lost(missing);
        }
    }
}

c::Model fitted(const std::vector<Row> &rows) {
    uint32_t before[4], after[4];
    for (int i = 0; i < 4; ++i) {
        const Row &row = rows[c::model_rows[i] - 1];
        before[i] = row.before.value_or(0);
        after[i] = row.value;
    }
    return c::fit(before, after);
}

// The model line as the image draws it, from the rows.
std::string model_line(c::Model model, const std::vector<Row> &rows) {
    if (model != c::Model::none) return std::string(c::model_prefix) + c::model_name(model);
    std::string line = c::no_model;
    for (int n : c::model_rows) line += " " + hex(rows[n - 1].value, 4, Hex::bare);
    return line;
}

// Rows 1 to 18, then the model line.
RowVerdict read_screen(const std::vector<std::string> &rows) {
    RowVerdict v;
    const Table &t = current;
    for (uint32_t n = 0; n < t.count; ++n) {
        const c::Row &row = t.rows[n];
        const std::string number = std::to_string(n + 1);
        if (1 + n >= rows.size()) {
            return concluded(v, exit_no_report, "incomplete report: row " + number + " (" + row.label + ") is missing");
        }
        const std::string &line = rows[1 + n];
        const std::string label = row.label;
        const size_t end = c::value_column + digits(t, n);
        uint32_t before = 0, value = 0;
        bool ok = line.size() == end && line.compare(0, label.size(), label) == 0 &&
                  line.find_first_not_of(' ', label.size()) >= size_t(c::before_column) &&
                  line[c::value_column - 1] == ' ' && read_hex(line, c::value_column, digits(t, n), value);
        if (ok && has_before(t, n)) ok = read_hex(line, c::before_column, 4, before);
        if (ok && !has_before(t, n)) ok = line.find_first_not_of(' ', label.size()) == size_t(c::value_column);
        if (!ok) {
            return concluded(v, exit_differs,
                             "garbled report: row " + number + " reads " + in_quotes(line) + ", expected " +
                                 in_quotes(label) + (has_before(t, n) ? ", before" : "") + " and the value read");
        }
        v.rows.push_back(
            judged_row(t, n, has_before(t, n) ? std::optional<uint32_t>(before) : std::nullopt, value, row.value));
    }
    weigh_missing(t, v.rows);
    if (c::model_line >= rows.size()) return concluded(v, exit_no_report, "incomplete report: the model line is missing");
    const c::Model model = fitted(v.rows);
    const std::string expected = model_line(model, v.rows);
    if (rows[c::model_line] != expected) {
        return concluded(v, exit_differs,
                         "garbled report: the model line reads " + in_quotes(rows[c::model_line]) +
                             ", rows 7 to 10 give " + in_quotes(expected));
    }
    v.model = c::model_name(model);
    v.complete = true;
    return v;
}

std::optional<uint32_t> before_of(const BlockRow &b) {
    return b.before == c::none ? std::nullopt : std::optional<uint32_t>(b.before);
}

template <const Table &t>
std::vector<Row> block_rows(const std::vector<BlockRow> &words) {
    std::vector<Row> rows;
    for (uint32_t n = 0; n < words.size(); ++n)
        rows.push_back(judged_row(t, n, before_of(words[n]), words[n].after, words[n].value));
    weigh_missing(t, rows);
    return rows;
}

// The row's words against its entry in the table: group, store, value and
// whether it has a "before".
template <const Table &t>
void row_faults(uint32_t n, const BlockRow &b, std::vector<Disagreement> &faults) {
    const c::Row &row = t.rows[n];
    const int number = static_cast<int>(n + 1);
    if (b.group != uint32_t(row.group) || b.width != row.width || b.address != row.address) {
        faults.push_back({number, "store", "", "",
                          "the block has group " + std::to_string(b.group) + ", a " + std::to_string(b.width) +
                              "-byte store at " + hex_fit(b.address) + "; the row is group " +
                              std::to_string(uint32_t(row.group)) + ", a " + std::to_string(row.width) +
                              "-byte store at " + hex_fit(row.address)});
    }
    // The vertical count row names its line in bits 8-15.
    bool value_ok = b.value == row.value;
    if (n == 2) value_ok = (b.value & 0xFF) == row.value && (b.value >> 8) < uint32_t(hw::lines_per_frame);
    if (!value_ok) {
        faults.push_back({number, "stored", "", "",
                          "the block stored " + hex_fit(b.value) + ", the row stores " + hex_fit(row.value)});
    }
    if ((b.before == c::none) == has_before(t, n) || (b.before != c::none && b.before > 0xFFFF)) {
        faults.push_back({number, "before", "", "",
                          "before is " + hex_fit(b.before) + " in the block" +
                              (has_before(t, n) ? "" : ", where the row has none")});
    }
}

std::string model(const std::vector<Row> &rows) { return c::model_name(fitted(rows)); }

constexpr const char *matching = "the documented rows match the hardware";

// The block's model word against the model its own rows 7 to 10 fit.
template <const Table &t>
void model_fault(const ResultBlock &block, std::vector<Disagreement> &faults) {
    const c::Model fit = fitted(block_rows<t>(block.rows));
    if (block.model != uint32_t(fit)) {
        faults.push_back({0, "model word", "", "",
                          "the model word: " + std::to_string(block.model) + " in the block, where rows 7 to 10 give " +
                              std::to_string(uint32_t(fit)) + " (" + c::model_name(fit) + ")"});
    }
}

}  // namespace

bool is_controller_report(const std::vector<std::string> &screen_rows) {
    std::vector<std::string> rows = screen::trim(screen_rows);
    return !rows.empty() && rows[0] == c::title;
}

std::optional<uint32_t> controller_documented(uint32_t n) {
    const c::Row &row = c::rows[n];
    return judged_row(current, n, has_before(current, n) ? std::optional<uint32_t>(row.needs) : std::nullopt, 0,
                      row.value)
        .documented;
}

const RowImage controller_image = {Image::controller,      c::title,    c::model_line + 1,      controller_layout,
                                   save::image_controller, "the value", nullptr,                matching,
                                   true,                   read_screen, block_rows<current>,    row_faults<current>,
                                   model,                  model_fault<current>, nullptr};
// A block of layout 1 is judged by its own rows; its screen is not read.
const RowImage controller_image_v1 = {Image::controller,      c::title,    c::row_count_v1 + 2,  controller_layout_v1,
                                      save::image_controller, "the value", nullptr,              matching,
                                      true,                   read_screen, block_rows<first>,    row_faults<first>,
                                      model,                  model_fault<first>, nullptr};

const RowImage &controller_image_of(const std::vector<uint8_t> &block) {
    const bool first_layout = block.size() >= 8 && block.size() < controller::block_size &&
                              (block[4] | block[5] << 8 | block[6] << 16 | uint32_t(block[7]) << 24) == 1;
    return first_layout ? controller_image_v1 : controller_image;
}

}  // namespace cartrun
