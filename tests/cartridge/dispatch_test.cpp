// The dispatch image on libmgba, with its own boot code and with our boot
// ROM stand-in: each row on screen, in the block, in the save record and in
// the debug log; a core that stops in a row (a halt that never wakes); the
// handler's acknowledge and read-back adjacent on the bus, and its first
// read the timer's.
#include "dispatch/block.hpp"
#include "input/screen_text.hpp"
#include "save/record.hpp"
#include "support.hpp"

#include <functional>

using namespace support;
using harness::Access;
namespace d = dispatch;

namespace {

constexpr uint32_t none = d::none;

struct Shown {
    std::vector<std::string> map, picture;  // 20 rows of 30; the picture trimmed
    std::vector<uint8_t> block, sram;
    std::vector<std::string> log;
    std::vector<Access> accesses;  // from main on
    bool completed = false;        // the idle loop reached
};

uint32_t word(const std::vector<uint8_t> &bytes, uint32_t offset) { return le32(bytes, offset); }
uint32_t field(const std::vector<uint8_t> &block, uint32_t n, uint32_t f) {
    return word(block, d::rows_offset + n * d::row_size + f);
}

// Runs the image (through the stand-in with `boot`) until the idle loop or
// `frames` frames, with the hook `make` builds.
Shown run(bool boot, int frames = 20, const std::function<harness::Hook(harness::Emulator &)> &make = nullptr) {
    Shown r;
    std::unique_ptr<harness::Emulator> emu =
        boot ? std::make_unique<harness::Emulator>(image_path("dispatch.gba"), image_path("boot.bin"))
             : std::make_unique<harness::Emulator>(image_path("dispatch.gba"));
    if (make) emu->set_hook(make(*emu));
    EXPECT_TRUE(emu->run_to(symbol("dispatch", "main"), 10 * frame_cycles));
    emu->trace(true);
    r.completed = emu->run_to(symbol("dispatch", "infin"), frames * frame_cycles);
    r.accesses = emu->accesses();
    emu->run_frames(2);  // a whole frame rendered after the last change
    r.map = map_text(*emu);
    r.picture = screen::trim(screen::decode({screen::width, screen::height, emu->screen()}, 1));
    for (uint32_t i = 0; i < d::block_size; ++i) r.block.push_back(emu->read8(d::block_address + i));
    for (uint32_t i = 0; i < save::header_size + d::block_size; ++i) r.sram.push_back(emu->read8(hw::sram + i));
    for (const harness::DebugLine &line : emu->debug_log()) r.log.push_back(line.text);
    return r;
}

// Row n's line as the image draws it.
std::string row_line(uint32_t n, uint32_t a, uint32_t b) {
    const d::Row &row = d::rows[n];
    std::string line = row.label;
    line.resize(d::a_column, ' ');
    line += hex(a, row.a.digits);
    if (row.b.digits) {
        line.resize(d::b_column, ' ');
        line += hex(b, row.b.digits);
    }
    return line;
}

// ---- each row, with libmgba's own boot code and with the stand-in ----

struct RowCase {
    const char *name;
    uint32_t row;                 // 0 to 18
    uint32_t a, b;                // libmgba 0.10.1 with its own boot code
    uint32_t boot_a, boot_b;      // with our stand-in
};
void PrintTo(const RowCase &c, std::ostream *os) { *os << c.name; }

class DispatchOnLibmgba : public ::testing::TestWithParam<RowCase> {
protected:
    static Shown *own, *stand_in;
    static void SetUpTestSuite() {
        own = new Shown(run(false));
        stand_in = new Shown(run(true));
    }
    static void TearDownTestSuite() {
        delete own;
        delete stand_in;
    }
    static void expect_row(const Shown &shown, uint32_t n, uint32_t a, uint32_t b, const char *boot) {
        ASSERT_TRUE(shown.completed) << boot;
        const std::string line = row_line(n, a, b);
        EXPECT_EQ(shown.map[1 + n], padded(line)) << boot << ", core " << harness::core_version();
        EXPECT_EQ(shown.picture[1 + n], line) << boot;
        EXPECT_EQ(field(shown.block, n, d::group_field), uint32_t(d::rows[n].group)) << boot;
        EXPECT_EQ(field(shown.block, n, d::a_field), a) << boot;
        EXPECT_EQ(field(shown.block, n, d::b_field), d::rows[n].b.digits ? b : none) << boot;
        ASSERT_EQ(shown.log.size(), d::row_count + 1) << boot;
        EXPECT_EQ(shown.log[1 + n], line) << boot;
    }
};
Shown *DispatchOnLibmgba::own = nullptr;
Shown *DispatchOnLibmgba::stand_in = nullptr;

TEST_P(DispatchOnLibmgba, ScreenBlockAndLogOfTheRow) {
    const RowCase &k = GetParam();
    expect_row(*own, k.row, k.a, k.b, "own boot code");
    expect_row(*stand_in, k.row, k.boot_a, k.boot_b, "stand-in");
}

// Lines the halt rows' "before" depend on: where the previous row left the
// frame, deterministic on one core.
INSTANTIATE_TEST_SUITE_P(Rows, DispatchOnLibmgba,
    ::testing::Values(
        RowCase{"VblankTakenOnceWithItsRequestInIf", 0, 1, 0x0001, 1, 0x0001},
        RowCase{"IfClearAfterIfEqualsIfAndTheFlagUntouched", 1, 0, 0, 0, 0},
        RowCase{"IrqModeEnteredFromSystemMode", 2, 0x92, 0x1F, 0x92, 0x1F},
        RowCase{"SixRegistersOnTheIrqStackAndTheVectorsReturn", 3, 0x03007F88, 0x194, 0x03007F88, 0x138},
        RowCase{"IeWrittenWithTheRequestPending", 4, 1, 4, 1, 4},
        RowCase{"ImeWrittenWithTheRequestPending", 5, 1, 4, 1, 4},
        RowCase{"IClearedWithTheRequestPending", 6, 1, 2, 1, 2},
        RowCase{"TwoRequestsTheLowestAcknowledged", 7, 2, 4, 2, 4},
        RowCase{"TwoRequestsBothAcknowledged", 8, 1, none, 1, none},
        RowCase{"ARequestRaisedInTheHandler", 9, 2, 4, 2, 4},
        RowCase{"NothingAcknowledgedUntilTheEighthEntry", 10, 8, 4, 8, 4},
        RowCase{"TimerToHandlerFromInternalWorkRam", 11, 0x1A, none, 0x1A, none},
        RowCase{"KeypadAndModeWithNoButtonLatches", 12, 0x1000, none, 0x1000, none},
        RowCase{"IntrWaitBackAfterTheVblankFlagClearImeSet", 13, 1, 0x00000001, 1, 0x00000001},
        RowCase{"VBlankIntrWaitTheSame", 14, 1, 0x00000001, 1, 0x00000001},
        RowCase{"TimerToHandlerFromHalt", 15, 0x1A, none, 0x2F, none},
        RowCase{"HaltWithISetWakesAtTheVblank", 16, 160, 6, 160, 6},
        RowCase{"HaltWithImeClearWakesAtTheVblank", 17, 160, 0xAE, 160, 0xAE},
        RowCase{"HaltcntWrittenHaltsUntilTheVblank", 18, 160, 0xAB, 160, 0xAB}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DispatchOnLibmgba, TitleCompletionAndTheSaveRecord) {
    for (const Shown *shown : {own, stand_in}) {
        ASSERT_TRUE(shown->completed);
        EXPECT_EQ(shown->picture.size(), d::row_count + 1);
        EXPECT_EQ(shown->picture[0], d::title);
        EXPECT_EQ(shown->log[0], d::title);
        EXPECT_EQ(word(shown->block, d::magic_offset), d::magic);
        EXPECT_EQ(word(shown->block, d::version_offset), d::version);
        EXPECT_EQ(word(shown->block, d::count_offset), d::row_count);
        EXPECT_EQ(word(shown->block, d::reached_offset), d::row_count + 1);
        EXPECT_EQ(word(shown->block, d::complete_offset), d::complete);
        // The record: its header, the block as in work RAM, the checksum.
        EXPECT_EQ(word(shown->sram, save::magic_offset), save::magic);
        EXPECT_EQ(word(shown->sram, save::image_offset), save::image_dispatch);
        EXPECT_EQ(word(shown->sram, save::length_offset), d::block_size);
        EXPECT_EQ(std::vector<uint8_t>(shown->sram.begin() + save::header_size, shown->sram.end()), shown->block);
        uint32_t sum = save::checksum_start;
        for (uint32_t i = 0; i < save::checksum_offset; ++i) sum = save::checksum_step(sum, shown->sram[i]);
        for (uint8_t byte : shown->block) sum = save::checksum_step(sum, byte);
        EXPECT_EQ(word(shown->sram, save::checksum_offset), sum);
    }
}

// ---- a core that stops in a row ----

// The halt of row 18 never wakes when IE's store of the vertical blank is
// dropped: the image stops there, as on a core whose halt never ends.
TEST(DispatchStops, RowsBeforeTheStopOnEveryRoadAndItsLabelAlone) {
    const Shown full = run(false);
    constexpr uint32_t stopped = 18;  // from 1
    Shown cut = run(false, 20, [](harness::Emulator &emu) {
        return [&emu](Access &a) {
            return !(a.write && a.address == hw::ie_write::address && a.value == d::vblank &&
                     emu.read32(d::block_address + d::reached_offset) == stopped);
        };
    });
    EXPECT_FALSE(cut.completed);
    ASSERT_EQ(cut.picture.size(), stopped + 1);
    for (uint32_t n = 0; n + 1 < stopped; ++n) {
        EXPECT_EQ(cut.picture[1 + n], full.picture[1 + n]) << "row " << n + 1;
        for (uint32_t f : {d::group_field, d::a_field, d::b_field})
            EXPECT_EQ(field(cut.block, n, f), field(full.block, n, f)) << "row " << n + 1;
    }
    EXPECT_EQ(cut.picture[stopped], d::rows[stopped - 1].label);
    EXPECT_EQ(word(cut.block, d::reached_offset), stopped);
    EXPECT_EQ(field(cut.block, stopped - 1, d::a_field), 0u);  // never stored
    EXPECT_EQ(word(cut.block, d::complete_offset), 0u);
    // The save record holds the block as it stood; the log the rows ended.
    EXPECT_EQ(std::vector<uint8_t>(cut.sram.begin() + save::header_size, cut.sram.end()), cut.block);
    EXPECT_EQ(cut.log, std::vector<std::string>(full.log.begin(), full.log.begin() + stopped));
}

// ---- the bus ----

bool is_if(const Access &a) { return a.address == hw::if_::address && a.size == 2; }

// Every acknowledge in the handler is read back as the very next data
// access: row 2's "IF after IF = IF".
TEST(DispatchBus, TheHandlersAcknowledgeAndItsReadBackAdjacent) {
    const Shown shown = run(false);
    const uint32_t start = symbol("dispatch", "on_irq") & ~1u;
    int acknowledges = 0;
    for (size_t i = 0; i < shown.accesses.size(); ++i) {
        const Access &a = shown.accesses[i];
        if (!a.write || !is_if(a) || a.pc < start || a.pc >= start + 0x100) continue;
        ++acknowledges;
        ASSERT_LT(i + 1, shown.accesses.size());
        const Access &next = shown.accesses[i + 1];
        EXPECT_TRUE(is_if(next) && !next.write) << "after the store at " << hex(a.pc, 8) << ": " << hex(next.address, 8);
        EXPECT_EQ(next.pc, a.pc + 2);
    }
    // Every entry acknowledges once: 1 + 3 + 2 + 1 + 2 + 8 + 1 + 1 + 1 + 1 + 1.
    EXPECT_EQ(acknowledges, 22);
}

// The handler's first data access, right after the vector has read its
// address, is timer 0's count: the latency rows' figure.
TEST(DispatchBus, TheHandlersFirstReadIsTheTimer) {
    for (bool boot : {false, true}) {
        const Shown shown = run(boot);
        int entries = 0;
        for (size_t i = 0; i + 1 < shown.accesses.size(); ++i) {
            const Access &a = shown.accesses[i];
            if (a.write || (a.address & 0xFF007FFC) != 0x03007FFC) continue;  // the handler's address
            ++entries;
            const Access &next = shown.accesses[i + 1];
            EXPECT_EQ(next.address, 0x04000100u) << boot;
            EXPECT_EQ(next.size, 2);
            EXPECT_FALSE(next.write);
            EXPECT_EQ(next.pc, symbol("dispatch", "irq_entry") + 8);
        }
        EXPECT_EQ(entries, 22) << boot;
    }
}

}  // namespace
