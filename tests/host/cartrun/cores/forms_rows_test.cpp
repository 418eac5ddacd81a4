// The forms image on every core of the table, each row as that core shows
// it: what each emulator does is pinned, so a change in a core or in the
// image shows up as the row that moved.
#include "tool.hpp"

#include "cores/core.hpp"
#include "judge/forms.hpp"
#include "judge/verdict.hpp"
#include "output/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Rows {
    const char *core;
    int exit_code;                // of the forms verdict
    uint32_t before;              // in every row
    std::vector<uint32_t> after;  // rows 1 to 8
    const char *row5, *row6;      // what the two byte stores did
    const char *stops = nullptr;  // the note of a run that stops before the report
};

void PrintTo(const Rows &r, std::ostream *os) { *os << r.core; }

const Rows rows[] = {
    {"mgba", 0, 0x0808, {0x0000, 0x0800, 0x0808, 0x0000, 0x0000, 0x0000, 0x0800, 0x0000}, "acknowledged both bytes",
     "acknowledged both bytes"},
    {"vba", 0, 0x0808, {0x0000, 0x0800, 0x0808, 0x0000, 0x0000, 0x0000, 0x0800, 0x0000}, "acknowledged both bytes",
     "acknowledged both bytes"},
    {"mednafen", 0, 0x0808, {0x0000, 0x0800, 0x0808, 0x0000, 0x0000, 0x0000, 0x0800, 0x0000},
     "acknowledged both bytes", "acknowledged both bytes"},
    // The timer request is never seen before the store, and a 16-bit store
    // to IF of a value without bit 11 still clears it.
    {"mame", 1, 0x0800, {0x0000, 0x0000, 0x0000, 0x0000, 0x0800, 0x0000, 0x0000, 0x0000},
     "acknowledged only the byte written", "cannot tell: no request in the other byte"},
    // Unlike the others, each byte store acknowledges only the requests of
    // the byte it writes.
    {"ares", 0, 0x0808, {0x0000, 0x0800, 0x0808, 0x0000, 0x0800, 0x0008, 0x0800, 0x0000},
     "acknowledged only the byte written", "acknowledged only the byte written"},
    // Timer 0 reloaded with 0xFFFF at prescaler 1 overflows every cycle:
    // gbajs's own check stops it in the first frame.
    {"gbajs", 2, 0, {}, "", "", "gbajs stopped: Next event is before present"},
    {"iodine", 0, 0x0808, {0x0000, 0x0800, 0x0808, 0x0000, 0x0800, 0x0008, 0x0800, 0x0000},
     "acknowledged only the byte written", "acknowledged only the byte written"},
    // The same emulator as libmgba, years on: its byte stores unchanged.
    {"mgba-wasm", 0, 0x0808, {0x0000, 0x0800, 0x0808, 0x0000, 0x0000, 0x0000, 0x0800, 0x0000},
     "acknowledged both bytes", "acknowledged both bytes"},
};

class FormsRows : public testing::TestWithParam<Rows> {};

TEST_P(FormsRows, AsTheCoreShowsThem) {
    const Rows &want = GetParam();
    const cartrun::Core *core = cartrun::find_core(want.core);
    ASSERT_NE(core, nullptr);
    cartrun::RunOptions options;
    options.boot_rom = tool::image_path("boot.bin");
    options.elf = tool::image_path("forms.elf");
    if (std::string(want.core) == "mgba") options.elf.clear();  // it settles by itself
    const cartrun::Probe probe = core->probe(options);
    if (!probe.usable) GTEST_SKIP() << core->title << ": " << probe.reason;
    const cartrun::Outcome outcome = core->run(tool::image_path("forms.gba"), options);
    if (want.stops) {
        EXPECT_FALSE(outcome.settled());
        EXPECT_EQ(outcome.note, want.stops);
        EXPECT_EQ(cartrun::judge(outcome).exit_code, want.exit_code);
        return;
    }
    ASSERT_TRUE(outcome.settled()) << outcome.note;
    const cartrun::RowVerdict v = cartrun::judge_rows(cartrun::forms_image, outcome.rows);
    EXPECT_EQ(v.exit_code, want.exit_code) << v.text << "\n" << cartrun::forms_rows_text(v);
    tool::expect_forms_rows(v, want.before, want.after, want.row5, want.row6);
}

INSTANTIATE_TEST_SUITE_P(Cores, FormsRows, testing::ValuesIn(rows), [](const auto &info) {
    std::string name = info.param.core;
    for (char &c : name) c = c == '-' ? '_' : c;
    return name;
});

// A core added to the table gets its row here too.
TEST(FormsRows, EveryCoreHasARow) {
    for (const cartrun::Core *core : cartrun::all_cores()) {
        bool found = false;
        for (const Rows &r : rows) found = found || core->name == std::string(r.core);
        EXPECT_TRUE(found) << core->name;
    }
}

}  // namespace
