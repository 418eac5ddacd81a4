/*
 * Judges the interrupt dispatch image's report, row by row, against the values its row table
 * documents. The report can come from the screen text or from a binary result block; both end in
 * judged_row for measured rows and unmeasured for the others, and summarize turns the rows into
 * one text and exit code. Further roads (result block, save record, log) are then held against the
 * screen's verdict through add, which can only raise the exit code. The screen therefore has to be
 * judged first, since shown() decides how a road is weighed. Row indexes n count from 0, while
 * printed row numbers and `reached` count from 1.
 */
#include "dispatch.hpp"

#include "input/files.hpp"
#include "input/result_block.hpp"
#include "input/save_file.hpp"
#include "input/screen_text.hpp"
#include "report.hpp"
#include "roads.hpp"
#include "save/record.hpp"
#include "text/exits.hpp"
#include "text/lines.hpp"

#include <algorithm>

namespace cartrun {

namespace d = dispatch;

namespace {

// Takes the raw number, so a group outside the enumeration falls out of the switch and gives "?".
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
// Indexed by n, so the order must follow d::rows. The wording also steers says(): it tests for a
// leading "instructions" or "timer cycles" and for the word "next", so rephrasing an entry can
// change which sentence an undocumented value gets.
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
    // The name picks the sentence. Both "instructions" and "timer cycles" are 12 characters long,
    // so substr(12) keeps the rest of the name after the counted unit: 3 with "instructions before
    // the entry" gives "3 instructions before the entry".
    const std::string name = second ? names[n].b : names[n].a;
    if (name.rfind("instructions", 0) == 0) {
        // The special readings have to be tested before the plain count, or they would be printed
        // as numbers of instructions. A name with "next" in it counts up to a second entry, so
        // there the missing entry is the second one.
        if (v == d::not_taken) return name.find("next") != std::string::npos ? "no second entry" : "not taken";
        // This reading stands for a lower bound, not a count; without the test it would read "272
        // instructions".
        if (v == 0x110) return "taken after more than " + std::to_string(d::counted) + " instructions";
        return plural(v, "instruction") + name.substr(12);
    }
    if (name.rfind("timer cycles", 0) == 0) return v == d::not_taken ? "not taken" : plural(v, "timer cycle") + name.substr(12);
    // Row 13 has a bit pattern, not a count: the keypad request alone, nothing, or some other IF
    // value shown in hex.
    if (n == 12) return v == d::keypad ? "IF bit 12 latched" : v == 0 ? "no request latched" : "IF reads " + hex(v, 4);
    // Whatever gets this far is worded as a screen line. An undocumented value of another kind
    // needs its own case above.
    return (n == 18 ? "written on line " : "halted from line ") + std::to_string(v);
}

// Row 19's line after the HALTCNT write, beside the line it was written on.
std::string after_haltcnt(uint32_t after, uint32_t written) {
    if (after == d::vblank_line) return "halted until the vertical blank (line 160)";
    // One line further still counts as going on, as the line may change between the write and the
    // reading: written on 80, both 80 and 81 mean no halt.
    if (after == written || after == written + 1) return "went on, at line " + std::to_string(after);
    return "halted until line " + std::to_string(after);
}

// Fills either `documented` or `says`: a documented value is compared later by judged_row, an
// undocumented one is only described.
DispatchValue value(uint32_t n, bool second, uint32_t read) {
    const d::Value &shown = second ? d::rows[n].b : d::rows[n].a;
    DispatchValue v;
    v.read = read;
    if (shown.documented) v.documented = shown.expected;
    else v.says = says(n, second, read);
    return v;
}

// Width in hex digits of one value; 0 for the second value means that the row has none.
int digits(uint32_t n, bool second) { return second ? d::rows[n].b.digits : d::rows[n].a.digits; }

// Row n judged from its values.
DispatchRow judged_row(uint32_t n, uint32_t a, uint32_t b) {
    // The row differs if at least one documented value differs, and each such value adds its own
    // part to the reason. Undocumented values do not count, apart from the case of row 17 below.
    const d::Row &row = d::rows[n];
    DispatchRow r;
    r.number = int(n + 1);
    r.group = group_name(uint32_t(row.group));
    r.label = row.label;
    r.a = value(n, false, a);
    if (row.b.digits) r.b = value(n, true, b);
    // Row 19's first value only makes sense beside the second, so the sentence value() may have
    // made from it alone is replaced here.
    if (n == 18) r.a->says = after_haltcnt(a, b);
    std::vector<std::string> differ;
    bool documented = false;
    for (bool second : {false, true}) {
        const std::optional<DispatchValue> &v = second ? r.b : r.a;
        if (!v || !v->documented) continue;
        documented = true;
        if (v->read != *v->documented) {
            differ.push_back(std::string(second ? names[n].b : names[n].a) + " " + hex(v->read, digits(n, second)) +
                             ", documented " + hex(*v->documented, digits(n, second)));
        }
    }
    // How soon is not documented, that it is taken is: IME = 1, the request
    // in IE and IF, and I clear (GBATEK, GBA Interrupt Control).
    if (n == 16 && b == d::not_taken) {
        differ.push_back("not taken once I was cleared, with IME = 1 and the vertical blank in IE and IF");
        // The reason now says that the interrupt was not taken; leaving the description would say
        // it twice.
        r.b->says.clear();
    }
    // A difference wins over everything. "matches" needs at least one documented value, so a row
    // with none is "not documented" even though nothing in it differed.
    r.verdict = !differ.empty() ? "differs" : documented ? "matches" : "not documented";
    for (const std::string &reason : differ) r.reason += (r.reason.empty() ? "" : "; ") + reason;
    return r;
}

// A row without values: a and b stay empty, which is how block_faults knows to skip it when
// comparing with the screen. Only the stopped row gets a reason; rows after it are just "not
// reached".
DispatchRow unmeasured(uint32_t n, bool stopped) {
    DispatchRow r;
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

// The verdict is passed by value and returned with the rows it already holds, so a report that
// breaks off keeps the rows read before that point.
DispatchVerdict concluded(DispatchVerdict v, int code, std::string text) {
    v.exit_code = code;
    v.text = std::move(text);
    return v;
}

// The verdict line and exit code once the rows are read (a stop included).
DispatchVerdict summarize(DispatchVerdict v) {
    // Expects v.rows in table order from row 1, because a row's number minus one is used as its
    // index below.
    std::vector<int> differ;
    for (const DispatchRow &row : v.rows)
        if (row.verdict == "differs") differ.push_back(row.number);
    std::string text;
    if (v.stopped) {
        text = "stopped in row " + std::to_string(v.stopped) + " (" + d::rows[v.stopped - 1].label + ")";
        // With 19 rows, a stop in row 5 adds "rows 6 to 19 not reached", one in row 18 adds "row
        // 19 not reached", and one in row 19 adds nothing.
        if (uint32_t(v.stopped) + 1 == d::row_count) text += ", row " + std::to_string(d::row_count) + " not reached";
        if (uint32_t(v.stopped) + 1 < d::row_count)
            text += ", rows " + std::to_string(v.stopped + 1) + " to " + std::to_string(d::row_count) + " not reached";
    }
    if (!differ.empty()) {
        // Every differing row is listed by number, but only the first one's reason is quoted, to
        // keep the verdict to one line.
        const DispatchRow &first = v.rows[differ[0] - 1];
        text += (text.empty() ? "" : "; ") +
                (differ.size() == 1 ? "row " + numbers(differ) + " differs from the hardware: " + first.reason
                                    : "rows " + numbers(differ) + " differ from the hardware (row " +
                                          std::to_string(first.number) + ": " + first.reason + ")");
    }
    if (text.empty()) text = "the documented values match the hardware";
    // A stop alone is enough for exit_differs, even when every row before it matches.
    return concluded(std::move(v), v.stopped || !differ.empty() ? exit_differs : exit_matches, text);
}

// Row n's line as the image draws it.
std::string row_line(uint32_t n, uint32_t a, uint32_t b) {
    // Called with zeros, this gives judge_screen the expected length, label and spacing of a row.
    // resize pads the label with spaces but would also cut one longer than a_column, so labels
    // must fit before that column.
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

// The screen's report: the title, then rows until the last or a label alone.
DispatchVerdict judge_screen(const std::vector<std::string> &screen_rows) {
    // A screen that ends early is told apart from a wrong one: text that could still grow into the
    // report gives exit_no_report, text that could not gives exit_differs.
    const std::vector<std::string> rows = screen::trim(screen_rows);
    DispatchVerdict v;
    if (rows.empty()) return concluded(v, exit_no_report, "no report: the screen is blank");
    if (rows[0] != d::title) {
        if (rows.size() == 1 && starts_line(rows[0], d::title)) return concluded(v, exit_no_report, still_drawn);
        return concluded(v, exit_differs,
                         "garbled report: row 0 reads " + in_quotes(rows[0]) + ", expected " + in_quotes(d::title));
    }
    for (uint32_t n = 0; n < d::row_count; ++n) {
        const d::Row &row = d::rows[n];
        if (1 + n >= rows.size()) return concluded(v, exit_no_report, still_drawn);
        const std::string &line = rows[1 + n];
        // Screen row 0 is the title, so table row n is on screen row n + 1 and is the last one
        // when rows.size() is n + 2.
        const bool last = 2 + n == rows.size();
        // A bare label means that the row was begun and never ended, but only at the end of the
        // screen. With more text below it, it fails the length check and is reported as garbled.
        if (line == row.label && last) {
            v.stopped = int(n + 1);
            v.rows.push_back(unmeasured(n, true));
            // The rest of the table is filled in too, so that a stopped verdict also has one entry
            // per row.
            for (uint32_t k = n + 1; k < d::row_count; ++k) v.rows.push_back(unmeasured(k, false));
            return summarize(std::move(v));
        }
        uint32_t a = 0, b = 0;
        const std::string pattern = row_line(n, 0, 0);
        // The length is checked first, which keeps the fixed column offsets used after it inside
        // the line.
        bool ok = line.size() == pattern.size() && line.compare(0, d::a_column, pattern, 0, d::a_column) == 0 &&
                  read_hex(line, d::a_column, row.a.digits, a);
        if (ok && row.b.digits) {
            // The gap between the two values must be as drawn as well, so stray characters between
            // the columns make the row garbled.
            ok = line.compare(d::a_column + row.a.digits, d::b_column - d::a_column - row.a.digits,
                              pattern, d::a_column + row.a.digits, d::b_column - d::a_column - row.a.digits) == 0 &&
                 read_hex(line, d::b_column, row.b.digits, b);
        }
        if (!ok) {
            // The pattern was drawn with zeros as values. Marking the digit places with '#' makes
            // it describe the row's shape, so a half-drawn last line is not measured against
            // literal zeros.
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
    if (rows.size() > d::row_count + 1) {
        return concluded(v, exit_differs, "garbled report: unexpected text on screen row " +
                                              std::to_string(d::row_count + 1) + ": " + in_quotes(rows[d::row_count + 1]));
    }
    // Reached only when every row was read with its values and nothing follows them; a stopped
    // report leaves `complete` unset.
    v.complete = true;
    return summarize(std::move(v));
}

// Where the block disagrees with the row table and with itself, and with
// the screen's rows when they are given.
std::vector<std::string> block_faults(const DispatchBlock &block, const DispatchVerdict *screen) {
    std::vector<std::string> lines;
    // `reached` is the row being run, from 1, or row_count + 1 once all have ended, so the rows
    // before it are the measured ones. It must not be 0, as the unsigned subtraction would wrap;
    // both callers turn away a block with a problem first, and 0 is one.
    const uint32_t measured = block.reached - 1;
    for (uint32_t n = 0; n < d::row_count; ++n) {
        const DispatchBlock::Row &b = block.rows[n];
        const std::string where = "row " + std::to_string(n + 1) + ": ";
        if (n >= measured) {
            // The row that was reached and those after it must still be all zero: with `reached`
            // at 5, rows 5 to 19 hold nothing.
            if (b.group || b.a || b.b) lines.push_back(where + "the block holds values past the row reached");
            continue;
        }
        if (b.group != uint32_t(d::rows[n].group)) {
            lines.push_back(where + "the block has group " + std::to_string(b.group) + ", the row is group " +
                            std::to_string(uint32_t(d::rows[n].group)));
        }
        // The second word must be d::none exactly when the table gives the row no second value;
        // either mismatch is a fault.
        if ((b.b == d::none) != (d::rows[n].b.digits == 0)) {
            lines.push_back(where + "its second value is " + hex_fit(b.b) + " in the block" +
                            (d::rows[n].b.digits ? ", where the row has one" : ", where the row has none"));
        }
        // The checks above need only the block. From here on the screen's row is needed, and it
        // must have been measured.
        if (!screen || n >= screen->rows.size() || !screen->rows[n].a) continue;
        const DispatchRow &s = screen->rows[n];
        if (b.a != s.a->read)
            lines.push_back(where + "its first value is " + hex_fit(b.a) + " in the block, " + hex_fit(s.a->read) + " on screen");
        if (s.b && b.b != s.b->read)
            lines.push_back(where + "its second value is " + hex_fit(b.b) + " in the block, " + hex_fit(s.b->read) + " on screen");
    }
    if (screen) {
        // Puts the screen's state on the block's scale: the stopped row's number, or row_count + 1
        // for a full report.
        const uint32_t on_screen = screen->stopped ? uint32_t(screen->stopped) : d::row_count + 1;
        if (block.reached != on_screen) {
            lines.push_back(screen->stopped ? "the block reached row " + std::to_string(block.reached) +
                                                  ", the screen stopped in row " + std::to_string(screen->stopped)
                                            : "the block reached row " + std::to_string(block.reached) +
                                                  ", the screen shows every row");
        }
    }
    return lines;
}

// Whether the screen's report came to a definite end, by finishing or by stopping in a row. Only
// then can another road be said to disagree with it.
bool shown(const DispatchVerdict &v) { return v.complete || v.stopped; }

// The block held against the screen, as the road `what` brought it.
Road held_block(const DispatchVerdict &v, const DispatchBlock &block, const char *what) {
    // An unreadable block beside a report that is on screen is a contradiction, hence
    // exit_differs. Without such a report the block's own code stands.
    if (!block.problem.empty()) {
        return {block.problem, shown(v) ? int(exit_differs) : block.exit_code,
                std::string("fault: the report is on screen, but in the ") + what + ", " + block.problem};
    }
    // exit_matches makes add() leave the verdict alone: the screen has already been judged
    // incomplete, and this road has nothing to add.
    if (!shown(v)) return {"not held against the screen, whose report is not complete", exit_matches, ""};
    const std::vector<std::string> lines = block_faults(block, &v);
    if (lines.empty()) {
        return {block.complete == d::complete ? "complete, the same as the screen"
                                              : "stopped in row " + std::to_string(block.reached) + ", the same as the screen",
                exit_matches, ""};
    }
    // The road's own line lists every disagreement; the fault that goes into the verdict's text
    // names only the first.
    std::string line = "disagrees with the screen on " + lines[0];
    for (size_t i = 1; i < lines.size(); ++i) line += "; " + lines[i];
    return {line, exit_differs, std::string("fault: the ") + what + " and the screen disagree on " + lines[0]};
}

Road held_save(const DispatchVerdict &v, const std::vector<uint8_t> &bytes) {
    // BadInput raised while reading the save becomes a differing road with its message, so a bad
    // save file does not lose the screen's verdict.
    try {
        const SaveRecord record = parse_save(bytes);
        if (record.blank) {
            const std::string problem = blank_save(*record.blank);
            return {problem, shown(v) ? exit_differs : exit_no_report, "fault: the report is on screen, but " + problem};
        }
        // Checked before the block is parsed, since another image's block would be read with the
        // wrong layout.
        if (record.image != save::image_dispatch) {
            return {"another image's record (image " + std::to_string(record.image) + ")", exit_differs,
                    "fault: the save record is another image's than the screen"};
        }
        return held_block(v, parse_dispatch_block(record.block), "save record");
    } catch (const BadInput &error) {
        return {error.what(), exit_differs, std::string("fault: ") + error.what()};
    }
}

void add(DispatchVerdict &v, std::string &line, const Road &road) {
    line = road.line;
    if (road.exit_code == exit_matches) return;
    // The first fault replaces a matching text, which no longer holds; later ones are appended.
    // This must come before the exit code is raised, because the old code tells the two cases
    // apart.
    v.text = v.exit_code == exit_matches ? road.fault : v.text + "; " + road.fault;
    v.exit_code = std::max(v.exit_code, road.exit_code);
}

}  // namespace

// Needs the whole title, so a screen where it is only half drawn is not recognised yet.
bool is_dispatch_report(const std::vector<std::string> &screen_rows) {
    const std::vector<std::string> rows = screen::trim(screen_rows);
    return !rows.empty() && rows[0] == d::title;
}

// n counts from 0; empty where the table documents no value, which includes a second value marked
// as undocumented.
std::optional<uint32_t> dispatch_documented(uint32_t n, bool second) {
    const d::Value &v = second ? d::rows[n].b : d::rows[n].a;
    if (!v.documented) return std::nullopt;
    return v.expected;
}

DispatchBlock parse_dispatch_block(const std::vector<uint8_t> &bytes) {
    // The shared reader checks the header and splits the words; what `reached` and the completion
    // word mean together is decided here. On return an empty `problem` means a readable block,
    // whether it ran to the end or stopped in a row.
    const ResultBlock read = read_block(bytes, dispatch_layout);
    DispatchBlock block;
    block.magic = read.magic;
    block.version = read.version;
    block.count = read.count;
    block.complete = read.complete;
    block.problem = read.problem;
    switch (read.state) {
    case ResultBlock::State::clear: block.exit_code = exit_no_report; return block;
    case ResultBlock::State::foreign:
    case ResultBlock::State::other_version:
    case ResultBlock::State::other_count: block.exit_code = exit_differs; return block;
    case ResultBlock::State::unfinished:  // the completion word is clear in a block that stopped
    case ResultBlock::State::complete: break;
    }
    // The reader's complaint about an unfinished block is dropped, because a stop in a row is a
    // valid result here. The checks below set a new problem if `reached` and the last word do not
    // fit together.
    block.problem.clear();
    for (const BlockRow &row : read.rows) block.rows.push_back({row.group, row.value, row.after});
    block.reached = le32(bytes, d::reached_offset);
    // Writes into the block being built and returns a copy of it, so each check below can end the
    // parse in one statement.
    auto problem = [&](int code, std::string text) {
        block.exit_code = code;
        block.problem = std::move(text);
        return block;
    };
    if (block.reached == 0) return problem(exit_no_report, "result block incomplete: no row begun");
    if (block.reached > d::row_count + 1) {
        return problem(exit_differs, "result block reached row " + std::to_string(block.reached) + " of " +
                                         std::to_string(d::row_count));
    }
    // All rows ended but the closing word was not written, so the block was caught just before its
    // end: no report yet, not a difference.
    if (block.reached == d::row_count + 1 && block.complete != d::complete) {
        return problem(exit_no_report, "result block incomplete: its last word reads " + hex_fit(block.complete) +
                                           ", expected " + hex_fit(d::complete));
    }
    // A completion word in a block that is still inside a row contradicts itself. With `reached`
    // at 5, only a last word of 0 is accepted.
    if (block.reached <= d::row_count && block.complete != 0) {
        return problem(exit_differs, "result block stopped in row " + std::to_string(block.reached) +
                                         ", yet its last word reads " + hex_fit(block.complete));
    }
    // Says only that the block can be read. Whether its values match the hardware is settled later
    // by judged_row and summarize.
    block.exit_code = exit_matches;
    return block;
}

DispatchVerdict judge_dispatch(const std::vector<std::string> &rows, const std::optional<std::vector<uint8_t>> &bytes) {
    // The screen's verdict is the base; the block can add a fault to it but never improves it.
    DispatchVerdict v = judge_screen(rows);
    if (!bytes) return v;
    add(v, v.block, held_block(v, parse_dispatch_block(*bytes), "result block"));
    return v;
}

DispatchVerdict judge_dispatch_block(const std::vector<uint8_t> &bytes, const std::string &within) {
    const DispatchBlock block = parse_dispatch_block(bytes);
    DispatchVerdict v;
    if (!block.problem.empty()) return concluded(v, block.exit_code, block.problem);
    // With `reached` at 5, rows 1 to 4 are judged, row 5 is the stopped one and the rest are not
    // reached. With 20, all 19 rows are judged and `stopped` stays 0.
    const uint32_t measured = block.reached - 1;
    for (uint32_t n = 0; n < d::row_count; ++n) {
        if (n < measured) v.rows.push_back(judged_row(n, block.rows[n].a, block.rows[n].b));
        else v.rows.push_back(unmeasured(n, n == measured));
    }
    v.stopped = measured < d::row_count ? int(block.reached) : 0;
    v.complete = !v.stopped;
    // Without a screen, the block is checked against the row table alone. A fault there takes the
    // place of the summary, since values from an inconsistent block say little about the core; the
    // judged rows stay in the verdict.
    const std::vector<std::string> faults = block_faults(block, nullptr);
    if (!faults.empty()) return concluded(v, exit_differs, "fault: in " + within + ", " + first_of(faults));
    return summarize(std::move(v));
}

void hold_dispatch_roads(DispatchVerdict &v, const std::vector<std::string> &screen_rows,
                         const std::optional<std::vector<uint8_t>> &save,
                         const std::optional<std::vector<std::string>> &log) {
    // Expects v to be judged already from these same screen rows. An absent road leaves its line
    // in the verdict untouched.
    if (save) add(v, v.save, held_save(v, *save));
    if (log) {
        // The log has the title and every row that ended: not a stopped row's label.
        std::vector<std::string> rows = screen::trim(screen_rows);
        // A stop in row 5 keeps 5 screen rows, the title and rows 1 to 4. The min keeps resize
        // from adding empty rows to a shorter screen.
        if (v.stopped) rows.resize(std::min(rows.size(), size_t(v.stopped)));
        add(v, v.log, log_against(shown(v), rows, *log));
    }
}

}  // namespace cartrun
