/*
 * Drives a GBA core by the instruction or by the frame and puts itself between the CPU and memory.
 * After each reset the CPU's load and store pointers are swapped for wrappers, which find their
 * emulator through a static map from CPU to Impl, build an Access, show it to the hook and log it
 * if tracing is on. Raw reads and writes go round that path and are not reported. The map entry
 * has to exist before a wrapper runs, and the wrappers come off before the core resets or shuts
 * down. Debug messages arrive separately, through a per-thread pointer set while the core runs.
 */
#include "emulator.hpp"

#include <mgba/flags.h>
#include <mgba/core/core.h>
#include <mgba/core/log.h>
#include <mgba/core/timing.h>
#include <mgba/core/version.h>
#include <mgba/gba/core.h>
#include <mgba/internal/arm/arm.h>
#include <mgba/internal/gba/gba.h>
#include <mgba/internal/gba/io.h>
#include <mgba-util/vfs.h>

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <type_traits>

namespace harness {

namespace {

// The core logs through one process-wide logger: the emulator running on
// this thread keeps the debug print's messages, everything else is dropped.
// Past the cap only the count grows: a program that prints for ever costs
// no memory and no formatting.
struct DebugLog {
    std::vector<DebugLine> lines;
    size_t bytes = 0;
    uint64_t dropped = 0;
    void clear() { *this = DebugLog{}; }
};
thread_local DebugLog *running_log = nullptr;

void keep_debug_print(struct mLogger *, int category, enum mLogLevel level, const char *format, va_list args) {
    const char *id = mLogCategoryId(category);
    if (!running_log || !id || std::strcmp(id, "gba.debug") != 0) return;
    DebugLog &log = *running_log;
    // Once one message is dropped all later ones are too, even short ones that would still fit, so
    // the kept lines are an unbroken start of the output.
    if (log.dropped || log.lines.size() == debug_log_lines) {
        ++log.dropped;
        return;
    }
    // Room for 256 characters and the terminator; vsnprintf cuts longer text, and the byte count
    // uses the cut length.
    char text[0x101];
    std::vsnprintf(text, sizeof text, format, args);
    const size_t length = std::strlen(text);
    if (log.bytes + length > debug_log_bytes) {
        ++log.dropped;
        return;
    }
    log.bytes += length;
    // The core's levels are single bits, so the bit's position is the program's number: 0x01 gives
    // 0 (fatal), 0x10 gives 4 (debug).
    log.lines.push_back({__builtin_ctz(static_cast<unsigned>(level)), text});
}
// With no filter set, every message of the core reaches keep_debug_print, which does the choosing
// itself.
struct mLogger quiet_logger = {keep_debug_print, nullptr};

// Points running_log at `log` while the core runs.
struct Running {
    // The earlier pointer is put back rather than null, so a hook that steps a second emulator on
    // this thread does not cut off the first one's log.
    explicit Running(DebugLog &log) : previous(running_log) { running_log = &log; }
    ~Running() { running_log = previous; }
    DebugLog *previous;
};

// Opens a file for the core; running out of descriptors is said as such.
VFile *open_file(const std::string &path) {
    // Cleared first, so that an EMFILE left by some earlier call is not taken for the reason of
    // this failure.
    errno = 0;
    VFile *vf = VFileOpen(path.c_str(), O_RDONLY);
    if (!vf && (errno == EMFILE || errno == ENFILE)) {
        throw OutOfResources("no descriptor left to open " + path + ": " + std::strerror(errno));
    }
    if (!vf) throw Error("cannot open " + path);
    return vf;
}

// Loading an image maps the whole 32 MiB cartridge space, and the core
// does not check that the mapping worked: the room (and some for what the
// load maps beside it) is looked for first.
void check_room_for_image() {
    constexpr size_t room = 33u << 20;
    void *at = ::mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at == MAP_FAILED) {
        throw OutOfResources("no room to map the core's 32 MiB cartridge space: " + std::string(std::strerror(errno)));
    }
    ::munmap(at, room);
}

}  // namespace

struct Emulator::Impl {
    mCore *core = nullptr;
    ARMCore *cpu = nullptr;
    // The core's own routines, saved by install(); the wrappers call through them and uninstall()
    // puts them back.
    ARMMemory original{};
    bool boot = false;  // a boot ROM is loaded: resets start at address 0
    std::vector<uint32_t> video;
    bool tracing = false;
    std::vector<Access> log;
    DebugLog debug;
    Hook hook;

