/*
 * Judges the text shown on a screen against what the hardware gives for an interrupt request and
 * its acknowledge, and formats the result as text, JSON or a comparison table. An Outcome goes
 * through judge, which trims the rows, checks their layout and then weighs the two hex values; the
 * Verdict carries the message, the exit code and rows 1 and 2 as shown. The report functions
 * format an Outcome and a Verdict made beforehand. The comparison functions do the same for
 * several cores, and the worst exit code stands for the set.
 */
#include "report.hpp"

#include <algorithm>
#include <cstdio>

namespace cartrun {

// The header's extern declarations make these const pointers visible to other files. judge
// compares row 0 with the title character for character, so the image and this text must change
// together.
const char *const report_title = "if vblank acknowledge";
const char *const report_request = "00000001";
const char *const report_cleared = "00000000";

namespace {

// Writes *value only when the whole text is valid, so a failed call leaves the caller's variable
// as it was. Both letter cases are accepted; a sign, a space or an 0x prefix is not.
bool eight_hex_digits(const std::string &text, uint32_t *value) {
    if (text.size() != 8) return false;
    uint32_t v = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else return false;
        // Each digit moves the earlier ones up four bits: 0000001F gives 1, then 1 << 4 | 15 = 31.
        // The length check caps this at 32 bits, so no digit is shifted out.
        v = v << 4 | static_cast<uint32_t>(d);
    }
    *value = v;
    return true;
}

// IF is 16 bits wide: four digits unless the value does not fit.
std::string if_value(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, v > 0xFFFF ? "0x%08X" : "0x%04X", v);
    return text;
}

std::string quoted(const std::string &text) { return "\"" + text + "\""; }

Verdict differs(std::string text) {
    Verdict v;
    v.exit_code = exit_differs;
    v.text = std::move(text);
    return v;
}

}  // namespace

const char *exit_meaning(int code) {
    switch (code) {
    case exit_matches: return "report matches hardware";
    case exit_differs: return "report differs from hardware";
    case exit_no_report: return "no report";
    case exit_bad_input: return "bad input";
    }
    return "unknown";
}

Verdict judge(const std::vector<std::string> &screen_rows) {
    std::vector<std::string> rows = screen::trim(screen_rows);
    Verdict verdict;
    if (rows.empty()) {
        verdict.exit_code = exit_no_report;
        verdict.text = "no report: the screen is blank";
        return verdict;
    }
    std::optional<std::string> requested, after;
    if (rows.size() > 1) requested = rows[1];
    if (rows.size() > 2) after = rows[2];
    // Attaches rows 1 and 2 as shown, even when the report is garbled, so the output can quote
    // them. The captures are references, so both must be filled before the first call.
    auto named = [&](Verdict v) {
        v.requested = requested;
        v.after_acknowledge = after;
        return v;
    };
    if (rows[0] != report_title) {
        return named(differs("garbled report: row 0 reads " + quoted(rows[0]) + ", expected " +
                             quoted(report_title)));
    }
    uint32_t seen = 0, value = 0;
    if (rows.size() < 2) return named(differs("garbled report: row 1 is missing"));
    if (!eight_hex_digits(rows[1], &seen)) {
        return named(differs("garbled report: row 1 reads " + quoted(rows[1]) + ", not 8 hex digits"));
    }
    if (rows.size() < 3) return named(differs("garbled report: row 2 is missing"));
    if (!eight_hex_digits(rows[2], &value)) {
        return named(differs("garbled report: row 2 reads " + quoted(rows[2]) + ", not 8 hex digits"));
    }
    // Blank rows below the report are let through; text there makes the report garbled even when
    // rows 0 to 2 are right.
    for (size_t r = 3; r < rows.size(); ++r) {
        if (!rows[r].empty()) {
            return named(differs("garbled report: unexpected text on row " + std::to_string(r) + ": " +
                                 quoted(rows[r])));
        }
    }
    // Unless the request was seen pending, a cleared IF proves nothing about the acknowledge, so
    // this test precedes the one for value 0.
    if (seen != 1) {
        return named(differs("request bit before the acknowledge read as " + if_value(seen) +
                             ", hardware gives 0x0001"));
    }
    const std::string shown = "IF read back as " + if_value(value);
    if (value == 0) {
        Verdict v;
        v.exit_code = exit_matches;
        v.text = "matches hardware: " + shown + ", the acknowledge cleared the request";
        return named(v);
    }
    // The narrow cases go first because the later tests are broader: 1 and 0xFFFF are both odd,
    // and so is 0x00010001, which has to be reported as too wide. Of the rest, 0x0005 still has
    // the request bit and 0x0004 has just other bits.
    if (value == 1) return named(differs("request still latched after acknowledge: " + shown + ", hardware gives 0x0000"));
    if (value == 0xFFFF) {
        return named(differs(shown + ": the ones written were kept, hardware gives 0x0000"));
    }
    if (value > 0xFFFF) return named(differs(shown + ": bits above the 16-bit register set"));
    if (value & 1) return named(differs(shown + ": request still latched, other request bits set"));
    return named(differs(shown + ": other request bits set"));
}

