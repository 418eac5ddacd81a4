// What the forms image's report says, row by row, against the documented
// result of each store form; and its result block in external work RAM,
// read from its bytes and held against the screen. No emulator here.
#pragma once

#include "forms/block.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace cartrun {

// One row of the report as read from the screen.
struct FormRow {
    int number = 0;         // 1 to 8
    std::string label;      // as shown
    uint32_t width = 0;     // of the store, in bytes
    uint32_t address = 0;   // of the store
    uint32_t before = 0, after = 0;
    bool documented = true;
    // From "before": the documented result; for a row that is not
    // documented, the result when only the byte written is acknowledged.
    uint32_t expected = 0;
    std::string verdict;    // "matches", "differs" or "not documented"
    std::string behaviour;  // not documented: what the core did
    std::string reason;     // differs: how
};

struct FormsVerdict {
    int exit_code = 2;           // as the tool's Exit codes (text/exits.hpp)
    std::string text;            // one line
    std::vector<FormRow> rows;   // the rows read, in order
    // With a result block: what it says against the screen, one line.
    std::string block;
    // From a run that kept them (roads.hpp): the save record and the debug
    // log against the screen, one line each.
    std::string save, log;
};

// Whether the screen (20 rows, or already trimmed) shows the forms report:
// its title on row 0.
bool is_forms_report(const std::vector<std::string> &rows);

// Judges the screen: 0 every documented row as on hardware (both requests
// latched before the store, the documented result after it), 1 a row
// differs (named) or the report is garbled, 2 no report or an incomplete one.
FormsVerdict judge_forms(const std::vector<std::string> &rows);

// The result block as read from block_size bytes at forms::block_address.
struct BlockRow {
    uint32_t width = 0, address = 0, value = 0, before = 0, after = 0;
};
struct FormsBlock {
    uint32_t magic = 0, version = 0, count = 0, complete = 0;
    std::vector<BlockRow> rows;  // forms::row_count of them when the layout is known
    int exit_code = 2;           // 0 complete, 1 malformed, 2 absent or unfinished, 3 too few bytes
    std::string problem;         // empty when complete
};
FormsBlock parse_block(const std::vector<uint8_t> &bytes);

// Where the block and the screen's rows disagree, one line each; also a row
// of the block whose store differs from the row table.
std::vector<std::string> block_disagreements(const FormsBlock &block, const std::vector<FormRow> &rows);

// The screen's verdict with the block's: an unfinished block leaves the
// report incomplete, a disagreement with the screen is a fault.
FormsVerdict judge_forms(const std::vector<std::string> &rows, const FormsBlock &block);

// Judges the block alone, with no screen: its eight rows as judge_forms
// judges the screen's; a block that is absent, unfinished or malformed
// gives its own exit code, a store that is not the row's is a fault.
FormsVerdict judge_forms_block(const FormsBlock &block);

}  // namespace cartrun
