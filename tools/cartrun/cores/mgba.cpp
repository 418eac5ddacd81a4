// libmgba through the harness: runs until the image settles and reads the
// report from the rendered pixels.
#include "core.hpp"

#include "emulator.hpp"
#include "files.hpp"

#include <algorithm>
#include <cstdio>
#include <deque>

namespace cartrun {

namespace {

// Writes here change what is shown: I/O, palette, video memory, OAM. Any
// access to I/O, a read too, means the program still waits on the hardware.
constexpr uint32_t watched_start = 0x04000000;
constexpr uint32_t watched_end = 0x08000000;
constexpr uint32_t io_end = 0x04000400;
// Instructions stepped one by one at the start of each frame to see where
// the CPU is; the rest of the frame runs at full speed.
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
        harness::Emulator emu(image);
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
        for (int f = 0; f < options.frames && !outcome.settled; ++f) {
            span = Span{};
            active = false;
            span.add(emu.next_pc());
            for (int i = 0; i < pc_samples; ++i) {
                emu.step();
                span.add(emu.next_pc());
            }
            emu.run_frames(1);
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
                outcome.settled = all.high - all.low < options.loop_span;
            }
        }
        emu.set_hook(nullptr);
        outcome.frames = emu.frame();
        outcome.idle_pc = emu.next_pc();
        outcome.idle_thumb = emu.thumb();
        outcome.machine = Machine{emu.read8(0x02000000), emu.read8(0x02000001), emu.read16(0x04000200),
                                  emu.read16(0x04000202), emu.read16(0x04000208)};
        outcome.settle_cycle = last_write;
        screen::Picture picture{screen::width, screen::height, emu.screen()};
        if (picture.rgb.size() != static_cast<size_t>(screen::width) * screen::height) {
            throw BadInput("the core gave a screen of an unexpected size");
        }
        outcome.rows = screen::decode(picture, 1);
        outcome.picture = std::move(picture);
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

const Core mgba_core = {"mgba", "libmgba", true, probe, run};

}  // namespace cartrun
