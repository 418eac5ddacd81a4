#include "dispatch.hpp"

#include "input/screen_text.hpp"
#include "report.hpp"
#include "save/record.hpp"
#include "text/exits.hpp"
#include "text/lines.hpp"

namespace cartrun {

namespace d = dispatch;

namespace {

const char *group_name(uint32_t group) {
    switch (d::Group(group)) {
    case d::Group::taken: return "taken";
    case d::Group::pending: return "pending";
    case d::Group::nesting: return "nesting";
    case d::Group::latency: return "latency";
    case d::Group::keypad: return "keypad";
    case d::Group::wait: return "wait";
    case d::Group::halt: return "halt";
    }
    return "?";
}

// What each value of a row is, in the words of a reason.
struct Names {
    const char *a, *b;
};
constexpr Names names[d::row_count] = {
    {"entries", "IF at entry"},
    {"IF after IF = IF", "the check flag at entry"},
    {"CPSR's low byte at entry", "SPSR's low byte at entry"},
    {"SP at entry", "LR at entry"},
    {"entries", "instructions before the entry"},
    {"entries", "instructions before the entry"},
    {"entries", "instructions before the entry"},
    {"entries", "instructions between the return and the next entry"},
    {"entries", ""},
    {"entries", "instructions between the return and the next entry"},
    {"entries", "instructions between the return and the next entry"},
    {"timer cycles from the overflow to the handler", ""},
    {"IF bit 12", ""},
    {"entries", "the check flag and IME after the call"},
    {"entries", "the check flag and IME after the call"},
    {"timer cycles from the overflow to the handler", ""},
    {"the line at wake", "instructions after I cleared, before the entry"},
    {"the line at wake", "the line the halt began on"},
    {"the line after the write", "the line it was written on"},
};

std::string plural(uint32_t n, const char *one) { return std::to_string(n) + " " + one + (n == 1 ? "" : "s"); }

// What an undocumented value says.
std::string says(uint32_t n, bool second, uint32_t v) {
    const std::string name = second ? names[n].b : names[n].a;
    if (name.rfind("instructions", 0) == 0) {
        if (v == d::not_taken) return name.find("next") != std::string::npos ? "no second entry" : "not taken";
        if (v == 0x110) return "taken after more than " + std::to_string(d::counted) + " instructions";
        return plural(v, "instruction") + name.substr(12);
    }
    if (name.rfind("timer cycles", 0) == 0) return v == d::not_taken ? "not taken" : plural(v, "timer cycle") + name.substr(12);
    if (n == 12) return v == d::keypad ? "IF bit 12 latched" : v == 0 ? "no request latched" : "IF reads " + hex(v, 4);
    return (n == 18 ? "written on line " : "halted from line ") + std::to_string(v);
}

// Row 19's line after the HALTCNT write, beside the line it was written on.
std::string after_haltcnt(uint32_t after, uint32_t written) {
    if (after == d::vblank_line) return "halted until the vertical blank (line 160)";
    if (after == written || after == written + 1) return "went on, at line " + std::to_string(after);
    return "halted until line " + std::to_string(after);
}

// Row n's first or second value as read: its documented result, or what
// it says.
Row::Second value(uint32_t n, bool second, uint32_t read) {
    const d::Value &shown = second ? d::rows[n].b : d::rows[n].a;
    Row::Second v;
    v.value = read;
    if (shown.documented) v.documented = shown.expected;
    else v.behaviour = says(n, second, read);
    return v;
}

// Row n judged from its values.
Row judged_row(uint32_t n, uint32_t a, uint32_t b) {
    const d::Row &row = d::rows[n];
    Row r;
    r.number = int(n + 1);
    r.group = group_name(uint32_t(row.group));
    r.label = row.label;
    const Row::Second first = value(n, false, a);
    r.value = first.value;
    r.documented = first.documented;
    r.behaviour = first.behaviour;
    if (row.b.digits) r.second = value(n, true, b);
    if (n == 18) r.behaviour = after_haltcnt(a, b);
    std::vector<std::string> differ;
    bool documented = false;
    for (bool second : {false, true}) {
        if (second && !r.second) continue;
        const Row::Second v = second ? *r.second : first;
        const int digits = second ? row.b.digits : row.a.digits;
        if (!v.documented) continue;
        documented = true;
        if (v.value != *v.documented) {
            differ.push_back(std::string(second ? names[n].b : names[n].a) + " " + hex(v.value, digits) +
                             ", documented " + hex(*v.documented, digits));
        }
    }
    // How soon is not documented, that it is taken is: IME = 1, the request
    // in IE and IF, and I clear (GBATEK, GBA Interrupt Control).
    if (n == 16 && b == d::not_taken) {
        differ.push_back("not taken once I was cleared, with IME = 1 and the vertical blank in IE and IF");
        r.second->behaviour.clear();
    }
    r.verdict = !differ.empty() ? "differs" : documented ? "matches" : "not documented";
    for (const std::string &reason : differ) r.reason += (r.reason.empty() ? "" : "; ") + reason;
    return r;
}

Row unmeasured(uint32_t n, bool stopped) {
    Row r;
    r.number = int(n + 1);
    r.group = group_name(uint32_t(d::rows[n].group));
    r.label = d::rows[n].label;
    r.verdict = stopped ? "stopped" : "not reached";
    if (stopped) {
        r.reason = d::rows[n].group == d::Group::halt
                       ? "the core never finished it; on hardware the vertical blank IE lets through ends the halt"
                       : "the core never finished it; on hardware every wait of the row ends";
    }
    return r;
}

// Row n's line as the image draws it.
std::string row_line(uint32_t n, uint32_t a, uint32_t b) {
    const d::Row &row = d::rows[n];
    std::string line = row.label;
    line.resize(d::a_column, ' ');
    line += hex(a, row.a.digits, Hex::bare);
    if (row.b.digits) {
        line.resize(d::b_column, ' ');
        line += hex(b, row.b.digits, Hex::bare);
    }
    return line;
}

// Rows 1 to 19 until the last, or until a label alone on the last line:
// the row the core stopped in.
RowVerdict read_screen(const std::vector<std::string> &rows) {
    RowVerdict v;
    for (uint32_t n = 0; n < d::row_count; ++n) {
        const d::Row &row = d::rows[n];
        if (1 + n >= rows.size()) return concluded(v, exit_no_report, still_drawn);
        const std::string &line = rows[1 + n];
        const bool last = 2 + n == rows.size();
        if (line == row.label && last) {
            stop_in(dispatch_image, v, n);
            return v;
        }
        uint32_t a = 0, b = 0;
        const std::string pattern = row_line(n, 0, 0);
        bool ok = line.size() == pattern.size() && line.compare(0, d::a_column, pattern, 0, d::a_column) == 0 &&
                  read_hex(line, d::a_column, row.a.digits, a);
        if (ok && row.b.digits) {
            ok = line.compare(d::a_column + row.a.digits, d::b_column - d::a_column - row.a.digits,
                              pattern, d::a_column + row.a.digits, d::b_column - d::a_column - row.a.digits) == 0 &&
                 read_hex(line, d::b_column, row.b.digits, b);
        }
        if (!ok) {
            std::string digit_pattern = pattern;
            for (size_t i = d::a_column; i < digit_pattern.size(); ++i)
                if (digit_pattern[i] != ' ') digit_pattern[i] = '#';
            if (last && starts_line(line, digit_pattern)) return concluded(v, exit_no_report, still_drawn);
            return concluded(v, exit_differs,
                             "garbled report: row " + std::to_string(n + 1) + " reads " + in_quotes(line) +
                                 ", expected " + in_quotes(row.label) + " and its values");
        }
        v.rows.push_back(judged_row(n, a, b));
    }
    v.complete = true;
    return v;
}

std::vector<Row> block_rows(const std::vector<BlockRow> &words) {
    std::vector<Row> rows;
    for (uint32_t n = 0; n < words.size(); ++n) rows.push_back(judged_row(n, words[n].after, words[n].second));
    return rows;
}

// The row's words against its entry in the table: its group, and whether
// it has a second value.
void row_faults(uint32_t n, const BlockRow &b, std::vector<Disagreement> &faults) {
    const d::Row &row = d::rows[n];
    const int number = int(n + 1);
    if (b.group != uint32_t(row.group)) {
        faults.push_back({number, "group", "", "",
                          "the block has group " + std::to_string(b.group) + ", the row is group " +
                              std::to_string(uint32_t(row.group))});
    }
    if ((b.second == d::none) != (row.b.digits == 0)) {
        faults.push_back({number, "second value", "", "",
                          "its second value is " + hex_fit(b.second) + " in the block" +
                              (row.b.digits ? ", where the row has one" : ", where the row has none")});
    }
}

}  // namespace

const RowImage dispatch_image = {Image::dispatch,   d::title,           1 + d::row_count,
                                 dispatch_layout,   save::image_dispatch, "its first value",
                                 "its second value", "the documented values match the hardware",
                                 false,             read_screen,        block_rows,
                                 row_faults,        nullptr,            nullptr,
                                 unmeasured};

bool is_dispatch_report(const std::vector<std::string> &screen_rows) {
    const std::vector<std::string> rows = screen::trim(screen_rows);
    return !rows.empty() && rows[0] == d::title;
}

std::optional<uint32_t> dispatch_documented(uint32_t n, bool second) {
    const d::Value &v = second ? d::rows[n].b : d::rows[n].a;
    if (!v.documented) return std::nullopt;
    return v.expected;
}

}  // namespace cartrun