    // The core hands its memory routines nothing but the ARMCore pointer, so this map leads from
    // there back to the Impl.
    static std::map<ARMCore *, Impl *> &owners() {
        static std::map<ARMCore *, Impl *> map;
        return map;
    }
    static Impl &of(ARMCore *cpu) { return *owners().at(cpu); }

    uint32_t current_pc() const {
        // While an instruction executes, r15 is two instructions ahead of it: a Thumb one at
        // 0x08000100 sees 0x08000104, an ARM one there sees 0x08000108. Between steps the distance
        // is one instruction, see next_pc().
        return cpu->gprs[ARM_PC] - (cpu->executionMode == MODE_THUMB ? 4 : 8);
    }

    Access make(uint32_t address, uint32_t value, uint8_t size, bool write, bool multiple) const {
        return Access{address, value, size, write, current_pc(),
                      mTimingGlobalTime(core->timing), multiple};
    }

    // Returns false when the hook drops the write.
    bool observe(Access &access) {
        bool keep = hook ? hook(access) : true;
        // Logged after the hook, so the trace holds the value as the hook left it, and also holds
        // writes the hook dropped.
        if (tracing) log.push_back(access);
        return keep;
    }

    using Load = uint32_t (*)(ARMCore *, uint32_t, int *);
    template <typename Signed>
    using Store = void (*)(ARMCore *, uint32_t, Signed, int *);

    // One wrapper per width: the access goes through the hook, then on to
    // the core's own routine (`Slot` names which one).
    template <uint8_t Size, Load ARMMemory::*Slot>
    static uint32_t load(ARMCore *cpu, uint32_t address, int *counter) {
        Impl &self = of(cpu);
        // The read happens first, because the hook needs its value. By then there is nothing to
        // drop, so observe()'s answer is ignored and only the value counts.
        Access a = self.make(address, (self.original.*Slot)(cpu, address, counter), Size, false, false);
        self.observe(a);
        return a.value;
    }
    template <typename Signed, Store<Signed> ARMMemory::*Slot>
    static void store(ARMCore *cpu, uint32_t address, Signed value, int *counter) {
        using Unsigned = std::make_unsigned_t<Signed>;
        Impl &self = of(cpu);
        // Made unsigned at its own width before it is widened: a byte store of -1 is reported as
        // 0xFF, not 0xFFFFFFFF.
        Access a = self.make(address, static_cast<Unsigned>(value), sizeof(Signed), true, false);
        if (self.observe(a)) (self.original.*Slot)(cpu, address, static_cast<Signed>(a.value), counter);
    }

    // Addresses of the words an LDM/STM touches, lowest first.
    static std::vector<uint32_t> words(uint32_t base, int mask, enum LSMDirection direction) {
        // Each of the 16 low mask bits stands for one register and one word; an empty mask gives
        // an empty list, so nothing is reported for it.
        int count = __builtin_popcount(static_cast<unsigned>(mask) & 0xFFFF);
        uint32_t start = base;
        // With three registers and base 0x03007F00, decrement-before starts at 0x03007EF4 and
        // decrement-after at 0x03007EF8. Of the rising forms, increment-before starts at base + 4
        // and increment-after at base itself.
        if (direction & LSM_D) start = base - 4u * count + ((direction & LSM_B) ? 0 : 4);
        else if (direction & LSM_B) start = base + 4;
        std::vector<uint32_t> list;
        for (int i = 0; i < count; ++i) list.push_back((start + 4u * i) & ~3u);
        return list;
    }
    static uint32_t load_multiple(ARMCore *cpu, uint32_t base, int mask, enum LSMDirection direction,
                                  int *counter) {
        Impl &self = of(cpu);
        std::vector<uint32_t> at = words(base, mask, direction);
        // Taken before the load, since a mask with bit 15 overwrites r15 and current_pc() would
        // then give the wrong instruction.
        Access start = self.make(0, 0, 4, false, true);
        uint32_t result = self.original.loadMultiple(cpu, base, mask, direction, counter);
        size_t i = 0;
        // The lowest register goes with the lowest address: for mask 0x4010, r4 takes the first
        // word and r14 the second. The values are read from the registers just loaded.
        for (int r = 0; r < 16 && i < at.size(); ++r) {
            if (!(mask & (1 << r))) continue;
            Access a = start;
            a.address = at[i++];
            a.value = static_cast<uint32_t>(cpu->gprs[r]);
            self.observe(a);
        }
        return result;
    }
    static uint32_t store_multiple(ARMCore *cpu, uint32_t base, int mask, enum LSMDirection direction,
                                   int *counter) {
        Impl &self = of(cpu);
        std::vector<uint32_t> at = words(base, mask, direction);
        size_t i = 0;
        for (int r = 0; r < 16 && i < at.size(); ++r) {
            if (!(mask & (1 << r))) continue;
            Access a = self.make(at[i++], static_cast<uint32_t>(cpu->gprs[r]), 4, true, true);
            // The core's routine below writes straight from the registers, so neither a changed
            // value nor a false from the hook reaches memory.
            self.observe(a);
        }
        return self.original.storeMultiple(cpu, base, mask, direction, counter);
    }

