// What the controller image's report says, row by row, against the
// documented result of each row, and the byte-store model its rows 7 to 10
// fit; and its result block in external work RAM, read from its bytes and
// held against the screen. One judge for both. No emulator here.
#pragma once

#include "controller/block.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cartrun {

// One row of the report, from the screen or the block.
struct ControllerRow {
    int number = 0;                     // 1 to 16
    std::string group;                  // "latch", "byte", "read", "dma"
    std::string label;
    std::optional<uint32_t> before;     // IF before the store, where the row has one
    uint32_t value = 0;                 // what was read
    std::optional<uint32_t> documented; // the documented result; none where nothing states it
    uint32_t documented_mask = 0;       // the bits `documented` states (IME's rows: bit 0); 0 for none
    std::string undocumented;           // the other bits as read, where a row has such: "bits 1-15 read 0x0008, not documented"
    std::string verdict;                // "matches", "differs", "not documented", "not measured"
    std::string reason;                 // differs or not measured: why
};

struct ControllerVerdict {
    int exit_code = 2;  // as the tool's Exit codes (text/exits.hpp)
    std::string text;   // one line
    std::vector<ControllerRow> rows;
    std::string model;  // the byte-store model's name, "no model" or "not measured"; empty before row 17
    std::string block;  // with a result block: what it says against the screen, one line
    std::string save, log;  // from a run that kept them (roads.hpp): one line each
};

// Whether the screen (20 rows, or already trimmed) shows the controller
// report: its title on row 0.
bool is_controller_report(const std::vector<std::string> &rows);

// The result block as read from block_size bytes at controller::block_address.
struct ControllerBlockRow {
    uint32_t group = 0, width = 0, address = 0, value = 0, before = 0, after = 0;
};
struct ControllerBlock {
    uint32_t magic = 0, version = 0, count = 0, model = 0, complete = 0;
    std::vector<ControllerBlockRow> rows;  // controller::row_count of them when the layout is known
    int exit_code = 2;    // 0 complete, 1 malformed, 2 absent or unfinished, 3 too few bytes
    std::string problem;  // empty when complete
};
ControllerBlock parse_controller_block(const std::vector<uint8_t> &bytes);

// Judges the screen, and the block against it when its bytes are given:
// 0 every documented, measured row as on hardware, 1 a row differs (named),
// the report is garbled or the block disagrees with it, 2 no report or an
// incomplete one (or an unfinished block).
ControllerVerdict judge_controller(const std::vector<std::string> &rows,
                                   const std::optional<std::vector<uint8_t>> &block = std::nullopt);

// The hardware's documented result of row n (0 to 15) with the requests it
// needs pending and IE clear, as the image runs it; none where nothing
// states it.
std::optional<uint32_t> controller_documented(uint32_t n);

// Judges the block alone, its rows as judge_controller judges the screen's.
ControllerVerdict judge_controller_block(const std::vector<uint8_t> &block);

}  // namespace cartrun
