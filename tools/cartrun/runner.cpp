/*
 * Runs an image on one of two emulator cores and fills an Outcome with the screen text and how the
 * run ended. The libmgba path watches memory accesses and the program counter frame by frame until
 * the program goes quiet in a small loop, then decodes the pixels. The VisualBoyAdvance path has
 * to be told where to stop: it takes an address from the ELF or the idle address of a libmgba run,
 * which it makes itself if none was handed in. The lookup functions at the end share one table of
 * backends.
 */
#include "runner.hpp"

#include "../elf/symbols.hpp"
#include "emulator.hpp"
#include "files.hpp"
#include "vba.hpp"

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

// Starts inverted, with low above high, so the first add sets both ends.
struct Span {
    uint32_t low = UINT32_MAX, high = 0;
    void add(uint32_t pc) {
        low = std::min(low, pc);
        high = std::max(high, pc);
    }
};

struct Backends {
    const char *name, *title;
    Backend run;
    bool pixels;
};

const Backends backends[] = {{"mgba", "libmgba", run_mgba, true}, {"vba", "VisualBoyAdvance", run_vba, false}};

}  // namespace

Outcome run_mgba(const std::string &image, const RunOptions &options) {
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
            // Reads from palette or video memory do not count as activity, but an I/O read does
            // through the test below, since a loop polling a register is still waiting. Only
            // writes move last_write, which becomes settle_cycle.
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
            // These steps sample the PC closely. During run_frames a PC is noted just when the
            // hook sees an access made from it.
            for (int i = 0; i < pc_samples; ++i) {
                emu.step();
                span.add(emu.next_pc());
            }
            emu.run_frames(1);
            span.add(emu.next_pc());
            quiet = active ? 0 : quiet + 1;
            recent.push_back(span);
            if (static_cast<int>(recent.size()) > options.quiet_frames) recent.pop_front();
            // With the defaults this takes 30 quiet frames in a row, and recent then holds exactly
            // those frames. A program that is quiet but roams over more code keeps running, and
            // the window slides until its span fits or the frames run out.
            if (quiet >= options.quiet_frames) {
                Span all;
                for (const Span &s : recent) {
                    all.add(s.low);
                    all.add(s.high);
                }
                // PCs from 0x08000100 to 0x0800013C are 60 bytes apart and pass a span of 64; a
                // distance of 64 does not.
                outcome.settled = all.high - all.low < options.loop_span;
            }
        }
        emu.set_hook(nullptr);
        outcome.frames = emu.frame();
        outcome.idle_pc = emu.next_pc();
        outcome.idle_thumb = emu.thumb();
        // The cursor comes from the first two bytes of work RAM, so the image must keep it there,
        // column first. The other three addresses are the console's IE, IF and IME registers.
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

Outcome run_vba(const std::string &image, const RunOptions &options) {
    Outcome outcome;
    outcome.source = "vba";
    outcome.ran = true;
    outcome.timed = false;
    vba::Options run;
    run.executable = options.vba_executable;
    run.time_limit_seconds = options.timeout_seconds;
    // An ELF takes priority over a reference run. The breakpoint needs both an address and the ARM
    // or Thumb state, so a symbol lacking either is refused.
    if (!options.elf.empty()) {
        std::optional<uint32_t> at;
        std::optional<bool> thumb;
        try {
            at = elf::address(options.elf, "infin");
            if (at) thumb = elf::thumb_at(options.elf, *at);
        } catch (const std::exception &error) {
            throw BadInput(error.what());
        }
        if (!at || !thumb) throw BadInput(options.elf + " has no idle loop symbol infin in code");
        run.breakpoint = *at;
        run.thumb = *thumb;
    } else {
        // Stop where a libmgba run of the same image settles.
        Outcome own;
        if (!options.reference) own = run_mgba(image, options);
        const Outcome &reference = options.reference ? *options.reference : own;
        if (!reference.settled) {
            // With settled still false and a note set, judge turns this into no report and quotes
            // the note. VisualBoyAdvance is not started in this case.
            outcome.frames = reference.frames;
            outcome.note = "no idle loop to stop at: the libmgba run did not settle within " +
                           std::to_string(reference.frames) + " frames";
            return outcome;
        }
        run.breakpoint = reference.idle_pc;
        run.thumb = reference.idle_thumb;
    }
    vba::Result result = vba::run(image, run);
    outcome.version = result.version;
    switch (result.status) {
    case vba::Result::Status::not_installed:
        throw BadInput("VisualBoyAdvance is not installed (" + options.vba_executable + " not found)");
    case vba::Result::Status::ok: {
        char where[64];
        std::snprintf(where, sizeof where, "stopped at the idle loop at 0x%08X", static_cast<unsigned>(run.breakpoint));
        outcome.settled = true;
        outcome.note = where;
        outcome.rows = rows_from_map(result.map, vba::map_columns);
        outcome.machine = Machine{result.cursor_column, result.cursor_row, result.ie, result.if_, result.ime};
        break;
    }
    case vba::Result::Status::no_breakpoint:
    case vba::Result::Status::failed:
        // settled stays false, so judge gives no report, with this message in it unless it is
        // empty.
        outcome.note = result.message;
        break;
    }
    return outcome;
}

Backend find_backend(const std::string &name) {
    for (const Backends &b : backends) {
        if (name == b.name) return b.run;
    }
    return nullptr;
}

std::string backend_title(const std::string &name) {
    for (const Backends &b : backends)
        if (name == b.name) return b.title;
    return name;
}

bool backend_has_pixels(const std::string &name) {
    for (const Backends &b : backends)
        if (name == b.name) return b.pixels;
    return false;
}

bool backend_available(const std::string &name, const RunOptions &options) {
    // An empty version means the program was not found; for other names, an entry in the table is
    // enough.
    if (name == "vba") return !vba::version(options.vba_executable).empty();
    return find_backend(name) != nullptr;
}

std::vector<std::string> backend_names() {
    std::vector<std::string> names;
    for (const Backends &b : backends) names.push_back(b.name);
    return names;
}

}  // namespace cartrun
