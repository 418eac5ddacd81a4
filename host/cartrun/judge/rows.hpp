// The one judge of an image whose report is a table of rows (the forms, the
// controller and the dispatch image): its screen, its result block in work
// RAM, its save record and its debug log are each held against the rows by
// the same code. What an image has of its own (how its screen lays a row
// out, the rule its rows are judged by, its block's words against its row
// table, the controller's byte-store model, the dispatch image's rows that
// can stop a core) is in its RowImage.
#pragma once

#include "input/result_block.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cartrun {

// One row of a report, from the screen or from a block.
struct Row {
    int number = 0;                      // from 1
    std::string group;                   // "latch", "byte", ...; empty in an image without groups
    std::string label;                   // as on screen
    uint32_t width = 0, address = 0;     // of the row's store, from the row table
    std::optional<uint32_t> before;      // IF before the store, where the row has one
    uint32_t value = 0;                  // read after the store (the forms report's "after")
    std::optional<uint32_t> documented;  // the documented result; none where nothing states it
    uint32_t documented_mask = 0;        // the bits `documented` states
    std::string verdict;                 // "matches", "differs", "not documented", "not measured",
                                         // "stopped" (a core stopped in it), "not reached"
    std::string reason;                  // differs, not measured or stopped: why
    std::string behaviour;               // what the core did where nothing documents it
    // A second value read, in an image whose rows read two (the dispatch
    // image's): read, documented, and what it says where nothing is.
    struct Second {
        uint32_t value = 0;
        std::optional<uint32_t> documented;
        std::string behaviour;
    };
    std::optional<Second> second;
};
// Whether the row has values: not one a core stopped in or never reached.
bool measured(const Row &row);
// A row's values: its first (value, documented, behaviour) and its second
// where it has one; none for a row not measured.
std::vector<Row::Second> values(const Row &row);

struct RowVerdict {
    int exit_code = 2;       // as the tool's Exit codes
    std::string text;        // one line
    std::vector<Row> rows;   // the rows read, in order
    bool complete = false;   // the whole report was read (all its rows, and the model line where it has one)
    int stopped = 0;         // the row a core stopped in (its label shown, not its values), from 1; 0 when none
    std::string model;       // the byte-store model, where the image fits one; empty before it is read
    std::string block;       // with a result block: what it says against the screen, one line
    std::string save, log;   // from a run that kept them: one line each
};

// Where a block and the screen disagree, or a block and its image's own
// row table (`fault` then says how, in the image's words).
struct Disagreement {
    int row = 0;                     // from 1; 0 for a word of the block outside its rows
    std::string field;               // "before", "after", "the value", "its first value", "store", ...
    std::string in_block, on_screen; // the two values as shown, for a disagreement with the screen
    std::string fault;               // for a fault against the row table
};
// "row 3: after is 0x0908 in the block, 0x0808 on screen", or the fault.
std::string describe(const Disagreement &d);

// The images whose reports the tool reads.
enum class Image { none, acknowledge, forms, controller, dispatch };

struct RowImage {
    Image image;
    const char *title;          // row 0 of its screen
    uint32_t screen_rows;       // rows the whole report takes, the title's included
    const BlockLayout &layout;  // of its result block
    uint32_t save_image;        // the image number in its save record
    const char *value_field;    // how the block's after word is named: "after", "the value"
    const char *second_field;   // and its second value, in an image whose rows read two; else null
    const char *matching;       // the verdict line when every documented row is as on hardware
    bool names_undocumented;    // whether that line names what the undocumented rows did
    // Reads a screen's rows (trimmed, its title checked) and judges each
    // row: `complete` set when all are read, `stopped` (by stop_in) when a
    // core stopped in one, else the verdict concluded.
    RowVerdict (*read_screen)(const std::vector<std::string> &rows);
    // The rows judged from the block's words.
    std::vector<Row> (*block_rows)(const std::vector<BlockRow> &rows);
    // Row n's words against the row table: its store, what it stored.
    void (*row_faults)(uint32_t n, const BlockRow &row, std::vector<Disagreement> &faults);
    // The byte-store model: its name from the rows, and the block's model
    // word against the rows. None in an image without one.
    std::string (*model)(const std::vector<Row> &rows);
    void (*model_fault)(const ResultBlock &block, std::vector<Disagreement> &faults);
    // Row n as a core that stopped in it (`stopped_in`) or before it leaves
    // it: no values. None in an image whose every row ends on every core.
    Row (*unmeasured)(uint32_t n, bool stopped_in);
};

// Whether the report is there to hold another road against: complete, or
// stopped in a row.
bool shown(const RowVerdict &v);
// The shown report in a fault's words: "complete", "stopped in row 18".
std::string shown_as(const RowVerdict &v);
// Row n (from 0) and every row after it as a core that stopped in row n
// leaves them.
void stop_in(const RowImage &image, RowVerdict &v, uint32_t n);

// What one road (the block in memory, the save record, the debug log)
// says against the screen: its line, and when it is a fault its exit code
// and what the verdict line says of it.
struct Road {
    std::string line;
    int exit_code = 0;
    std::string fault;
};
// The road's line set in `line`, its fault added to the verdict.
void add(RowVerdict &v, std::string &line, const Road &road);

// A block's rows (complete, or stopped in a row) against the screen's: the
// road's line, "complete, the same as the screen" or "disagrees with the
// screen on ...", and each disagreement; a screen whose report is not shown
// is not held.
struct Held {
    std::string line;
    std::vector<std::string> disagreements;
};
Held held_against(const RowImage &image, const RowVerdict &v, const ResultBlock &block);

// The verdict, its exit code and line, whatever was read so far.
RowVerdict concluded(RowVerdict v, int code, std::string text);
// The verdict line and exit code of a report whose rows are all judged, or
// that stopped in a row.
RowVerdict summarize(const RowImage &image, RowVerdict v);

// Where the block disagrees with its row table, and with the screen's rows
// when `screen` is given.
std::vector<Disagreement> disagreements(const RowImage &image, const ResultBlock &block, const RowVerdict *screen);

// Judges the screen, and the block against it when its bytes are given:
// 0 every documented, measured row as on hardware, 1 a row differs (named),
// the report stopped in a row (which the hardware finishes), it is garbled
// or the block disagrees with it, 2 no report or an incomplete one (or a
// block still clear or unfinished).
RowVerdict judge_rows(const RowImage &image, const std::vector<std::string> &screen,
                      const std::optional<std::vector<uint8_t>> &block = std::nullopt);

// Judges the block alone, its rows as the screen's are judged (a block kept
// row by row may have stopped in one); a block that is clear, unfinished or
// malformed gives its own exit code, a block that disagrees with its row
// table is a fault.
RowVerdict judge_rows_block(const RowImage &image, const std::vector<uint8_t> &block,
                            const std::string &within = "the result block");

// The exit code a block's state gives in place of a report: 2 clear or
// unfinished, 1 malformed, 0 complete or stopped in a row.
int block_exit(const ResultBlock &block);

}  // namespace cartrun
