// VisualBoyAdvance under its debugger: stops at the idle loop and reads the
// tile map, the cursor and the interrupt registers; no pixels.
#include "core.hpp"

#include "hardware/gba.hpp"
#include "output/lines.hpp"

#include "symbols.hpp"
#include "input/files.hpp"
#include "process.hpp"
#include "vba_debugger.hpp"

#include <chrono>
#include <new>

namespace cartrun {

namespace {

const std::string executable = "vba";

using clock = std::chrono::steady_clock;

double seconds_since(clock::time_point start) {
    return std::chrono::duration<double>(clock::now() - start).count();
}

Outcome run(const std::string &image, const RunOptions &options) {
    const auto start = clock::now();
    Outcome outcome;
    outcome.source = "vba";
    outcome.ran = true;
    outcome.timed = false;
    vba::Options run;
    run.executable = executable;
    if (!options.elf.empty()) {
        std::optional<uint32_t> at;
        std::optional<bool> thumb;
        try {
            at = elf::address(options.elf, "infin");
            if (at) thumb = elf::thumb_at(options.elf, *at);
        } catch (const std::bad_alloc &) {
            throw;  // "out of memory", not a bad file
        } catch (const std::exception &error) {
            throw BadInput(error.what());
        }
        if (!at || !thumb) throw BadInput(options.elf + " has no idle loop symbol infin in code");
        if (*at < hw::system_rom_size) {
            throw BadInput(options.elf + "'s idle loop infin is at " + hex(*at, 8) +
                           " in the boot ROM, which VisualBoyAdvance runs without");
        }
        run.breakpoint = *at;
        run.thumb = *thumb;
    } else {
        // Stop where a libmgba run of the same image settles.
        const Outcome reference = options.reference ? options.reference() : mgba_core.run(image, options);
        if (!reference.settled) {
            outcome.frames = reference.frames;
            outcome.note = "no idle loop to stop at: the libmgba run did not settle within " +
                           std::to_string(reference.frames) + " frames";
            if (!reference.note.empty()) outcome.note = "no idle loop to stop at: the libmgba run " + reference.note;
            return outcome;
        }
        // A halt, or a loop of libmgba's boot ROM code: not there to stop at.
        if (reference.idle_pc < hw::system_rom_size) {
            outcome.frames = reference.frames;
            outcome.note = "no idle loop to stop at: the libmgba run settled at " + hex(reference.idle_pc, 8) +
                           " in the boot ROM, which VisualBoyAdvance runs without";
            return outcome;
        }
        run.breakpoint = reference.idle_pc;
        run.thumb = reference.idle_thumb;
    }
    // What is left of the run's time after the libmgba run.
    run.time_limit_seconds = options.timeout_seconds - seconds_since(start);
    if (run.time_limit_seconds <= 0) {
        outcome.note = stopped_after(options.timeout_seconds) + " before VisualBoyAdvance started";
        return outcome;
    }
    vba::Result result = vba::run(image, run);
    outcome.version = result.version;
    switch (result.status) {
    case vba::Result::Status::not_installed:
        throw BadInput("VisualBoyAdvance is not installed (" + executable + " not found)");
    case vba::Result::Status::setup_failed:
        throw BadInput("cannot run VisualBoyAdvance: " + result.message);
    case vba::Result::Status::ok: {
        outcome.settled = true;
        outcome.note = "stopped at the idle loop at " + hex(run.breakpoint, 8);
        outcome.rows = rows_from_map(result.map, vba::map_columns);
        outcome.machine = Machine{result.cursor_column, result.cursor_row, result.ie, result.if_, result.ime};
        break;
    }
    case vba::Result::Status::no_breakpoint:
    case vba::Result::Status::failed:
        outcome.note = result.message;
        if (result.timed_out) {
            outcome.note = stopped_after(options.timeout_seconds) + ": VisualBoyAdvance " +
                           (result.status == vba::Result::Status::no_breakpoint
                                ? "did not reach the idle loop at " + hex(run.breakpoint, 8)
                                : "stopped at the idle loop but did not finish");
        }
        break;
    }
    return outcome;
}

Probe probe(const RunOptions &options) {
    Probe p;
    p.installed = !process::find_program(executable).empty();
    if (!p.installed) {
        p.reason = executable + " not found (Debian package visualboyadvance)";
        return p;
    }
    std::string why;
    p.version = vba::version(executable, options.timeout_seconds, &why);
    p.usable = !p.version.empty();
    if (!p.usable) {
        p.reason = !why.empty() ? why
                                : executable + " --help showed no version within " + seconds_text(options.timeout_seconds);
    }
    return p;
}

}  // namespace

const Core vba_core = {"vba", "VisualBoyAdvance", false, probe, run};

}  // namespace cartrun
