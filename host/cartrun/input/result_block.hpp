// A row image's result block in external work RAM (the forms, the
// controller and the dispatch image's), read from its bytes into data by the layout in the
// image's block header. Nothing is judged here: a block that is still
// clear, unfinished or not laid out as the image lays it out is a state of
// the block, which the judge weighs against where it came from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cartrun {

// Where a block lives and how its words are laid out. Offsets are bytes
// from the block's start; a field the block does not have is `absent`.
struct BlockLayout {
    static constexpr uint32_t absent = 0xFFFFFFFF;
    uint32_t address, size, magic, version, complete_offset, complete;
    uint32_t count_offset, row_count, rows_offset, row_size;
    uint32_t group_field, width_field, address_field, value_field, before_field, after_field, second_field;
    uint32_t model_offset;    // a word after the rows (the controller's byte-store model)
    uint32_t reached_offset;  // the row being run, from 1, in a block kept row by row (the dispatch image's)
};
// The dispatch image's rows hold a group and two values read: the first as
// `after`, the second as `second`.
extern const BlockLayout forms_layout, controller_layout, controller_layout_v1, dispatch_layout;

// One row's words; `group` is 0 in a layout without one.
struct BlockRow {
    uint32_t group = 0, width = 0, address = 0, value = 0, before = 0, after = 0, second = 0;
};

struct ResultBlock {
    enum class State {
        complete,       // every row and the completion word in place
        clear,          // all zero: the start-up's, the image never got to it
        foreign,        // the magic word is not the image's
        other_version,  // a layout version this cartrun does not read
        other_count,    // a row count that is not the image's
        unfinished,     // rows in place, the completion word not yet (or no row begun)
        stopped,        // kept row by row: the rows before the one reached, the completion word clear
        contradictory,  // kept row by row: the row reached and the completion word disagree
    };
    State state = State::clear;
    uint32_t magic = 0, version = 0, count = 0, model = 0, complete = 0;
    uint32_t reached = 0;        // the reached word; 0 in a layout without one
    std::vector<BlockRow> rows;  // layout.row_count of them, unless foreign, other_version or other_count
    std::string problem;         // what is wrong, one phrase; empty when complete or stopped
};

// The rows the block holds values of: those before the row it stopped in,
// else all.
uint32_t rows_measured(const ResultBlock &block);

// Throws BadInput when `bytes` are fewer than the layout's size.
ResultBlock read_block(const std::vector<uint8_t> &bytes, const BlockLayout &layout);

}  // namespace cartrun
