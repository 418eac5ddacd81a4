/*
 * Builds the reports and comparison tables that a person reads, as plain text or as Markdown.
 * text_report describes one run: its screen, the rows of each report its verdict holds, how the
 * run ended, and the verdict last. compare_text and compare_markdown both render the table that
 * compare_table picks for the cores, so the two forms agree on its content. Table fields are built
 * raw and escaped by printable only when rendered, before widths are measured or markup is added.
 * Row numbers start at 1 while the static row tables start at 0, hence the subtractions
 * throughout.
 */
#include "text.hpp"

#include "judge/forms.hpp"

#include "text/lines.hpp"
#include "text/utf8.hpp"

#include <algorithm>

namespace cartrun {

namespace {

// Counts bytes, and leaves text that is already wider whole instead of cutting it, so a long field
// pushes the rest of its line to the right.
std::string pad(std::string text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

}  // namespace

std::string printable(const std::string &text) {
    return utf8::escaped(text, [](uint32_t code, bool malformed) -> std::string {
        if (malformed) return "\\x" + hex(code, 2, Hex::lower);
        switch (code) {
        case '\n': return "\\n";
        case '\t': return "\\t";
        case '\r': return "\\r";
        }
        // The empty answer stands for a character that needs no escape. Backslashes take this way
        // too, so the result is for reading and cannot be decoded back without doubt.
        if (!utf8::control(code)) return "";
        return code < 0x80 ? "\\x" + hex(code, 2, Hex::lower) : "\\u" + hex(code, 4, Hex::lower);
    });
}

std::string text_report(const Outcome &outcome, const Verdict &verdict) {
    std::string text;
    std::vector<std::string> rows = screen::trim(outcome.rows);
    for (const std::string &row : rows) text += printable(row) + "\n";
    // With no rows left after trimming, the source tells a result that never had a screen from a
    // screen that was blank.
    if (rows.empty()) text += outcome.source == "block"  ? "(no screen: the result block alone)\n"
                                 : outcome.source == "save" ? "(no screen: the save record alone)\n"
                                 : outcome.source == "log"  ? "(no screen: no report in the debug log)\n"
                                                            : "(blank screen)\n";
    text += "\n";
    // A verdict without rows adds nothing here, not even the blank line that would follow its
    // table.
    if (verdict.forms && !verdict.forms->rows.empty()) text += forms_rows_text(*verdict.forms) + "\n";
    if (verdict.controller && !verdict.controller->rows.empty()) text += controller_rows_text(*verdict.controller) + "\n";
    if (verdict.dispatch && !verdict.dispatch->rows.empty()) text += dispatch_rows_text(*verdict.dispatch) + "\n";
    if (outcome.ran) {
        // A note takes the place of the settling line, so a run that has one reports neither its
        // frame count nor its last write.
        if (!outcome.note.empty()) {
            text += printable(outcome.note) + "\n";
        } else if (outcome.settled()) {
            text += "settled after " + std::to_string(outcome.frames) + " frames (last write at cycle " +
                    std::to_string(outcome.settle_cycle) + ")\n";
        } else {
            text += "did not settle within " + std::to_string(outcome.frames) + " frames\n";
        }
        // Where the boot code is what a row measures.
        if (!outcome.boot_code.empty() && verdict.dispatch) {
            text += "boot code: " + printable(outcome.boot_code == "file" ? "the boot ROM file " + outcome.boot_file
                                              : outcome.boot_code == "stand-in" ? "our stand-in" : outcome.boot_code) + "\n";
        }
        if (outcome.machine) {
            const Machine &m = *outcome.machine;
            text += "cursor column " + std::to_string(m.cursor_column) + ", row " + std::to_string(m.cursor_row) +
                    "; IE " + hex(m.ie, 4, Hex::bare) + " IF " + hex(m.if_, 4, Hex::bare) + " IME " +
                    hex(m.ime, 4, Hex::bare) + "\n";
        }
    }
    // From here on the lines do not depend on outcome.ran, so a result read from a block, a save
    // record or a log still shows what was found there.
    if (verdict.forms && !verdict.forms->block.empty()) text += "result block: " + printable(verdict.forms->block) + "\n";
    if (verdict.controller && !verdict.controller->block.empty()) {
        text += "result block: " + printable(verdict.controller->block) + "\n";
    }
    if (const RowVerdict *rows = rows_of(verdict)) {
        if (!rows->save.empty()) text += "save record: " + printable(rows->save) + "\n";
        if (!rows->log.empty()) text += "debug log: " + printable(rows->log) + "\n";
    }
    // The dispatch report has a verdict type of its own, so its block, save record and log are
    // printed apart from those of the other two reports.
    if (verdict.dispatch) {
        const DispatchVerdict &d = *verdict.dispatch;
        if (!d.block.empty()) text += "result block: " + printable(d.block) + "\n";
        if (!d.save.empty()) text += "save record: " + printable(d.save) + "\n";
        if (!d.log.empty()) text += "debug log: " + printable(d.log) + "\n";
    }
    text += "verdict: " + printable(verdict.text) + "\n";
    return text;
}

std::string forms_rows_text(const RowVerdict &verdict) {
    std::string text;
    for (const Row &row : verdict.rows) {
        // A documented row shows its value and verdict. An undocumented one shows the behaviour
        // and leaves the verdict word out, which is why a reason there is introduced by "differs"
        // below.
        std::string result = row.documented ? "documented " + hex_fit(*row.documented, Hex::bare) + "  " + row.verdict
                                            : "not documented: " + row.behaviour;
        if (row.documented && !row.reason.empty()) result += ": " + row.reason;
        if (!row.documented && !row.reason.empty()) result += "; differs: " + row.reason;
        // A row without a value from before the write shows 0000 here; controller_rows_text leaves
        // that column blank instead.
        text += std::to_string(row.number) + "  " + pad(printable(row.label), 16) + "  " +
                hex(row.before.value_or(0), 4, Hex::bare) + "  " + hex(row.value, 4, Hex::bare) + "  " + printable(result) + "\n";
    }
    return text;
}

// A row's value as the image shows it: eight digits where it reads a word.
std::string controller_hex(const Row &row, uint32_t value) {
    // `read` counts bytes, at two digits each: 2 gives four digits and 4 gives eight. The row's
    // number must be at least 1 and within the controller table.
    return hex(value, controller::rows[row.number - 1].read * 2, Hex::bare);
}
std::string controller_value(const Row &row) { return controller_hex(row, row.value); }
// Row n's documented result: its value, or IME's one bit as "bit 0 = 1".
std::string controller_documented_text(uint32_t n, uint32_t value) {
    // `n` counts from 0 here, so a caller that holds a Row passes its number less one. With a mask
    // of 0x0001 only bit 0 is documented, and four digits would claim something about the other
    // fifteen bits.
    if (controller::documented_mask(controller::rows[n]) == 0x0001) return "bit 0 = " + std::to_string(value);
    return hex(value, controller::rows[n].read * 2, Hex::bare);
}

std::string controller_rows_text(const RowVerdict &verdict) {
    std::string text;
    for (const Row &row : verdict.rows) {
        // Unlike in the forms rows, the verdict is printed whether or not a value is documented;
        // the reason and the behaviour follow it when present.
        std::string result = row.documented ? "documented " + controller_documented_text(row.number - 1, *row.documented) +
                                                  "  " + row.verdict
                                            : row.verdict;
        if (!row.reason.empty()) result += ": " + row.reason;
        if (!row.behaviour.empty()) result += "; " + row.behaviour;
        // The four blanks are as wide as the four digits they replace, and the value is padded to
        // 8 for the rows that read a word, so the results line up.
        text += pad(std::to_string(row.number), 2) + "  " + pad(row.group, 5) + "  " + pad(printable(row.label), 15) +
                "  " + (row.before ? hex(*row.before, 4, Hex::bare) : "    ") + "  " + pad(controller_value(row), 8) +
                "  " + printable(result) + "\n";
    }
    if (!verdict.model.empty()) text += "byte-store model: " + printable(verdict.model) + "\n";
    return text;
}

// A dispatch value as the image shows it.
std::string dispatch_hex(const DispatchRow &row, bool second, uint32_t value) {
    // The two values of one row can differ in width, so `second` picks whose digit count applies:
    // b's when true, a's when false.
    const dispatch::Row &r = dispatch::rows[row.number - 1];
    return hex(value, second ? r.b.digits : r.a.digits, Hex::bare);
}

// How a dispatch row stands: its documented values and verdict, then what
// its undocumented values say.
std::string dispatch_result(const DispatchRow &row) {
    // A row without a first value has nothing to show but its verdict and the reason for it.
    if (!row.a) return row.verdict + (row.reason.empty() ? "" : ": " + row.reason);
    std::string documented, says;
    for (bool second : {false, true}) {
        const std::optional<DispatchValue> &v = second ? row.b : row.a;
        if (!v) continue;
        // Each value goes to one list only: what a documented value says is not repeated. If a is
        // documented as 1 in four digits and b only says X, the result is "documented 0001", the
        // verdict, then "; X, not documented". If neither is documented, the verdict word is left
        // out.
        if (v->documented) documented += (documented.empty() ? "" : ", ") + dispatch_hex(row, second, *v->documented);
        else if (!v->says.empty()) says += (says.empty() ? "" : "; ") + v->says;
    }
    std::string result = documented.empty() ? "not documented: " + says : "documented " + documented + "  " + row.verdict;
    if (!row.reason.empty()) result += ": " + row.reason;
    if (!documented.empty() && !says.empty()) result += "; " + says + ", not documented";
    return result;
}

std::string dispatch_rows_text(const DispatchVerdict &verdict) {
    std::string text;
    for (const DispatchRow &row : verdict.rows) {
        // A missing value becomes an empty field that is still padded, so the result column stays
        // in place.
        const std::string a = row.a ? dispatch_hex(row, false, row.a->read) : "";
        const std::string b = row.b ? dispatch_hex(row, true, row.b->read) : "";
        text += pad(std::to_string(row.number), 2) + "  " + pad(row.group, 7) + "  " + pad(printable(row.label), 12) +
                "  " + pad(a, 8) + "  " + pad(b, 8) + "  " + printable(dispatch_result(row)) + "\n";
    }
    return text;
}

namespace {

std::string cell(const std::optional<std::string> &text) { return text ? *text : "-"; }

// Lines of fields in columns two blanks apart, every field made printable.
std::string columns(std::vector<std::vector<std::string>> table) {
    // Escaping comes before measuring because it lengthens a field: a tab grows from one byte to
    // the two of \t.
    for (auto &row : table)
        for (std::string &field : row) field = printable(field);
    // The first row sets the number of columns, so the table must have one and no later row may be
    // longer. Shorter rows are fine.
    std::vector<size_t> width(table[0].size(), 0);
    for (const auto &row : table)
        for (size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
    std::string text;
    for (const auto &row : table) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) line += (i ? "  " : "") + (i + 1 < row.size() ? pad(row[i], width[i]) : row[i]);
        // Takes off the padding left before an empty last field. On a line of blanks alone npos +
        // 1 is 0, and the whole line goes.
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + "\n";
    }
    return text;
}

// A core's row in the forms table: IF after the store, then how it stands;
// "before" too when it is not the hardware's.
std::string form_cell(const Row &row) {
    std::string mark = row.verdict;
    if (!row.documented) {
        // These compare with the exact wording of the row's behaviour, so a change to that wording
        // has to be made here too, or the cell falls through to "other".
        if (row.behaviour == "acknowledged only the byte written") mark = "own byte";
        else if (row.behaviour == "acknowledged both bytes") mark = "both bytes";
        else if (row.behaviour.rfind("cannot tell", 0) == 0) mark = "cannot tell";
        else mark = "other";
        if (row.verdict == "differs") mark += ", differs";
    }
    // An absent value also compares unequal to the requests, so it is marked as well and shown as
    // zero.
    if (row.before != forms::requests) mark += " (before " + hex_fit(row.before.value_or(0), Hex::bare) + ")";
    return hex_fit(row.value, Hex::bare) + " " + mark;
}

using Table = std::vector<std::vector<std::string>>;

// The table with the line of how each core stands against the hardware.
Table with_against(Table table, const std::vector<CoreResult> &cores) {
    // The empty first field marks a summary line, which compare_markdown relies on to keep it out
    // of code style. There is no field for the hardware column, so this row is one shorter than
    // the header.
    std::vector<std::string> against = {"", "against hardware"};
    for (const CoreResult &c : cores) against.push_back(against_hardware(c));
    table.push_back(against);
    return table;
}

// A rows-by-cores table's first line: the row, `label`, each core with its
// version, the hardware.
Table headed(const char *label, const std::vector<CoreResult> &cores) {
    Table table = {{"row", label}};
    for (const CoreResult &c : cores) {
        table[0].push_back(c.name + (c.state == CoreResult::State::not_installed || c.version.empty() ? ""
                                                                                                    : " " + c.version));
    }
    table[0].push_back("hardware");
    return table;
}

// compare on the forms image: a line per row, a column per core, then the
// hardware's documented result; each core's verdict below.
Table forms_table(const std::vector<CoreResult> &cores) {
    Table table = headed("write", cores);
    for (uint32_t n = 0; n < forms::row_count; ++n) {
        const forms::Row &form = forms::rows[n];
        std::vector<std::string> line = {std::to_string(n + 1), form.label};
        for (const CoreResult &c : cores) {
            // A core whose report stopped early still has its first rows shown; only those it did
            // not reach become "-".
            const bool shown = c.state == CoreResult::State::ran && c.verdict.forms && c.verdict.forms->rows.size() > n;
            line.push_back(shown ? form_cell(c.verdict.forms->rows[n]) : "-");
        }
        // Worked out from forms::requests as the starting value, the same one form_cell expects
        // before the write, so a cell marked "before" did not start from what this column assumes.
        line.push_back(form.documented ? hex_fit(forms::after(form.after, forms::requests), Hex::bare) : "not documented");
        table.push_back(line);
    }
    return with_against(table, cores);
}

// compare on the controller image: a line per row and one for the model,
// a column per core, then the hardware's documented result.
Table controller_table(const std::vector<CoreResult> &cores) {
    Table table = headed("label", cores);
    // The pointer leads into `cores` and copies nothing, so it is good only while that vector is
    // unchanged.
    auto shown = [](const CoreResult &c) -> const RowVerdict * {
        return c.state == CoreResult::State::ran && c.verdict.controller ? &*c.verdict.controller : nullptr;
    };
    for (uint32_t n = 0; n < controller::row_count; ++n) {
        std::vector<std::string> line = {std::to_string(n + 1), controller::rows[n].label};
        for (const CoreResult &c : cores) {
            const RowVerdict *v = shown(c);
            if (!v || v->rows.size() <= n) {
                line.push_back("-");
                continue;
            }
            const Row &row = v->rows[n];
            std::string mark = controller_value(row) + " " + row.verdict;
            // An absent value adds no mark here, unlike in form_cell; only a known one that
            // differs from what the row needs does.
            if (row.before && *row.before != controller::rows[n].needs) mark += " (before " + hex(*row.before, 4, Hex::bare) + ")";
            line.push_back(mark);
        }
        std::optional<uint32_t> documented = controller_documented(n);
        line.push_back(documented ? controller_documented_text(n, *documented) : "not documented");
        table.push_back(line);
    }
    std::vector<std::string> model = {"", "byte-store model"};
    for (const CoreResult &c : cores) {
        const RowVerdict *v = shown(c);
        model.push_back(v && !v->model.empty() ? v->model : "-");
    }
    model.push_back("not documented");
    table.push_back(model);
    return with_against(table, cores);
}

// compare on the dispatch image: a line per row, a column per core, then
// the hardware's documented values.
Table dispatch_table(const std::vector<CoreResult> &cores) {
    Table table = headed("label", cores);
    for (uint32_t n = 0; n < dispatch::row_count; ++n) {
        std::vector<std::string> line = {std::to_string(n + 1), dispatch::rows[n].label};
        for (const CoreResult &c : cores) {
            const DispatchVerdict *v = c.state == CoreResult::State::ran && c.verdict.dispatch ? &*c.verdict.dispatch : nullptr;
            // The report can hold a row that the run did not reach; it gets the same "-" as a row
            // that is not there.
            if (!v || v->rows.size() <= n || v->rows[n].verdict == "not reached") {
                line.push_back("-");
                continue;
            }
            const DispatchRow &row = v->rows[n];
            std::string mark = row.a ? dispatch_hex(row, false, row.a->read) : "";
            if (row.b) mark += " " + dispatch_hex(row, true, row.b->read);
            // A row that was reached but gave no values shows its verdict alone.
            line.push_back(mark.empty() ? row.verdict : mark + " " + row.verdict);
        }
        std::string documented;
        for (bool second : {false, true}) {
            const dispatch::Value &value = second ? dispatch::rows[n].b : dispatch::rows[n].a;
            // Zero digits mean that the row has no such value, so it adds neither a number nor
            // "nd".
            if (!value.digits) continue;
            documented += documented.empty() ? "" : " ";
            documented += value.documented ? hex(value.expected, value.digits, Hex::bare) : "nd";
        }
        // True when the text holds nothing but "nd" marks and blanks, or is empty: "nd nd" becomes
        // "not documented", while "0001 nd" stays because of its digits.
        line.push_back(documented.find_first_not_of("nd ") == std::string::npos ? "not documented" : documented);
        table.push_back(line);
    }
    return with_against(table, cores);
}

// The table compare shows for what the cores showed, the columns that
// hold the image's own text (code in Markdown), and whether each core's
// verdict follows it on a line of its own.
struct CompareTable {
    // The first row is the header and has the full number of columns; both renderers take their
    // column count from it.
    Table fields;
    // Column indexes from 0, so 1 is the label column of the tables by row.
    std::vector<size_t> code;
    // False for the summary table alone, which has a verdict column already.
    bool verdicts_below = true;
};

CompareTable compare_table(const std::vector<CoreResult> &cores) {
    // The first kind that fits decides the table for all cores, and a core without that report
    // shows "-" in its rows.
    if (shows_dispatch(cores)) return {dispatch_table(cores), {1}};
    if (shows_controller(cores)) return {controller_table(cores), {1}};
    if (shows_forms(cores)) return {forms_table(cores), {1}};
    Table table = {{"core", "version", "row 1", "row 2", "against hardware", "verdict"}};
    for (const CoreResult &c : cores) {
        std::string version = c.version.empty() ? "-" : c.version;
        if (c.state == CoreResult::State::ran) {
            table.push_back({c.name, version, cell(c.verdict.requested), cell(c.verdict.after_acknowledge),
                             against_hardware(c), c.verdict.text});
        } else {
            // A core that is not installed gets "-" even if a version is set, as the header of the
            // other tables leaves it out too.
            table.push_back({c.name, c.state == CoreResult::State::failed ? version : "-", "-", "-",
                             against_hardware(c), c.reason});
        }
    }
    table.push_back({"hardware", "-", report_request, report_cleared, "", ""});
    return {table, {2, 3}, false};
}

}  // namespace

std::string compare_text(const std::vector<CoreResult> &cores) {
    const CompareTable t = compare_table(cores);
    std::string text = columns(t.fields);
    if (!t.verdicts_below) return text;
    text += "\n";
    for (const CoreResult &c : cores) {
        text += printable(c.name) + ": " + printable(c.state == CoreResult::State::ran ? c.verdict.text : c.reason) + "\n";
    }
    return text;
}

std::string compare_markdown(const std::vector<CoreResult> &cores) {
    const CompareTable t = compare_table(cores);
    std::string text;
    for (size_t r = 0; r < t.fields.size(); ++r) {
        std::string line = "|";
        // Runs over the header's columns, so a shorter row, such as the one against the hardware,
        // is filled up with empty cells.
        for (size_t i = 0; i < t.fields[0].size(); ++i) {
            std::string field = i < t.fields[r].size() ? printable(t.fields[r][i]) : "";
            // A bare | would end the cell. The step of 2 passes the new backslash and the | behind
            // it, or the search would find the same one forever: "a|b" has it at 1, becomes
            // "a\|b", and the search goes on at 3.
            for (size_t at = 0; (at = field.find('|', at)) != std::string::npos; at += 2) field.insert(at, "\\");
            // The image's text in the lines of its rows, not in the summary lines below them.
            const bool code = r > 0 && !t.fields[r][0].empty() && field != "-" && !field.empty() &&
                              std::find(t.code.begin(), t.code.end(), i) != t.code.end();
            line += " " + (code ? "`" + field + "`" : field) + " |";
        }
        text += line + "\n";
        // Markdown needs this separator directly below the header, with one group of dashes for
        // each column, to take the lines as a table.
        if (r == 0) {
            text += "|";
            for (size_t i = 0; i < t.fields[0].size(); ++i) text += "---|";
            text += "\n";
        }
    }
    return text;
}

}  // namespace cartrun