// A run that did not settle is turned away before its rows are looked at, even if they hold text,
// because the screen may still have been changing. A picture has ran false and goes straight to
// its rows.
Verdict judge(const Outcome &outcome) {
    if (outcome.ran && !outcome.settled) {
        Verdict v;
        v.exit_code = exit_no_report;
        v.text = outcome.note.empty()
                     ? "no report: the image did not settle within " + std::to_string(outcome.frames) + " frames"
                     : "no report: " + outcome.note;
        return v;
    }
    return judge(outcome.rows);
}

std::vector<std::string> rows_from_map(const std::vector<uint16_t> &map, int map_columns) {
    std::vector<std::string> rows;
    for (int r = 0; r < screen::rows; ++r) {
        std::string line;
        for (int c = 0; c < screen::columns; ++c) {
            // map_columns is the stride, so entries right of the visible part are skipped: with 32
            // per row, row 1 starts at index 32. Entries past the end of a short map read as tile
            // 0, a space.
            size_t i = static_cast<size_t>(r) * map_columns + c;
            uint16_t tile = i < map.size() ? map[i] : 0;
            // Tile 33 gives 0x41, an A, and tile 94 gives 0x7E, the last printable ASCII code. The
            // whole 16-bit entry is compared, so extra high bits also lead to '?'.
            line += tile < 95 ? static_cast<char>(0x20 + tile) : '?';
        }
        rows.push_back(line);
    }
    return rows;
}

std::string text_report(const Outcome &outcome, const Verdict &verdict) {
    std::string text;
    std::vector<std::string> rows = screen::trim(outcome.rows);
    for (const std::string &row : rows) text += row + "\n";
    if (rows.empty()) text += "(blank screen)\n";
    text += "\n";
    if (outcome.ran) {
        // A VisualBoyAdvance run that reached its stop has a note but no timing, so the note is
        // tested before settled, whose line would print a settle cycle of 0.
        if (!outcome.note.empty()) {
            text += outcome.note + "\n";
        } else if (outcome.settled) {
            text += "settled after " + std::to_string(outcome.frames) + " frames (last write at cycle " +
                    std::to_string(outcome.settle_cycle) + ")\n";
        } else {
            text += "did not settle within " + std::to_string(outcome.frames) + " frames\n";
        }
        if (outcome.machine) {
            const Machine &m = *outcome.machine;
            char line[96];
            std::snprintf(line, sizeof line, "cursor column %u, row %u; IE %04X IF %04X IME %04X\n",
                          m.cursor_column, m.cursor_row, m.ie, m.if_, m.ime);
            text += line;
        }
    }
    text += "verdict: " + verdict.text + "\n";
    return text;
}

std::string json_string(const std::string &text) {
    std::string out = "\"";
    // unsigned char keeps bytes from 0x80 up positive; as negative chars they would fall below
    // 0x20 and be escaped as control codes.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string json_report(const Outcome &outcome, const Verdict &verdict, const std::string &input) {
    auto optional = [](const std::optional<std::string> &s) { return s ? json_string(*s) : std::string("null"); };
    std::string rows = "[";
    for (const std::string &row : screen::trim(outcome.rows)) rows += (rows.size() > 1 ? "," : "") + json_string(row);
    rows += "]";
    std::string json = "{";
    json += "\"input\":" + json_string(input);
    json += ",\"source\":" + json_string(outcome.source);
    json += ",\"rows\":" + rows;
    json += ",\"requested\":" + optional(verdict.requested);
    json += ",\"after_acknowledge\":" + optional(verdict.after_acknowledge);
    json += ",\"verdict\":" + json_string(verdict.text);
    json += ",\"exit_code\":" + std::to_string(verdict.exit_code);
    json += ",\"meaning\":" + json_string(exit_meaning(verdict.exit_code));
    if (outcome.ran) {
        json += ",\"core_version\":" + json_string(outcome.version);
        json += std::string(",\"settled\":") + (outcome.settled ? "true" : "false");
        json += ",\"frames_run\":" + (outcome.timed ? std::to_string(outcome.frames) : "null");
        json += ",\"cycles_to_settle\":" +
                (outcome.settled && outcome.timed ? std::to_string(outcome.settle_cycle) : "null");
        if (!outcome.note.empty()) json += ",\"note\":" + json_string(outcome.note);
        if (outcome.machine) {
            const Machine &m = *outcome.machine;
            json += ",\"cursor\":[" + std::to_string(m.cursor_column) + "," + std::to_string(m.cursor_row) + "]";
            json += ",\"ie\":" + std::to_string(m.ie) + ",\"if\":" + std::to_string(m.if_) +
                    ",\"ime\":" + std::to_string(m.ime);
        }
    } else {
        // A picture keeps these three keys as null, while core_version, note, cursor and the
        // registers are left out.
        json += ",\"settled\":null,\"frames_run\":null,\"cycles_to_settle\":null";
    }
    return json + "}\n";
}

