// What the acknowledge image's report says, compared with the hardware:
// the verdict, its exit code, and the text and JSON that show it. Every
// source of a screen (an emulator core, a screenshot) ends up here.
#pragma once

#include "screen_text.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cartrun {

// Exit codes of the tool.
enum Exit : int {
    exit_matches = 0,    // the report matches the hardware
    exit_differs = 1,    // a report was shown but differs
    exit_no_report = 2,  // nothing to read: blank, or the run never settled
    exit_bad_input = 3,
};

// "report matches hardware" and so on.
const char *exit_meaning(int code);

// The console's cursor and the interrupt registers at the end of a run.
struct Machine {
    uint8_t cursor_column = 0, cursor_row = 0;
    uint16_t ie = 0, if_ = 0, ime = 0;
};

// What a core's run or a screenshot shows.
struct Outcome {
    std::string source;             // "mgba", "vba", "png", ...
    std::string version;            // of the core that ran
    std::vector<std::string> rows;  // 20 rows of 30 characters, '?' for no glyph
    bool ran = false;               // from a run (the fields below apply)
    bool settled = false;
    bool timed = true;              // frames and settle_cycle are known
    uint32_t frames = 0;            // frames run
    uint64_t settle_cycle = 0;      // cycle of the last write to video memory or I/O
    std::string note;               // how the run ended, when the core says more
    uint32_t idle_pc = 0;           // where a settled run spins
    bool idle_thumb = true;
    std::optional<Machine> machine;
    std::optional<screen::Picture> picture;  // the last frame, if the source has pixels
};

struct Verdict {
    int exit_code = exit_no_report;
    std::string text;  // one line
    // Rows 1 and 2 as shown, when there are such rows.
    std::optional<std::string> requested, after_acknowledge;
};

// The report's lines on hardware.
extern const char *const report_title;   // row 0
extern const char *const report_request; // row 1: the request bit seen
extern const char *const report_cleared; // row 2: IF after the acknowledge

// Judges the screen's text (20 rows, or already trimmed).
Verdict judge(const std::vector<std::string> &rows);
// Judges a run or a picture; a run that never settled has no report.
Verdict judge(const Outcome &outcome);

// Rows of text from a tile map of `map_columns` entries per row: tile n
// shows code 0x20 + n, anything past the font shows '?'.
std::vector<std::string> rows_from_map(const std::vector<uint16_t> &map, int map_columns);

// The screen (trimmed), how the run went, and the verdict line.
std::string text_report(const Outcome &outcome, const Verdict &verdict);
// The same as one JSON object on one line, with a trailing newline.
std::string json_report(const Outcome &outcome, const Verdict &verdict, const std::string &input);

// One core's line in a comparison; `outcome` is empty when the core is
// not installed.
struct CoreResult {
    std::string core, name;  // "vba", "VisualBoyAdvance"
    std::optional<Outcome> outcome;
    Verdict verdict;
};

// The table of `cartrun compare`, and the same as JSON.
std::string compare_text(const std::vector<CoreResult> &cores);
std::string compare_json(const std::vector<CoreResult> &cores, const std::string &input);
// Worst exit code of the cores that ran (0 when none differs).
int compare_exit(const std::vector<CoreResult> &cores);

// A string as a JSON string literal.
std::string json_string(const std::string &text);

}  // namespace cartrun
