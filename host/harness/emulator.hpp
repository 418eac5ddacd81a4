// The project's one door to the emulator core (libmgba): load a cartridge
// image, run it, look at memory, registers and the screen, and watch or
// bend every data access the CPU makes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace harness {

constexpr int screen_width = 240;
constexpr int screen_height = 160;

// One CPU data access. Instruction fetches are not data accesses.
struct Access {
    uint32_t address;
    uint32_t value;
    uint8_t size;   // 1, 2 or 4 bytes
    bool write;
    uint32_t pc;    // address of the instruction making the access
    uint64_t cycle; // core cycles at the start of that instruction
    bool multiple;  // part of an LDM/STM/PUSH/POP
};

// Called for every data access: before a write reaches memory (change
// `value`, or return false to drop the write) and after a read (change
// `value` to alter what the CPU sees). Writes of LDM/STM cannot be dropped.
using Hook = std::function<bool(Access &)>;

// One message the program sent through mGBA's debug print.
struct DebugLine {
    int level;         // as the program wrote it: 0 fatal to 4 debug
    std::string text;
};

// The most of the debug print's messages kept, in lines and in bytes of
// text; the messages past either are only counted.
constexpr size_t debug_log_lines = 1024;
constexpr size_t debug_log_bytes = 64u << 10;

class Error : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// This process lacks the memory or the descriptors the core needs; the
// message starts with "out of resources: ".
class OutOfResources : public Error {
public:
    explicit OutOfResources(const std::string &what) : Error("out of resources: " + what) {}
};

// The emulator core's version, e.g. "0.10.1".
std::string core_version();

class Emulator {
public:
    // Loads the image and resets; nothing has run yet. Throws Error, or
    // OutOfResources.
    explicit Emulator(const std::string &image_path);
    // The same with a 16 KiB boot ROM mapped at address 0: each reset starts
    // it at the reset vector as the CPU leaves reset (supervisor mode, IRQ and
    // FIQ masked, ARM state) instead of entering the cartridge directly.
    Emulator(const std::string &image_path, const std::string &boot_path);
    ~Emulator();
    Emulator(const Emulator &) = delete;
    Emulator &operator=(const Emulator &) = delete;

    void reset();
    // One instruction; a halted CPU runs none: the time to the hardware's
    // next event passes instead (which may wake it).
    void step();
    void run_frames(int frames);   // whole frames of the display
    // Steps until the next instruction is at `address`; false if `max_cycles`
    // pass first.
    bool run_to(uint32_t address, uint64_t max_cycles);
    // Steps until `done()` is true after an instruction; false on max_cycles.
    bool run_until(const std::function<bool()> &done, uint64_t max_cycles);

    uint64_t cycles() const;   // core cycles since reset
    uint32_t frame() const;    // frames since reset
    uint32_t next_pc() const;  // address of the next instruction
    bool thumb() const;
    // The CPU waits for a request in IE (a Halt call, HALTCNT written, an
    // IntrWait): it runs no instruction until one comes, maybe never.
    bool halted() const;
    uint32_t reg(int n) const;
    uint32_t cpsr() const;
    // r0-r14 as the CPU sees them in `mode` (CPSR mode bits, e.g. 0x12 IRQ,
    // 0x13 supervisor, 0x1F system): each mode has its own r13 and r14.
    uint32_t reg(int n, uint32_t mode) const;
    void set_reg(int n, uint32_t mode, uint32_t value);
    // Continues at `address` in the current state and mode.
    void jump(uint32_t address);

    // Raw views: no side effects, no trace.
    uint8_t read8(uint32_t address) const;
    uint16_t read16(uint32_t address) const;
    uint32_t read32(uint32_t address) const;
    void write8(uint32_t address, uint8_t value);
    void write16(uint32_t address, uint16_t value);
    void write32(uint32_t address, uint32_t value);
    // Sets request bits in IF directly, as the hardware would.
    void raise_if(uint16_t bits);
    // Sets a 16-bit I/O register's stored value directly, past the write
    // rules of the bus (a raw write to IME, say, is dropped).
    void set_io(uint32_t address, uint16_t value);

    // The messages of mGBA's debug print, in the order sent since reset, up
    // to the cap; how many were sent past it.
    const std::vector<DebugLine> &debug_log() const;
    uint64_t debug_lines_dropped() const;

    // The last rendered frame, 240 x 160 pixels of 0xRRGGBB.
    std::vector<uint32_t> screen() const;

    // Data-access trace (off by default) and hook.
    void trace(bool on);
    const std::vector<Access> &accesses() const;
    void clear_accesses();
    void set_hook(Hook hook);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace harness