    // Runs `body` with the CPU switched to `mode`'s register bank.
    template <typename Body>
    auto in_mode(uint32_t mode, int n, Body body) const {
        static const uint32_t modes[] = {MODE_USER, MODE_FIQ, MODE_IRQ, MODE_SUPERVISOR,
                                         MODE_ABORT, MODE_UNDEFINED, MODE_SYSTEM};
        // Both arguments are checked before the bank is switched, so a throw leaves the CPU as it
        // was. r15 is refused because no mode has its own.
        if (std::find(std::begin(modes), std::end(modes), mode) == std::end(modes))
            throw Error("not a CPU mode: " + std::to_string(mode));
        if (n < 0 || n > 14) throw Error("not a banked register: r" + std::to_string(n));
        enum PrivilegeMode current = cpu->privilegeMode;
        ARMSetPrivilegeMode(cpu, static_cast<enum PrivilegeMode>(mode));
        // The body gets a reference to the live register and may write it; switching back then
        // files the new value in that mode's bank. The result is a copy, so it outlives the
        // switch.
        auto result = body(cpu->gprs[n]);
        ARMSetPrivilegeMode(cpu, current);
        return result;
    }

    // Must not run twice without uninstall() between: the second run would save the wrappers as
    // the originals, and they would call themselves without end.
    void install() {
        original = cpu->memory;
        cpu->memory.load32 = load<4, &ARMMemory::load32>;
        cpu->memory.load16 = load<2, &ARMMemory::load16>;
        cpu->memory.load8 = load<1, &ARMMemory::load8>;
        cpu->memory.store32 = store<int32_t, &ARMMemory::store32>;
        cpu->memory.store16 = store<int16_t, &ARMMemory::store16>;
        cpu->memory.store8 = store<int8_t, &ARMMemory::store8>;
        cpu->memory.loadMultiple = load_multiple;
        cpu->memory.storeMultiple = store_multiple;
    }
    // One pointer speaks for all eight, as they are set and restored together.
    bool installed() const { return cpu->memory.load32 == load<4, &ARMMemory::load32>; }
    // Puts back just the eight pointers, not the whole saved struct: its other fields, such as the
    // active region, change while the core runs.
    void uninstall() {
        cpu->memory.load32 = original.load32;
        cpu->memory.load16 = original.load16;
        cpu->memory.load8 = original.load8;
        cpu->memory.store32 = original.store32;
        cpu->memory.store16 = original.store16;
        cpu->memory.store8 = original.store8;
        cpu->memory.loadMultiple = original.loadMultiple;
        cpu->memory.storeMultiple = original.storeMultiple;
    }
};

std::string core_version() { return projectVersion; }

Emulator::Emulator(const std::string &image_path) : impl_(new Impl) {
    // Set before the core exists, so that messages from its start-up go through the same choice.
    mLogSetDefaultLogger(&quiet_logger);
    Impl &s = *impl_;
    s.core = GBACoreCreate();
    if (!s.core || !s.core->init(s.core)) throw Error("cannot create the emulator core");
    mCoreInitConfig(s.core, nullptr);
    unsigned width = 0, height = 0;
    s.core->desiredVideoDimensions(s.core, &width, &height);
    s.video.assign(static_cast<size_t>(width) * height, 0);
    // The core keeps this pointer and draws into it, so the vector must not be resized afterwards.
    // The last argument is the row length in pixels.
    s.core->setVideoBuffer(s.core, reinterpret_cast<color_t *>(s.video.data()), width);
    VFile *vf = nullptr;
    try {
        vf = open_file(image_path);
        check_room_for_image();
    } catch (const Error &) {
        if (vf) vf->close(vf);
        // A constructor that throws never reaches the destructor, so the core has to be released
        // by hand here.
        s.core->deinit(s.core);
        throw;
    }
    if (!s.core->loadROM(s.core, vf)) {
        s.core->deinit(s.core);
        throw Error("not a cartridge image: " + image_path);
    }
    s.cpu = static_cast<ARMCore *>(s.core->cpu);
    // Has to come before reset(), which installs the wrappers that look this entry up.
    Impl::owners()[s.cpu] = &s;
    reset();
}

