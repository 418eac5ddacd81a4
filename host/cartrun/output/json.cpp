/*
 * Writes run results, comparisons and errors as JSON text. json::Object gathers one object's
 * fields in a string, in the order of the calls chained on it; arrays are put together by hand and
 * go in through raw(), which does not escape, while text() does. json_report and compare_json both
 * look for a dispatch report first, then controller, then forms, then the plain two-value report,
 * and share the helpers for the rows. Many missing values are written as null so that their key
 * stays, while extras such as "save" and "note" are left out when empty.
 */
#include "json.hpp"

#include "judge/controller.hpp"
#include "judge/dispatch.hpp"
#include "judge/forms.hpp"

#include "text/lines.hpp"
#include "text/utf8.hpp"

namespace cartrun::json {

// Quotes text as a JSON string. The callback gives the replacement for one code point, and its
// empty answer is for the characters that need no escape.
std::string string(const std::string &text) {
    return "\"" + utf8::escaped(text, [](uint32_t code, bool malformed) -> std::string {
        // Malformed UTF-8 becomes the escape of U+FFFD, the replacement character, so that the
        // output is valid JSON whatever bytes a file name or message holds.
        if (malformed) return "\\ufffd";
        switch (code) {
        case '"': return "\\\"";
        case '\\': return "\\\\";
        case '\n': return "\\n";
        case '\t': return "\\t";
        }
        if (!utf8::control(code)) return "";
        return "\\u00" + hex(code, 2, Hex::lower);
    }) + "\"";
}

// The comma goes before each item but the first, so an empty list gives "[]" and no comma is left
// at the end.
std::string strings(const std::vector<std::string> &items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + string(items[i]);
    return out + "]";
}

// Leaves the body ending in a colon, so the caller must append exactly one value straight away. A
// size over 1 means that a field already follows the opening brace and a comma is due. Repeated
// names are not noticed.
Object &Object::key(const std::string &name) {
    body_ += (body_.size() > 1 ? "," : "") + string(name) + ":";
    return *this;
}

// key() returns this same object, so the value lands right behind the colon; returning *this lets
// calls be chained.
Object &Object::text(const std::string &name, const std::string &value) {
    key(name).body_ += string(value);
    return *this;
}

// An unset optional becomes null. A string that is set but empty is still written as "", so
// callers that want null for it turn it into nullopt first.
Object &Object::text(const std::string &name, const std::optional<std::string> &value) {
    return value ? text(name, *value) : null(name);
}

Object &Object::number(const std::string &name, long long value) {
    key(name).body_ += std::to_string(value);
    return *this;
}

Object &Object::boolean(const std::string &name, bool value) {
    key(name).body_ += value ? "true" : "false";
    return *this;
}

Object &Object::null(const std::string &name) {
    key(name).body_ += "null";
    return *this;
}

// Appends json unquoted and unchecked. It must be one complete JSON value, such as an Object's
// str() or the result of strings().
Object &Object::raw(const std::string &name, const std::string &json) {
    key(name).body_ += json;
    return *this;
}

}  // namespace cartrun::json

