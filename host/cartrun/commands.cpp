/*
 * Carries out the four commands, compare, run, decode and header, on options that are already
 * parsed, and returns the process's exit code. Each command checks its options and input files
 * first and throws BadInput on a mistake. run and decode fill an Outcome, have it judged into a
 * Verdict and end in report(), which prints it and writes or compares the recorded result; compare
 * does the same for a list of core results with helpers of its own. header works on the image's
 * bytes alone. Printing goes through print(), which throws nothing on a failed write but keeps the
 * first error in stdout_error, so flush_stdout() has to follow the last print.
 */
#include "commands.hpp"

#include "input/debug_log.hpp"
#include "input/dumps.hpp"
#include "input/files.hpp"
#include "input/header.hpp"
#include "input/png_io.hpp"
#include "input/map.hpp"
#include "input/save_file.hpp"
#include "judge/verdict.hpp"
#include "controller/block.hpp"
#include "forms/block.hpp"
#include "text/lines.hpp"
#include "save/record.hpp"
#include "judge/report.hpp"
#include "output/json.hpp"
#include "output/results.hpp"
#include "output/sheet.hpp"
#include "output/text.hpp"
#include "output/write.hpp"
#include "cores/core.hpp"
#include "cores/side_by_side.hpp"
#include "cleanup.hpp"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace cartrun {

