// Every data access the acknowledge image makes, from power-on to idle.
#include "support.hpp"

#include <algorithm>

using namespace support;
using harness::Access;

namespace {

constexpr uint32_t ime = hw::ime::address, dispstat = hw::dispstat::address, if_reg = hw::if_::address;
// DISPSTAT bits 8-15 as something before main left them: line 165, no request source on.
constexpr uint16_t line_compare = 0xA500;

// The fixture runs the image in two legs, power-on to `main` and `main` to `infin`, and the tests
// then judge the recorded lists. `main` is the tail of `all`, so a check on `all` also covers the
// start-up code. A run that misses its symbol within ten frames fails fatally in SetUp, and the
// test body is skipped.
class Accesses : public ::testing::Test {
protected:
    harness::Emulator emu{image_path("acknowledge.gba")};
    std::vector<Access> all;   // from power-on to the idle loop
    std::vector<Access> main;  // from the first instruction of main
    void SetUp() override {
        // Tracing has to be on before the first run, or the start-up accesses would be missing
        // from `all`.
        emu.trace(true);
        ASSERT_TRUE(emu.run_to(symbol("acknowledge", "main"), 10 * frame_cycles));
        // Set before the log is copied and cleared, so `main` starts with the program's own
        // accesses. The nonzero high byte shows whether the program keeps bits it does not own.
        emu.set_io(dispstat, line_compare);
        all = emu.accesses();
        emu.clear_accesses();
        ASSERT_TRUE(emu.run_to(symbol("acknowledge", "infin"), 10 * frame_cycles));
        main = emu.accesses();
        all.insert(all.end(), main.begin(), main.end());
    }
};

TEST_F(Accesses, ImeByteStoreComesFirst) {
    auto first_io = std::find_if(main.begin(), main.end(), is_io);
    ASSERT_NE(first_io, main.end());
    EXPECT_TRUE(first_io->write);
    EXPECT_EQ(first_io->size, 1);
    EXPECT_EQ(first_io->address, ime);
    EXPECT_EQ(first_io->value, 0x08u);
    // The start-up cleared it before with one 32-bit store.
    auto boot = std::find_if(all.begin(), all.end(), [](const Access &a) { return overlaps(a, ime, ime + 2); });
    // The search takes the first access touching either byte of IME, so an earlier read or
    // narrower store would be found instead and fail the next check.
    ASSERT_NE(boot, all.end());
    EXPECT_TRUE(boot->write && boot->size == 4 && boot->address == ime && boot->value == 0);
}

TEST_F(Accesses, DispstatWrittenBackAsReadWithBit3) {
    std::vector<Access> seen;
    for (const Access &a : main)
        if (overlaps(a, dispstat, dispstat + 2)) seen.push_back(a);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].write);
    EXPECT_EQ(seen[0].size, 2);
    EXPECT_TRUE(seen[1].write);
    EXPECT_EQ(seen[1].size, 2);
    EXPECT_EQ(seen[1].value, seen[0].value | 0x0008u);
    // The mask drops bits 0-2, status flags the hardware changes as the screen is drawn. What
    // remains must be 0xA500 | 0x0008 = 0xA508.
    EXPECT_EQ(seen[1].value & 0xFFF8, line_compare | 0x0008u);
    EXPECT_EQ(emu.read16(dispstat) & 0xFFF8, line_compare | 0x0008u);
    // Set up the console (DISPCNT written) before the request source.
    auto dispcnt = std::find_if(main.begin(), main.end(), [](const Access &a) { return a.write && a.address == 0x04000000; });
    auto enable = std::find_if(main.begin(), main.end(), [](const Access &a) { return a.write && a.address == dispstat; });
    // If DISPCNT was never written, `dispcnt` is the end iterator, which is not before `enable`,
    // so this fails as well.
    EXPECT_LT(dispcnt, enable);
}

TEST_F(Accesses, PollThenAcknowledgeAndReadBackBackToBack) {
    std::vector<size_t> at;
    for (size_t i = 0; i < main.size(); ++i)
        if (overlaps(main[i], if_reg, if_reg + 2)) at.push_back(i);
    // At least one poll, then the acknowledge and the read-back.
    ASSERT_GE(at.size(), 3u);
    size_t n = at.size();
    // Polls: 16-bit reads, all but the last with bit 0 clear.
    for (size_t k = 0; k + 2 < n; ++k) {
        const Access &poll = main[at[k]];
        EXPECT_FALSE(poll.write);
        EXPECT_EQ(poll.size, 2);
        EXPECT_EQ(poll.address, if_reg);
        // The last poll has index n - 3: with five accesses, polls 0 and 1 must see bit 0 clear
        // and poll 2 must see it set.
        EXPECT_EQ(poll.value & 1, k + 3 == n ? 1u : 0u) << "poll " << k;
    }
    const Access &ack = main[at[n - 2]], &back = main[at[n - 1]];
    EXPECT_TRUE(ack.write);
    EXPECT_EQ(ack.size, 2);
    // Writing a 1 to an IF bit clears that request, so this acknowledges all of them at once.
    EXPECT_EQ(ack.value, 0xFFFFu);
    EXPECT_FALSE(back.write);
    EXPECT_EQ(back.size, 2);
    // `at` holds positions in `main`, so neighbouring positions mean no other data access in
    // between.
    EXPECT_EQ(at[n - 1], at[n - 2] + 1) << "an access came between the acknowledge and the read-back";
    // Nothing is printed before both samples are taken.
    for (size_t i = 0; i < at[n - 1]; ++i)
        EXPECT_FALSE(main[i].write && main[i].address >= map_base && main[i].address < map_base + console::map_size);
}

// `end` is one past the last byte: the handler's address covers 0x03007FFC to 0x03007FFF.
struct Untouched {
    const char *name;
    uint32_t start, end;
};

TEST_F(Accesses, NoByteStoresToVideoOrPaletteAndNeverTouched) {
    const Untouched untouched[] = {
        {"IE", hw::ie::address, hw::ie::address + 2},
        {"the background 0 scroll", 0x04000010, 0x04000014},
        {"the interrupt handler's address", 0x03007FFC, 0x03008000},
    };
    for (const Access &a : all) {
        // This range spans palette, video and object memory, where the hardware does not store a
        // single byte as such.
        EXPECT_FALSE(a.write && a.size == 1 && a.address >= 0x05000000 && a.address < 0x08000000)
            << "byte store to " << std::hex << a.address;
        for (const Untouched &u : untouched)
            EXPECT_FALSE(overlaps(a, u.start, u.end)) << u.name << " accessed at pc " << std::hex << a.pc;
    }
}

TEST_F(Accesses, SilentOnceTheReportIsDrawn) {
    // After the final cursor store only the stack is read, by the returns.
    auto last = std::find_if(main.rbegin(), main.rend(), [](const Access &a) { return a.write && a.address == cursor_row; });
    ASSERT_NE(last, main.rend());
    // Walks backwards from the newest access and stops short of the cursor store itself.
    for (auto it = main.rbegin(); it != last; ++it)
        EXPECT_TRUE(!it->write && it->address >= 0x03007000 && it->address < 0x03008000) << std::hex << it->address;
    // Emptied so that whatever is logged next comes from the 120 idle frames alone.
    emu.clear_accesses();
    emu.run_frames(120);
    EXPECT_TRUE(emu.accesses().empty()) << emu.accesses().size() << " accesses while idle";
    EXPECT_EQ(emu.next_pc(), symbol("acknowledge", "infin"));
}

}  // namespace
