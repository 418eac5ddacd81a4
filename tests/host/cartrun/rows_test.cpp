// The one judge of the row images: a libmgba run's block of the forms, the
// controller or the dispatch image, bent word by word, gives the same
// disagreements, in the same order, whether it comes from work RAM or
// inside a save record, and each of them; a dispatch run stopped in a row
// too, on screen, in the block or in both.
#include "controller/block.hpp"
#include "dispatch/block.hpp"
#include "forms/block.hpp"
#include "input/dumps.hpp"
#include "input/map.hpp"
#include "input/outcome.hpp"
#include "input/screen_text.hpp"
#include "judge/controller.hpp"
#include "judge/dispatch.hpp"
#include "judge/forms.hpp"
#include "judge/verdict.hpp"
#include "tool.hpp"

#include <gtest/gtest.h>

namespace {

void put32(std::vector<uint8_t> &bytes, uint32_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> 8 * i);
}

struct Word {
    uint32_t offset, value;
};

enum class Of { forms, controller, dispatch };

struct RowsCase {
    const char *name;
    Of image;
    std::vector<Word> words;           // put into the run's block
    std::vector<std::string> found;    // the disagreements, in order
    // The dispatch run as a core that stopped in this row (from 1) leaves
    // it, on screen and in the block; 0 for the whole run.
    uint32_t screen_stop = 0, block_stop = 0;
};
void PrintTo(const RowsCase &c, std::ostream *os) { *os << c.name; }

constexpr uint32_t forms_row(int n, uint32_t field) { return forms::rows_offset + (n - 1) * forms::row_size + field; }
constexpr uint32_t controller_row(int n, uint32_t field) {
    return controller::rows_offset + (n - 1) * controller::row_size + field;
}
constexpr uint32_t dispatch_row(int n, uint32_t field) { return dispatch::rows_offset + (n - 1) * dispatch::row_size + field; }

// What the dispatch image leaves when a core stops in row `stop`: the rows
// before it on screen, then its label alone; in the block their values,
// the row reached and the completion word still clear.
void stop_screen(std::vector<std::string> &screen, uint32_t stop) {
    for (uint32_t r = stop; r < screen.size(); ++r) screen[r] = "";
    screen[stop] = dispatch::rows[stop - 1].label;
}
void stop_block(std::vector<uint8_t> &block, uint32_t stop) {
    for (uint32_t at = dispatch_row(stop, 0); at < dispatch::complete_offset + 4; ++at) block[at] = 0;
    put32(block, dispatch::reached_offset, stop);
}

struct Story {
    const cartrun::RowImage &image;
    const tool::Memory &memory;
};
Story run_of(Of image) {
    switch (image) {
    case Of::forms: return {cartrun::forms_image, tool::libmgba_memory("forms.gba", forms::block_address, forms::block_size)};
    case Of::controller:
        return {cartrun::controller_image,
                tool::libmgba_memory("controller.gba", controller::block_address, controller::block_size)};
    case Of::dispatch: break;
    }
    return {cartrun::dispatch_image, tool::libmgba_memory("dispatch.gba", dispatch::block_address, dispatch::block_size)};
}

class OneJudge : public ::testing::TestWithParam<RowsCase> {};