namespace cartrun {

namespace {

// The forms result block's line; null when no block was read.
std::optional<std::string> block_line(const RowVerdict &verdict) {
    if (verdict.block.empty()) return std::nullopt;
    return verdict.block;
}

// The hardware's documented result of each row, null where none is.
std::string documented_rows_json() {
    std::string list = "[";
    for (uint32_t n = 0; n < forms::row_count; ++n) {
        const forms::Row &form = forms::rows[n];
        json::Object o;
        // Rows are numbered from 1 in the output, while the table is indexed from 0.
        o.number("row", n + 1)
            .text("label", form.label)
            .number("width", form.width)
            .number("address", form.address)
            .number("before", forms::requests);
        if (form.documented) {
            // Worked out from the same forms::requests that is written as "before", so the two
            // fields belong together.
            o.number("documented", forms::after(form.after, forms::requests));
        } else {
            o.null("documented");
        }
        list += (n ? "," : "") + o.str();
    }
    return list + "]";
}

// The controller report's fields: its rows, the model (null before the
// model line), the block's line (null when no block was read) and the
// save record's and debug log's lines when there are such.
json::Object &controller_fields(json::Object &o, const RowVerdict &v) {
    // These keys go straight into the caller's object, in among its own, so their names must not
    // clash with those that json_report and compare_json write.
    o.raw("controller", controller_rows_json(v));
    if (v.model.empty()) {
        o.null("model");
    } else {
        o.text("model", v.model);
    }
    if (v.block.empty()) {
        o.null("block");
    } else {
        o.text("block", v.block);
    }
    if (!v.save.empty()) o.text("save", v.save);
    if (!v.log.empty()) o.text("debug_log", v.log);
    return o;
}

// A dispatch value: what was read, documented (or null) and, where nothing
// is documented, what it says.
std::string dispatch_value_json(const std::vector<Row::Second> &read, size_t i) {
    // i is 0 for a and 1 for b. A row with too few values ends here, before read[i] is touched.
    if (read.size() <= i) return "null";
    const Row::Second &v = read[i];
    json::Object o;
    o.number("read", v.value);
    // Both keys are written either way, and one of them is null: a value with a documented result
    // has no "says".
    if (v.documented) {
        o.number("documented", *v.documented).null("says");
    } else {
        o.null("documented").text("says", v.behaviour);
    }
    return o.str();
}

// The dispatch report's fields: its rows (a and b null for a row stopped in
// or not reached, b for a row without one), the row it stopped in (null
// when complete), and the lines of its other roads.
json::Object &dispatch_fields(json::Object &o, const RowVerdict &v) {
    std::string rows = "[";
    for (const Row &row : v.rows) {
        // Fetched once for both fields: one value fills a and leaves b null, no values leave both
        // null.
        const std::vector<Row::Second> read = values(row);
        json::Object r;
        r.number("row", row.number)
            .text("group", row.group)
            .text("label", row.label)
            .raw("a", dispatch_value_json(read, 0))
            .raw("b", dispatch_value_json(read, 1))
            .text("verdict", row.verdict)
            .text("reason", row.reason.empty() ? std::nullopt : std::optional<std::string>(row.reason));
        // rows starts as "[", so a size over 1 means that a row is already there and a comma is
        // needed.
        rows += (rows.size() > 1 ? "," : "") + r.str();
    }
    o.raw("dispatch", rows + "]");
    // 0 stands for a report that was not stopped, and is written as null so that it cannot be read
    // as a row number.
    if (v.stopped) {
        o.number("stopped_in_row", v.stopped);
    } else {
        o.null("stopped_in_row");
    }
    o.text("block", v.block.empty() ? std::nullopt : std::optional<std::string>(v.block));
    if (!v.save.empty()) o.text("save", v.save);
    if (!v.log.empty()) o.text("debug_log", v.log);
    return o;
}

// The hardware's documented values of each dispatch row, null where none is.
std::string dispatch_documented_json() {
    std::string list = "[";
    for (uint32_t n = 0; n < dispatch::row_count; ++n) {
        json::Object o;
        o.number("row", n + 1).text("label", dispatch::rows[n].label);
        // false asks for the row's a and true for its b. Both keys are written even where nothing
        // is documented.
        for (bool second : {false, true}) {
            const std::optional<uint32_t> d = dispatch_documented(n, second);
            if (d) o.number(second ? "b" : "a", *d);
            else o.null(second ? "b" : "a");
        }
        list += (n ? "," : "") + o.str();
    }
    return list + "]";
}

// The hardware's documented result of each controller row, null where none is.
std::string controller_documented_json() {
    std::string list = "[";
    for (uint32_t n = 0; n < controller::row_count; ++n) {
        json::Object o;
        o.number("row", n + 1).text("label", controller::rows[n].label);
        // The value and its mask go together: both are numbers or both are null.
        if (std::optional<uint32_t> d = controller_documented(n)) {
            o.number("documented", *d).number("documented_mask", controller::documented_mask(controller::rows[n]));
        } else {
            o.null("documented").null("documented_mask");
        }
        list += (n ? "," : "") + o.str();
    }
    return list + "]";
}

// How the run ended: "status", and the signal or exit status it names.
void status_fields(json::Object &o, const Outcome &outcome) {
    o.text("status", status_name(outcome.status));
    // status_code means a signal number or an exit status depending on the status, hence the two
    // names. For other statuses it is not written at all.
    if (outcome.status == RunStatus::killed_by_signal) o.number("signal", outcome.status_code);
    if (outcome.status == RunStatus::exited) o.number("exit_status", outcome.status_code);
}

}  // namespace

// The fields come in three groups: what was read, the verdict with its exit code, and how the run
// went. The verdict has to be the one reached for this outcome, as nothing here compares the two.
std::string json_report(const Outcome &outcome, const Verdict &verdict, const std::string &input) {
    json::Object o;
    o.text("input", input)
        .text("source", outcome.source)
        .raw("rows", json::strings(screen::trim(outcome.rows)));
    if (verdict.dispatch) {
        dispatch_fields(o, *verdict.dispatch);
    } else if (verdict.controller) {
        controller_fields(o, *verdict.controller);
    } else if (verdict.forms) {
        o.raw("forms", forms_rows_json(*verdict.forms)).text("block", block_line(*verdict.forms));
        // The pairs hold pointers, so the two lines are tested and written without being copied
        // first.
        for (const auto &[name, line] : {std::pair{"save", &verdict.forms->save}, std::pair{"debug_log", &verdict.forms->log}}) {
            if (!line->empty()) o.text(name, *line);
        }
    } else {
        o.text("requested", verdict.requested).text("after_acknowledge", verdict.after_acknowledge);
    }
    o.text("verdict", verdict.text)
        .number("exit_code", verdict.exit_code)
        .text("meaning", exit_meaning(verdict.exit_code));
    // Without a run these four keys are null and the report ends early, with no core version or
    // machine state. "settled" is null rather than false, which would speak of a run that did not
    // settle.
    if (!outcome.ran) {
        o.null("settled").null("frames_run").null("cycles_to_settle").null("status");
        return o.text("cartrun_version", CARTRUN_VERSION).str() + "\n";
    }
    o.text("core_version", outcome.version).boolean("settled", outcome.settled());
    // frames counts only when timed is set; otherwise null is written instead of a number that
    // would look like a measurement.
    if (outcome.timed) {
        o.number("frames_run", outcome.frames);
    } else {
        o.null("frames_run");
    }
    // Needs both conditions: a run that did not settle has no settling cycle, and an untimed one
    // has no count to give.
    if (outcome.settled() && outcome.timed) {
        o.number("cycles_to_settle", static_cast<long long>(outcome.settle_cycle));
    } else {
        o.null("cycles_to_settle");
    }
    status_fields(o, outcome);
    if (!outcome.note.empty()) o.text("note", outcome.note);
    if (!outcome.boot_code.empty()) o.text("boot_code", outcome.boot_code);
    if (!outcome.boot_file.empty()) o.text("boot_file", outcome.boot_file);
    if (outcome.machine) {
        const Machine &m = *outcome.machine;
        // The cursor is a pair with the column first: column 3 in row 5 gives [3,5].
        o.raw("cursor", "[" + std::to_string(m.cursor_column) + "," + std::to_string(m.cursor_row) + "]")
            .number("ie", m.ie)
            .number("if", m.if_)
            .number("ime", m.ime);
    }
    return o.text("cartrun_version", CARTRUN_VERSION).str() + "\n";
}

// Writes one object for each core, in the order given, then the hardware's values and the overall
// exit code. The kind of report is settled once for the whole comparison and not core by core,
// which keeps the keys of the cores that ran alike.
std::string compare_json(const std::vector<CoreResult> &cores, const std::string &input) {
    const bool forms = shows_forms(cores), controller = shows_controller(cores), dispatch = shows_dispatch(cores);
    std::string list = "[";
    for (size_t i = 0; i < cores.size(); ++i) {
        const CoreResult &c = cores[i];
        json::Object o;
        o.text("core", c.core).text("name", c.name).boolean("installed", c.state != CoreResult::State::not_installed);
        if (c.state != CoreResult::State::not_installed && !c.version.empty()) o.text("version", c.version);
        if (c.state == CoreResult::State::ran && dispatch) {
            if (c.verdict.dispatch) {
                dispatch_fields(o, *c.verdict.dispatch);
            } else {
                // This core ran but has no dispatch verdict, although the comparison is of
                // dispatch reports: the main keys are written all the same, as null. The
                // controller and forms branches do likewise.
                o.null("dispatch").null("stopped_in_row").null("block");
            }
            o.text("verdict", c.verdict.text);
        } else if (c.state == CoreResult::State::ran && controller) {
            if (c.verdict.controller) {
                controller_fields(o, *c.verdict.controller);
            } else {
                o.null("controller").null("model").null("block");
            }
            o.text("verdict", c.verdict.text);
        } else if (c.state == CoreResult::State::ran && forms) {
            if (c.verdict.forms) {
                o.raw("forms", forms_rows_json(*c.verdict.forms)).text("block", block_line(*c.verdict.forms));
                if (!c.verdict.forms->save.empty()) o.text("save", c.verdict.forms->save);
            } else {
                o.null("forms").null("block");
            }
            o.text("verdict", c.verdict.text);
        } else if (c.state == CoreResult::State::ran) {
            o.text("requested", c.verdict.requested)
                .text("after_acknowledge", c.verdict.after_acknowledge)
                .text("verdict", c.verdict.text);
        }
        // A core that ran has its verdict fields from above; the others say here why they have
        // none.
        if (c.state != CoreResult::State::ran) o.text("reason", c.reason);
        // A failed core gets this fixed status; what happened to it is told in "reason".
        if (c.state == CoreResult::State::failed) o.text("status", status_name(RunStatus::could_not_start));
        // outcome may be unset even for a core that ran, so it is tested before it is followed.
        if (c.state == CoreResult::State::ran && c.outcome && c.outcome->ran) status_fields(o, *c.outcome);
        // A core that is not installed gets no exit code, so the key is left out for it.
        if (c.state != CoreResult::State::not_installed) o.number("exit_code", c.verdict.exit_code);
        o.text("against_hardware", against_hardware(c));
        list += (i ? "," : "") + o.str();
    }
    list += "]";
    json::Object hardware;
    // Tested in the same order as for the cores, so the hardware's values are of the same kind as
    // the rows they stand beside.
    if (dispatch) {
        hardware.raw("dispatch", dispatch_documented_json());
    } else if (controller) {
        hardware.raw("controller", controller_documented_json());
    } else if (forms) {
        hardware.raw("forms", documented_rows_json());
    } else {
        hardware.text("requested", report_request).text("after_acknowledge", report_cleared);
    }
    json::Object o;
    o.text("input", input).raw("cores", list).raw("hardware", hardware.str()).number("exit_code", compare_exit(cores));
    return o.text("cartrun_version", CARTRUN_VERSION).str() + "\n";
}

std::string forms_rows_json(const RowVerdict &verdict) {
    std::string json = "[";
    for (const Row &row : verdict.rows) {
        json::Object o;
        // The value read appears under the name "after". An unset before is written as 0 here,
        // while controller_rows_json writes null for it.
        o.number("row", row.number)
            .text("label", row.label)
            .number("width", row.width)
            .number("address", row.address)
            .number("before", row.before.value_or(0))
            .number("after", row.value);
        if (row.documented) {
            o.number("documented", *row.documented);
        } else {
            o.null("documented");
        }
        o.text("verdict", row.verdict);
        // The counterpart of "documented": of the two keys exactly one is null.
        if (row.documented) {
            o.null("behaviour");
        } else {
            o.text("behaviour", row.behaviour);
        }
        if (row.reason.empty()) {
            o.null("reason");
        } else {
            o.text("reason", row.reason);
        }
        json += (json.size() > 1 ? "," : "") + o.str();
    }
    return json + "]";
}

std::string controller_rows_json(const RowVerdict &verdict) {
    std::string json = "[";
    for (const Row &row : verdict.rows) {
        json::Object o;
        // The return type has to be spelled out. Without it the lambda would return a copy of o,
        // and the number("value", ...) chained on it below would be written to that copy and lost.
        auto number_or_null = [&](const char *key, const std::optional<uint32_t> &v) -> json::Object & {
            return v ? o.number(key, *v) : o.null(key);
        };
        o.number("row", row.number).text("group", row.group).text("label", row.label);
        number_or_null("before", row.before).number("value", row.value);
        number_or_null("documented", row.documented);
        // The mask is a plain number in the row, so it is wrapped here to become null whenever
        // "documented" is.
        number_or_null("documented_mask", row.documented ? std::optional<uint32_t>(row.documented_mask) : std::nullopt);
        o.text("verdict", row.verdict);
        o.text("reason", row.reason.empty() ? std::nullopt : std::optional<std::string>(row.reason));
        json += (json.size() > 1 ? "," : "") + o.str();
    }
    return json + "]";
}

// Shares exit_code, meaning and cartrun_version with the reports, so a reader can tell the two
// apart by the "error" key. The calls are chained on a temporary, which lives until the whole
// expression has been evaluated.
std::string error_json(const std::string &message, int exit_code) {
    return json::Object()
               .text("error", message)
               .number("exit_code", exit_code)
               .text("meaning", exit_meaning(exit_code))
               .text("cartrun_version", CARTRUN_VERSION)
               .str() +
           "\n";
}

}  // namespace cartrun
