// VisualBoyAdvance under its debugger: stops at the idle loop, or on the
// debugger's key short of it, and reads the tile map, the cursor, the
// three result blocks, DISPCNT and the interrupt registers; no pixels.
#include "vba.hpp"

#include "mgba.hpp"
#include "x_display.hpp"
#include "hardware/gba.hpp"
#include "symbols.hpp"
#include "input/files.hpp"
#include "input/map.hpp"
#include "text/lines.hpp"
#include "process.hpp"

#include <limits.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>

namespace cartrun::vba {

namespace {

const std::string executable = "vba";

// Settings read after the system's: no sound, so nothing paces emulation
// to real time; no throttle; draw few frames.
const char *config_text =
    "soundOff=1\n"
    "throttle=0\n"
    "autoFrameSkip=0\n"
    "frameSkip=9\n"
    "pauseWhenInactive=0\n"
    "useBios=0\n";

using clock = std::chrono::steady_clock;

// The SDL front end's key that stops emulation and enters the debugger.
const char *const debugger_key = "F11";
// A run given less time has none to spare for the reads after the key.
constexpr double key_limit = 2;

double seconds_since(clock::time_point start) {
    return std::chrono::duration<double>(clock::now() - start).count();
}

Outcome run(const std::string &image, const RunOptions &options) {
    const auto start = clock::now();
    Outcome outcome;
    outcome.source = "vba";
    outcome.boot_code = "built-in";
    outcome.ran = true;
    outcome.timed = false;
    Options debugger;
    debugger.executable = executable;
    if (options.boot_given) {
        debugger.boot_file = options.boot_rom;
        options.booted(outcome);
    }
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
        debugger.breakpoint = *at;
        debugger.thumb = *thumb;
    } else {
        // Stop where a libmgba run of the same image settles.
        const Outcome reference = options.reference ? options.reference() : mgba::core.run(image, options);
        if (!reference.settled()) {
            outcome.status = RunStatus::could_not_start;
            outcome.frames = reference.frames;
            outcome.note = "no idle loop to stop at: the libmgba run did not settle within " +
                           std::to_string(reference.frames) + " frames";
            if (!reference.note.empty()) outcome.note = "no idle loop to stop at: the libmgba run " + reference.note;
            return outcome;
        }
        // A halt, or a loop of libmgba's boot ROM code: not there to stop at.
        if (reference.idle_pc < hw::system_rom_size) {
            outcome.status = RunStatus::could_not_start;
            outcome.frames = reference.frames;
            outcome.note = "no idle loop to stop at: the libmgba run settled at " + hex(reference.idle_pc, 8) +
                           " in the boot ROM, which VisualBoyAdvance runs without";
            return outcome;
        }
        debugger.breakpoint = reference.idle_pc;
        debugger.thumb = reference.idle_thumb;
    }
    // What is left of the run's time after the libmgba run.
    debugger.time_limit_seconds = options.timeout_seconds - seconds_since(start);
    if (debugger.time_limit_seconds <= 0) {
        outcome.status = RunStatus::timed_out;
        outcome.note = stopped_after(options.timeout_seconds) + " before VisualBoyAdvance started";
        return outcome;
    }
    Result result = run_debugger(image, debugger);
    outcome.version = result.version;
    const std::string idle = "the idle loop at " + hex(debugger.breakpoint, 8);
    auto take_report = [&] {
        outcome.rows = rows_from_map(result.map, map_columns);
        outcome.machine = Machine{result.cursor_column, result.cursor_row, result.ie, result.if_, result.ime};
        outcome.dispcnt = result.dispcnt;
        outcome.block = std::move(result.block);
        outcome.controller_block = std::move(result.controller_block);
        outcome.dispatch_block = std::move(result.dispatch_block);
    };
    outcome.save = result.save;
    if (!outcome.save) outcome.no_save = "VisualBoyAdvance left no save file in its battery folder";
    switch (result.status) {
    case Result::Status::not_installed:
        throw BadInput("VisualBoyAdvance is not installed (" + executable + " not found)");
    case Result::Status::setup_failed:
        throw BadInput("cannot run VisualBoyAdvance: " + result.message);
    case Result::Status::ok:
        outcome.status = RunStatus::settled;
        outcome.note = "stopped at " + idle;
        take_report();
        break;
    case Result::Status::interrupted: {
        // Short of the idle loop: a report only if nothing moved on since.
        outcome.status = RunStatus::did_not_settle;
        const std::string stopped = "VisualBoyAdvance did not reach " + idle + ": stopped with its debugger key at " +
                                    hex(result.stop_address, 8);
        const std::string steps = std::to_string(settle_steps) + " instructions";
        if (result.unchanged_later) {
            outcome.note = stopped + ", its screen and result blocks the same " + steps + " later";
            take_report();
        } else if (!result.later_message.empty()) {
            outcome.note = stopped + ", not read again: " + result.later_message;
        } else {
            outcome.note = stopped + ", still running: its screen or result blocks changed in the next " + steps;
        }
        break;
    }
    case Result::Status::no_breakpoint:
    case Result::Status::failed:
        outcome.status = result.ended;
        outcome.status_code = result.ended_code;
        outcome.note = result.message;
        if (result.timed_out) {
            // The deadline as given, whatever the probe took: the same every run.
            outcome.note = stopped_after(options.timeout_given > 0 ? options.timeout_given : options.timeout_seconds) +
                           ": VisualBoyAdvance " +
                           (result.status == Result::Status::no_breakpoint
                                ? "did not reach " + idle
                                : result.key_after >= 0 ? "stopped with its debugger key but did not finish"
                                                        : "stopped at the idle loop but did not finish");
            if (result.status == Result::Status::no_breakpoint && result.key_after >= 0)
                outcome.note += ", nor stopped on its debugger key";
            if (!result.no_key.empty()) outcome.note += " (no debugger key: " + result.no_key + ")";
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
    p.version = version(executable, options.timeout_seconds, &why);
    p.usable = !p.version.empty();
    if (!p.usable) {
        p.reason = !why.empty() ? why
                                : executable + " --help showed no version within " + seconds_text(options.timeout_seconds);
    }
    return p;
}

}  // namespace

Result run_debugger(const std::string &image_path, const Options &options) {
    Result r;
    uint32_t breakpoint = options.thumb ? options.breakpoint & ~1u : options.breakpoint;
    const std::string kind = options.thumb ? "Thumb" : "ARM";
    if (breakpoint == 0) {
        r.message = "no breakpoint address given";
        return r;
    }
    if (!options.thumb && (breakpoint & 3)) {
        r.message = "ARM breakpoint 0x" + address_text(breakpoint) + " is not word aligned";
        return r;
    }
    auto refuse = [&](const std::string &why) {
        r.status = Result::Status::setup_failed;
        r.message = why;
        return r;
    };
    auto too_long = [](const std::string &what, const std::string &path) {
        return what + " " + path + " is " + std::to_string(path.size()) + " bytes long; VisualBoyAdvance takes " +
               std::to_string(max_path) + " at most";
    };
    if (::access(image_path.c_str(), R_OK) != 0) {
        return refuse("cannot read image " + image_path + ": " + std::strerror(errno));
    }
    // It runs in the private folder, so the image is named by its full path.
    char full[PATH_MAX];
    if (!::realpath(image_path.c_str(), full)) {
        return refuse("cannot resolve image " + image_path + ": " + std::strerror(errno));
    }
    if (std::strlen(full) > max_path) return refuse(too_long("the image's full path", full));
    const std::string image_full = full;
    std::string boot;
    if (!options.boot_file.empty()) {
        if (::access(options.boot_file.c_str(), R_OK) != 0 || !::realpath(options.boot_file.c_str(), full)) {
            return refuse("cannot read boot ROM " + options.boot_file + ": " + std::strerror(errno));
        }
        boot = full;
        if (boot.size() > max_path) return refuse(too_long("the boot ROM's full path", boot));
    }
    // Settings, HOME and the emulator's own files in a private folder.
    std::unique_ptr<process::TempDir> home;
    try {
        home = private_folder("vba");
    } catch (const BadInput &error) {
        return refuse(error.what());
    }
    if (home->path().size() > max_path) return refuse(too_long("the temporary folder", home->path()));
    const std::string config = home->file("vba.cfg");
    // When it quits it writes save RAM to NAME.sav in its battery folder.
    const std::string battery = home->path() + "/battery";
    if (::mkdir(battery.c_str(), 0700) != 0 ||
        !process::write_text(config, std::string(config_text) + "batteryDir=" + battery + "\n")) {
        return refuse("cannot write " + config + ": " + process::error_text(errno));
    }
    // Asked right after the breakpoint: the image cannot know it.
    std::string token;
    try {
        token = new_token();
    } catch (const std::exception &error) {
        return refuse(std::string("no random token for the debugger: ") + error.what());
    }
    process::Options run;
    run.argv = {options.executable, "-d", "-c", config};
    if (!boot.empty()) run.argv.insert(run.argv.end(), {"-b", boot});
    run.argv.insert(run.argv.end(), {"--", image_full});
    run.home = home->path();
    run.input = script(breakpoint, options.thumb, token);
    run.deadline_seconds = options.time_limit_seconds;
    run.output_cap = options.output_cap;
    run.grace_seconds = 0;  // it ignores SIGTERM
    // On a private X server its window takes the debugger's key; without
    // one it draws nowhere and can only be stopped at the breakpoint.
    const auto start = clock::now();
    std::unique_ptr<XDisplay> x;
    r.no_key = x_display_missing();
    if (r.no_key.empty() && options.time_limit_seconds >= key_limit) {
        // It outlives the emulator's own deadline (stopped right after the
        // emulator ends): ended first, it would end the emulator's run.
        x = std::make_unique<XDisplay>(home->path(), options.time_limit_seconds + 2, 0.3);
        r.no_key = x->problem(seconds_text(options.time_limit_seconds));
        if (!r.no_key.empty()) x.reset();
    }
    run.environment = {"SDL_AUDIODRIVER=dummy"};
    if (x) {
        for (const std::string &setting : x->environment()) run.environment.push_back(setting);
    } else {
        run.environment.push_back("SDL_VIDEODRIVER=dummy");
    }
    plain_messages(run);
    std::atomic<pid_t> pid{0};
    run.started = [&](pid_t started) { pid = started; };
    run.deadline_seconds -= seconds_since(start);
    process::Background emulator(run);
    const auto never = [](const std::string &, const std::string &) { return false; };
    if (x) {
        // A run that reaches the breakpoint ends by itself long before this;
        // pressed again until half the time after it is left for the reads.
        const double press_at = options.time_limit_seconds * options.key_at;
        const double last_press = (press_at + options.time_limit_seconds) / 2;
        emulator.wait_for(never, press_at - seconds_since(start));
        while (emulator.running() && seconds_since(start) < last_press) {
            if (pid != 0) {
                process::Result pressed = x->send({"search", "--all", "--pid", std::to_string(pid), ".", "key", "--window", "%1",
                                                   debugger_key},
                                                  1.0);
                if (pressed.status == process::Result::Status::exited && pressed.exit_code == 0 && r.key_after < 0)
                    r.key_after = seconds_since(start);
            }
            emulator.wait_for(never, 1.0);
        }
    }
    // Its own deadline ends it: stopped sooner, it would not say it timed out.
    while (emulator.running()) emulator.wait_for(never, 1.0);
    process::Result c = emulator.stop();
    if (x) x->stop();
    r.save = save_file_in(battery);

    r.pid = c.pid;
    r.output = c.out;
    r.errors = c.err;
    r.version = parse_version(c.err);
    using Status = process::Result::Status;
    if (c.status == Status::not_found) {
        r.status = Result::Status::not_installed;
        r.message = c.message + " (Debian package visualboyadvance)";
        return r;
    }
    if (c.status == Status::failed) return refuse(c.message);
    if (c.status == Status::capped) {
        r.ended = RunStatus::output_capped;
        r.message = options.executable + " printed more than " +
                    std::to_string(options.output_cap) + " bytes; killed";
        return r;
    }
    Result parsed = parse_output(c.out, token);
    if (c.status == Status::timed_out) {
        r.timed_out = true;
        r.ended = RunStatus::timed_out;
        // Its stdout is block buffered, so a killed run may have shown nothing.
        if (parsed.status == Result::Status::no_breakpoint) {
            r.status = Result::Status::no_breakpoint;
            r.message = options.executable + " did not reach the " + kind + " breakpoint at 0x" +
                        address_text(breakpoint) + " within " + seconds_text(options.time_limit_seconds) + "; killed";
        } else {
            r.message = options.executable + " stopped at the breakpoint but did not finish within " +
                        seconds_text(options.time_limit_seconds) + "; killed";
        }
        return r;
    }
    std::string exit_text = c.status == Status::exited ? "status " + std::to_string(c.exit_code)
                                                       : "signal " + std::to_string(c.signal);
    if (parsed.status == Result::Status::no_breakpoint) {
        r.ended = c.status == Status::exited ? RunStatus::exited : RunStatus::killed_by_signal;
        r.ended_code = c.status == Status::exited ? c.exit_code : c.signal;
        r.message = options.executable + " exited (" + exit_text +
                    ") without reaching the breakpoint: " + last_line(c.err);
        return r;
    }
    if (parsed.status != Result::Status::ok) {
        r.message = parsed.message;
        return r;
    }
    if (parsed.stop_address != breakpoint && r.key_after < 0) {
        r.message = options.executable + " stopped at 0x" + address_text(parsed.stop_address) +
                    " instead of the breakpoint at 0x" + address_text(breakpoint);
        return r;
    }
    // What the debugger read, with what the run says of itself.
    parsed.status = parsed.stop_address == breakpoint ? Result::Status::ok : Result::Status::interrupted;
    parsed.key_after = r.key_after;
    parsed.no_key = std::move(r.no_key);
    parsed.pid = r.pid;
    parsed.output = std::move(r.output);
    parsed.errors = std::move(r.errors);
    parsed.version = std::move(r.version);
    parsed.save = std::move(r.save);
    return parsed;
}

std::string version(const std::string &executable, double time_limit_seconds, std::string *why) {
    process::Options run;
    run.argv = {executable, "--help"};
    run.environment = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
    plain_messages(run);
    run.deadline_seconds = time_limit_seconds;
    run.output_cap = 1 << 16;
    run.grace_seconds = 0;
    process::Result c = process::run(run);
    if (c.status == process::Result::Status::failed && why) *why = c.message;
    if (c.status != process::Result::Status::exited && c.status != process::Result::Status::signalled) return "";
    return parse_version(c.err + "\n" + c.out);
}

const Core core = {"vba", "VisualBoyAdvance", probe, run, takes_elf | gives_save | boots_given_file};

}  // namespace cartrun::vba
