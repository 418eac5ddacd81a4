// What the dispatch image's report says, row by row, against the documented
// result of each value; where a core stopped (a row whose label is on
// screen without its values, the block's "reached" word); and its result
// block, save record and debug log held against the screen. No emulator
// here.
#pragma once

#include "dispatch/block.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cartrun {

// One value of a row: what was read, what is documented, and what it says.
struct DispatchValue {
    uint32_t read = 0;
    std::optional<uint32_t> documented;  // none where nothing states it
    std::string says;                    // in words: "4 instructions before the entry", "not taken"
};

struct DispatchRow {
    int number = 0;                    // 1 to 19
    std::string group;                 // "taken", "pending", ...
    std::string label;
    std::optional<DispatchValue> a, b; // none for a row stopped in or not reached, b for a row without
    std::string verdict;               // "matches", "differs", "not documented", "stopped", "not reached"
    std::string reason;                // differs: how; stopped: what the hardware does
};

struct DispatchVerdict {
    int exit_code = 2;  // as the tool's Exit codes
    std::string text;   // one line
    std::vector<DispatchRow> rows;  // all 19 once the title is read
    int stopped = 0;                // the row the report stopped in, 0 when it is complete
    bool complete = false;          // every row's values shown
    std::string block;              // with a result block: what it says against the screen
    std::string save, log;          // from a run that kept them
};

// The result block as read from its bytes.
struct DispatchBlock {
    uint32_t magic = 0, version = 0, count = 0, reached = 0, complete = 0;
    struct Row {
        uint32_t group = 0, a = 0, b = 0;
    };
    std::vector<Row> rows;  // row_count of them when the layout is known
    int exit_code = 2;      // 0 complete or stopped in a row, 1 malformed, 2 clear or unfinished
    std::string problem;    // empty when usable
};
// Throws BadInput for fewer bytes than the block.
DispatchBlock parse_dispatch_block(const std::vector<uint8_t> &bytes);

// Whether the screen (20 rows, or already trimmed) shows the dispatch
// report: its title on row 0.
bool is_dispatch_report(const std::vector<std::string> &rows);

// Judges the screen, and the block against it when its bytes are given:
// 0 every documented value as on hardware, 1 a value differs, the report
// stopped in a row (which the hardware finishes), it is garbled or the
// block disagrees; 2 no report or a row still being drawn.
DispatchVerdict judge_dispatch(const std::vector<std::string> &rows,
                               const std::optional<std::vector<uint8_t>> &block = std::nullopt);
// The block alone, its rows judged as the screen's; `within` names where
// it was read in a fault.
DispatchVerdict judge_dispatch_block(const std::vector<uint8_t> &block, const std::string &within = "the result block");
// The save record (save RAM's bytes) and the debug log's lines, each held
// against the screen's report; a line each in the verdict.
void hold_dispatch_roads(DispatchVerdict &verdict, const std::vector<std::string> &screen,
                         const std::optional<std::vector<uint8_t>> &save,
                         const std::optional<std::vector<std::string>> &log);

// Row n's (0 to 18) documented values, as judge_dispatch states them.
std::optional<uint32_t> dispatch_documented(uint32_t n, bool second);

}  // namespace cartrun
