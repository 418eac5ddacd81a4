// The boot ROM stand-in (boot.bin) run from the reset vector: what it leaves
// for the cartridge at 0x08000000, its exception vectors, and the acknowledge
// report after booting through it.
#include "support.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

using namespace support;

namespace {

constexpr uint32_t cartridge_entry = hw::rom;
constexpr uint32_t mode_irq = 0x12, mode_supervisor = 0x13, mode_undefined = 0x1B, mode_system = 0x1F;
constexpr uint32_t ime = hw::ime::address, postflg = 0x04000300;

struct Area {
    const char *name;
    uint32_t start, end;
};

// Everything the boot leaves zero; all of it, in words.
const Area cleared[] = {
    {"palette", 0x05000000, 0x05000400},
    {"video", hw::vram, hw::vram + 0x18000},
    {"objects", 0x07000000, 0x07000400},
    {"work_ram", 0x03000000, 0x03007E00},
    {"work_ram_top", 0x03007E00, 0x03008000},
};
const Area external_ram{"external_ram", hw::ewram, hw::ewram + hw::ewram_size};

// Never zero below 0x08000000: the top byte is 0xA5 ^ 0x02..0x07.
uint32_t garbage(uint32_t address) { return 0xA5C3E187u ^ address; }

// mov r0, #0x04000000; add r0, r0, #0x200; mov r1, #1;
// strh r1, [r0] (IE = 1); strh r1, [r0, #8] (IME = 1)
const uint32_t interrupts_on[] = {0xE3A00301, 0xE2800C02, 0xE3A01001, 0xE1C010B0, 0xE1C010B8};

harness::Emulator booting() { return {image_path("acknowledge.gba"), image_path("boot.bin")}; }

TEST(BootStart, EveryResetStartsAtTheResetVectorInSupervisorModeMasked) {
    harness::Emulator emu = booting();
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(emu.next_pc(), 0u) << round;
        EXPECT_EQ(emu.cpsr(), 0xD3u) << round;  // supervisor, I and F set, ARM state
        ASSERT_TRUE(emu.run_to(cartridge_entry, frame_cycles));
        emu.run_frames(1);
        emu.reset();
    }
}

TEST(BootStart, RefusesAFileThatIsNot16KiB) {
    EXPECT_THROW(harness::Emulator(image_path("acknowledge.gba"), image_path("acknowledge.gba")), harness::Error);
    EXPECT_THROW(harness::Emulator(image_path("acknowledge.gba"), image_path("no-such-boot.bin")), harness::Error);
}

