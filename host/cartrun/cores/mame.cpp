// MAME's gba driver with a Lua script that reads the tile map, both result
// blocks, DISPCNT, the cursor and the interrupt registers through the CPU
// after every frame; no pixels.
#include "mame.hpp"

#include "mame_watch.hpp"
#include "process.hpp"
#include "input/files.hpp"
#include "input/map.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cartrun::mame {

namespace {

std::string program() { return find_emulator("mame"); }

const char *const not_found = "mame not found on PATH or in /usr/games (Debian package mame)";

// The boot ROM the driver insists on, or BadInput saying why there is none.
std::vector<uint8_t> boot_rom(const std::string &path) {
    if (path.empty()) throw BadInput("MAME needs a boot ROM file (its gba.bin) and none was given");
    std::vector<uint8_t> bytes = read_file(path, boot_rom_size, "boot ROM");
    if (bytes.size() != boot_rom_size) {
        throw BadInput("boot ROM " + path + " is " + std::to_string(bytes.size()) + " bytes, MAME wants " +
                       std::to_string(boot_rom_size));
    }
    return bytes;
}

// "0.251" from `mame -version` ("0.251 (unknown)") within `seconds`; empty
// when it cannot be run, and `hung` set when it did not answer in time.
std::string version(const std::string &executable, double seconds, bool &hung) {
    process::Options run;
    run.argv = {executable, "-version"};
    plain_messages(run);
    run.deadline_seconds = seconds;
    run.output_cap = 4096;
    run.grace_seconds = 0;
    process::Result r = process::run(run);
    hung = r.status == process::Result::Status::timed_out;
    if (r.status != process::Result::Status::exited || r.exit_code != 0) return "";
    std::string first = r.out.substr(0, r.out.find_first_of(" \n"));
    return !first.empty() && first.find_first_not_of("0123456789.") == std::string::npos ? first : "";
}

// The line of MAME's messages that says why it stopped, if there is one.
std::string complaint(const std::string &err) {
    size_t start = 0;
    while (start < err.size()) {
        size_t end = std::min(err.find('\n', start), err.size());
        std::string line = err.substr(start, end - start);
        if (line.rfind("Fatal error", 0) == 0 || line.rfind("[LUA ERROR]", 0) == 0) return line;
        start = end + 1;
    }
    return "";
}

void make_folder(const std::string &path) {
    if (::mkdir(path.c_str(), 0700) != 0) throw BadInput("cannot make " + path + ": " + std::strerror(errno));
}

Outcome run(const std::string &image, const RunOptions &options) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<uint8_t> boot = boot_rom(options.boot_rom);
    const std::string mame = program();
    if (mame.empty()) throw BadInput(not_found);
    char *real = ::realpath(image.c_str(), nullptr);
    if (!real) throw BadInput("cannot open image " + image + ": " + std::strerror(errno));
    const std::string cart = real;
    std::free(real);
    const std::unique_ptr<process::TempDir> dir = private_folder("mame");
    const std::string &d = dir->path();
    if (d.find(';') != std::string::npos) throw BadInput("MAME cannot search " + d + ": ';' separates its paths");
    make_folder(d + "/roms");
    make_folder(d + "/roms/gba");
    const std::string lua = dir->file("watch.lua");
    if (!process::write_text(d + "/roms/gba/gba.bin", std::string(boot.begin(), boot.end())) ||
        !process::write_text(lua, script())) {
        throw BadInput("cannot write into the temporary folder " + d + ": " + process::error_text(errno));
    }

    process::Options p;
    p.argv = {mame, "gba", "-noreadconfig", "-video", "none", "-sound", "none", "-nothrottle", "-skip_gameinfo",
              "-noplugins", "-rompath", d + "/roms"};
    // Every folder MAME may write to, inside the temporary one.
    for (const char *option : {"homepath", "inipath", "cfg_directory", "nvram_directory", "input_directory",
                               "state_directory", "snapshot_directory", "diff_directory", "comment_directory",
                               "share_directory"}) {
        p.argv.insert(p.argv.end(), {std::string("-") + option, d + "/" + option});
    }
    // It ends by itself a little after `frames` frames even if the script fails.
    p.argv.insert(p.argv.end(), {"-seconds_to_run", std::to_string(options.frames / 59 + 2), "-autoboot_script", lua,
                                 "-autoboot_delay", "0", "-cart", cart});
    p.home = d;
    p.environment = {"XDG_RUNTIME_DIR=" + d};
    plain_messages(p);
    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    p.deadline_seconds = std::max(0.1, options.timeout_seconds - spent);
    p.grace_seconds = 0;  // it ignores SIGTERM
    p.done = [&](const std::string &out, const std::string &) {
        Watch w = watch(out, options.quiet_frames, options.frames);
        return w.finished || !w.error.empty();
    };
    process::Result r = process::run(p);
    Watch w = watch(r.out, options.quiet_frames, options.frames);

    Outcome outcome;
    outcome.source = "mame";
    options.booted(outcome);
    outcome.version = w.version;
    outcome.ran = true;
    outcome.timed = false;  // frames are known, cycles are not
    outcome.frames = w.frames;
    if (w.settled) outcome.status = RunStatus::settled;
    outcome.machine = w.machine;
    outcome.dispcnt = w.dispcnt;
    if (!w.block.empty()) outcome.block = w.block;
    if (!w.controller_block.empty()) outcome.controller_block = w.controller_block;
    if (!w.dispatch_block.empty()) outcome.dispatch_block = w.dispatch_block;
    outcome.no_save = "MAME writes save RAM to nvram/gba/NAME.nv only when it ends by itself; cartrun stops it "
                      "once the screen settles";
    if (!w.map.empty()) outcome.rows = rows_from_map(w.map, map_columns);
    if (w.settled) {
        outcome.note = "settled after " + std::to_string(w.frames) + " frames (map and cursor unchanged for " +
                       std::to_string(options.quiet_frames) + ")";
    } else if (!w.error.empty()) {
        outcome.note = "mame printed a garbled line: " + w.error;
    } else if (!w.finished) {
        ended_early(outcome, "mame", r, options.timeout_seconds, p.output_cap, complaint(r.err));
    }
    return outcome;
}

Probe probe(const RunOptions &options) {
    Probe p;
    const std::string mame = program();
    if (mame.empty()) {
        p.reason = not_found;
        return p;
    }
    p.installed = true;
    // A probe takes at most 5 s, and never more than the run's whole time.
    const double seconds = std::min(5.0, options.timeout_seconds);
    bool hung = false;
    p.version = version(mame, seconds, hung);
    if (hung) {
        p.reason = "mame -version did not answer within " + seconds_text(seconds);
        return p;
    }
    try {
        boot_rom(options.boot_rom);
        p.usable = true;
    } catch (const BadInput &error) {
        p.reason = error.what();
    }
    return p;
}

}  // namespace

const Core core = {"mame", "MAME", probe, run, counts_frames | needs_boot_rom};

}  // namespace cartrun::mame