// Once the delegated constructor has finished the object counts as built, so a throw below runs
// the destructor; only the boot file is left to close by hand.
Emulator::Emulator(const std::string &image_path, const std::string &boot_path) : Emulator(image_path) {
    Impl &s = *impl_;
    VFile *vf = open_file(boot_path);
    if (vf->size(vf) != 0x4000) {
        vf->close(vf);
        throw Error("not a 16 KiB boot ROM: " + boot_path);
    }
    if (!s.core->loadBIOS(s.core, vf, 0)) {  // the core keeps the file from here on
        vf->close(vf);
        throw Error("the core refuses the boot ROM " + boot_path);
    }
    // Set before the second reset, which reads it to choose the boot ROM's entry.
    s.boot = true;
    reset();
}

Emulator::~Emulator() {
    Impl &s = *impl_;
    // The wrappers go before their map entry, so that no access can look up an owner that is gone.
    s.uninstall();
    Impl::owners().erase(s.cpu);
    s.core->unloadROM(s.core);
    // The config lives inside the core, so it is released before the core itself.
    mCoreConfigDeinit(&s.core->config);
    s.core->deinit(s.core);
}

void Emulator::reset() {
    Impl &s = *impl_;
    // Off during the core's reset, so nothing it does is reported. On the very first reset they
    // are not there yet, and restoring the empty originals would leave null pointers.
    if (s.installed()) s.uninstall();
    s.core->reset(s.core);
    if (s.boot) {
        // The core enters a cartridge with an empty logo area directly. A CPU
        // reset (it resets the machine again, without that shortcut) puts the
        // PC at 0 in ARM state; then the mode the CPU leaves reset in.
        ARMReset(s.cpu);
        // 0x13 | 0xC0 is 0xD3: supervisor mode, IRQ and FIQ masked, Thumb bit clear. Writing CPSR
        // does not change the register bank, hence the call that follows.
        s.cpu->cpsr.packed = MODE_SUPERVISOR | 0xC0;
        ARMSetPrivilegeMode(s.cpu, MODE_SUPERVISOR);
    }
    // Count every cycle the program spends: no idle-loop skipping.
    static_cast<GBA *>(s.core->board)->idleOptimization = IDLE_LOOP_IGNORE;
    s.install();
    // Both logs start afresh, but the hook and the tracing switch stay as they were set.
    s.log.clear();
    s.debug.clear();
}

void Emulator::step() {
    Running running(impl_->debug);
    ARMCore *cpu = impl_->cpu;
    if (cpu->halted) {
        // The core's own step would wait inside for a request that may never
        // come. Its run loop does this instead: on to the next event.
        cpu->cycles = std::max(cpu->cycles, cpu->nextEvent);
        // With 40 cycles counted and the next event at 100 the count becomes 100, while 120 would
        // stay: time never runs backwards. If the event wakes the CPU, the next step() runs an
        // instruction.
        cpu->irqh.processEvents(cpu);
        return;
    }
    impl_->core->step(impl_->core);
}

void Emulator::run_frames(int frames) {
    Running running(impl_->debug);
    // This is the core's own loop, not step(), yet accesses are still seen because the wrappers
    // sit in the CPU's memory table. Zero or less runs nothing.
    for (int i = 0; i < frames; ++i) impl_->core->runFrame(impl_->core);
}

bool Emulator::run_until(const std::function<bool()> &done, uint64_t max_cycles) {
    uint64_t limit = cycles() + max_cycles;
    // `done` is asked before the first step, so it can succeed without running anything, and
    // before the limit, so it wins when both hold. The limit is checked between steps, so the last
    // one may pass it.
    while (!done()) {
        if (cycles() >= limit) return false;
        step();
    }
    return true;
}

bool Emulator::run_to(uint32_t address, uint64_t max_cycles) {
    // True at once if the CPU already stands at `address`; to come round a loop again, step()
    // first. The compare is exact, so a Thumb address is given without bit 0.
    return run_until([&] { return next_pc() == address; }, max_cycles);
}