namespace {

// The first failure to write standard output, as errno; 0 for none.
int stdout_error = 0;

// 64 MiB, the limit decode_command hands to read_file for a screenshot.
constexpr size_t max_png_size = 64u << 20;
// Far above 156, so that a logo file of, say, 200 bytes is still read and header_command can
// refuse it with its real size.
constexpr size_t max_logo_file = 1u << 20;  // read, then checked for 156 bytes

// Hands back a reference into a.positional, so the result lives only as long as the Arguments do.
// With two names given, the message quotes the second, the first one too many.
const std::string &one_file(const Arguments &a, const char *what) {
    if (a.positional.empty()) throw BadInput(std::string("missing ") + what + " (see cartrun --help)");
    if (a.positional.size() > 1) throw BadInput("more than one " + std::string(what) + ": " + a.positional[1]);
    return a.positional[0];
}

// Reads what `parse` makes of a file's bytes; a refusal names the file.
template <typename Parse>
auto parsed(const std::string &path, Parse parse) {
    // Only BadInput gets the file's name put before it; any other exception passes through
    // unchanged.
    try {
        return parse();
    } catch (const BadInput &error) {
        throw BadInput(path + ": " + error.what());
    }
}

// compare and run call this for its refusal alone and drop the Header; header_command is the one
// that uses what it returns.
Header checked_header(const std::vector<uint8_t> &image, const std::string &path) {
    return parsed(path, [&] { return parse_header(image); });
}

// A dump's own mistake (block_mistake, map_mistake) is bad input, named
// with its file.
void refuse_mistake(const std::string &path, const std::string &mistake) {
    // An empty string is how the mistake functions say that nothing is wrong.
    if (!mistake.empty()) throw BadInput(path + ": " + mistake);
}

// --image: what a file holds is of the image named, else the emulator ran
// another image (or the user gave another run's file), named.
void check_image(const Arguments &a, const std::string &path, const std::string &holds, Image found,
                 const std::string &thing) {
    // Image::none means the file showed no image that could be told, which contradicts nothing, so
    // it passes here and is left to the later steps.
    if (!a.image || found == Image::none) return;
    const Image named = image_named(*a.image);
    if (found == named) return;
    throw BadInput(path + ": " + holds + " " + owner_name(found) + " " + thing + ", not " + owner_name(named) +
                   " (--image " + *a.image + "): was another image run?");
}

// A block given on its own, or in a save record, that is neither still
// clear nor starts with the image's magic word: no block of ours at all.
void refuse_foreign(const std::string &path, const std::vector<uint8_t> &block, const BlockLayout &layout, Image image) {
    // The general mistakes come first, so a block refused for one is not read for its state or its
    // first word.
    refuse_mistake(path, block_mistake(block, layout));
    // Only the foreign state is refused here. Each other state, a clear block among them, goes on
    // to be judged and gets a verdict instead of an exception.
    if (read_block(block, layout).state != ResultBlock::State::foreign) return;
    throw BadInput(path + ": not a result block: its first word reads " + hex(le32(block, 0), 8) + ", " +
                   owner_name(image) + " block starts with " + hex(layout.magic, 8));
}

// --image of an image that writes no result block nor save record.
void check_keeps_results(const Arguments &a, const std::string &path, const std::string &thing) {
    // Without --image there is nothing to hold the file against, so it passes.
    if (!a.image || keeps_results(image_named(*a.image))) return;
    throw BadInput(path + ": the " + *a.image + " image writes no " + thing + " (--image " + *a.image +
                   "): decode its screen or map");
}

// `text` as a list of JSON strings.
std::string string_list(const std::vector<std::string> &lines) { return json::strings(lines); }

// A --json report with one more member at its end.
std::string with_member(std::string object_line, const std::string &key, const std::string &json) {
    // The report has to end in a closing brace and one newline, and to hold a member already:
    // {"a":1} plus newline is 8 characters, so the insertion at 6 lands just before the brace, and
    // the comma put in front follows the 1.
    object_line.insert(object_line.size() - 2, "," + json::string(key) + ":" + json);
    return object_line;
}

// compare_command calls this directly; run and decode reach it through expected_file().
// Differences can be shown as text or as JSON, and there is no Markdown form of them.
void refuse_both(const Arguments &a) {
    if (a.record && a.expect) throw BadInput("--record and --expect exclude each other");
    if (a.expect && a.markdown) throw BadInput("--expect and --markdown exclude each other");
}

// The recorded result --expect names, read before anything runs.
std::optional<JsonValue> expected_file(const Arguments &a) {
    // The clash of options is refused before the file is opened. An empty result means that no
    // --expect was given, which report() takes as the sign to print and compare nothing.
    refuse_both(a);
    if (!a.expect) return std::nullopt;
    return read_result(*a.expect);
}

// Both roads of --record end here: report() for run and decode, record_results() for compare.
void write_result(const std::string &path, const JsonValue &result) {
    const std::string text = result_text(result);
    write_file_atomic(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// The report; with --record also its file, with --expect held against it.
int report(const Arguments &a, const Outcome &outcome, const std::string &input, const Verdict &verdict,
           const std::optional<JsonValue> &expected = std::nullopt) {
    // The record is written before the report is printed, so an exception from the writing leaves
    // no report behind it.
    if (a.record) write_result(*a.record, result_of(outcome, verdict));
    if (!expected) {
        print(a.json ? json_report(outcome, verdict, input) : text_report(outcome, verdict));
        // Without --expect the verdict alone decides the exit code.
        return verdict.exit_code;
    }
    // One line for each difference; an empty list is a match.
    const std::vector<std::string> lines = expected_lines(*expected, result_of(outcome, verdict));
    if (a.json) {
        json::Object held;
        held.text("file", *a.expect).raw("differences", string_list(lines));
        // The comparison goes in as a member of the one report object, so the output stays a
        // single JSON value.
        print(with_member(json_report(outcome, verdict, input), "expected", held.str()));
    } else {
        std::string text = text_report(outcome, verdict) + "held against " + *a.expect + ":" +
                           (lines.empty() ? " the same as recorded\n" : "\n");
        for (const std::string &line : lines) text += "  " + line + "\n";
        print(text);
    }
    // With --expect the comparison decides and the verdict's own code is dropped: a run that fails
    // just as the recorded one failed returns exit_matches.
    return lines.empty() ? exit_matches : exit_differs;
}

// compare --record: every installed core's file, in FOLDER/IMAGE/.
void record_results(const std::string &folder, const std::string &image, const std::vector<CoreResult> &cores) {
    const std::string dir = folder + "/" + image_name(image);
    // With an error_code the call reports a failure here instead of throwing a filesystem_error,
    // and the failure becomes a BadInput that names the folder. A folder that exists already is no
    // error.
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) throw BadInput("cannot make the folder " + dir + ": " + error.message());
    for (const CoreResult &c : cores) {
        // A core that is not installed has no result to record; a file left from an earlier
        // recording stays as it was.
        if (c.state == CoreResult::State::not_installed) continue;
        const std::string path = result_path(folder, image, c.core);
        // Checked for each core, since each has a path of its own, and before the write that would
        // replace the image.
        refuse_same_file(path, {image});
        write_result(path, result_of(c));
    }
}

// compare --expect: each installed core against its file; the lines of
// each core, and whether every one is the same as recorded.
struct HeldFile {
    std::string core, file;
    // False for a core that is not installed. Its lines are empty too, so empty lines mean a match
    // only where this is true.
    bool checked = false;
    std::vector<std::string> lines;
};

// Gives one entry per core in the order of `cores`, those not installed included, so that the text
// and JSON forms can name them.
std::vector<HeldFile> hold_results(const std::string &folder, const std::string &image,
                               const std::vector<CoreResult> &cores) {
    std::vector<HeldFile> held;
    for (const CoreResult &c : cores) {
        HeldFile h;
        h.core = c.core;
        h.file = result_path(folder, image, c.core);
        if (c.state != CoreResult::State::not_installed) {
            h.checked = true;
            // A missing file becomes a difference of this one core: the others are still compared,
            // and the command ends in exit_differs. An exception from reading a file that exists
            // is not caught here and ends the whole comparison.
            if (std::filesystem::exists(h.file)) {
                h.lines = expected_lines(read_result(h.file), result_of(c));
            } else {
                h.lines.push_back("not recorded: no " + h.file);
            }
        }
        held.push_back(std::move(h));
    }
    return held;
}

// Begins with a newline because it is appended to the table compare_text() made.
std::string held_text(const std::string &folder, const std::vector<HeldFile> &held) {
    std::string text = "\nheld against " + folder + ":\n";
    for (const HeldFile &h : held) {
        if (!h.checked) {
            text += h.core + ": not installed, not checked\n";
        } else if (h.lines.empty()) {
            text += h.core + ": the same as recorded\n";
        }
        // Runs no turn for the two cases above, whose lines are empty, so each core prints either
        // its one status line or its differences.
        for (const std::string &line : h.lines) text += h.core + ": " + line + "\n";
    }
    return text;
}

// Builds the array that compare_command adds to its report as "expected"; with no cores it is [].
std::string held_json(const std::vector<HeldFile> &held) {
    std::string list = "[";
    for (size_t i = 0; i < held.size(); ++i) {
        json::Object o;
        // A core not installed shows as checked false with no differences, so whoever reads the
        // report has to look at "checked" before taking an empty list for a match.
        o.text("core", held[i].core).text("file", held[i].file).boolean("checked", held[i].checked)
            .raw("differences", string_list(held[i].lines));
        // The comma goes before each entry but the first, so none is left hanging at the end.
        list += (i ? "," : "") + o.str();
    }
    return list + "]";
}

const Core &chosen_core(const Arguments &a) {
    // The first entry of all_cores() is the default, so a change to the order of that list changes
    // what a run without --core does.
    if (!a.core) return *all_cores().front();
    if (const Core *core = find_core(*a.core)) return *core;
    std::string known;
    // Collects the names for the message, as in "a, b": the separator is added only once something
    // stands before it.
    for (const Core *c : all_cores()) known += (known.empty() ? "" : ", ") + std::string(c->name);
    throw BadInput("unknown core " + *a.core + " (built in: " + known + ")");
}

}  // namespace

int compare_command(const Arguments &a) {
    const std::string &image = one_file(a, "IMAGE");
    // Reads and parses the image just to refuse a bad one before any core is started; the bytes
    // are dropped, and the cores get the path.
    checked_header(read_file(image, max_image_size, "image"), image);
    if (a.json && a.markdown) throw BadInput("--json and --markdown exclude each other");
    // Called directly and not through expected_file(), because for compare --expect names a
    // folder, which hold_results() opens file by file.
    refuse_both(a);
    if (a.sheet) refuse_same_file(*a.sheet, {image, a.elf.value_or(""), a.boot.value_or("")});
    // PNG bytes on standard output would run into a report that another program is to parse.
    if (a.sheet && (a.json || a.markdown)) {
        refuse_standard_output(*a.sheet, a.json ? "the JSON report" : "the Markdown table");
    }
    std::vector<CoreResult> cores = run_side_by_side(image, run_options(a));
    // The sheet and the records are made from the results before anything is printed.
    if (a.sheet) write_file_atomic(*a.sheet, encode_png(sheet::make(cores)));
    if (a.record) record_results(*a.record, image, cores);
    if (!a.expect) {
        print(a.json ? compare_json(cores, image) : a.markdown ? compare_markdown(cores) : compare_text(cores));
        return compare_exit(cores);
    }
    // --expect excludes --markdown, so only the JSON and the text form are left from here on.
    const std::vector<HeldFile> held = hold_results(*a.expect, image, cores);
    print(a.json ? with_member(compare_json(cores, image), "expected", held_json(held))
                 : compare_text(cores) + held_text(*a.expect, held));
    // One line from any core is enough for exit_differs. A core not installed has no lines and
    // does not count: with one of three cores absent and the other two as recorded, the command
    // returns exit_matches.
    for (const HeldFile &h : held)
        if (!h.lines.empty()) return exit_differs;
    return exit_matches;
}

// Holds each option against what the chosen core can do before the run starts, so a request the
// core cannot meet costs no run. The order after that is run, write the files asked for, judge,
// report.
int run_command(const Arguments &a) {
    const std::string &image = one_file(a, "IMAGE");
    checked_header(read_file(image, max_image_size, "image"), image);
    const Core &core = chosen_core(a);
    const std::string name = core.name;
    if (a.elf && !core.can(takes_elf)) {
        throw BadInput("--elf does not apply to core " + name + ": it goes with a core that stops at an idle loop, as "
                       "--core " + cores_that(takes_elf));
    }
    if (a.frames && !core.can(counts_frames)) {
        throw BadInput("--frames does not apply to core " + name + ": it counts no frames; its run ends when its "
                       "screen settles, or at --timeout");
    }
    if (a.png && !core.can(gives_pixels)) throw BadInput("core " + name + " gives no pixels for --png");
    // Pointers to the three options, so that one loop can test them without copying the strings.
    const std::optional<std::string> *dumps[] = {&a.dump_map, &a.dump_block, &a.dump_save};
    for (const std::optional<std::string> *dump : dumps) {
        if (*dump && !core.can(reads_memory)) {
            throw BadInput("the --dump options go with the cores that read memory: " + cores_that(reads_memory));
        }
        if (*dump && (*dump)->empty()) throw BadInput("a --dump option needs a file name");
    }
    // The loop above has already demanded reads_memory; the save needs gives_save besides, which
    // is why the message lists the cores for both.
    if (a.dump_save && !core.can(gives_save)) {
        throw BadInput("--dump-save does not apply to core " + name + ": it goes with " +
                       cores_that(reads_memory | gives_save) + ", which read save RAM");
    }
    // Each file to be written is held against each file to be read, so that no output replaces the
    // image, the ELF file or the boot ROM. An option not given takes part as an empty name.
    for (const std::string &output : {a.png.value_or(""), a.dump_map.value_or(""), a.dump_block.value_or(""),
                                      a.dump_save.value_or(""), a.record.value_or("")}) {
        refuse_same_file(output, {image, a.elf.value_or(""), a.boot.value_or("")});
    }
    const std::optional<JsonValue> expected = expected_file(a);
    Outcome outcome = run_on(core, image, run_options(a));
    // Rests on the ability check above: a core with gives_pixels has to fill the picture, or
    // value() throws std::bad_optional_access. The map and the forms block below rest on
    // reads_memory in the same way.
    if (a.png) write_file_atomic(*a.png, encode_png(outcome.picture.value()));
    if (a.dump_map) write_file_atomic(*a.dump_map, outcome.map.value());
    if (a.dump_block) {
        // The block of the image whose report the screen shows.
        const bool controller = is_controller_report(outcome.rows) && outcome.controller_block;
        const bool dispatch = is_dispatch_report(outcome.rows) && outcome.dispatch_block;
        write_file_atomic(*a.dump_block, dispatch     ? *outcome.dispatch_block
                                         : controller ? *outcome.controller_block
                                                      : outcome.block.value());
    }
    if (a.dump_save) {
        // A core that can give a save may still have none after a given run. That is bad input
        // with the reason the run left, and files already written for --png or the other dumps
        // stay.
        if (!outcome.save) throw BadInput("no save for --dump-save: " + outcome.no_save.value_or(name + " kept none"));
        write_file_atomic(*a.dump_save, *outcome.save);
    }
    return report(a, outcome, image, judge(outcome), expected);
}

namespace {

// The report lines of the log at `path`; a log that holds none is no report.
LogReport read_log(const std::string &path) {
    std::vector<uint8_t> bytes = read_file(path, max_log_file, "debug log");
    return parsed(path, [&] { return report_in_log(bytes); });
}

// What the log's reading left out, for the log's line.
std::string ignored(const LogReport &log) {
    // Each part starts with a semicolon because it is appended to the log's line. Three other
    // lines and two reports give "; 3 other lines skipped; the last of 2 reports read"; none and a
    // single report give an empty string.
    std::string text;
    if (log.other) text += "; " + std::to_string(log.other) + " other line" + (log.other == 1 ? "" : "s") + " skipped";
    if (log.runs > 1) text += "; the last of " + std::to_string(log.runs) + " reports read";
    return text;
}

// A log beside a screen or a map: the same image's, which sends one.
void check_given_log(const std::vector<std::string> &rows, const LogReport &log, const std::string &shown) {
    // The title tells the image in both, so the same function reads the screen's rows and the
    // log's lines.
    const Image on_screen = screen_image(rows), in_log = screen_image(log.lines);
    if (on_screen == Image::acknowledge) {
        throw BadInput("the " + shown + " is the acknowledge image's, which sends nothing to the debug log: --log goes "
                       "with the forms, controller and dispatch images");
    }
    // Only two known images that differ are a contradiction; where either side is not recognised,
    // there is nothing to compare.
    if (on_screen != Image::none && in_log != Image::none && in_log != on_screen) {
        throw BadInput("the log is " + owner_name(in_log) + ", the " + shown + " " + owner_name(on_screen) +
                       ": give the log of the same run");
    }
}

// The verdict's line for the debug log.
std::string *log_line(Verdict &v) {
    // Points into `v`, so the caller can change the line in place while the verdict stays where it
    // is. Null when the verdict holds none of the three reports, which callers have to test for.
    return v.forms ? &v.forms->log : v.controller ? &v.controller->log : v.dispatch ? &v.dispatch->log : nullptr;
}
// A blank map or a block still clear, which a dump from the right place
// taken too early gives too: said with where and when it was expected.
Verdict with_expected(Verdict v, const std::string &expected) {
    if (v.exit_code != exit_no_report) return v;
    // These are the opening words of verdicts made elsewhere and have to match them letter for
    // letter; if the wording there changes, the hint no longer appears.
    for (const char *blank : {"no report: the screen is blank", "no result block: its memory is still clear"}) {
        // rfind from position 0 tests only whether the text begins with the words.
        if (v.text.rfind(blank, 0) == 0) v.text += "; " + expected;
    }
    return v;
}

// And for the save record.
std::string *save_line(Verdict &v) {
    // Found like the log's line above, with the same limits: null without a report, and valid only
    // while the verdict stays in place.
    return v.forms ? &v.forms->save : v.controller ? &v.controller->save : v.dispatch ? &v.dispatch->save : nullptr;
}

}  // namespace

// Works in two stages. A picture, a map or a log on its own gives the screen's rows and sets
// `input`; then --block or --save adds the result block. While `input` is empty there is no
// screen, and the block or save is judged by itself and returned early; otherwise everything
// collected goes to judge() at the end.
int decode_command(const Arguments &a) {
    if (a.positional.size() > 1) throw BadInput("more than one PNG: " + a.positional[1]);
    if (!a.positional.empty() && a.map) throw BadInput("a PNG and --map exclude each other");
    if (a.positional.empty() && !a.map && !a.block && !a.save && !a.log) {
        throw BadInput("missing PNG, --map, --block, --save or --log (see cartrun --help)");
    }
    if (a.block && a.save) throw BadInput("--block and --save exclude each other: both are the result block");
    const std::optional<JsonValue> expected = expected_file(a);
    Outcome outcome;
    std::string input;
    std::optional<LogReport> log;
    if (a.log) log = read_log(*a.log);
    std::string save_ignored;  // what of the save file was skipped
    // The log stands for the screen when no picture or map is given.
    const bool log_as_screen = log && a.positional.empty() && !a.map;
    // Only the word for messages, so the checks further down can say which kind of screen they
    // mean.
    const std::string shown = a.map ? "map" : log_as_screen ? "log" : "screen";
    if (!a.positional.empty()) {
        input = a.positional[0];
        std::vector<uint8_t> bytes = read_file(input, max_png_size, "screenshot");
        screen::Picture picture = parsed(input, [&] { return load_png(bytes); });
        int scale = parsed(input, [&] { return scale_of(picture); });
        // Scaled by whole pixels, every pixel is a block of one colour; a
        // filter blurs the edges of every glyph, an overlay those it covers.
        const screen::Grid grid = screen::grid(picture, scale);
        // Refused when more than half of the cells that show anything are mixed: of 100 such cells
        // 50 broken ones pass, since 100 is not more than 100, and 51 do not. At scale 1 a cell's
        // pixels were not enlarged, so the test does not apply.
        if (scale > 1 && grid.broken > 0 && 2 * grid.broken > grid.shown) {
            throw BadInput(input + ": the picture was smoothed or filtered when scaled: take a plain screenshot (" +
                           std::to_string(grid.broken) + " of the " + std::to_string(grid.shown) +
                           " cells that show anything have pixels of more than one colour)");
        }
        outcome.source = "png";
        // Has to come before the picture is moved into the outcome on the next line.
        outcome.rows = screen::decode(picture, scale);
        outcome.picture = std::move(picture);
    } else if (a.map) {
        input = *a.map;
        std::vector<uint8_t> bytes = read_file(input, max_dump_size(), "map dump");
        std::vector<uint16_t> map = parsed(input, [&] { return map_from_dump(bytes); });
        // Refused before the map is turned into rows, so the rows come only from a map without a
        // known mistake.
        refuse_mistake(input, map_mistake(map));
        outcome.rows = rows_from_map(map);
        outcome.source = "map";
    } else if (log_as_screen) {
        input = *a.log;
        outcome.source = "log";
        outcome.rows = log->lines;
        // A log shorter than the screen is filled up with empty rows, and a longer one is not cut.
        // The rows are a copy, so log->lines keeps the true count for the verdict's line.
        outcome.rows.resize(std::max<size_t>(outcome.rows.size(), console::rows));
    }
    if (log && !log_as_screen) {
        // Wrapped in parsed() only so that a refusal names the log file. The log's lines go into
        // debug_log just in this case, where there is a separate screen to hold them against.
        parsed(*a.log, [&] { check_given_log(outcome.rows, *log, shown); });
        outcome.debug_log = log->lines;
    }
    if (log) check_keeps_results(a, *a.log, "debug log");
    if (!input.empty()) check_image(a, input, "the " + shown + " shows", screen_image(outcome.rows), "report");
    if (log) check_image(a, *a.log, "it holds", screen_image(log->lines), "report");
    // Nothing is left to judge, so the command ends here, and a --block or --save given along with
    // such a log is not read.
    if (log_as_screen && log->lines.empty()) {
        Verdict none;
        none.text = "no report in the debug log: no line ends in the forms, the controller or the dispatch "
                    "image's title (" +
                    std::to_string(log->other) + (log->other == 1 ? " line" : " lines") + " read)";
        return report(a, outcome, input, none, expected);
    }
    if (a.block) {
        std::vector<uint8_t> bytes = read_file(*a.block, max_dump_size(), "block dump");
        refuse_mistake(*a.block, block_dump_mistake(bytes));
        // One dump can hold several blocks, depending on its size, so each of the three is
        // optional; the two *_first flags tell which is meant when the block stands alone.
        Blocks blocks = parsed(*a.block, [&] { return blocks_from_dump(bytes); });
        // `found` points to an optional, hence the two stars: the first reaches the optional, the
        // second the bytes in it.
        for (const auto *found : {&blocks.forms, &blocks.controller, &blocks.dispatch})
            if (*found) check_image(a, *a.block, "it holds", block_image(**found), "result block");
        check_keeps_results(a, *a.block, "result block");
        // The dispatch image's block has a size of its own.
        if (a.image) {
            const bool named = image_named(*a.image) == Image::dispatch;
            if (named && !blocks.dispatch) {
                throw BadInput(*a.block + ": " + std::to_string(bytes.size()) + " bytes, not the dispatch image's block: it is " +
                               std::to_string(dispatch::block_size) + " bytes from " + hex(dispatch::block_address, 8));
            }
            // The opposite case: another image is named, but the dump has exactly the size of the
            // dispatch image's block.
            if (!named && bytes.size() == dispatch::block_size) {
                throw BadInput(*a.block + ": " + std::to_string(bytes.size()) + " bytes, the dispatch image's block size, not the " +
                               *a.image + " image's");
            }
            // Changed only when --image is given; otherwise the choice blocks_from_dump() made
            // stands.
            blocks.dispatch_first = named;
        }
        // A dump of all of work RAM holds both places: the image named picks;
        // a dump the size of the other image's block is of the wrong place.
        if (a.image && image_named(*a.image) == Image::controller) {
            if (!blocks.controller) {
                throw BadInput(*a.block + ": " + std::to_string(bytes.size()) + " bytes, the forms image's block size; " +
                               "the controller image's block is " + std::to_string(controller::block_size) +
                               " bytes from " + hex(controller::block_address, 8));
            }
            blocks.controller_first = true;
        }
        if (a.image && image_named(*a.image) == Image::forms) {
            if (!blocks.forms) {
                throw BadInput(*a.block + ": " + std::to_string(bytes.size()) +
                               " bytes, the controller image's block size; the forms image's block is " +
                               std::to_string(forms::block_size) + " bytes from " + hex(forms::block_address, 8));
            }
            // Cleared outright, so that naming the forms image wins over whatever the dump alone
            // suggested.
            blocks.controller_first = false;
        }
        // Each block found is checked, not only the one picked, since all of them go into the
        // outcome below.
        if (blocks.forms) refuse_mistake(*a.block, block_mistake(*blocks.forms, forms_layout));
        if (blocks.controller) refuse_mistake(*a.block, block_mistake(*blocks.controller, controller_image_of(*blocks.controller).layout));
        if (blocks.dispatch) refuse_mistake(*a.block, block_mistake(*blocks.dispatch, dispatch_layout));
        outcome.block = blocks.forms;
        outcome.controller_block = blocks.controller;
        outcome.dispatch_block = blocks.dispatch;
        // Beside a screen the blocks have to fit the report it shows; parsed() puts the dump's
        // name before a refusal.
        if (!input.empty()) {
            parsed(*a.block, [&] {
                check_given_blocks(outcome.rows, outcome.block, outcome.controller_block, shown, outcome.dispatch_block);
            });
        }
        // A dump of all of work RAM may hold anything at these places, so a strange first word is
        // refused only in a smaller dump, which claims to be the block. The block is reached by
        // flag alone here and in the return below, so a flag may be set only where its block is
        // present; the checks for --image throw before they would set one otherwise.
        if (bytes.size() != hw::ewram_size) {
            if (blocks.dispatch_first)
                refuse_foreign(*a.block, *blocks.dispatch, dispatch_layout, Image::dispatch);
            else if (blocks.controller_first)
                refuse_foreign(*a.block, *blocks.controller, controller_image_of(*blocks.controller).layout,
                               Image::controller);
            else refuse_foreign(*a.block, *blocks.forms, forms_layout, Image::forms);
        }
        // The block is all there is: no rows to compare, so it goes to judge_block() with its own
        // image's description and not to judge(). The size of the dump goes into the hint for a
        // block still clear.
        if (input.empty()) {
            outcome.source = "block";
            return report(a, outcome, *a.block,
                          with_expected(blocks.dispatch_first ? judge_block(dispatch_image, *blocks.dispatch)
                                        : blocks.controller_first
                                            ? judge_block(controller_image_of(*blocks.controller), *blocks.controller)
                                            : judge_block(forms_image, *blocks.forms),
                                        expected_block(bytes.size())),
                          expected);
        }
    }
    if (a.save) {
        struct stat info {};
        // An empty regular file is answered before read_file sees it. The test for a regular file
        // matters because a pipe can report size 0 too and still have bytes to give.
        if (::stat(a.save->c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) {
            // What an emulator writes before the image saved, or with no save RAM for it.
            check_keeps_results(a, *a.save, "save record");
            Verdict none;
            none.text = empty_save();
            return report(a, outcome, input.empty() ? *a.save : input, none, expected);
        }
        std::vector<uint8_t> bytes = read_file(*a.save, max_save_file, "save file");
        SaveRecord record = parsed(*a.save, [&] { return parse_save(bytes); });
        // A blank record names no image, so there is nothing to compare with --image.
        if (!record.blank) {
            check_image(a, *a.save, "it holds", save_image(record.image), "save record");
        }
        check_keeps_results(a, *a.save, "save record");
        // Alone, a blank save is a case of no report; beside a screen it goes on below and is
        // judged together with the report.
        if (record.blank && input.empty()) {
            Verdict blank;
            blank.exit_code = exit_no_report;
            blank.text = blank_save(*record.blank);
            return report(a, outcome, *a.save, blank, expected);
        }
        if (record.blank) {
            // Beside a complete report, the fault it is in a run; the
            // acknowledge image writes none, so it has no save to give.
            if (screen_image(outcome.rows) == Image::acknowledge) {
                throw BadInput(*a.save + ": the acknowledge image writes no save record (the " + shown +
                               " shows its report): decode the " + shown + " alone");
            }
            outcome.save = bytes;
        } else {
            // A record of neither of these two images is handled as the forms image's from here
            // on.
            const bool controller = record.image == save::image_controller,
                       dispatch = record.image == save::image_dispatch;
            // Exactly one of the three is filled, because check_given_blocks() takes one for each
            // image. The conditional on the next line picks the variable to assign to, not a
            // value.
            std::optional<std::vector<uint8_t>> forms_block, controller_block, dispatch_block;
            (dispatch ? dispatch_block : controller ? controller_block : forms_block) = record.block;
            // Comes before the test for a foreign block, so a save from another run is reported as
            // not fitting the screen first.
            if (!input.empty()) {
                parsed(*a.save, [&] { check_given_blocks(outcome.rows, forms_block, controller_block, shown, dispatch_block, "the save record");
                });
            }
            refuse_foreign(*a.save, record.block,
                           dispatch     ? dispatch_layout
                           : controller ? controller_image_of(record.block).layout
                                        : forms_layout,
                           dispatch ? Image::dispatch : controller ? Image::controller : Image::forms);
            if (input.empty()) {
                outcome.source = "save";
                Verdict alone = judge_block(dispatch     ? dispatch_image
                                            : controller ? controller_image_of(record.block)
                                                         : forms_image,
                                            record.block, "the save record");
                // judge_block() was given the block only, so what the save file's reading skipped
                // has to be put into the verdict here.
                if (!record.ignored.empty() && save_line(alone)) *save_line(alone) = record.ignored;
                return report(a, outcome, *a.save, alone, expected);
            }
            // Held against the screen as a run's save is: the save record's road.
            outcome.save = bytes;
        }
        // Kept for after judge(), since the verdict it belongs to does not exist yet.
        save_ignored = record.ignored;
    }
    // Reached only with a screen from a picture, a map or a log; a block or save on its own has
    // returned above.
    Verdict verdict = judge(outcome);
    if (!save_ignored.empty() && save_line(verdict)) {
        std::string &line = *save_line(verdict);
        // Added after what judge() wrote, with a semicolon between the two, or alone if the line
        // was empty.
        line = line.empty() ? save_ignored : line + "; " + save_ignored;
    }
    if (log && log_line(verdict)) {
        std::string &line = *log_line(verdict);
        // As the screen, the log was compared with nothing, so its line is replaced; beside a
        // screen judge()'s own finding stays. What was skipped is appended in both cases.
        if (log_as_screen) line = "the report's " + std::to_string(log->lines.size()) + " lines, read as the screen";
        line += ignored(*log);
    }
    // The whole text has to equal still_drawn, so nothing may be appended to verdict.text before
    // this test.
    if (log_as_screen && verdict.text == still_drawn) verdict.text += " (the log stops before the report's last line)";
    if (outcome.source == "map") verdict = with_expected(verdict, expected_map());
    // Looks anywhere in the text, not just at its start, and only for a PNG: a map or a log has no
    // overlay drawn over it.
    if (outcome.source == "png" && verdict.text.find("garbled report") != std::string::npos) {
        verdict.text += "; a front end's overlay (a frame counter, a message) garbles the screen too: take the "
                        "screenshot without one";
    }
    return report(a, outcome, input, verdict, expected);
}

// Without --fix or --logo it only describes the header; with either it changes a copy in memory
// and writes that to the target.
int header_command(const Arguments &a) {
    const std::string &path = one_file(a, "IMAGE");
    bool change = a.fix || a.logo;
    if (a.output && a.in_place) throw BadInput("--output and --in-place exclude each other");
    // After these tests a change has exactly one target, --output or --in-place, which is what
    // makes reading *a.output safe from here on when a.in_place is false.
    if (change && !a.output && !a.in_place) throw BadInput("--fix and --logo need --output FILE or --in-place");
    if (!change && (a.output || a.in_place)) throw BadInput("--output and --in-place go with --fix or --logo");
    // In place the image is meant to be replaced, so an empty name stands where it would be
    // compared with itself. The logo file is still compared, since it must not be the target in
    // either case.
    if (change) refuse_same_file(a.in_place ? path : *a.output, {a.in_place ? std::string() : path, a.logo.value_or("")});
    std::vector<uint8_t> image = read_file(path, max_image_size, "image");
    Header before = checked_header(image, path);
    if (!change) {
        print(describe(before));
        // Only the plain description turns an invalid complement into exit code 1; after a change
        // the command returns 0 once the file is written.
        return before.complement_valid() ? 0 : 1;
    }
    if (a.logo) {
        std::vector<uint8_t> logo = read_file(*a.logo, max_logo_file, "logo");
        if (logo.size() != logo_size) {
            throw BadInput("logo " + *a.logo + " must be exactly 156 bytes, not " + std::to_string(logo.size()));
        }
        set_logo(image, logo);
    }
    if (a.fix) fix_complement(image);
    const std::string &target = a.in_place ? path : *a.output;
    write_file_atomic(target, image);
    // Parsed again from the changed bytes, because `before` still describes the header as it was
    // read.
    print(describe(parse_header(image)) + "wrote " + printable(target) + "\n");
    return 0;
}

namespace {

constexpr size_t max_boot_file = 1u << 20;  // the cores check the size they need

// realpath follows links and needs the path to exist; the buffer of PATH_MAX bytes is the size it
// asks for. The return copies the text into a string before the buffer goes.
std::string absolute(const std::string &path) {
    char full[PATH_MAX];
    if (!::realpath(path.c_str(), full)) throw BadInput("cannot resolve " + path + ": " + std::strerror(errno));
    return full;
}

}  // namespace

std::string found_beside(const std::string &executable, const std::string &name, bool folder) {
    // Keeps the slash: "/opt/x/cartrun" gives "/opt/x/". Without a slash find_last_of returns
    // npos, which plus 1 is 0, so the folder is empty and the names are relative to the working
    // directory.
    const std::string dir = executable.substr(0, executable.find_last_of('/') + 1);
    // The executable's own folder is tried before the data folder, so a file placed there wins.
    for (const std::string &path : {dir + name, dir + CARTRUN_DATA + "/" + name}) {
        struct stat info {};
        // stat follows links, so a link to the right kind counts. A folder named boot.bin or a
        // plain file named node is passed over.
        if (::stat(path.c_str(), &info) == 0 && (folder ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode))) return path;
    }
    return "";
}

// An option not given leaves the default in RunOptions untouched.
RunOptions run_options(const Arguments &a) {
    RunOptions options;
    if (a.frames) options.frames = *a.frames;
    if (a.timeout) options.timeout_seconds = *a.timeout;
    if (a.elf) options.elf = *a.elf;
    if (a.boot) {
        // The bytes are dropped: the call is there for its checks, so a bad file is refused before
        // a core is started with its path.
        read_file(*a.boot, max_boot_file, "boot ROM");
        options.boot_rom = absolute(*a.boot);
        // Tells a boot ROM the user named from one merely found beside the executable.
        options.boot_given = true;
    }
    char self[PATH_MAX];
    // Linux's link to the running program. readlink adds no terminating zero, so the string below
    // is built from the count. On failure it returns -1, and nothing is looked for beside the
    // executable.
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        const std::string executable(self, static_cast<size_t>(n));
        // Looked for only when --boot is absent; the path is empty if neither place has the file.
        if (!a.boot) options.boot_rom = found_beside(executable, "boot.bin", false);
        options.node_folder = found_beside(executable, "node", true);
    }
    return options;
}


// Once a signal is being taken no report goes out: the cleanup ends the
// process meanwhile.
void print(const std::string &text) {
    process::park_if_ending();
    // A short write counts as a failure. Only the first error is kept, and nothing is thrown, so
    // the command still finishes and returns its own code.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() && !stdout_error) {
        stdout_error = errno ? errno : EIO;
    }
}

int flush_stdout() {
    process::park_if_ending();
    // Cleared so that a failing flush without an errno of its own is reported as EIO and not as
    // some older error.
    errno = 0;
    if (std::fflush(stdout) != 0 && !stdout_error) stdout_error = errno ? errno : EIO;
    // Catches an error the stream remembers from earlier although the flush itself succeeded.
    if (std::ferror(stdout) && !stdout_error) stdout_error = EIO;
    return stdout_error;
}

}  // namespace cartrun