TEST_P(OneJudge, EveryRoadGivesTheSameDisagreements) {
    const RowsCase &c = GetParam();
    const Story run = run_of(c.image);
    const cartrun::RowImage &image = run.image;
    std::vector<std::string> screen = cartrun::rows_from_map(cartrun::map_from_dump(run.memory.map));
    // The run's own block, as it stood when the screen did.
    std::vector<uint8_t> own = run.memory.block;
    if (c.screen_stop) stop_screen(screen, c.screen_stop), stop_block(own, c.screen_stop);
    std::vector<uint8_t> block = run.memory.block;
    if (c.block_stop) stop_block(block, c.block_stop);
    for (const Word &w : c.words) put32(block, w.offset, w.value);

    auto same = [](uint32_t stop) {
        return (stop ? "stopped in row " + std::to_string(stop) : std::string("complete")) + ", the same as the screen";
    };
    std::string line = same(c.block_stop);
    if (!c.found.empty()) {
        line = "disagrees with the screen on " + c.found[0];
        for (size_t i = 1; i < c.found.size(); ++i) line += "; " + c.found[i];
    }
    // The screen's own verdict, which each road's fault is added to.
    const cartrun::RowVerdict alone = cartrun::judge_rows(image, screen);
    EXPECT_EQ(alone.stopped, int(c.screen_stop)) << alone.text;
    const int code = c.found.empty() ? alone.exit_code : std::max(alone.exit_code, 1);
    auto with_fault = [&](const std::string &fault) { return alone.exit_code ? alone.text + "; " + fault : fault; };

    // In work RAM, beside the screen.
    const cartrun::RowVerdict in_memory = cartrun::judge_rows(image, screen, block);
    EXPECT_EQ(in_memory.block, line);
    EXPECT_EQ(in_memory.exit_code, code) << in_memory.text;
    if (!c.found.empty()) {
        const std::string more = c.found.size() > 1 ? " (and " + std::to_string(c.found.size() - 1) + " more)" : "";
        EXPECT_EQ(in_memory.text, with_fault("fault: the result block and the screen disagree on " + c.found[0] + more));
    } else {
        EXPECT_EQ(in_memory.text, alone.text);
    }

    // In a save record from a run, beside the same screen and its own block.
    cartrun::Outcome o;
    o.ran = true;
    o.status = cartrun::RunStatus::settled;
    o.rows = screen;
    (c.image == Of::dispatch ? o.dispatch_block : c.image == Of::controller ? o.controller_block : o.block) = own;
    o.save = tool::save_record(image.save_image, block);
    const cartrun::Verdict v = cartrun::judge(o);
    const cartrun::RowVerdict *rows = cartrun::rows_of(v);
    ASSERT_NE(rows, nullptr) << v.text;
    EXPECT_EQ(rows->block, same(c.screen_stop));
    EXPECT_EQ(rows->save, line);
    EXPECT_EQ(v.exit_code, code) << v.text;
    EXPECT_EQ(v.text, c.found.empty() ? alone.text : with_fault("fault: the save record and the screen disagree on " + c.found[0]));
}