uint64_t Emulator::cycles() const { return mTimingGlobalTime(impl_->core->timing); }
uint32_t Emulator::frame() const { return impl_->core->frameCounter(impl_->core); }
bool Emulator::thumb() const { return impl_->cpu->executionMode == MODE_THUMB; }
bool Emulator::halted() const { return impl_->cpu->halted != 0; }
uint32_t Emulator::next_pc() const { return impl_->cpu->gprs[ARM_PC] - (thumb() ? 2 : 4); }
// The raw register: for r15 that is one instruction past next_pc().
uint32_t Emulator::reg(int n) const { return static_cast<uint32_t>(impl_->cpu->gprs[n]); }
uint32_t Emulator::cpsr() const { return static_cast<uint32_t>(impl_->cpu->cpsr.packed); }

uint32_t Emulator::reg(int n, uint32_t mode) const {
    return impl_->in_mode(mode, n, [](int32_t &r) { return static_cast<uint32_t>(r); });
}

void Emulator::set_reg(int n, uint32_t mode, uint32_t value) {
    // For the mode the CPU is in, this changes the live register; otherwise the value shows once
    // the CPU enters that mode, except for registers the modes share.
    impl_->in_mode(mode, n, [&](int32_t &r) { return r = static_cast<int32_t>(value); });
}

void Emulator::jump(uint32_t address) {
    // What a branch does: the region's timing, then the two-stage pipeline refilled.
    ARMCore *cpu = impl_->cpu;
    uint32_t size = thumb() ? 2 : 4;
    // Bit 0 does not select Thumb here as it does for BX: in Thumb state 0x08000101 just becomes
    // 0x08000100.
    address &= ~(size - 1);
    cpu->memory.setActiveRegion(cpu, address);
    for (uint32_t i = 0; i < 2; ++i)
        cpu->prefetch[i] = size == 2 ? read16(address + 2 * i) : read32(address + 4 * i);
    // One instruction ahead, as next_pc() expects between steps: a Thumb jump to 0x08000100 leaves
    // r15 at 0x08000102.
    cpu->gprs[ARM_PC] = static_cast<int32_t>(address + size);
}

uint8_t Emulator::read8(uint32_t a) const { return impl_->core->rawRead8(impl_->core, a, -1); }
uint16_t Emulator::read16(uint32_t a) const { return impl_->core->rawRead16(impl_->core, a, -1); }
uint32_t Emulator::read32(uint32_t a) const { return impl_->core->rawRead32(impl_->core, a, -1); }
void Emulator::write8(uint32_t a, uint8_t v) { impl_->core->rawWrite8(impl_->core, a, -1, v); }
void Emulator::write16(uint32_t a, uint16_t v) { impl_->core->rawWrite16(impl_->core, a, -1, v); }
void Emulator::write32(uint32_t a, uint32_t v) { impl_->core->rawWrite32(impl_->core, a, -1, v); }

void Emulator::raise_if(uint16_t bits) {
    // The array holds halfwords, so the register's byte offset is halved. OR keeps requests
    // already pending; on the bus, writing a 1 to IF would clear it instead.
    static_cast<GBA *>(impl_->core->board)->memory.io[REG_IF >> 1] |= bits;
}

void Emulator::set_io(uint32_t address, uint16_t value) {
    // Takes a full address or a bare offset: 0x04000208 and 0x208 both give index 0x104. The mask
    // drops bit 0 and keeps the index at 0x1FF or below.
    static_cast<GBA *>(impl_->core->board)->memory.io[(address & 0x3FE) >> 1] = value;
}

std::vector<uint32_t> Emulator::screen() const {
    std::vector<uint32_t> rgb(impl_->video.size());
    for (size_t i = 0; i < rgb.size(); ++i) {
        uint32_t c = impl_->video[i];  // bytes R, G, B, X in memory
        // Swaps red and blue and drops the fourth byte: bytes 10 20 30 in memory read as
        // 0x00302010 and come out as 0x102030.
        rgb[i] = ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
    }
    return rgb;
}

// A view of the live log, not a copy: running on adds to it and reset() empties it.
const std::vector<DebugLine> &Emulator::debug_log() const { return impl_->debug.lines; }
uint64_t Emulator::debug_lines_dropped() const { return impl_->debug.dropped; }

// Turning it off keeps what was logged. Unlike the debug log this one has no cap, so a long run
// needs clear_accesses() now and then.
void Emulator::trace(bool on) { impl_->tracing = on; }
const std::vector<Access> &Emulator::accesses() const { return impl_->log; }
void Emulator::clear_accesses() { impl_->log.clear(); }
// An empty Hook removes the current one; observe() then lets every access through unchanged.
void Emulator::set_hook(Hook hook) { impl_->hook = std::move(hook); }

}  // namespace harness
