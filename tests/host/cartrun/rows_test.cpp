// The one judge of the row images: a libmgba run's block of the forms or
// the controller image, bent word by word, gives the same disagreements,
// in the same order, whether it comes from work RAM or inside a save
// record, and each of them.
#include "controller/block.hpp"
#include "forms/block.hpp"
#include "input/dumps.hpp"
#include "input/map.hpp"
#include "input/outcome.hpp"
#include "judge/controller.hpp"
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

struct RowsCase {
    const char *name;
    bool controller;
    std::vector<Word> words;           // put into the run's block
    std::vector<std::string> found;    // the disagreements, in order
};
void PrintTo(const RowsCase &c, std::ostream *os) { *os << c.name; }

constexpr uint32_t forms_row(int n, uint32_t field) { return forms::rows_offset + (n - 1) * forms::row_size + field; }
constexpr uint32_t controller_row(int n, uint32_t field) {
    return controller::rows_offset + (n - 1) * controller::row_size + field;
}

class OneJudge : public ::testing::TestWithParam<RowsCase> {};

TEST_P(OneJudge, EveryRoadGivesTheSameDisagreements) {
    const RowsCase &c = GetParam();
    const cartrun::RowImage &image = c.controller ? cartrun::controller_image : cartrun::forms_image;
    const tool::Memory &m = c.controller ? tool::libmgba_memory("controller.gba", controller::block_address, controller::block_size)
                                         : tool::libmgba_memory("forms.gba", forms::block_address, forms::block_size);
    const std::vector<std::string> screen = cartrun::rows_from_map(cartrun::map_from_dump(m.map));
    std::vector<uint8_t> block = m.block;
    for (const Word &w : c.words) put32(block, w.offset, w.value);

    std::string line = "complete, the same as the screen";
    if (!c.found.empty()) {
        line = "disagrees with the screen on " + c.found[0];
        for (size_t i = 1; i < c.found.size(); ++i) line += "; " + c.found[i];
    }
    // The screen's own verdict, which each road's fault is added to.
    const cartrun::RowVerdict alone = cartrun::judge_rows(image, screen);
    const int code = c.found.empty() ? alone.exit_code : std::max(alone.exit_code, 1);
    auto with_fault = [&](const std::string &fault) { return alone.exit_code ? alone.text + "; " + fault : fault; };

    // In work RAM, beside the screen.
    const cartrun::RowVerdict in_memory = cartrun::judge_rows(image, screen, block);
    EXPECT_EQ(in_memory.block, line);
    EXPECT_EQ(in_memory.exit_code, code) << in_memory.text;
    if (!c.found.empty()) {
        const std::string more = c.found.size() > 1 ? " (and " + std::to_string(c.found.size() - 1) + " more)" : "";
        EXPECT_EQ(in_memory.text, with_fault("fault: the result block and the screen disagree on " + c.found[0] + more));
    }

    // In a save record from a run, beside the same screen and its clean block.
    cartrun::Outcome o;
    o.ran = true;
    o.status = cartrun::RunStatus::settled;
    o.rows = screen;
    (c.controller ? o.controller_block : o.block) = m.block;
    o.save = tool::save_record(image.save_image, block);
    const cartrun::Verdict v = cartrun::judge(o);
    const cartrun::RowVerdict *rows = cartrun::rows_of(v);
    ASSERT_NE(rows, nullptr) << v.text;
    EXPECT_EQ(rows->block, "complete, the same as the screen");
    EXPECT_EQ(rows->save, line);
    EXPECT_EQ(v.exit_code, code) << v.text;
    if (!c.found.empty()) {
        EXPECT_EQ(v.text, with_fault("fault: the save record and the screen disagree on " + c.found[0]));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OneJudge, ::testing::Values(
    RowsCase{"forms_as_run", false, {}, {}},
    RowsCase{"forms_both_words_of_a_row", false,
             {{forms_row(1, forms::before_field), 0x0800}, {forms_row(1, forms::after_field), 0x0008}},
             {"row 1: before is 0x0800 in the block, 0x0808 on screen",
              "row 1: after is 0x0008 in the block, 0x0000 on screen"}},
    RowsCase{"forms_first_and_last_rows", false,
             {{forms_row(1, forms::after_field), 0x0001}, {forms_row(8, forms::after_field), 0x0800}},
             {"row 1: after is 0x0001 in the block, 0x0000 on screen",
              "row 8: after is 0x0800 in the block, 0x0000 on screen"}},
    RowsCase{"forms_store_and_screen", false,
             {{forms_row(1, forms::width_field), 4}, {forms_row(2, forms::before_field), 0x0808 | 0x0001}},
             {"row 1: the block has a 4-byte store at 0x04000202, the row a 2-byte store at 0x04000202",
              "row 2: the block stored 0x0008, the row's value from before 0x0809 is 0x0009",
              "row 2: before is 0x0809 in the block, 0x0808 on screen"}},
    RowsCase{"controller_as_run", true, {}, {}},
    RowsCase{"controller_both_words_of_a_row", true,
             {{controller_row(17, controller::before_field), 0x0808}, {controller_row(17, controller::after_field), 0x0008}},
             {"row 17: before is 0x0808 in the block, 0x0008 on screen",
              "row 17: the value is 0x0008 in the block, 0x0000 on screen"}},
    RowsCase{"controller_first_and_last_rows_and_the_model", true,
             {{controller_row(1, controller::after_field), 0x0000},
              {controller_row(18, controller::after_field), 0x00000001},
              {controller::model_offset, 1}},
             {"row 1: the value is 0x0000 in the block, 0x0001 on screen",
              "row 18: the value is 0x0001 in the block, 0x0808 on screen",
              "the model word: 1 in the block, where rows 7 to 10 give 3 (other byte as read)"}}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
