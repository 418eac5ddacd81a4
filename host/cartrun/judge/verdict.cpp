/*
 * Turns what a run, a picture or a dump yielded into one line of text and an exit code. Control
 * goes from judge through judge_run and judge_shown to judge_report, which picks the image by the
 * screen's title row and hands the rows to judge_acknowledge or to judge_rows with that image's
 * RowImage. On the way back judge_shown holds the save record and debug log against the result,
 * and judge adds a flooded log last. A row image's exit code and text live both in the Verdict and
 * in its RowVerdict, so a step that changes the inner pair has to copy it outward.
 */
#include "verdict.hpp"

#include "input/files.hpp"
#include "input/save_file.hpp"
#include "save/record.hpp"
#include "text/lines.hpp"
#include "report.hpp"
#include "roads.hpp"

#include <algorithm>

namespace cartrun {

const char *const report_title = "if vblank acknowledge";
const char *const report_request = "00000001";
const char *const report_cleared = "00000000";

namespace {

// DISPCNT's bits that hide the report: bit 7 blanks the display, bit 8
// shows background 0, which holds it.
constexpr uint16_t display_forced_blank = 0x0080, display_background0 = 0x0100;

// Memory as the start-up leaves it.
bool clear(const std::vector<uint8_t> &bytes) {
    // An empty vector counts as clear too, since all_of is true over no elements.
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// Where the verdict holds a row image's rows.
std::optional<RowVerdict> &rows_in(Verdict &v, Image image) {
    // Anything but dispatch and controller falls through to the forms slot, so pass row images and
    // not none or acknowledge. The result is a reference into `v`: callers both test it and assign
    // through it.
    return image == Image::dispatch ? v.dispatch : image == Image::controller ? v.controller : v.forms;
}

// The row image's verdict as the tool's.
Verdict with_rows(const RowImage &image, RowVerdict rows) {
    // The code and text are copied out before `rows` is moved into its slot; after the move
    // `rows.text` could no longer be relied on.
    Verdict v;
    v.exit_code = rows.exit_code;
    v.text = rows.text;
    rows_in(v, image.image) = std::move(rows);
    return v;
}

// The row image of a screen's report; none for the acknowledge image's and
// for no report.
const RowImage *row_image(Image image) {
    // The switch has no default, so a compiler can warn when a new Image is added without a case
    // here. A null result tells judge_run that the screen has no rows a core could have stopped
    // in.
    switch (image) {
    case Image::forms: return &forms_image;
    case Image::controller: return &controller_image;
    case Image::dispatch: return &dispatch_image;
    case Image::none:
    case Image::acknowledge: break;
    }
    return nullptr;
}

// For results where a report was read and is wrong; callers add the rows they saw through `named`.
Verdict differs(std::string text) {
    Verdict v;
    v.exit_code = exit_differs;
    v.text = std::move(text);
    return v;
}

}  // namespace

// The rows are checked from the top down and the first trouble decides the line, so the two values
// are compared with the hardware only once the title, both numbers and the space below them have
// passed.
Verdict judge_acknowledge(const std::vector<std::string> &screen_rows) {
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
    // Puts rows 1 and 2 into the result as they were shown, even where they are garbled. It takes
    // its Verdict by value, so `being_drawn` can be handed to it from several places.
    auto named = [&](Verdict v) {
        v.requested = requested;
        v.after_acknowledge = after;
        return v;
    };
    // Rows that stop early, or end in the start of a row, are a report the
    // console is still drawing.
    Verdict being_drawn;
    being_drawn.exit_code = exit_no_report;
    being_drawn.text = still_drawn;
    if (rows[0] != report_title) {
        if (last_row_starts(rows, 0, report_title)) return named(being_drawn);
        return named(differs("garbled report: row 0 reads " + in_quotes(rows[0]) + ", expected " +
                             in_quotes(report_title)));
    }
    uint32_t seen = 0, value = 0;
    if (rows.size() < 2) return named(being_drawn);
    // The length is tested as well as the digits, so eight good digits followed by more text are
    // still garbled. On success `seen` holds the number.
    if (!(rows[1].size() == 8 && read_hex(rows[1], 0, 8, seen))) {
        if (last_row_starts(rows, 1, "########")) return named(being_drawn);
        return named(differs("garbled report: row 1 reads " + in_quotes(rows[1]) + ", not 8 hex digits"));
    }
    if (rows.size() < 3) return named(being_drawn);
    if (!(rows[2].size() == 8 && read_hex(rows[2], 0, 8, value))) {
        if (last_row_starts(rows, 2, "########")) return named(being_drawn);
        return named(differs("garbled report: row 2 reads " + in_quotes(rows[2]) + ", not 8 hex digits"));
    }
    // Blank rows below the values are allowed, text is not: with row 3 empty and "x" on row 4, the
    // fault names row 4.
    for (size_t r = 3; r < rows.size(); ++r) {
        if (!rows[r].empty()) {
            return named(differs("garbled report: unexpected text on row " + std::to_string(r) + ": " +
                                 in_quotes(rows[r])));
        }
    }
    // Checked before the value in row 2, because a zero there proves nothing about the acknowledge
    // if the request was not pending first. It has to be exactly 1: 00000003 fails here as
    // 00000000 does.
    if (seen != 1) {
        return named(differs("request bit before the acknowledge read as " + hex_fit(seen) +
                             ", hardware gives 0x0001"));
    }
    const std::string shown = "IF read back as " + hex_fit(value);
    if (value == 0) {
        Verdict v;
        v.exit_code = exit_matches;
        v.text = "matches hardware: " + shown + ", the acknowledge cleared the request";
        return named(v);
    }
    if (value == 1) return named(differs("request still latched after acknowledge: " + shown + ", hardware gives 0x0000"));
    // The order of these tests matters. 0xFFFF is odd and would otherwise be taken for a latched
    // request with other bits set, and 0x10001 is caught by the range test before its low bit is
    // looked at. What is left splits on bit 0: 0x0003 is still latched with others set, 0x0002 has
    // other bits alone.
    if (value == 0xFFFF) {
        return named(differs(shown + ": the ones written were kept, hardware gives 0x0000"));
    }
    if (value > 0xFFFF) return named(differs(shown + ": bits above the 16-bit register set"));
    if (value & 1) return named(differs(shown + ": request still latched, other request bits set"));
    return named(differs(shown + ": other request bits set"));
}

namespace {

// The acknowledge image writes no save record and sends nothing to the
// debug log: either, beside its screen, is another image's story. The
// fault, or empty.
std::string roads_beside_acknowledge(const std::optional<std::vector<uint8_t>> &save,
                                     const std::optional<std::vector<std::string>> &log) {
    const std::string shows = "fault: the screen shows the acknowledge report, ";
    if (save) {
        // A save that cannot be parsed becomes a fault of this run here; left uncaught, the
        // BadInput would end the whole judgement as bad input. A blank save passes and the log is
        // looked at next, so when both are wrong the save is the one named.
        try {
            const SaveRecord record = parse_save(*save);
            if (!record.blank) {
                return shows + "save RAM holds " +
                       owner_name(save_image(record.image)) +
                       " save record";
            }
        } catch (const BadInput &error) {
            return shows + "but save RAM is not blank: " + error.what();
        }
    }
    if (log && !log->empty()) {
        // The log's lines are treated as a screen's rows, so a report sent to the log is
        // recognised by its title in the first line. An empty log is no fault.
        const Image in_log = screen_image(*log);
        if (in_log != Image::none) return shows + "the debug log " + owner_name(in_log) + " report";
        return shows + "but the debug log holds " + std::to_string(log->size()) +
               (log->size() == 1 ? " line" : " lines");
    }
    return "";
}

// Declared ahead because judge_run calls it both for a settled outcome and for one that stopped in
// a row.
Verdict judge_shown(const Outcome &outcome);

Verdict judge_run(const Outcome &outcome) {
    // An outcome that was not run, such as a picture, has nothing to settle and goes straight to
    // judge_shown.
    if (outcome.ran && !outcome.settled()) {
        // A core that stops in a row (a halt that never ends, an emulator
        // that throws) leaves the rows before it on screen.
        const RowImage *shown_image = row_image(screen_image(outcome.rows));
        // An image without `unmeasured` has no rows that can stop a core, so its unsettled run is
        // no report, whatever the screen shows.
        if (shown_image && shown_image->unmeasured) {
            Verdict v = judge_shown(outcome);
            std::optional<RowVerdict> &rows = rows_in(v, shown_image->image);
            // `stopped` counts from 1 and 0 means none. With 0 the judged verdict is dropped and
            // the run falls through to "no report" below.
            if (rows && rows->stopped) {
                v.text += " (" + (outcome.note.empty() ? "it did not settle" : outcome.note) + ")";
                // The note was added to the outer text, so the inner copy is brought level with
                // it.
                rows->text = v.text;
                return v;
            }
        }
        Verdict v;
        v.exit_code = exit_no_report;
        v.text = outcome.note.empty()
                     ? "no report: the image did not settle within " + std::to_string(outcome.frames) + " frames"
                     : "no report: " + outcome.note;
        return v;
    }
    return judge_shown(outcome);
}

// What the screen and the roads beside it say, however the run ended.
Verdict judge_shown(const Outcome &outcome) {
    // Both bits are tested at once: masked with 0x0180, DISPCNT must leave 0x0100. 0x0180 is
    // reported as forced blank, 0x0000 as background 0 off, and 0x0080 as forced blank, since that
    // bit is asked first. The exit code stays at Verdict's default, no report.
    if (outcome.dispcnt && (*outcome.dispcnt & (display_forced_blank | display_background0)) != display_background0) {
        Verdict v;
        v.text = std::string("no report: the display is off (") +
                 (*outcome.dispcnt & display_forced_blank ? "forced blank" : "background 0 off") + ", DISPCNT " +
                 hex(*outcome.dispcnt, 4) + ")";
        return v;
    }
    // A screenshot taken while the screen changed; a settled run has none.
    if (!outcome.ran && outcome.picture && outcome.picture->width >= screen::width &&
        screen::torn(*outcome.picture, outcome.picture->width / screen::width)) {
        Verdict v;
        v.text = std::string(still_drawn) + " (the picture is torn between two frames)";
        return v;
    }
    Verdict v = judge_report(outcome.rows, outcome.block, outcome.controller_block, outcome.dispatch_block);
    // A named empty log, so that `log` can refer to it in place of a flooded one. A flooded log is
    // not held against the screen here; judge reports it instead.
    const std::optional<std::vector<std::string>> none;
    const auto &log = outcome.log_flooded ? none : outcome.debug_log;
    if (screen_image(outcome.rows) == Image::acknowledge) {
        const std::string fault = roads_beside_acknowledge(outcome.save, log);
        if (!fault.empty()) {
            // A match is replaced by the fault, since the line must not claim both; any other text
            // keeps its place and the fault follows it. Taking the larger code raises a match to a
            // difference but leaves a screen still being drawn at no report.
            v.text = v.exit_code == exit_matches ? fault : v.text + "; " + fault;
            v.exit_code = std::max(v.exit_code, int(exit_differs));
        }
    }
    for (const RowImage *image : {&forms_image, &controller_image, &dispatch_image}) {
        // judge_report fills at most one of the three slots, so the body runs once at most, and
        // not at all for the acknowledge report or no report.
        if (!rows_in(v, image->image)) continue;
        RowVerdict &rows = *rows_in(v, image->image);
        if (outcome.save || log) hold_roads(*image, rows, outcome.rows, outcome.save, log);
        if (!outcome.save && outcome.no_save) rows.save = "none: " + *outcome.no_save;
        // The forms and controller images save once their report is
        // complete, the dispatch image after each row it finishes.
        if (!outcome.save && outcome.keeps_save && (rows.complete || rows.stopped > 1)) {
            const std::string why = outcome.no_save.value_or("the core gave no save RAM");
            // This sets `rows.save` again, over the line written just above, and adds the fault to
            // the verdict as well.
            add(rows, rows.save,
                {"none: " + why, exit_differs, "fault: the report is " + shown_as(rows) + ", but no save record: " + why});
        }
        // Copied outward again, because holding the roads can have changed the inner code and text
        // since with_rows took them.
        v.exit_code = rows.exit_code;
        v.text = rows.text;
    }
    return v;
}

}  // namespace

Verdict judge(const Outcome &outcome) {
    Verdict v = judge_run(outcome);
    // Done after judge_run so that the flood is added whichever way the run ended, even to a
    // verdict of no report.
    if (outcome.log_flooded) {
        // The images send their report once: lines without end are a fault.
        const std::string fault = "fault: the debug log is flooded (" + *outcome.log_flooded +
                                  "): the image or the core prints without end";
        v.text = v.exit_code == exit_matches ? fault : v.text + "; " + fault;
        v.exit_code = std::max(v.exit_code, int(exit_differs));
        for (auto *rows : {&v.forms, &v.controller, &v.dispatch})
            if (*rows) (*rows)->log = "flooded: " + *outcome.log_flooded;
    }
    return v;
}

// The pointer leads into `v` and lasts no longer than it does. It is null for an acknowledge
// verdict and where no rows were judged.
const RowVerdict *rows_of(const Verdict &v) {
    return v.forms ? &*v.forms : v.controller ? &*v.controller : v.dispatch ? &*v.dispatch : nullptr;
}

// A number that is neither dispatch nor controller counts as forms, so the result is never none or
// acknowledge, even for an image word nobody assigned.
Image save_image(uint32_t image) {
    return image == save::image_dispatch     ? Image::dispatch
           : image == save::image_controller ? Image::controller
                                             : Image::forms;
}

// The names are possessives, so that callers can put "result block", "report" or "save record"
// after them.
std::string owner_name(Image image) {
    switch (image) {
    case Image::none: break;
    case Image::acknowledge: return "the acknowledge image's";
    case Image::forms: return "the forms image's";
    case Image::controller: return "the controller image's";
    case Image::dispatch: return "the dispatch image's";
    }
    return "no image's";
}

namespace {

struct Named {
    Image image;
    const char *name;
};
// The order here is the order image_names lists. Image::none has no entry, so its name cannot be
// asked for.
constexpr Named image_table[] = {
    {Image::acknowledge, "acknowledge"}, {Image::forms, "forms"}, {Image::controller, "controller"},
    {Image::dispatch, "dispatch"}};

}  // namespace

// The name has to match in full and in case: "Forms" gives none.
Image image_named(const std::string &name) {
    for (const Named &n : image_table)
        if (name == n.name) return n.image;
    return Image::none;
}

std::string image_names() {
    std::string names;
    for (const Named &n : image_table) names += (names.empty() ? "" : ", ") + std::string(n.name);
    return names;
}

bool keeps_results(Image image) {
    return image == Image::forms || image == Image::controller || image == Image::dispatch;
}

// Only titles are compared here, so a garbled report under a good title still belongs to its image
// and that image's judge names the fault. A title cut short gives none, which judge_report sorts
// out.
Image screen_image(const std::vector<std::string> &screen_rows) {
    std::vector<std::string> rows = screen::trim(screen_rows);
    if (rows.empty()) return Image::none;
    if (rows[0] == report_title) return Image::acknowledge;
    if (rows[0] == forms::title) return Image::forms;
    if (is_controller_report(rows)) return Image::controller;
    if (is_dispatch_report(rows)) return Image::dispatch;
    return Image::none;
}

Image block_image(const std::vector<uint8_t> &block) {
    // The magic word takes four bytes, so anything shorter has no owner.
    if (block.size() < 4) return Image::none;
    // Nothing past the first word is looked at: a block damaged further on still names its image,
    // and its judge finds the damage.
    const uint32_t magic = le32(block, 0);
    if (magic == forms::magic) return Image::forms;
    if (magic == controller::magic) return Image::controller;
    if (magic == dispatch::magic) return Image::dispatch;
    return Image::none;
}

void check_given_blocks(const std::vector<std::string> &rows, const std::optional<std::vector<uint8_t>> &block,
                        const std::optional<std::vector<uint8_t>> &controller_block, const std::string &shown,
                        const std::optional<std::vector<uint8_t>> &dispatch_block, const std::string &given_as) {
    const Image on_screen = screen_image(rows);
    if (on_screen == Image::none) return;
    // Pointers to the parameters, not copies, so that a block's address tells below which image's
    // place it was given in.
    for (const auto *given : {&block, &controller_block, &dispatch_block}) {
        // A clear block contradicts no screen here; whether it is enough for the report is left to
        // the judge.
        if (!*given || clear(**given)) continue;
        const Image in_block = block_image(**given);
        if (in_block == on_screen) continue;
        std::string whose = owner_name(in_block);
        if (in_block == Image::none) {
            // In the screen's own image's place: its judge names what it reads.
            if (on_screen == (given == &block ? Image::forms : given == &controller_block ? Image::controller : Image::dispatch)) continue;
            whose += " (its first word reads " + hex_fit(le32(**given, 0)) + ")";
        }
        // Reads, for example, "the block is the forms image's, the screen the controller image's:
        // give the dump of the same run".
        throw BadInput(given_as + " is " + whose + ", the " + shown + " " + owner_name(on_screen) +
                       ": give the dump of the same run");
    }
}

Verdict judge_report(const std::vector<std::string> &rows, const std::optional<std::vector<uint8_t>> &block,
                     const std::optional<std::vector<uint8_t>> &controller_block,
                     const std::optional<std::vector<uint8_t>> &dispatch_block) {
    const Image on_screen = screen_image(rows);
    if (on_screen == Image::acknowledge) {
        // The acknowledge image leaves its memory as the start-up cleared it.
        Verdict v = judge_acknowledge(rows);
        // The first block that is not clear decides the fault and ends the search; later ones are
        // not named.
        for (const auto *found : {&block, &controller_block, &dispatch_block}) {
            if (!*found || clear(**found)) continue;
            const Image in_block = block_image(**found);
            // For bytes without a known magic word the address is all that can be named, and it
            // follows from which parameter they came in.
            const uint32_t address = found == &block              ? forms::block_address
                                     : found == &controller_block ? controller::block_address
                                                                  : dispatch::block_address;
            const std::string fault = in_block == Image::none
                                          ? "fault: the screen shows the acknowledge report, but the memory at " +
                                                hex(address, 8) + " is not clear"
                                          : "fault: the screen shows the acknowledge report, the memory holds " +
                                                owner_name(in_block) + " result block";
            v.text = v.exit_code == exit_matches ? fault : v.text + "; " + fault;
            v.exit_code = std::max(v.exit_code, int(exit_differs));
            return v;
        }
        return v;
    }
    if (on_screen == Image::dispatch) return with_rows(dispatch_image, judge_rows(dispatch_image, rows, dispatch_block));
    if (on_screen == Image::controller) return with_rows(controller_image, judge_rows(controller_image, rows, controller_block));
    if (on_screen == Image::none) {
        // A title still being drawn is every image's first row.
        const std::vector<std::string> shown = screen::trim(rows);
        // One partial title row is a report just begun, with Verdict's default code of no report.
        // The acknowledge title is not in this list because judge_acknowledge recognises its own
        // beginning.
        if (shown.size() == 1 && (starts_line(shown[0], forms::title) || starts_line(shown[0], controller::title) ||
                                  starts_line(shown[0], dispatch::title))) {
            Verdict v;
            v.text = still_drawn;
            return v;
        }
    }
    // What gets here is the forms report or a screen of no known image. Without a block that holds
    // something, the unknown screen is judged as acknowledge, which calls it blank, still being
    // drawn or garbled. With one, the forms judge takes it, so that the block's contents are not
    // passed over.
    if (on_screen != Image::forms && (!block || clear(*block))) return judge_acknowledge(rows);
    return with_rows(forms_image, judge_rows(forms_image, rows, block));
}

// With no screen there is no title to go by, so the caller chooses the image.
Verdict judge_block(const RowImage &image, const std::vector<uint8_t> &block, const std::string &within) {
    return with_rows(image, judge_rows_block(image, block, within));
}

}  // namespace cartrun
