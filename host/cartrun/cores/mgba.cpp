// libmgba through the harness: runs until the image settles and reads the
// report from the rendered pixels; the result block, save RAM and the debug
// print's lines come along for the judge to hold against the screen.
#include "mgba.hpp"

#include "console/layout.hpp"
#include "controller/block.hpp"
#include "dispatch/block.hpp"
#include "forms/block.hpp"
#include "emulator.hpp"
#include "input/files.hpp"

#include <algorithm>
#include <optional>
#include <chrono>
#include <cstdio>
#include <deque>

namespace cartrun::mgba {

namespace {

// Writes here change what is shown: I/O, palette, video memory, OAM. Any
// access to I/O, a read too, means the program still waits on the hardware.
constexpr uint32_t watched_start = hw::io;
constexpr uint32_t watched_end = hw::rom;
constexpr uint32_t io_end = hw::io + hw::io_size;
// Instructions stepped one by one at the start of each frame to see where
// the CPU is; the rest of the frame runs at full speed. A CPU halted with
// nothing to wake it settles like one in a small loop: it touches nothing.
constexpr int pc_samples = 32;

struct Span {
    uint32_t low = UINT32_MAX, high = 0;
    void add(uint32_t pc) {
        low = std::min(low, pc);
        high = std::max(high, pc);
    }
};

Outcome run(const std::string &image, const RunOptions &options) {
    Outcome outcome;
    outcome.source = "mgba";
    outcome.version = harness::core_version();
    outcome.ran = true;
    try {
        std::optional<harness::Emulator> made;
        if (options.boot_given) made.emplace(image, options.boot_rom);
        else made.emplace(image);
        harness::Emulator &emu = *made;
        if (options.boot_given) options.booted(outcome);
        else outcome.boot_code = "built-in";
        Span span;
        bool active = false;  // a video or palette write, or any I/O access
        uint64_t last_write = 0;
        emu.set_hook([&](harness::Access &access) {
            span.add(access.pc);
            if (access.write && access.address >= watched_start && access.address < watched_end) {
                active = true;
                last_write = access.cycle;
            }
            if (access.address >= watched_start && access.address < io_end) active = true;
            return true;
        });
        std::deque<Span> recent;
        int quiet = 0;
        // The wall clock is looked at between frames.
        using clock = std::chrono::steady_clock;
        const auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                                 std::chrono::duration<double>(options.timeout_seconds));
        for (int f = 0; f < options.frames && !outcome.settled(); ++f) {
            if (clock::now() >= deadline) {
                outcome.status = RunStatus::timed_out;
                outcome.note = stopped_after(options.timeout_seconds) + ", at frame " + std::to_string(f) + " of " +
                               std::to_string(options.frames);
                break;
            }
            span = Span{};
            active = false;
            span.add(emu.next_pc());
            // The samples stop at a frame's end, so each pass runs one frame.
            // A halted CPU is where it stays until a request wakes it: no
            // instruction to sample, and the frame passes at no cost.
            const uint32_t frame = emu.frame();
            for (int i = 0; i < pc_samples && emu.frame() == frame && !emu.halted(); ++i) {
                emu.step();
                span.add(emu.next_pc());
            }
            if (emu.frame() == frame) emu.run_frames(1);
            span.add(emu.next_pc());
            quiet = active ? 0 : quiet + 1;
            recent.push_back(span);
            if (static_cast<int>(recent.size()) > options.quiet_frames) recent.pop_front();
            if (quiet >= options.quiet_frames) {
                Span all;
                for (const Span &s : recent) {
                    all.add(s.low);
                    all.add(s.high);
                }
                if (all.high - all.low < options.loop_span) outcome.status = RunStatus::settled;
            }
        }
        emu.set_hook(nullptr);
        outcome.frames = emu.frame();
        outcome.idle_pc = emu.next_pc();
        outcome.idle_thumb = emu.thumb();
        outcome.machine = Machine{emu.read8(console::cursor_column_address), emu.read8(console::cursor_row_address),
                                  emu.read16(hw::ie::address), emu.read16(hw::if_::address),
                                  emu.read16(hw::ime::address)};
        std::vector<uint8_t> block(forms::block_size);
        for (uint32_t i = 0; i < forms::block_size; ++i) block[i] = emu.read8(forms::block_address + i);
        outcome.block = std::move(block);
        std::vector<uint8_t> controller_block(controller::block_size);
        for (uint32_t i = 0; i < controller::block_size; ++i)
            controller_block[i] = emu.read8(controller::block_address + i);
        outcome.controller_block = std::move(controller_block);
        std::vector<uint8_t> dispatch_block(dispatch::block_size);
        for (uint32_t i = 0; i < dispatch::block_size; ++i) dispatch_block[i] = emu.read8(dispatch::block_address + i);
        outcome.dispatch_block = std::move(dispatch_block);
        std::vector<uint8_t> sram(hw::sram_size);
        for (uint32_t i = 0; i < hw::sram_size; ++i) sram[i] = emu.read8(hw::sram + i);
        outcome.save = std::move(sram);
        std::vector<uint8_t> map(console::map_size);
        for (uint32_t i = 0; i < console::map_size; ++i) map[i] = emu.read8(console::map_address + i);
        outcome.map = std::move(map);
        std::vector<std::string> log;
        for (const harness::DebugLine &line : emu.debug_log()) log.push_back(line.text);
        outcome.debug_log = std::move(log);
        if (emu.debug_lines_dropped()) {
            outcome.log_flooded = "past its cap of " + std::to_string(harness::debug_log_lines) + " lines or " +
                                  std::to_string(harness::debug_log_bytes / 1024) + " KiB, " +
                                  std::to_string(emu.debug_lines_dropped()) + " more lines sent";
        }
        outcome.settle_cycle = last_write;
        screen::Picture picture{screen::width, screen::height, emu.screen()};
        if (picture.rgb.size() != static_cast<size_t>(screen::width) * screen::height) {
            throw BadInput("the core gave a screen of an unexpected size");
        }
        outcome.rows = screen::decode(picture, 1);
        outcome.picture = std::move(picture);
    } catch (const harness::OutOfResources &error) {
        throw BadInput(error.what());
    } catch (const harness::Error &error) {
        throw BadInput(std::string("the core refused the image: ") + error.what());
    }
    return outcome;
}

Probe probe(const RunOptions &) {
    Probe p;
    p.installed = p.usable = true;  // linked in
    p.version = harness::core_version();
    return p;
}

}  // namespace

const Core core = {"mgba", "libmgba", probe, run, counts_frames | reads_memory | gives_pixels | gives_save | gives_log | boots_given_file};

}  // namespace cartrun::mgba
