#include "runner.hpp"

#include "emulator.hpp"
#include "files.hpp"

#include <algorithm>
#include <deque>

namespace cartrun {

namespace {

// Writes here change what is shown: I/O, palette, video memory, OAM.
constexpr uint32_t watched_start = 0x04000000;
constexpr uint32_t watched_end = 0x08000000;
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

struct Backends {
    const char *name;
    Backend run;
};

const Backends backends[] = {{"mgba", run_mgba}};

}  // namespace

Outcome run_mgba(const std::string &image, const RunOptions &options) {
    Outcome outcome;
    outcome.source = "mgba";
    outcome.ran = true;
    try {
        harness::Emulator emu(image);
        Span span;
        bool wrote = false;
        uint64_t last_write = 0;
        emu.set_hook([&](harness::Access &access) {
            span.add(access.pc);
            if (access.write && access.address >= watched_start && access.address < watched_end) {
                wrote = true;
                last_write = access.cycle;
            }
            return true;
        });
        std::deque<Span> recent;
        int quiet = 0;
        for (int f = 0; f < options.frames && !outcome.settled; ++f) {
            span = Span{};
            wrote = false;
            span.add(emu.next_pc());
            for (int i = 0; i < pc_samples; ++i) {
                emu.step();
                span.add(emu.next_pc());
            }
            emu.run_frames(1);
            span.add(emu.next_pc());
            quiet = wrote ? 0 : quiet + 1;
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

Backend find_backend(const std::string &name) {
    for (const Backends &b : backends) {
        if (name == b.name) return b.run;
    }
    return nullptr;
}

std::vector<std::string> backend_names() {
    std::vector<std::string> names;
    for (const Backends &b : backends) names.push_back(b.name);
    return names;
}

}  // namespace cartrun
