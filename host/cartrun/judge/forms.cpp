/*
 * Turns a forms report into judged rows, from the fixed columns of the screen or from the words of
 * a result block. Both ways end in judged_row, so a row gets the same verdict whichever it came
 * from. read_screen also has to tell a report that is still being drawn from a garbled one, and
 * row_faults checks the store a block claims to have made. forms_image hands these functions to
 * the shared row code.
 */
#include "forms.hpp"

#include "text/lines.hpp"

#include "report.hpp"
#include "text/exits.hpp"
#include "input/screen_text.hpp"

#include "save/record.hpp"

namespace cartrun {

namespace {

// Title and header take rows 0 and 1, so the form with index n is on screen row n + 2.
constexpr int first_row = 2;  // screen row of form 1
// The four digits of "after" end the line, so a finished row has exactly this length.
constexpr size_t line_length = forms::after_column + 4;

// How "before" stands against the two requests latched on hardware.
std::string before_problem(uint32_t before) {
    std::string text;
    // Missing and extra bits are tested separately and both can be reported. Were requests 0x0101,
    // a before of 0x0003 would have 0x0100 missing and 0x0002 extra.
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
    // With no request in the other byte, acknowledging one byte or both leaves the same 0. This
    // case has to come first, or that 0 would pass below for "only the byte written".
    if (own_only == 0) {
        return after == 0 ? "cannot tell: no request in the other byte" : "other: " + shown;
    }
    if (after == own_only) return "acknowledged only the byte written";
    if (after == 0) return "acknowledged both bytes";
    return "other: " + shown;
}

// Row n (0 to 7) of the table as read, before and after, with its verdict.
Row judged_row(uint32_t n, uint32_t before, uint32_t after) {
    const forms::Row &form = forms::rows[n];
    Row row;
    row.number = static_cast<int>(n + 1);
    row.label = form.label;
    row.width = form.width;
    row.address = form.address;
    row.before = before;
    row.value = after;
    // For a form nothing documents: the result when only the byte written is acknowledged.
    const uint32_t expected = forms::after(form.after, before);
    std::string problem = before_problem(before);
    // documented stays empty for such a form, which is how summarize knows to quote its behaviour
    // instead.
    if (!form.documented) {
        row.behaviour = behaviour(after, expected);
    } else {
        row.documented = expected;
        row.documented_mask = 0xFFFF;
        // The expected value was worked out from the before actually read, so a wrong start does
        // not by itself count as a wrong result too.
        if (after != expected) {
            problem += problem.empty() ? "" : ", ";
            problem += "IF read back as " + hex_fit(after) + ", documented " + hex_fit(expected);
        }
    }
    row.reason = problem;
    // A problem outweighs the rest: even an undocumented form "differs" when its before was wrong.
    row.verdict = !problem.empty() ? "differs" : form.documented ? "matches" : "not documented";
    return row;
}

// The column header on row 1, then the eight rows.
RowVerdict read_screen(const std::vector<std::string> &rows) {
    RowVerdict v;
    if (rows.size() < 2) return concluded(v, exit_no_report, still_drawn);
    if (rows[1] != forms::header) {
        // A partial header counts as drawing only when nothing follows it. With a row below it,
        // the same text is garbled.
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
        // For a label of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the
        // whole string is erased.
        label.erase(label.find_last_not_of(' ') + 1);
        // Blanks between the label and "before" follow from the trimmed label.
        bool spaced = line.size() == line_length &&
                      line.compare(forms::before_column + 4, forms::after_column - forms::before_column - 4,
                                   std::string(forms::after_column - forms::before_column - 4, ' ')) == 0;
        uint32_t before = 0, after = 0;
        // spaced is tested before the digits are read, so both columns lie within the line by
        // then.
        if (label != form.label || !spaced || !read_hex(line, forms::before_column, 4, before) ||
            !read_hex(line, forms::after_column, 4, after)) {
            // Builds the full line due here, with '#' for each digit. A last row that breaks off
            // after two digits of "before" fits its start and is still being drawn; a wrong letter
            // in the label does not fit.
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
    // Set only once every row has parsed. The early returns leave it false, and the other roads
    // are then not compared with this screen.
    v.complete = true;
    return v;
}

// The words must start at the first form, since the index alone picks the form a row is judged by.
std::vector<Row> block_rows(const std::vector<BlockRow> &words) {
    std::vector<Row> rows;
    for (uint32_t n = 0; n < words.size(); ++n) rows.push_back(judged_row(n, words[n].before, words[n].after));
    return rows;
}

// The store the block says it made against the form's.
void row_faults(uint32_t n, const BlockRow &b, std::vector<Disagreement> &faults) {
    const forms::Row &form = forms::rows[n];
    const int number = static_cast<int>(n + 1);
    if (b.width != form.width || b.address != form.address) {
        faults.push_back({number, "store", "", "",
                          "the block has a " + std::to_string(b.width) + "-byte store at " + hex_fit(b.address) +
                              ", the row a " + std::to_string(form.width) + "-byte store at " + hex_fit(form.address)});
    }
    // The 32-bit forms carry IE in the low half, which the screen does not show.
    const uint32_t want = forms::value(form.value, b.before, 0);
    // A 4-byte store is compared by its high half: 0x00011234 counts as 0x00010000, so whatever IE
    // held raises no fault. Narrower stores are compared whole.
    const uint32_t got = form.width == 4 ? b.value & 0xFFFF0000 : b.value;
    if (got != want) {
        faults.push_back({number, "stored", "", "",
                          "the block stored " + hex_fit(b.value) + ", the row's value from before " + hex_fit(b.before) +
                              " is " + hex_fit(want) + (form.width == 4 ? " with IE in the low half" : "")});
    }
}

}  // namespace

// The initializers are positional and must follow the order of RowImage's members. The third is
// the first screen row past the report: with eight forms that is 10, and text from there on is
// garbled.
const RowImage forms_image = {Image::forms, forms::title, first_row + forms::row_count, forms_layout, save::image_forms,
                              "after",      nullptr,      "the documented rows match the hardware",
                              true,         read_screen,  block_rows,   row_faults,   nullptr,
                              nullptr,      nullptr};

bool is_forms_report(const std::vector<std::string> &screen_rows) {
    std::vector<std::string> rows = screen::trim(screen_rows);
    return !rows.empty() && rows[0] == forms::title;
}

}  // namespace cartrun