namespace {

std::string cell(const std::optional<std::string> &text) { return text ? *text : "-"; }

// How a core's row 2 stands against the hardware's.
std::string against_hardware(const CoreResult &c) {
    if (!c.outcome) return "not installed";
    if (!c.verdict.after_acknowledge) return "no report";
    // Compares the text of row 2 and nothing else, so a core with a wrong row 1 can show the same
    // as hardware here while its verdict differs.
    if (*c.verdict.after_acknowledge == report_cleared) return "same as hardware";
    return "differs from hardware";
}

std::string pad(std::string text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

}  // namespace

// Collects the whole table first, since a column's width depends on its longest cell. No row may
// have more cells than the header, because width has one entry per header cell.
std::string compare_text(const std::vector<CoreResult> &cores) {
    std::vector<std::vector<std::string>> table = {
        {"core", "version", "row 1", "row 2", "against hardware", "verdict"}};
    for (const CoreResult &c : cores) {
        if (!c.outcome) {
            table.push_back({c.name, "-", "-", "-", against_hardware(c), "not installed"});
            continue;
        }
        table.push_back({c.name, c.outcome->version, cell(c.verdict.requested), cell(c.verdict.after_acknowledge),
                         against_hardware(c), c.verdict.text});
    }
    table.push_back({"hardware", "-", report_request, report_cleared, "", ""});
    std::vector<size_t> width(table[0].size(), 0);
    for (const auto &row : table)
        for (size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
    std::string text;
    for (const auto &row : table) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) line += (i ? "  " : "") + (i + 1 < row.size() ? pad(row[i], width[i]) : row[i]);
        // Removes the padding left in front of empty last cells, as in the hardware row. For a
        // line of spaces alone, npos + 1 wraps to 0 and the line is erased whole.
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + "\n";
    }
    return text;
}

std::string compare_json(const std::vector<CoreResult> &cores, const std::string &input) {
    auto optional = [](const std::optional<std::string> &s) { return s ? json_string(*s) : std::string("null"); };
    std::string json = "{\"input\":" + json_string(input) + ",\"cores\":[";
    for (size_t i = 0; i < cores.size(); ++i) {
        const CoreResult &c = cores[i];
        json += i ? "," : "";
        json += "{\"core\":" + json_string(c.core) + ",\"name\":" + json_string(c.name);
        json += std::string(",\"installed\":") + (c.outcome ? "true" : "false");
        if (c.outcome) {
            json += ",\"version\":" + json_string(c.outcome->version);
            json += ",\"requested\":" + optional(c.verdict.requested);
            json += ",\"after_acknowledge\":" + optional(c.verdict.after_acknowledge);
            json += ",\"verdict\":" + json_string(c.verdict.text);
            json += ",\"exit_code\":" + std::to_string(c.verdict.exit_code);
        }
        json += ",\"against_hardware\":" + json_string(against_hardware(c)) + "}";
    }
    json += std::string("],\"hardware\":{\"requested\":") + json_string(report_request) +
            ",\"after_acknowledge\":" + json_string(report_cleared) + "}";
    json += ",\"exit_code\":" + std::to_string(compare_exit(cores)) + "}\n";
    return json;
}

// Taking the maximum relies on the exit codes growing with severity: cores at 0 and 2 give 2.
// Cores without an outcome are skipped, so a list where none ran gives 0.
int compare_exit(const std::vector<CoreResult> &cores) {
    int worst = exit_matches;
    for (const CoreResult &c : cores)
        if (c.outcome) worst = std::max(worst, c.verdict.exit_code);
    return worst;
}

}  // namespace cartrun
