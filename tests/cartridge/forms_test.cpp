// The forms image on libmgba: each row's values, an honest report whatever
// the core does with each store form, the bus trace of every row, and the
// bounded wait for the requests.
#include "forms/block.hpp"
#include "judge/forms.hpp"
#include "input/screen_text.hpp"
#include "support.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace support;
using harness::Access;

namespace {

constexpr uint32_t ie_reg = hw::ie::address, if_reg = hw::if_::address, tm0cnt_h = hw::tm0cnt_h::address,
                   dma3cnt_h = hw::dma3cnt_h::address;



// A row as the image draws it.
std::string line(int n, uint32_t before, uint32_t after) {
    std::string text = forms::rows[n].label;
    text.resize(forms::before_column, ' ');
    text += hex(before, 4) + "   " + hex(after, 4);
    return padded(text);
}


struct Shown {
    std::vector<std::string> rows;  // map text, 20 rows of 30
    std::vector<uint8_t> block;     // block_size bytes at block_address
    std::vector<Access> accesses;   // from main to the idle loop
    uint8_t cursor_column = 0, cursor_row = 0;
    uint16_t ie_at_end = 0;
};

// Runs the image to its idle loop with the hook `make` builds for the core.
Shown run(const std::function<harness::Hook(harness::Emulator &)> &make = nullptr) {
    Shown r;
    harness::Emulator emu{image_path("forms.gba")};
    if (make) emu.set_hook(make(emu));
    EXPECT_TRUE(emu.run_to(symbol("forms", "main"), 10 * frame_cycles));
    emu.trace(true);
    EXPECT_TRUE(emu.run_to(symbol("forms", "infin"), 10 * frame_cycles)) << "the report never completed";
    r.accesses = emu.accesses();
    r.rows = map_text(emu);
    for (uint32_t i = 0; i < forms::block_size; ++i) r.block.push_back(emu.read8(forms::block_address + i));
    r.cursor_column = emu.read8(cursor_column);
    r.cursor_row = emu.read8(cursor_row);
    r.ie_at_end = emu.read16(ie_reg);
    return r;
}

// ---- each row on libmgba ----

struct RowCase {
    const char *name;
    int row;          // 0 to 7
    uint32_t after;   // what libmgba 0.10.1 reads back
    const char *verdict;
    const char *behaviour;
};
void PrintTo(const RowCase &c, std::ostream *os) { *os << c.name; }

class OnLibmgba : public ::testing::TestWithParam<RowCase> {
protected:
    static Shown *shown;
    static cartrun::RowVerdict *verdict;
    static void SetUpTestSuite() {
        shown = new Shown(run());
        verdict = new cartrun::RowVerdict(cartrun::judge_rows(cartrun::forms_image, shown->rows, (shown->block)));
    }
    static void TearDownTestSuite() {
        delete shown;
        delete verdict;
    }
};
Shown *OnLibmgba::shown = nullptr;
cartrun::RowVerdict *OnLibmgba::verdict = nullptr;

TEST_P(OnLibmgba, ScreenBlockAndVerdictOfTheRow) {
    const RowCase &c = GetParam();
    const forms::Row &form = forms::rows[c.row];
    EXPECT_EQ(shown->rows[2 + c.row], line(c.row, forms::requests, c.after))
        << "core " << harness::core_version();
    const uint32_t at = forms::rows_offset + c.row * forms::row_size;
    EXPECT_EQ(le32(shown->block, at + forms::width_field), form.width);
    EXPECT_EQ(le32(shown->block, at + forms::address_field), form.address);
    EXPECT_EQ(le32(shown->block, at + forms::value_field), forms::value(form.value, forms::requests, 0));
    EXPECT_EQ(le32(shown->block, at + forms::before_field), forms::requests);
    EXPECT_EQ(le32(shown->block, at + forms::after_field), c.after);
    ASSERT_EQ(verdict->rows.size(), forms::row_count);
    EXPECT_EQ(verdict->rows[c.row].verdict, c.verdict);
    EXPECT_EQ(verdict->rows[c.row].behaviour, c.behaviour);
}

INSTANTIATE_TEST_SUITE_P(Rows, OnLibmgba,
    ::testing::Values(
        RowCase{"Row1HalfwordOnes", 0, 0x0000, "matches", ""},
        RowCase{"Row2HalfwordLowRequest", 1, 0x0800, "matches", ""},
        RowCase{"Row3HalfwordZero", 2, 0x0808, "matches", ""},
        RowCase{"Row4HalfwordAsRead", 3, 0x0000, "matches", ""},
        // Nothing documents these two: pinned to what libmgba 0.10.1 does,
        // so that a core that changes it is noticed.
        RowCase{"Row5ByteLowClearsBothBytesOnLibmgba0_10_1", 4, 0x0000, "not documented", "acknowledged both bytes"},
        RowCase{"Row6ByteHighClearsBothBytesOnLibmgba0_10_1", 5, 0x0000, "not documented", "acknowledged both bytes"},
        RowCase{"Row7WordLowRequestOverIe", 6, 0x0800, "matches", ""},
        RowCase{"Row8WordOnesOverIe", 7, 0x0000, "matches", ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FormsReport, TitleHeaderEightRowsCompleteBlockAndNothingElse) {
    harness::Emulator emu{image_path("forms.gba")};
    ASSERT_TRUE(emu.run_to(symbol("forms", "infin"), 10 * frame_cycles));
    emu.run_frames(2);  // a whole frame rendered after the report
    std::vector<std::string> map = map_text(emu, 20, 32);
    EXPECT_EQ(map[0], padded(forms::title, 32));
    EXPECT_EQ(map[1], padded(forms::header, 32));
    for (int r = 10; r < 20; ++r) EXPECT_EQ(map[r], std::string(32, ' ')) << "map row " << r;
    EXPECT_EQ(emu.read8(cursor_column), 0);
    EXPECT_EQ(emu.read8(cursor_row), 10);
    // The pixels read as the same text against the font.
    std::vector<std::string> text = screen::decode({screen::width, screen::height, emu.screen()}, 1);
    EXPECT_EQ(text, map_text(emu));
    // The block: header words, and the completion word last of all.
    EXPECT_EQ(emu.read32(forms::block_address + forms::magic_offset), forms::magic);
    EXPECT_EQ(emu.read32(forms::block_address + forms::version_offset), forms::version);
    EXPECT_EQ(emu.read32(forms::block_address + forms::count_offset), forms::row_count);
    EXPECT_EQ(emu.read32(forms::block_address + forms::complete_offset), forms::complete);
    EXPECT_EQ(emu.read32(forms::block_address + forms::block_size), 0u) << "a store past the block";
    std::vector<uint8_t> block;
    for (uint32_t i = 0; i < forms::block_size; ++i) block.push_back(emu.read8(forms::block_address + i));
    cartrun::RowVerdict v = cartrun::judge_rows(cartrun::forms_image, text, (block));
    EXPECT_EQ(v.exit_code, 0) << v.text;
    EXPECT_EQ(v.text, "the documented rows match the hardware; not documented: row 5: acknowledged both bytes, "
                      "row 6: acknowledged both bytes");
}

TEST(FormsReport, CompletionWordIsTheLastStoreOfTheReport) {
    harness::Emulator emu{image_path("forms.gba")};
    emu.trace(true);
    ASSERT_TRUE(emu.run_to(symbol("forms", "infin"), 10 * frame_cycles));
    const std::vector<Access> &all = emu.accesses();
    // Past it come only the stack, the copy to save RAM and the debug print
    // (results_test.cpp).
    auto last = std::find_if(all.rbegin(), all.rend(), [](const Access &a) {
        return a.write && !(a.address >= hw::iwram && a.address < hw::io) && a.address < hw::io + hw::io_size;
    });
    ASSERT_NE(last, all.rend());
    EXPECT_EQ(last->address, forms::block_address + forms::complete_offset);
    EXPECT_EQ(last->size, 4);
    EXPECT_EQ(last->value, forms::complete);
    // Until then the block reads as unfinished: the only other store there
    // is the start-up's clear.
    for (auto it = all.begin(); it != last.base() - 1; ++it) {
        if (it->write && it->address == forms::block_address + forms::complete_offset) {
            EXPECT_TRUE(it->multiple && it->value == 0) << "cycle " << it->cycle;
        }
    }
}

// ---- the report follows the core, whatever it does ----

enum class Model { other_byte_as_read, own_byte_only, ignored, reads_ones };

struct ModelCase {
    const char *name;
    Model model;
    uint32_t after[8];
    int exit_code;
    const char *behaviour;  // rows 5 and 6
    const char *text;
};
void PrintTo(const ModelCase &c, std::ostream *os) { *os << c.name; }

// Bends the core's IF to the model. libmgba itself writes the other byte
// back as read, so that model needs no hook.
harness::Hook model_hook(harness::Emulator &emu, Model model) {
    struct State {
        bool pending = false;  // a byte store to IF just went through
        uint16_t keep = 0;     // the other byte's requests, for own_byte_only
        bool just_written = false;
    };
    auto s = std::make_shared<State>();
    return [&emu, model, s](Access &a) {
        bool to_if = touches_if(a);
        switch (model) {
        case Model::other_byte_as_read: break;
        case Model::own_byte_only:
            if (to_if && a.write && a.size == 1) {
                s->keep = emu.read16(if_reg) & (a.address == if_reg ? 0xFF00 : 0x00FF);
                s->pending = true;
            } else if (s->pending && reads_if(a)) {
                emu.raise_if(s->keep);
                a.value |= s->keep;
                s->pending = false;
            }
            break;
        case Model::ignored:
            if (to_if && a.write) return false;
            break;
        case Model::reads_ones:
            if (s->just_written && reads_if(a)) a.value = 0xFFFF;
            s->just_written = to_if && a.write;
            break;
        }
        return true;
    };
}

class Models : public ::testing::TestWithParam<ModelCase> {};

TEST_P(Models, ScreenBlockAndVerdictsFollowTheCore) {
    const ModelCase &c = GetParam();
    Shown r = run([&](harness::Emulator &emu) { return model_hook(emu, c.model); });
    for (int n = 0; n < 8; ++n) {
        SCOPED_TRACE("row " + std::to_string(n + 1));
        EXPECT_EQ(r.rows[2 + n], line(n, forms::requests, c.after[n]));
        const uint32_t at = forms::rows_offset + n * forms::row_size;
        EXPECT_EQ(le32(r.block, at + forms::before_field), forms::requests);
        EXPECT_EQ(le32(r.block, at + forms::after_field), c.after[n]);
    }
    cartrun::ResultBlock block = cartrun::read_block(r.block, cartrun::forms_layout);
    EXPECT_EQ(block.state, cartrun::ResultBlock::State::complete) << block.problem;
    cartrun::RowVerdict v = cartrun::judge_rows(cartrun::forms_image, r.rows, r.block);
    EXPECT_EQ(v.exit_code, c.exit_code);
    EXPECT_EQ(v.text, c.text);
    ASSERT_EQ(v.rows.size(), 8u);
    EXPECT_EQ(v.rows[4].behaviour, c.behaviour);
    EXPECT_EQ(v.rows[5].behaviour, c.behaviour);
}

INSTANTIATE_TEST_SUITE_P(Cores, Models,
    ::testing::Values(
        ModelCase{"OtherByteWrittenBackAsRead", Model::other_byte_as_read,
                  {0x0000, 0x0800, 0x0808, 0x0000, 0x0000, 0x0000, 0x0800, 0x0000}, 0, "acknowledged both bytes",
                  "the documented rows match the hardware; not documented: row 5: acknowledged both bytes, "
                  "row 6: acknowledged both bytes"},
        ModelCase{"OnlyTheByteWritten", Model::own_byte_only,
                  {0x0000, 0x0800, 0x0808, 0x0000, 0x0800, 0x0008, 0x0800, 0x0000}, 0,
                  "acknowledged only the byte written",
                  "the documented rows match the hardware; not documented: row 5: acknowledged only the byte "
                  "written, row 6: acknowledged only the byte written"},
        ModelCase{"AcknowledgeIgnored", Model::ignored,
                  {0x0808, 0x0808, 0x0808, 0x0808, 0x0808, 0x0808, 0x0808, 0x0808}, 1,
                  "other: IF read back as 0x0808",
                  "rows 1, 2, 4, 7 and 8 differ from the hardware (row 1: IF read back as 0x0808, documented "
                  "0x0000)"},
        ModelCase{"ReadsBackOnes", Model::reads_ones,
                  {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, 1,
                  "other: IF read back as 0xFFFF",
                  "rows 1, 2, 3, 4, 7 and 8 differ from the hardware (row 1: IF read back as 0xFFFF, documented "
                  "0x0000)"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FormsBlock, AStoreToTheBlockBentByTheCoreIsAFault) {
    // The screen is drawn from the values the image holds in registers, so
    // a block that does not keep what was stored disagrees with it.
    const uint32_t after_3 = forms::block_address + forms::rows_offset + 2 * forms::row_size + forms::after_field;
    Shown r = run([&](harness::Emulator &) {
        return [=](Access &a) {
            if (a.write && a.address == after_3) a.value ^= 0x0100;
            return true;
        };
    });
    EXPECT_EQ(r.rows[4], line(2, forms::requests, 0x0808));
    cartrun::RowVerdict v = cartrun::judge_rows(cartrun::forms_image, r.rows, (r.block));
    EXPECT_EQ(v.exit_code, 1);
    EXPECT_EQ(v.text, "fault: the result block and the screen disagree on row 3: after is 0x0908 in the block, "
                      "0x0808 on screen");
}

// ---- the bus ----

// Index in `all` of each row's store: an access to IF followed at once by
// the read-back.
std::vector<size_t> row_stores(const std::vector<Access> &all) {
    std::vector<size_t> at;
    for (size_t i = 0; i + 1 < all.size(); ++i)
        if (all[i].write && touches_if(all[i]) && reads_if(all[i + 1])) at.push_back(i);
    return at;
}

struct Trace : ::testing::Test {
    static Shown *traced;
    static uint16_t ie_each_row[8];
    static void SetUpTestSuite() {
        int row = 0;
        traced = new Shown(run([&](harness::Emulator &emu) {
            return [&emu, row](Access &a) mutable {
                // IE as the core holds it, at each row's read-back.
                if (row < 8 && reads_if(a) && !emu.accesses().empty()) {
                    const Access &prev = emu.accesses().back();
                    if (prev.write && touches_if(prev)) ie_each_row[row++] = emu.read16(ie_reg);
                }
                return true;
            };
        }));
    }
    static void TearDownTestSuite() { delete traced; }
};
Shown *Trace::traced = nullptr;
uint16_t Trace::ie_each_row[8];

TEST_F(Trace, EachRowStoresItsWidthAddressAndValueThenReadsBackAtOnce) {
    const std::vector<Access> &all = traced->accesses;
    std::vector<size_t> at = row_stores(all);
    ASSERT_EQ(at.size(), 8u);
    auto ie_read =
        std::find_if(all.begin(), all.end(), [](const Access &a) { return overlaps(a, ie_reg, ie_reg + 2); });
    ASSERT_NE(ie_read, all.end());
    for (int n = 0; n < 8; ++n) {
        SCOPED_TRACE("row " + std::to_string(n + 1));
        const forms::Row &form = forms::rows[n];
        const Access &store = all[at[n]], &back = all[at[n] + 1];
        // "before": the last read of IF ahead of the store.
        auto before = std::find_if(std::make_reverse_iterator(all.begin() + at[n]), all.rend(), reads_if);
        ASSERT_NE(before, all.rend());
        EXPECT_EQ(store.size, form.width);
        EXPECT_EQ(store.address, form.address);
        EXPECT_EQ(store.value, forms::value(form.value, before->value, ie_read->value));
        EXPECT_FALSE(store.multiple);
        EXPECT_EQ(back.value, le32(traced->block, forms::rows_offset + n * forms::row_size + forms::after_field));
        EXPECT_EQ(before->value, forms::requests);
    }
}

TEST_F(Trace, SourcesStartedThenStoppedBeforeEachStoreAndAllAcknowledgedAfter) {
    const std::vector<Access> &all = traced->accesses;
    std::vector<size_t> at = row_stores(all);
    ASSERT_EQ(at.size(), 8u);
    size_t from = 0;
    for (int n = 0; n < 8; ++n) {
        SCOPED_TRACE("row " + std::to_string(n + 1));
        // Control writes of timer 0 and DMA 3 since the last row: one start,
        // then one stop, in that order.
        std::vector<Access> timer, dma;
        size_t last_source = from;
        for (size_t i = from; i < at[n]; ++i) {
            if (all[i].write && all[i].address == tm0cnt_h) timer.push_back(all[i]), last_source = i;
            if (all[i].write && all[i].address == dma3cnt_h) dma.push_back(all[i]), last_source = i;
        }
        ASSERT_EQ(timer.size(), 2u);
        EXPECT_EQ(timer[0].value, 0x00C0u);  // enable, request on overflow, every cycle
        EXPECT_EQ(timer[1].value, 0u);
        ASSERT_EQ(dma.size(), 2u);
        EXPECT_EQ(dma[0].value, 0xC000u);  // enable, request at the end, at once
        EXPECT_EQ(dma[1].value, 0u);
        // After the last stop the only I/O access is the read of "before".
        int io = 0;
        for (size_t i = last_source + 1; i < at[n]; ++i) {
            if (all[i].address < 0x04000000 || all[i].address >= 0x04000400) continue;
            EXPECT_TRUE(reads_if(all[i])) << std::hex << all[i].address;
            ++io;
        }
        EXPECT_EQ(io, 1);
        // After the read-back: everything acknowledged with one 16-bit store
        // of ones before the next row begins.
        size_t end = n + 1 < 8 ? at[n + 1] : all.size();
        std::vector<Access> acks;
        size_t next_start = end;
        for (size_t i = at[n] + 2; i < end; ++i) {
            if (all[i].write && all[i].address == tm0cnt_h && next_start == end) next_start = i;
            if (touches_if(all[i]) && i < next_start) acks.push_back(all[i]);
        }
        ASSERT_EQ(acks.size(), 1u);
        EXPECT_TRUE(acks[0].write && acks[0].size == 2 && acks[0].address == if_reg && acks[0].value == 0xFFFF);
        from = at[n] + 2;
    }
}

TEST_F(Trace, IeReadOnceAndNeverChanged) {
    const std::vector<Access> &all = traced->accesses;
    std::vector<Access> ie;
    for (const Access &a : all)
        if (overlaps(a, ie_reg, ie_reg + 2)) ie.push_back(a);
    ASSERT_EQ(ie.size(), 3u);  // the read, then the two 32-bit rows
    EXPECT_FALSE(ie[0].write);
    EXPECT_EQ(ie[0].size, 2);
    for (size_t k = 1; k < 3; ++k) {
        EXPECT_TRUE(ie[k].write && ie[k].size == 4 && ie[k].address == ie_reg);
        EXPECT_EQ(ie[k].value & 0xFFFF, ie[0].value) << "IE half of the 32-bit store";
    }
    for (int n = 0; n < 8; ++n) EXPECT_EQ(ie_each_row[n], ie[0].value) << "IE after row " << n + 1;
    EXPECT_EQ(traced->ie_at_end, ie[0].value);
}

TEST(FormsTrace, WordFormsCarryIeAsRead) {
    // An IE that reads 0x2001 goes into the low half of both 32-bit stores.
    Shown r = run([](harness::Emulator &) {
        return [](Access &a) {
            if (!a.write && a.address == ie_reg) a.value = 0x2001;
            return true;
        };
    });
    std::vector<size_t> at = row_stores(r.accesses);
    ASSERT_EQ(at.size(), 8u);
    for (int n : {6, 7}) {
        EXPECT_EQ(r.accesses[at[n]].value & 0xFFFF, 0x2001u) << "row " << n + 1;
        EXPECT_EQ(le32(r.block, forms::rows_offset + n * forms::row_size + forms::value_field) & 0xFFFF, 0x2001u);
    }
    EXPECT_EQ(r.ie_at_end, 0x2001);
}

// ---- the wait for the requests is bounded ----

struct WaitCase {
    const char *name;
    uint32_t control;  // the source whose start is dropped
    uint16_t missing;
};
void PrintTo(const WaitCase &c, std::ostream *os) { *os << c.name; }

class BoundedWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(BoundedWait, MissingRequestShownAndTheReportCompletes) {
    const WaitCase &c = GetParam();
    Shown r = run([&](harness::Emulator &) {
        return [&](Access &a) { return !(a.write && a.address == c.control && a.value != 0); };
    });
    const uint16_t before = forms::requests & ~c.missing;
    for (int n = 0; n < 8; ++n) {
        SCOPED_TRACE("row " + std::to_string(n + 1));
        const size_t shown = forms::before_column + 4;  // label and before
        EXPECT_EQ(r.rows[2 + n].substr(0, shown), line(n, before, 0).substr(0, shown));
        EXPECT_EQ(le32(r.block, forms::rows_offset + n * forms::row_size + forms::before_field), before);
    }
    // Every row polled IF exactly poll_limit times, then went on.
    std::vector<size_t> at = row_stores(r.accesses);
    ASSERT_EQ(at.size(), 8u);
    size_t from = 0;
    for (int n = 0; n < 8; ++n) {
        size_t start = from, stop = from;
        for (size_t i = from; i < at[n]; ++i) {
            if (r.accesses[i].write && r.accesses[i].address == tm0cnt_h)
                (r.accesses[i].value ? start : stop) = i;
        }
        size_t polls = std::count_if(r.accesses.begin() + start, r.accesses.begin() + stop, reads_if);
        EXPECT_EQ(polls, forms::poll_limit) << "row " << n + 1;
        from = at[n] + 2;
    }
    cartrun::ResultBlock block = cartrun::read_block(r.block, cartrun::forms_layout);
    EXPECT_EQ(block.state, cartrun::ResultBlock::State::complete) << block.problem;
    cartrun::RowVerdict v = cartrun::judge_rows(cartrun::forms_image, r.rows, r.block);
    EXPECT_EQ(v.exit_code, 1);
    char missing[64];
    std::snprintf(missing, sizeof missing, "(row 1: request 0x%04X missing before the store", c.missing);
    EXPECT_NE(v.text.find(missing), std::string::npos) << v.text;
    EXPECT_EQ(v.text.rfind("rows 1, 2, 3, 4, 5, 6, 7 and 8 differ", 0), 0u) << v.text;
}

INSTANTIATE_TEST_SUITE_P(Sources, BoundedWait,
    ::testing::Values(WaitCase{"DmaNeverRuns", dma3cnt_h, 0x0800}, WaitCase{"TimerNeverStarts", tm0cnt_h, 0x0008}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