INSTANTIATE_TEST_SUITE_P(Cases, OneJudge, ::testing::Values(
    RowsCase{"forms_as_run", Of::forms, {}, {}},
    RowsCase{"forms_both_words_of_a_row", Of::forms,
             {{forms_row(1, forms::before_field), 0x0800}, {forms_row(1, forms::after_field), 0x0008}},
             {"row 1: before is 0x0800 in the block, 0x0808 on screen",
              "row 1: after is 0x0008 in the block, 0x0000 on screen"}},
    RowsCase{"forms_first_and_last_rows", Of::forms,
             {{forms_row(1, forms::after_field), 0x0001}, {forms_row(8, forms::after_field), 0x0800}},
             {"row 1: after is 0x0001 in the block, 0x0000 on screen",
              "row 8: after is 0x0800 in the block, 0x0000 on screen"}},
    RowsCase{"forms_store_and_screen", Of::forms,
             {{forms_row(1, forms::width_field), 4}, {forms_row(2, forms::before_field), 0x0808 | 0x0001}},
             {"row 1: the block has a 4-byte store at 0x04000202, the row a 2-byte store at 0x04000202",
              "row 2: the block stored 0x0008, the row's value from before 0x0809 is 0x0009",
              "row 2: before is 0x0809 in the block, 0x0808 on screen"}},
    RowsCase{"controller_as_run", Of::controller, {}, {}},
    RowsCase{"controller_both_words_of_a_row", Of::controller,
             {{controller_row(17, controller::before_field), 0x0808}, {controller_row(17, controller::after_field), 0x0008}},
             {"row 17: before is 0x0808 in the block, 0x0008 on screen",
              "row 17: the value is 0x0008 in the block, 0x0000 on screen"}},
    RowsCase{"controller_first_and_last_rows_and_the_model", Of::controller,
             {{controller_row(1, controller::after_field), 0x0000},
              {controller_row(18, controller::after_field), 0x00000001},
              {controller::model_offset, 1}},
             {"row 1: the value is 0x0000 in the block, 0x0001 on screen",
              "row 18: the value is 0x0001 in the block, 0x0808 on screen",
              "the model word: 1 in the block, where rows 7 to 10 give 3 (other byte as read)"}},
    RowsCase{"dispatch_as_run", Of::dispatch, {}, {}},
    RowsCase{"dispatch_both_values_of_a_row", Of::dispatch,
             {{dispatch_row(5, dispatch::a_field), 0}, {dispatch_row(5, dispatch::b_field), 9}},
             {"row 5: its first value is 0x0000 in the block, 0x0001 on screen",
              "row 5: its second value is 0x0009 in the block, 0x0004 on screen"}},
    // Row 9 has one value, row 19 two: each a word the row table does not allow.
    RowsCase{"dispatch_group_and_second_values", Of::dispatch,
             {{dispatch_row(3, dispatch::group_field), 7}, {dispatch_row(9, dispatch::b_field), 0},
              {dispatch_row(19, dispatch::b_field), dispatch::none}},
             {"row 3: the block has group 7, the row is group 1",
              "row 9: its second value is 0x0000 in the block, where the row has none",
              "row 19: its second value is 0xFFFFFFFF in the block, where the row has one",
              "row 19: its second value is 0xFFFFFFFF in the block, 0x00AB on screen"}},
    RowsCase{"dispatch_stopped_in_both", Of::dispatch, {}, {}, 18, 18},
    RowsCase{"dispatch_stopped_in_row_1", Of::dispatch, {}, {}, 1, 1},
    RowsCase{"dispatch_stopped_on_screen_only", Of::dispatch, {}, {"the block reached row 20, the screen stopped in row 18"}, 18, 0},
    RowsCase{"dispatch_stopped_in_the_block_only", Of::dispatch, {},
             {"the block reached row 17, the screen shows every row"}, 0, 17},
    RowsCase{"dispatch_stopped_in_another_row", Of::dispatch, {},
             {"the block reached row 5, the screen stopped in row 18"}, 18, 5},
    // A value the core never gave, past the row it stopped in.
    RowsCase{"dispatch_values_past_the_stop", Of::dispatch, {{dispatch_row(19, dispatch::a_field), 160}},
             {"row 19: the block holds values past the row reached"}, 18, 18},
    RowsCase{"dispatch_stopped_with_a_value_changed", Of::dispatch, {{dispatch_row(17, dispatch::a_field), 5}},
             {"row 17: its first value is 0x0005 in the block, 0x00A0 on screen"}, 18, 18}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The dispatch screen of a libmgba run, bent: where a core stopped, a row
// still being drawn, a row that lies; and a run that did not settle with
// the rows before a stop on screen.
struct ScreenCase {
    const char *name;
    void (*bend)(std::vector<std::string> &screen);
    bool settled;
    int code;
    std::string text;
};
void PrintTo(const ScreenCase &c, std::ostream *os) { *os << c.name; }

const std::string lr = "row 4 differs from the hardware: LR at entry 0x00000194, documented 0x00000138";

const ScreenCase screen_cases[] = {
    {"whole", nullptr, true, 1, lr},
    {"stopped_in_row_17", [](std::vector<std::string> &s) { stop_screen(s, 17); }, true, 1,
     "stopped in row 17 (halt i set), rows 18 to 19 not reached; " + lr},
    {"stopped_in_the_last_row", [](std::vector<std::string> &s) { stop_screen(s, 19); }, true, 1,
     "stopped in row 19 (haltcnt); " + lr},
    {"stopped_in_row_1", [](std::vector<std::string> &s) { stop_screen(s, 1); }, true, 1,
     "stopped in row 1 (vblank taken), rows 2 to 19 not reached"},
    // A label alone is a stop only on the last line.
    {"label_alone_before_a_row", [](std::vector<std::string> &s) { s[18] = dispatch::rows[17].label; }, true, 1,
     "garbled report: row 18 reads \"halt ime 0\", expected \"halt ime 0\" and its values"},
    {"first_digits_on_the_last_line", [](std::vector<std::string> &s) { stop_screen(s, 18), s[18] += "   00"; }, true, 2,
     "report still being drawn: take it later"},
    {"a_value_that_is_no_number", [](std::vector<std::string> &s) { s[5][14] = 'x'; }, true, 1,
     "garbled report: row 5 reads \"ie pending   0x01     0004\", expected \"ie pending\" and its values"},
    // A core that never settled in a stop: judged as it stands, and why it ran on said.
    {"did_not_settle_in_a_stop", [](std::vector<std::string> &s) { stop_screen(s, 18); }, false, 1,
     "stopped in row 18 (halt ime 0), row 19 not reached; " + lr + " (it threw)"},
    {"did_not_settle_whole", nullptr, false, 2, "no report: it threw"},
};

class DispatchScreen : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(DispatchScreen, StopsAreRowsAndTheRestIsJudged) {
    const ScreenCase &c = GetParam();
    const Story run = run_of(Of::dispatch);
    std::vector<std::string> screen = cartrun::rows_from_map(cartrun::map_from_dump(run.memory.map));
    if (c.bend) c.bend(screen);
    cartrun::Outcome o;
    o.ran = true;
    o.status = c.settled ? cartrun::RunStatus::settled : cartrun::RunStatus::did_not_settle;
    if (!c.settled) o.note = "it threw";
    o.rows = screen;
    // The debug log as the image sends it: the title and each row that ended.
    const std::vector<std::string> shown = screen::trim(screen);
    o.debug_log = shown;
    if (shown.back() == dispatch::rows[shown.size() - 2].label) o.debug_log->pop_back();
    const cartrun::Verdict v = cartrun::judge(o);
    EXPECT_EQ(v.exit_code, c.code) << v.text;
    EXPECT_EQ(v.text, c.text);
    if (v.dispatch && cartrun::shown(*v.dispatch)) {
        EXPECT_EQ(v.dispatch->log, "the same " + std::to_string(o.debug_log->size()) + " lines as the screen");
    }
    ASSERT_TRUE(v.dispatch || !c.settled) << v.text;
    if (v.dispatch) {
        EXPECT_EQ(v.dispatch->text, v.text);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DispatchScreen, ::testing::ValuesIn(screen_cases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The dispatch block alone, as a core leaves it and bent: its reached word
// against its completion word and its rows.
struct BlockCase {
    const char *name;
    uint32_t stop;             // from 1; 0 for the whole run
    std::vector<Word> words;   // put in after the stop
    int code;
    std::string text;
};
void PrintTo(const BlockCase &c, std::ostream *os) { *os << c.name; }

const BlockCase block_cases[] = {
    {"whole", 0, {}, 1, lr},
    {"stopped", 18, {}, 1, "stopped in row 18 (halt ime 0), row 19 not reached; " + lr},
    {"stopped_in_row_1", 1, {}, 1, "stopped in row 1 (vblank taken), rows 2 to 19 not reached"},
    {"stopped_yet_done", 18, {{dispatch::complete_offset, dispatch::complete}}, 1,
     "result block stopped in row 18, yet its last word reads 0x454E4F44"},
    {"no_row_begun", 0, {{dispatch::reached_offset, 0}}, 2, "result block incomplete: no row begun"},
    {"past_the_last_row", 0, {{dispatch::reached_offset, 21}}, 1, "result block reached row 21 of 19"},
    {"every_row_not_done", 0, {{dispatch::complete_offset, 0}}, 2,
     "result block incomplete: its last word reads 0x0000, expected 0x454E4F44"},
    {"values_past_the_stop", 17, {{dispatch_row(18, dispatch::b_field), 0xAE}}, 1,
     "fault: in the result block, row 18: the block holds values past the row reached"},
    {"a_row_without_its_group", 0, {{dispatch_row(12, dispatch::group_field), 0}}, 1,
     "fault: in the result block, row 12: the block has group 0, the row is group 4"},
};

class DispatchBlockAlone : public ::testing::TestWithParam<BlockCase> {};

TEST_P(DispatchBlockAlone, IsJudgedAsTheRunLeftIt) {
    const BlockCase &c = GetParam();
    std::vector<uint8_t> block = run_of(Of::dispatch).memory.block;
    if (c.stop) stop_block(block, c.stop);
    for (const Word &w : c.words) put32(block, w.offset, w.value);
    const cartrun::RowVerdict v = cartrun::judge_rows_block(cartrun::dispatch_image, block);
    EXPECT_EQ(v.exit_code, c.code) << v.text;
    EXPECT_EQ(v.text, c.text);
    if (c.code == 2 || v.text.rfind("result block", 0) == 0) return;
    EXPECT_EQ(v.stopped, int(c.stop));
    EXPECT_EQ(v.complete, c.stop == 0);
    ASSERT_EQ(v.rows.size(), dispatch::row_count);
    for (uint32_t n = 0; n < dispatch::row_count; ++n) {
        const char *expected = !c.stop || n + 1 < c.stop ? nullptr : n + 1 == c.stop ? "stopped" : "not reached";
        if (expected) {
            EXPECT_EQ(v.rows[n].verdict, expected) << "row " << n + 1;
        }
        EXPECT_EQ(cartrun::measured(v.rows[n]), expected == nullptr) << "row " << n + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DispatchBlockAlone, ::testing::ValuesIn(block_cases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
