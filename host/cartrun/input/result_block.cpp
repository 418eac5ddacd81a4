/*
 * Turns the raw bytes of a result block into a ResultBlock, using a BlockLayout table of offsets
 * so that one reader serves several block shapes. read_block takes the header words first, tests
 * magic, version and row count in that order, and fills the rows only once these agree. The
 * reached word, where the layout has one, and the completion word then settle the state. A block
 * that fails a test comes back with a state and a phrase; too few bytes throw instead.
 * rows_measured relies on the state and reached word that read_block leaves.
 */
#include "result_block.hpp"

#include "controller/block.hpp"
#include "dispatch/block.hpp"
#include "forms/block.hpp"
#include "input/files.hpp"
#include "text/lines.hpp"

#include <algorithm>

namespace cartrun {

namespace {
constexpr uint32_t absent = BlockLayout::absent;
}

// Values match BlockLayout's members by position and all are uint32_t, so a swapped pair still
// compiles and reads the wrong words. The four absent entries are group, second, model and
// reached.
const BlockLayout forms_layout = {
    forms::block_address, forms::block_size,      forms::magic,        forms::version,
    forms::complete_offset, forms::complete,      forms::count_offset, forms::row_count,
    forms::rows_offset,   forms::row_size,        absent,              forms::width_field,
    forms::address_field, forms::value_field,     forms::before_field, forms::after_field,
    absent,               absent,                 absent};

const BlockLayout controller_layout = {
    controller::block_address, controller::block_size,      controller::magic,         controller::version,
    controller::complete_offset, controller::complete,      controller::count_offset,  controller::row_count,
    controller::rows_offset,   controller::row_size,        controller::group_field,   controller::width_field,
    controller::address_field, controller::value_field,     controller::before_field,  controller::after_field,
    absent,                    controller::model_offset,    absent};

// Layout 1: sixteen rows, the same words.
const BlockLayout controller_layout_v1 = {
    controller::block_address, controller::block_size_v1,   controller::magic,         1,
    controller::block_size_v1 - 4, controller::complete,    controller::count_offset,  controller::row_count_v1,
    controller::rows_offset,   controller::row_size,        controller::group_field,   controller::width_field,
    controller::address_field, controller::value_field,     controller::before_field,  controller::after_field,
    absent,                    controller::block_size_v1 - 8, absent};

// The one layout here with a reached offset, which turns on the row-by-row checks in read_block.
const BlockLayout dispatch_layout = {
    dispatch::block_address, dispatch::block_size,      dispatch::magic,        dispatch::version,
    dispatch::complete_offset, dispatch::complete,      dispatch::count_offset, dispatch::row_count,
    dispatch::rows_offset,   dispatch::row_size,        dispatch::group_field,  absent,
    absent,                  absent,                    absent,                 dispatch::a_field,
    dispatch::b_field,       absent,                    dispatch::reached_offset};

ResultBlock read_block(const std::vector<uint8_t> &bytes, const BlockLayout &layout) {
    // The reads below count on the layout's offsets lying within its size, so this comes first.
    // Longer input is accepted and its surplus ignored.
    if (bytes.size() < layout.size) {
        throw BadInput("result block cut short: " + std::to_string(bytes.size()) + " bytes of " +
                       std::to_string(layout.size));
    }
    // A word the layout lacks reads as 0; without the test, 0xFFFFFFFF would be used as an offset
    // into the bytes.
    auto word = [&](uint32_t offset) { return offset == absent ? 0 : le32(bytes, offset); };
    ResultBlock block;
    block.magic = word(0);
    block.version = word(4);
    block.count = word(layout.count_offset);
    block.model = word(layout.model_offset);
    block.complete = word(layout.complete_offset);
    // Returns a copy of the block as filled so far, so the header words reach the caller even with
    // a failed state.
    auto stop = [&](ResultBlock::State state, std::string problem) {
        block.state = state;
        block.problem = std::move(problem);
        return block;
    };
    if (block.magic != layout.magic) {
        // Clear memory fails the magic test too, so it is told apart here; a single nonzero byte
        // within layout.size makes the block foreign instead.
        if (std::all_of(bytes.begin(), bytes.begin() + layout.size, [](uint8_t b) { return b == 0; })) {
            return stop(ResultBlock::State::clear, "no result block: its memory is still clear");
        }
        return stop(ResultBlock::State::foreign, "no result block: the magic word reads " + hex_fit(block.magic) +
                                                     ", expected " + hex_fit(layout.magic));
    }
    // Versions must be equal, not just recent enough: an older block needs its own table, as
    // controller_layout_v1 is for version 1.
    if (block.version != layout.version) {
        return stop(ResultBlock::State::other_version, "result block of layout version " +
                                                           std::to_string(block.version) + ", expected " +
                                                           std::to_string(layout.version));
    }
    // The loop below runs to the layout's row count, never the block's own, so a wrong count word
    // cannot lead it past the end.
    if (block.count != layout.row_count) {
        return stop(ResultBlock::State::other_count, "result block of " + std::to_string(block.count) +
                                                         " rows, expected " + std::to_string(layout.row_count));
    }
    // Rows are taken before completion is known, so unfinished, stopped and contradictory blocks
    // carry them too. If rows began at 16 and took 24 bytes each, row 2 would start at 16 + 2 * 24
    // = 64.
    for (uint32_t n = 0; n < layout.row_count; ++n) {
        const uint32_t at = layout.rows_offset + n * layout.row_size;
        auto field = [&](uint32_t offset) { return offset == absent ? 0 : le32(bytes, at + offset); };
        block.rows.push_back({field(layout.group_field), field(layout.width_field), field(layout.address_field),
                              field(layout.value_field), field(layout.before_field), field(layout.after_field),
                              field(layout.second_field)});
    }
    if (layout.reached_offset != absent) {
        // Kept row by row: the completion word is clear until the last row ends.
        block.reached = word(layout.reached_offset);
        // Rows count from 1 here: with 10 rows, 1 to 10 name the row being run, 11 means all have
        // ended, and 12 is contradictory.
        const uint32_t after_last = layout.row_count + 1;
        // Zero must not become `stopped`, or rows_measured would compute 0 - 1 and wrap.
        if (block.reached == 0) return stop(ResultBlock::State::unfinished, "result block incomplete: no row begun");
        if (block.reached > after_last) {
            return stop(ResultBlock::State::contradictory, "result block reached row " + std::to_string(block.reached) +
                                                               " of " + std::to_string(layout.row_count));
        }
        if (block.reached < after_last && block.complete != 0) {
            return stop(ResultBlock::State::contradictory, "result block stopped in row " +
                                                               std::to_string(block.reached) + ", yet its last word reads " +
                                                               hex_fit(block.complete));
        }
        // Set directly rather than through stop, since a stopped block has no problem phrase.
        if (block.reached < after_last) {
            block.state = ResultBlock::State::stopped;
            return block;
        }
    }
    // Reached with the last row ended, or in a layout without a reached word; either way the exact
    // completion value is still required.
    if (block.complete != layout.complete) {
        return stop(ResultBlock::State::unfinished, "result block incomplete: its last word reads " +
                                                        hex_fit(block.complete) + ", expected " +
                                                        hex_fit(layout.complete));
    }
    block.state = ResultBlock::State::complete;
    return block;
}

// A block stopped in row 5 gives 4, as row 5 may be half written. Clear, foreign and wrongly laid
// out blocks have no rows and give 0.
uint32_t rows_measured(const ResultBlock &block) {
    return block.state == ResultBlock::State::stopped ? block.reached - 1 : uint32_t(block.rows.size());
}

}  // namespace cartrun