// A program that jumps to the reset vector with a request pending and
// interrupts on: the boot turns IME off before it unmasks IRQ in CPSR, so the
// cartridge starts instead of the request being taken over and over.
// With every descriptor taken the core cannot open the image: that is said
// as out of resources, not as a refusal of the image.
TEST(BootStart, NoDescriptorLeftIsOutOfResourcesNotARefusal) {
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowest = ::dup(0);  // the lowest free descriptor
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    struct rlimit none = {static_cast<rlim_t>(lowest), saved.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    std::string what;
    try {
        harness::Emulator emulator(image_path("acknowledge.gba"));
    } catch (const harness::OutOfResources &error) {
        what = error.what();
    } catch (const std::exception &error) {
        what = std::string("other error: ") + error.what();
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(what.rfind("out of resources: no descriptor left to open " + image_path("acknowledge.gba") + ": ", 0), 0u)
        << what;
}

TEST(BootStart, ResetFromAProgramWithInterruptsOn) {
    harness::Emulator emu = booting();
    ASSERT_TRUE(emu.run_to(cartridge_entry, frame_cycles));
    std::vector<uint32_t> code = {0xE321F09F};  // msr cpsr_c, #0x9F: IRQ masked in CPSR
    code.insert(code.end(), std::begin(interrupts_on), std::end(interrupts_on));
    code.push_back(0xE3A0F000);  // mov pc, #0
    for (size_t i = 0; i < code.size(); ++i) emu.write32(0x03000000 + 4 * i, code[i]);
    emu.raise_if(1);
    emu.jump(0x03000000);
    ASSERT_TRUE(emu.run_to(0, 100));
    ASSERT_EQ(emu.read16(ime), 1);
    ASSERT_EQ(emu.read16(hw::ie::address), 1);
    ASSERT_TRUE(emu.run_to(cartridge_entry, frame_cycles));
    EXPECT_EQ(emu.read16(ime), 0);
    EXPECT_EQ(emu.cpsr(), mode_system);
    emu.step();
    EXPECT_EQ(emu.next_pc(), symbol("acknowledge", "start"));  // the entry branch taken, no IRQ
}

TEST(BootImage, Exactly16KiBZeroPaddedAfterTheCode) {
    std::ifstream in(image_path("boot.bin"), std::ios::binary);
    std::vector<uint8_t> rom((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(rom.size(), 0x4000u);
    uint32_t end = symbol("boot", "__code_end");
    ASSERT_GT(end, 0x20u);  // past the vectors
    ASSERT_LT(end, 0x400u);
    for (uint32_t i = end; i < rom.size(); ++i) ASSERT_EQ(rom[i], 0) << "offset " << i;
}

// Power-on garbage everywhere, then the stand-in runs up to the cartridge's
// first instruction.
class Booted : public ::testing::Test {
protected:
    harness::Emulator emu = booting();
    void SetUp() override {
        emu.trace(true);
        for (const Area &area : cleared)
            for (uint32_t a = area.start; a < area.end; a += 4) emu.write32(a, garbage(a));
        for (uint32_t a = external_ram.start; a < external_ram.end; a += 4) emu.write32(a, garbage(a));
        for (const Area &area : cleared) ASSERT_EQ(emu.read32(area.start), garbage(area.start)) << area.name;
        for (uint32_t mode : {mode_irq, mode_supervisor, mode_system})
            for (int n = 0; n < 15; ++n) emu.set_reg(n, mode, garbage(mode << 8 | n));
        ASSERT_EQ(emu.reg(13, mode_irq), garbage(mode_irq << 8 | 13));
        ASSERT_TRUE(emu.run_to(cartridge_entry, frame_cycles));
    }
};

class BootClears : public Booted, public ::testing::WithParamInterface<Area> {};

TEST_P(BootClears, EveryWordZero) {
    const Area &area = GetParam();
    for (uint32_t a = area.start; a < area.end; a += 4) ASSERT_EQ(emu.read32(a), 0u) << std::hex << a;
}

INSTANTIATE_TEST_SUITE_P(Areas, BootClears, ::testing::ValuesIn(cleared),
                         [](const ::testing::TestParamInfo<Area> &info) { return info.param.name; });

TEST_F(Booted, ExternalWorkRamLeftAsItWas) {
    for (uint32_t a = external_ram.start; a < external_ram.end; a += 4)
        ASSERT_EQ(emu.read32(a), garbage(a)) << std::hex << a;
}

TEST_F(Booted, StacksRegistersAndModeAtTheCartridge) {
    EXPECT_EQ(emu.next_pc(), cartridge_entry);
    EXPECT_EQ(emu.cpsr(), mode_system);  // flags clear, I and F clear, ARM state
    EXPECT_FALSE(emu.thumb());
    for (int n = 0; n <= 12; ++n) EXPECT_EQ(emu.reg(n), 0u) << "r" << n;
    EXPECT_EQ(emu.reg(13, mode_irq), 0x03007FA0u);
    EXPECT_EQ(emu.reg(13, mode_supervisor), 0x03007FE0u);
    EXPECT_EQ(emu.reg(13, mode_system), 0x03007F00u);
    EXPECT_EQ(emu.reg(13), 0x03007F00u);
    for (uint32_t mode : {mode_irq, mode_supervisor, mode_system}) EXPECT_EQ(emu.reg(14, mode), 0u) << mode;
    // POSTFLG is write-only here: libmgba reads it back as 0.
    std::vector<harness::Access> stores;
    for (const harness::Access &a : emu.accesses())
        if (a.write && a.address == postflg) stores.push_back(a);
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_EQ(stores[0].size, 1);
    EXPECT_EQ(stores[0].value, 1u);
}

// The affine parameters of backgrounds 2 and 3: identity, each register
// stored once at its own width (they are write-only, so the stores are what
// the boot leaves).
struct AffineRegister {
    uint32_t address;
    uint8_t size;
    uint32_t value;
};

const AffineRegister affine[] = {
    {0x04000020, 2, 0x0100}, {0x04000022, 2, 0}, {0x04000024, 2, 0}, {0x04000026, 2, 0x0100},  // BG2PA-PD
    {0x04000028, 4, 0},      {0x0400002C, 4, 0},                                               // BG2X, BG2Y
    {0x04000030, 2, 0x0100}, {0x04000032, 2, 0}, {0x04000034, 2, 0}, {0x04000036, 2, 0x0100},  // BG3PA-PD
    {0x04000038, 4, 0},      {0x0400003C, 4, 0},                                               // BG3X, BG3Y
};

TEST_F(Booted, AffineParametersAtIdentity) {
    for (const AffineRegister &r : affine) {
        std::vector<harness::Access> stores;
        for (const harness::Access &a : emu.accesses())
            if (a.write && a.address == r.address) stores.push_back(a);
        ASSERT_EQ(stores.size(), 1u) << std::hex << r.address;
        EXPECT_EQ(stores[0].size, r.size) << std::hex << r.address;
        EXPECT_EQ(stores[0].value, r.value) << std::hex << r.address;
    }
    for (const harness::Access &a : emu.accesses()) {
        if (!a.write || a.address < 0x04000020 || a.address >= 0x04000040) continue;
        EXPECT_TRUE(std::any_of(std::begin(affine), std::end(affine),
                                [&](const AffineRegister &r) { return r.address == a.address; }))
            << std::hex << a.address;
    }
}

// Every PSR write is the register form of MSR: the immediate form
// (cond 0011 0R10 mask 1111 ...) is ignored by some emulators.
TEST(BootImage, NoImmediateFormOfMsr) {
    std::ifstream in(image_path("boot.bin"), std::ios::binary);
    std::vector<uint8_t> rom((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    uint32_t end = symbol("boot", "__code_end");
    ASSERT_LE(end, rom.size());
    int register_form = 0;
    for (uint32_t at = 0; at + 4 <= end; at += 4) {
        uint32_t word = tool::le32(rom, at);
        EXPECT_NE(word & 0x0FB0F000u, 0x0320F000u) << "msr with an immediate at 0x" << std::hex << at;
        if ((word & 0x0FB0FFF0u) == 0x0120F000u) ++register_form;
    }
    // The reset's five (supervisor, IRQ, supervisor, system, system
    // unmasked), SPSR put back after a SWI, I cleared and set in IntrWait.
    EXPECT_EQ(register_form, 8);
}

// 33,280 words stored: work RAM takes a cycle a word, the 16-bit video,
// palette and object memory two (58,368 cycles). Measured: 66,522.
TEST_F(Booted, ClearsInBursts) {
    constexpr uint64_t lower_bound = 0x8000 / 4 + 2 * (0x18000 + 0x400 + 0x400) / 4;
    EXPECT_GE(emu.cycles(), lower_bound);
    EXPECT_LE(emu.cycles(), 68000u);
}

// Each exception taken from system mode at 0x03000000: the mode its handler
// in the boot ROM runs in, and where it returns to (in system mode again).
// Each is followed by b . (0xEAFFFFFE).
struct Exception {
    const char *name;
    uint32_t instruction;
    uint32_t mode, back;
};

const Exception exceptions[] = {
    {"swi", 0xEF000000, mode_supervisor, 0x03000004},        // swi 0: no such call
    {"swi_3", 0xEF030000, mode_supervisor, 0x03000004},      // Stop: not carried out
    {"undefined", 0xE7F000F0, mode_undefined, 0x03000004},   // udf
};

class BootVectors : public Booted, public ::testing::WithParamInterface<Exception> {};

TEST_P(BootVectors, ReturnsToTheProgram) {
    const Exception &e = GetParam();
    std::vector<uint32_t> code = {e.instruction};
    code.push_back(0xEAFFFFFE);
    for (size_t i = 0; i < code.size(); ++i) emu.write32(0x03000000 + 4 * i, code[i]);
    emu.jump(0x03000000);
    auto in = [&](uint32_t mode) { return [&, mode] { return (emu.cpsr() & 0x1F) == mode; }; };
    ASSERT_TRUE(emu.run_until(in(e.mode), 100));
    EXPECT_LT(emu.next_pc(), 0x4000u) << "handler outside the boot ROM";
    EXPECT_FALSE(emu.thumb());
    ASSERT_TRUE(emu.run_until(in(mode_system), 100));
    EXPECT_EQ(emu.next_pc(), e.back);
    EXPECT_EQ(emu.cpsr(), mode_system);
}

INSTANTIATE_TEST_SUITE_P(Exceptions, BootVectors, ::testing::ValuesIn(exceptions),
                         [](const ::testing::TestParamInfo<Exception> &info) { return info.param.name; });

// A cartridge's IRQ handler at 0x03000100, its address at 0x03007FFC: it
// sets bit 0 of the check flag (0x03007FF8, through 0x03FFFFF8),
// acknowledges the vertical blank, keeps lr and CPSR at 0x03000200 and
// 0x03000204 and returns with bx lr.
const uint32_t handler[] = {
    0xE3A00301,  // mov r0, #0x04000000
    0xE15030B8,  // ldrh r3, [r0, #-8]
    0xE3833001,  // orr r3, r3, #1
    0xE14030B8,  // strh r3, [r0, #-8]
    0xE2800C02,  // add r0, r0, #0x200
    0xE3A01001,  // mov r1, #1
    0xE1C010B2,  // strh r1, [r0, #2]: IF = 1
    0xE3A02403,  // mov r2, #0x03000000
    0xE582E200,  // str lr, [r2, #0x200]
    0xE10F3000,  // mrs r3, cpsr
    0xE5823204,  // str r3, [r2, #0x204]
    0xE12FFF1E,  // bx lr
};
constexpr uint32_t handler_at = 0x03000100, seen_lr = 0x03000200, seen_cpsr = 0x03000204;
constexpr uint32_t check_flag = 0x03007FF8;
constexpr uint32_t vcount = 0x04000006, dispstat = 0x04000004;

class BootCalls : public Booted {
protected:
    // `code` at 0x03000000, then b .; the handler installed; the vertical
    // blank's request source on.
    void load(std::vector<uint32_t> code) {
        code.push_back(0xEAFFFFFE);
        for (size_t i = 0; i < code.size(); ++i) emu.write32(0x03000000 + 4 * i, code[i]);
        for (size_t i = 0; i < std::size(handler); ++i) emu.write32(handler_at + 4 * i, handler[i]);
        emu.write32(0x03007FFC, handler_at);
        emu.set_io(dispstat, 0x0008);
        emu.clear_accesses();
        emu.jump(0x03000000);
        end = 0x03000000 + 4 * (code.size() - 1);
    }
    uint32_t end = 0;  // the b . after the code
};

// IE = 1: mov r0, #0x04000000; add r0, r0, #0x200; mov r1, #1; strh r1, [r0]
const uint32_t vblank_enabled[] = {0xE3A00301, 0xE2800C02, 0xE3A01001, 0xE1C010B0};

TEST_F(BootCalls, IrqGoesThroughTheDocumentedVectorToTheCartridgesHandler) {
    std::vector<uint32_t> code(std::begin(interrupts_on), std::end(interrupts_on));
    emu.raise_if(1);
    load(code);
    ASSERT_TRUE(emu.run_to(handler_at, 100));
    EXPECT_EQ(emu.reg(14), 0x138u);  // the documented return into the vector
    EXPECT_EQ(emu.reg(13, mode_irq), 0x03007FA0u - 24);  // r0-r3, r12 and lr kept
    ASSERT_TRUE(emu.run_to(end, 100));
    EXPECT_EQ(emu.cpsr(), mode_system);
    EXPECT_EQ(emu.read32(seen_cpsr) & 0xFF, 0x92u);  // IRQ mode, I set, ARM
    EXPECT_EQ(emu.reg(13, mode_irq), 0x03007FA0u);
    EXPECT_EQ(emu.read16(hw::if_::address), 0);
    // The handler's address read as one word through the mirror, in the vector.
    int reads = 0;
    for (const harness::Access &a : emu.accesses()) {
        if (a.write || (a.address & 0xFF007FFC) != 0x03007FFC) continue;  // 0x03007FFC or a mirror
        EXPECT_EQ(a.address, 0x03FFFFFCu);
        EXPECT_EQ(a.size, 4);
        EXPECT_EQ(a.pc, 0x134u);
        ++reads;
    }
    EXPECT_EQ(reads, 1);
}

// Halt with IME = 0 and I set by the call itself: the CPU waits for the
// vertical blank IE lets through, not taken, and goes on after the SWI.
TEST_F(BootCalls, HaltWaitsForARequestInIeWhateverImeSays) {
    std::vector<uint32_t> code(std::begin(vblank_enabled), std::end(vblank_enabled));
    code.push_back(0xEF020000);  // swi 0x020000: Halt
    load(code);
    ASSERT_TRUE(emu.run_until([&] { return emu.halted(); }, 200));
    EXPECT_LT(emu.next_pc(), 0x4000u);
    ASSERT_TRUE(emu.run_to(end, 2 * frame_cycles));
    EXPECT_EQ(emu.read16(vcount), 160);
    EXPECT_EQ(emu.read16(hw::if_::address) & 1, 1);  // latched, never taken
    EXPECT_EQ(emu.read32(seen_lr), 0u);
    EXPECT_EQ(emu.cpsr() & 0xFF, mode_system);
}

// IntrWait(1, vertical blank) with IME = 0, and VBlankIntrWait with r0 and
// r1 clear: IME set, a stale flag discarded, back once the handler has set
// the flag, which is cleared on return.
struct Wait {
    const char *name;
    uint32_t r0, r1, swi;
};
const Wait waits[] = {{"intr_wait", 0xE3A00001, 0xE3A01001, 0xEF040000},
                      {"vblank_intr_wait", 0xE3A00000, 0xE3A01000, 0xEF050000}};

class BootWaits : public BootCalls, public ::testing::WithParamInterface<Wait> {};

TEST_P(BootWaits, ReturnAfterTheHandlerSetTheFlag) {
    const Wait &w = GetParam();
    std::vector<uint32_t> code(std::begin(vblank_enabled), std::end(vblank_enabled));
    code.insert(code.end(), {w.r0, w.r1, w.swi});
    emu.write16(check_flag, 1);  // stale: must not end the wait
    load(code);
    ASSERT_TRUE(emu.run_until([&] { return emu.halted(); }, 400));
    ASSERT_TRUE(emu.run_to(end, 2 * frame_cycles));
    EXPECT_EQ(emu.read16(vcount), 160);
    EXPECT_EQ(emu.read32(seen_lr), 0x138u);
    EXPECT_EQ(emu.read16(hw::ime16::address), 1);
    EXPECT_EQ(emu.read16(check_flag), 0);
    EXPECT_EQ(emu.cpsr() & 0xFF, mode_system);
    EXPECT_EQ(emu.reg(13, mode_supervisor), 0x03007FE0u);
}

INSTANTIATE_TEST_SUITE_P(Calls, BootWaits, ::testing::ValuesIn(waits),
                         [](const ::testing::TestParamInfo<Wait> &info) { return info.param.name; });

TEST_F(Booted, AcknowledgeReportComplete) {
    ASSERT_TRUE(emu.run_to(symbol("acknowledge", "infin"), 10 * frame_cycles));
    emu.run_frames(2);  // a whole frame rendered after the report
    expect_report(emu, acknowledge_lines());
}

}  // namespace
