// The report shows what IF really reads back, whatever the hardware does.
#include "support.hpp"

using namespace support;
using harness::Access;

namespace {

constexpr uint32_t if_reg = hw::if_::address, dispstat = hw::dispstat::address;

struct Case {
    const char *name;
    bool ignore_ack;       // the hardware drops the write of ones
    bool read_ones;        // IF reads back as 0xFFFF
    uint16_t latched;      // IF bits raised as the request source is enabled (bit 0: before the wait)
    const char *row2;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class ReadBack : public ::testing::TestWithParam<Case> {};

TEST_P(ReadBack, ReportShowsTheValueRead) {
    const Case &c = GetParam();
    harness::Emulator emu{image_path("acknowledge.gba")};
    bool acked = false;
    int polls = 0;
    emu.set_hook([&](Access &a) {
        if (a.address == dispstat && a.write) emu.raise_if(c.latched);
        if (a.address != if_reg) return true;
        if (a.write) {
            acked = true;
            return !c.ignore_ack;
        }
        if (acked && c.read_ones) a.value = 0xFFFF;
        if (!acked) ++polls;
        return true;
    });
    ASSERT_TRUE(emu.run_to(symbol("acknowledge", "infin"), 10 * frame_cycles));
    emu.run_frames(2);
    expect_report(emu, acknowledge_lines(c.row2));
    if (c.latched & hw::irq_vblank) EXPECT_EQ(polls, 1);
    else EXPECT_GT(polls, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadBack,
    ::testing::Values(Case{"Cleared", false, false, 0, "00000000"},
                      Case{"AckIgnored", true, false, 0, "00000001"},
                      Case{"ReadsOnes", false, true, 0, "0000FFFF"},
                      Case{"LatchedBeforeWait", false, false, hw::irq_vblank, "00000000"},
                      // Row 1 is bit 0 alone; row 2 is IF whole.
                      Case{"OtherRequestsKept", true, false, 0x0204, "00000205"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
