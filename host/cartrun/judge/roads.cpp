/*
 * Holds the save record and the debug log against a screen that has already been judged.
 * save_against and log_against each return a Road, made of a line, an exit code and a fault, and
 * add folds it into the verdict. The save comes first, so its fault stands before the log's in the
 * text. The verdict's complete and stopped fields must be set beforehand, as they decide whether
 * anything is compared.
 */
#include "roads.hpp"

#include "input/save_file.hpp"
#include "input/screen_text.hpp"
#include "text/lines.hpp"
#include "text/exits.hpp"

#include <algorithm>

namespace cartrun {

namespace {

Road save_against(const RowImage &image, const RowVerdict &v, const std::vector<uint8_t> &bytes) {
    // A blank or unusable record is a fault only beside a shown report; without one it means no
    // report there either.
    const int broken = shown(v) ? exit_differs : exit_no_report;
    try {
        const SaveRecord record = parse_save(bytes);
        if (record.blank) {
            const std::string problem = blank_save(*record.blank);
            return {problem, broken, "fault: the report is " + shown_as(v) + ", but " + problem};
        }
        // This is a fault whatever the state of the screen.
        if (record.image != image.save_image) {
            return {"another image's record (image " + std::to_string(record.image) + ")", exit_differs,
                    "fault: the save record is another image's than the screen"};
        }
        const ResultBlock block = read_block(record.block, image.layout);
        if (!block.problem.empty()) return {block.problem, broken, "fault: in the save record, " + block.problem};
        const Held held = held_against(image, v, block);
        // Also taken when the screen's report is not shown: held_against then lists nothing and
        // its line says so.
        if (held.disagreements.empty()) return {held.line, exit_matches, ""};
        return {held.line, exit_differs, "fault: the save record and the screen disagree on " + held.disagreements[0]};
    } catch (const BadInput &error) {
        // A record that cannot be parsed ends up as a fault in the verdict, and the exception
        // stops here.
        return {error.what(), exit_differs, std::string("fault: ") + error.what()};
    }
}

// The debug log's lines against the screen's (trimmed) rows, when the
// report they show is `shown`; not held against one that is not.
Road log_against(bool shown, const std::vector<std::string> &rows, const std::vector<std::string> &log) {
    if (!shown) {
        // exit_matches makes add record the line and leave the verdict alone.
        return {std::to_string(log.size()) + " lines; not held against the screen, whose report is not complete", exit_matches, ""};
    }
    if (log == rows) return {"the same " + std::to_string(log.size()) + " lines as the screen", exit_matches, ""};
    size_t n = 0;
    while (n < log.size() && n < rows.size() && log[n] == rows[n]) ++n;
    const std::string in_log = n < log.size() ? in_quotes(log[n]) : "nothing";
    const std::string on_screen = n < rows.size() ? in_quotes(rows[n]) : "nothing";
    return {"disagrees with the screen on line " + std::to_string(n) + ": " + in_log + " in the log, " + on_screen +
                " on screen",
            exit_differs, "fault: the debug log and the screen disagree on line " + std::to_string(n)};
}

}  // namespace

void hold_roads(const RowImage &image, RowVerdict &v, const std::vector<std::string> &screen_rows,
                const std::optional<std::vector<uint8_t>> &save, const std::optional<std::vector<std::string>> &log) {
    if (save) add(v, v.save, save_against(image, v, *save));
    if (!log) return;
    // The log has the title and every row that ended: not the label of the row a core stopped in.
    std::vector<std::string> rows = screen::trim(screen_rows);
    // A stop in row 3 keeps screen rows 0 to 2, the title and two finished rows. The min keeps
    // resize from adding empty rows.
    if (v.stopped) rows.resize(std::min(rows.size(), size_t(v.stopped)));
    add(v, v.log, log_against(shown(v), rows, *log));
}

}  // namespace cartrun
