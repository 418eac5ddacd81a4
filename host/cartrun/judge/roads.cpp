#include "roads.hpp"

#include "input/files.hpp"
#include "input/save_file.hpp"
#include "input/screen_text.hpp"
#include "text/lines.hpp"
#include "report.hpp"
#include "save/record.hpp"

#include <algorithm>

namespace cartrun {

namespace {

struct Held {
    std::string line;  // shown after the road's name
    int exit_code = exit_matches;
    std::string fault;  // for the verdict line, when exit_code is not 0
};

Held save_against(const Judged &v, const std::vector<uint8_t> &bytes) {
    const bool complete = v.complete;
    Held held;
    try {
        SaveRecord record = parse_save(bytes);
        if (record.exit_code != exit_matches) {
            held.line = record.problem;
            held.exit_code = complete ? exit_differs : exit_no_report;
            held.fault = "fault: the report is complete, but " + record.problem;
            return held;
        }
        if (record.image != v.image) {
            held.line = "another image's record (image " + std::to_string(record.image) + ")";
            held.exit_code = exit_differs;
            held.fault = "fault: the save record is another image's than the screen";
            return held;
        }
        bool broken = false;
        std::vector<std::string> lines = v.against_screen(record.block, broken);
        if (broken) {
            held.line = lines[0];
            held.exit_code = complete ? exit_differs : exit_no_report;
            held.fault = "fault: in the save record, " + lines[0];
            return held;
        }
        if (!complete) {
            held.line = "complete; not held against the screen, whose report is not complete";
            return held;
        }
        if (lines.empty()) {
            held.line = "complete, the same as the screen";
            return held;
        }
        held.line = "disagrees with the screen on " + lines[0];
        for (size_t i = 1; i < lines.size(); ++i) held.line += "; " + lines[i];
        held.exit_code = exit_differs;
        held.fault = "fault: the save record and the screen disagree on " + lines[0];
    } catch (const BadInput &error) {
        held.line = error.what();
        held.exit_code = exit_differs;
        held.fault = std::string("fault: ") + error.what();
    }
    return held;
}

Held log_against(const Judged &v, const std::vector<std::string> &screen_rows, const std::vector<std::string> &log) {
    Held held;
    if (!v.complete) {
        held.line = std::to_string(log.size()) + " lines; not held against the screen, whose report is not complete";
        return held;
    }
    const std::vector<std::string> rows = screen::trim(screen_rows);
    if (log == rows) {
        held.line = "the same " + std::to_string(log.size()) + " lines as the screen";
        return held;
    }
    size_t n = 0;
    while (n < log.size() && n < rows.size() && log[n] == rows[n]) ++n;
    const std::string in_log = n < log.size() ? in_quotes(log[n]) : "nothing";
    const std::string on_screen = n < rows.size() ? in_quotes(rows[n]) : "nothing";
    held.line = "disagrees with the screen on line " + std::to_string(n) + ": " + in_log + " in the log, " +
                on_screen + " on screen";
    held.exit_code = exit_differs;
    held.fault = "fault: the debug log and the screen disagree on line " + std::to_string(n);
    return held;
}

void add(const Judged &v, std::string &line, const Held &held) {
    line = held.line;
    if (held.exit_code == exit_matches) return;
    v.text = v.exit_code == exit_matches ? held.fault : v.text + "; " + held.fault;
    v.exit_code = std::max(v.exit_code, held.exit_code);
}

}  // namespace

void hold_roads(Judged v, const std::vector<std::string> &screen_rows, const std::optional<std::vector<uint8_t>> &save,
                const std::optional<std::vector<std::string>> &log) {
    if (save) add(v, v.save, save_against(v, *save));
    if (log) add(v, v.log, log_against(v, screen_rows, *log));
}

void hold_roads(FormsVerdict &verdict, const std::vector<std::string> &screen_rows,
                const std::optional<std::vector<uint8_t>> &save, const std::optional<std::vector<std::string>> &log) {
    const std::vector<FormRow> &rows = verdict.rows;
    hold_roads({verdict.exit_code, verdict.text, verdict.save, verdict.log, rows.size() == forms::row_count,
                save::image_forms,
                [&rows](const std::vector<uint8_t> &bytes, bool &broken) {
                    FormsBlock block = parse_block(bytes);
                    broken = !block.problem.empty();
                    return broken ? std::vector<std::string>{block.problem} : block_disagreements(block, rows);
                }},
               screen_rows, save, log);
}

void hold_roads(ControllerVerdict &verdict, const std::vector<std::string> &screen_rows,
                const std::optional<std::vector<uint8_t>> &save, const std::optional<std::vector<std::string>> &log) {
    const bool complete = verdict.exit_code != exit_no_report && !verdict.model.empty();
    hold_roads({verdict.exit_code, verdict.text, verdict.save, verdict.log, complete, save::image_controller,
                [&screen_rows](const std::vector<uint8_t> &bytes, bool &broken) {
                    ControllerBlock block = parse_controller_block(bytes);
                    broken = !block.problem.empty();
                    if (broken) return std::vector<std::string>{block.problem};
                    const std::string held = judge_controller(screen_rows, bytes).block;
                    const std::string prefix = "disagrees with the screen on ";
                    return held.rfind(prefix, 0) == 0 ? std::vector<std::string>{held.substr(prefix.size())}
                                                      : std::vector<std::string>{};
                }},
               screen_rows, save, log);
}

}  // namespace cartrun
