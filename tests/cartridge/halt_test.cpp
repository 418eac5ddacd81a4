// The harness on a CPU that halts with nothing to wake it: stepping it lets
// time pass instead of waiting inside the core for ever, and a request that
// IE lets through still ends the halt.
#include "support.hpp"

using namespace support;

namespace {

constexpr uint32_t haltcnt = 0x04000301;
constexpr uint32_t dispstat = 0x04000004;
constexpr uint32_t vcount = 0x04000006;
constexpr uint32_t if_register = 0x04000202;

// A Halt call, an IntrWait and HALTCNT written directly all end in the same
// byte store of 0 to HALTCNT (the core's own boot code takes the calls).
class Halted : public ::testing::TestWithParam<const char *> {};

TEST_P(Halted, StepsLetTimePassWithNoInstructionRun) {
    harness::Emulator emu(image_path(std::string(GetParam()) + ".gba"));
    emu.trace(true);
    emu.run_frames(40);
    ASSERT_TRUE(emu.halted());
    ASSERT_FALSE(emu.accesses().empty());
    const harness::Access &last = emu.accesses().back();
    EXPECT_TRUE(last.write && last.address == haltcnt && last.size == 1 && last.value == 0)
        << std::hex << last.address << " " << last.value;
    EXPECT_EQ(emu.frame(), 40u);

    emu.clear_accesses();
    const uint32_t pc = emu.next_pc();
    for (int i = 0; i < 1000; ++i) {
        uint64_t before = emu.cycles();
        emu.step();
        ASSERT_GT(emu.cycles(), before) << "step " << i;
        ASSERT_EQ(emu.next_pc(), pc) << "step " << i;
        ASSERT_TRUE(emu.halted());
    }
    // No instruction, so no access; and a bounded wait ends at its bound.
    EXPECT_TRUE(emu.accesses().empty());
    uint64_t start = emu.cycles();
    EXPECT_FALSE(emu.run_to(pc + 2, 3 * frame_cycles));
    EXPECT_GE(emu.cycles(), start + 3 * frame_cycles);
    EXPECT_LE(emu.cycles(), start + 4 * frame_cycles);
    EXPECT_EQ(emu.next_pc(), pc);
    EXPECT_GE(emu.frame(), 43u);
}

INSTANTIATE_TEST_SUITE_P(Images, Halted,
                         ::testing::Values("halt_call", "intr_wait", "haltcnt", "haltcnt_unrequested"));

TEST(Halt, ARequestInIeWakesTheCpuAtTheVerticalBlank) {
    // IE holds the vertical blank, but DISPSTAT never asks for it: halted for
    // good, until the request source is switched on from outside.
    harness::Emulator emu(image_path("haltcnt_unrequested.gba"));
    emu.run_frames(40);
    ASSERT_TRUE(emu.halted());
    EXPECT_EQ(emu.read16(0x04000200), 0x0001);
    const uint32_t pc = emu.next_pc();
    emu.set_io(dispstat, 0x0008);
    uint64_t start = emu.cycles();
    while (emu.halted() && emu.cycles() < start + frame_cycles) emu.step();
    ASSERT_FALSE(emu.halted());
    EXPECT_EQ(emu.read16(vcount), 160);
    EXPECT_EQ(emu.read16(if_register) & 1, 1);
    EXPECT_EQ(emu.next_pc(), pc);
    // IME is 0, so no handler runs: the loop goes on and halts again.
    emu.trace(true);
    for (int i = 0; i < 8 && !emu.halted(); ++i) emu.step();
    EXPECT_TRUE(emu.halted());
    ASSERT_FALSE(emu.accesses().empty());
    EXPECT_EQ(emu.accesses().back().address, haltcnt);
    EXPECT_EQ(emu.next_pc(), pc);
}

TEST(Halt, StopCallDoesNotHaltThisCore) {
    // libmgba takes a Stop call without a boot ROM as a no-op: the loop
    // around it runs on, so it settles as a small loop, not as a halt.
    harness::Emulator emu(image_path("stop_call.gba"));
    emu.run_frames(40);
    EXPECT_FALSE(emu.halted());
    const uint32_t pc = emu.next_pc();
    bool moved = false;
    for (int i = 0; i < 4; ++i) {
        emu.step();
        moved = moved || emu.next_pc() != pc;
    }
    EXPECT_TRUE(moved);
}

}  // namespace
