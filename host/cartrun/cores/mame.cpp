// MAME's gba driver with a Lua script that reads the tile map, the cursor
// and the interrupt registers through the CPU after every frame; no pixels.
#include "mame.hpp"

#include "hardware/gba.hpp"
#include "process.hpp"
#include "core.hpp"
#include "input/files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace cartrun {

namespace mame {

namespace {

constexpr size_t map_entries = static_cast<size_t>(map_columns) * map_rows;

bool decimal(const std::string &text, uint32_t &value) {
    if (text.empty() || text.size() > 9) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return true;
}

bool hex(const std::string &text, size_t at, size_t digits, uint32_t &value) {
    return read_hex(text, at, digits, value);
}

bool hex(const std::string &text, size_t digits, uint32_t &value) {
    return text.size() == digits && hex(text, 0, digits, value);
}

std::vector<std::string> words(const std::string &line) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t end = line.find(' ', start);
        out.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}

bool blank(const std::vector<uint16_t> &map) {
    for (const std::string &row : rows_from_map(map, map_columns))
        if (row.find_first_not_of(' ') != std::string::npos) return false;
    return true;
}

}  // namespace

std::string script() {
    char text[2048];
    std::snprintf(text, sizeof text,
                  "-- Prints the tile map when it changed, then the cursor and the interrupt\n"
                  "-- registers, after every frame, as the CPU reads them.\n"
                  "local space = manager.machine.devices[':maincpu'].spaces['program']\n"
                  "local map_base, entries = 0x%08X, %d\n"
                  "local cursor, ie, if_, ime = 0x%08X, 0x%08X, 0x%08X, 0x%08X\n"
                  "print('cartrun version ' .. emu.app_version())\n"
                  "local frame, shown = 0, {}\n"
                  "emu.register_frame_done(function()\n"
                  "  frame = frame + 1\n"
                  "  local map, changed = {}, false\n"
                  "  for i = 1, entries do\n"
                  "    map[i] = space:read_u16(map_base + 2 * (i - 1))\n"
                  "    changed = changed or map[i] ~= shown[i]\n"
                  "  end\n"
                  "  if changed then\n"
                  "    shown = map\n"
                  "    local digits = {}\n"
                  "    for i = 1, entries do digits[i] = string.format('%%04x', map[i]) end\n"
                  "    print('cartrun map ' .. frame .. ' ' .. table.concat(digits))\n"
                  "  end\n"
                  "  print(string.format('cartrun frame %%d %%02x %%02x %%04x %%04x %%04x', frame,\n"
                  "    space:read_u8(cursor), space:read_u8(cursor + 1),\n"
                  "    space:read_u16(ie), space:read_u16(if_), space:read_u16(ime)))\n"
                  "end)\n",
                  static_cast<unsigned>(hw::screen_block8), static_cast<int>(map_entries),
                  static_cast<unsigned>(hw::ewram), static_cast<unsigned>(hw::ie::address),
                  static_cast<unsigned>(hw::if_::address), static_cast<unsigned>(hw::ime::address));
    return text;
}

Watch watch(const std::string &out, int quiet_frames, int frames) {
    Watch w;
    std::vector<uint16_t> next_map;  // announced for the coming frame
    uint32_t changed_at = 0;
    auto take = [&](const std::string &line) {
        std::vector<std::string> t = words(line);
        uint32_t n = 0;
        if (t[1] == "version") {
            if (t.size() != 3 || t[2].empty()) return false;
            w.version = t[2];
            return true;
        }
        if (t[1] == "map") {
            if (t.size() != 4 || !decimal(t[2], n) || n != w.frames + 1 || t[3].size() != 4 * map_entries) return false;
            next_map.assign(map_entries, 0);
            for (size_t i = 0; i < map_entries; ++i) {
                uint32_t entry = 0;
                if (!hex(t[3], 4 * i, 4, entry)) return false;
                next_map[i] = static_cast<uint16_t>(entry);
            }
            return true;
        }
        uint32_t column = 0, row = 0, ie = 0, if_ = 0, ime = 0;
        if (t[1] != "frame" || t.size() != 8 || !decimal(t[2], n) || n != w.frames + 1 || !hex(t[3], 2, column) ||
            !hex(t[4], 2, row) || !hex(t[5], 4, ie) || !hex(t[6], 4, if_) || !hex(t[7], 4, ime)) {
            return false;
        }
        bool changed = n == 1;
        if (!next_map.empty()) {
            changed = changed || next_map != w.map;
            w.map.swap(next_map);
            next_map.clear();
        } else if (w.map.empty()) {
            return false;  // every run starts with a map
        }
        Machine m{static_cast<uint8_t>(column), static_cast<uint8_t>(row), static_cast<uint16_t>(ie),
                  static_cast<uint16_t>(if_), static_cast<uint16_t>(ime)};
        if (w.machine) {
            changed = changed || m.cursor_column != w.machine->cursor_column || m.cursor_row != w.machine->cursor_row;
        }
        if (changed) changed_at = n;
        w.machine = m;
        w.frames = n;
        w.settled = !blank(w.map) && n - changed_at >= static_cast<uint32_t>(quiet_frames);
        w.finished = w.settled || n >= static_cast<uint32_t>(frames);
        return true;
    };
    const std::string tag = "cartrun ";
    for (size_t start = 0, end; !w.finished && (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = out.substr(start, end - start);
        if (line.compare(0, tag.size(), tag) != 0) continue;
        if (!take(line)) {
            w.error = line.size() > 60 ? line.substr(0, 60) + "..." : line;
            break;
        }
    }
    return w;
}

}  // namespace mame

namespace {

using mame::Watch;

std::string program() { return find_emulator("mame"); }

const char *const not_found = "mame not found on PATH or in /usr/games (Debian package mame)";

// The boot ROM the driver insists on, or BadInput saying why there is none.
std::vector<uint8_t> boot_rom(const std::string &path) {
    if (path.empty()) throw BadInput("MAME needs a boot ROM file (its gba.bin) and none was given");
    std::vector<uint8_t> bytes = read_file(path, mame::boot_rom_size, "boot ROM");
    if (bytes.size() != mame::boot_rom_size) {
        throw BadInput("boot ROM " + path + " is " + std::to_string(bytes.size()) + " bytes, MAME wants " +
                       std::to_string(mame::boot_rom_size));
    }
    return bytes;
}

// "0.251" from `mame -version` ("0.251 (unknown)"); empty when it cannot be run.
std::string version(const std::string &executable) {
    process::Options run;
    run.argv = {executable, "-version"};
    run.deadline_seconds = 5;
    run.output_cap = 4096;
    run.grace_seconds = 0;
    process::Result r = process::run(run);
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
        if (line.rfind("Fatal error", 0) == 0 || line.rfind("[LUA ERROR]", 0) == 0) return ": " + line;
        start = end + 1;
    }
    return "";
}

std::string why(const process::Result &r, const Watch &w, double timeout) {
    using Status = process::Result::Status;
    if (!w.error.empty()) return "mame printed a garbled line: " + w.error;
    switch (r.status) {
    case Status::timed_out:
        return "no report from mame within " + seconds_text(timeout) + " (" + std::to_string(w.frames) +
               " frames run)";
    case Status::capped: return "mame printed too much" + complaint(r.err);
    case Status::exited:
        return "mame ended after " + std::to_string(w.frames) + " frames with exit code " +
               std::to_string(r.exit_code) + complaint(r.err);
    case Status::signalled:
        return "mame was killed by signal " + std::to_string(r.signal) + " after " + std::to_string(w.frames) +
               " frames";
    case Status::stopped:
    case Status::not_found:
    case Status::failed: break;
    }
    return "mame did not run: " + r.message;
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
    std::optional<process::TempDir> dir;
    try {
        dir.emplace("cartrun-mame");
    } catch (const std::exception &error) {
        throw BadInput(error.what());
    }
    const std::string &d = dir->path();
    if (d.find(';') != std::string::npos) throw BadInput("MAME cannot search " + d + ": ';' separates its paths");
    make_folder(d + "/roms");
    make_folder(d + "/roms/gba");
    const std::string lua = dir->file("watch.lua");
    if (!process::write_text(d + "/roms/gba/gba.bin", std::string(boot.begin(), boot.end())) ||
        !process::write_text(lua, mame::script())) {
        throw BadInput("cannot write into the temporary folder " + d);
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
    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    p.deadline_seconds = std::max(0.1, options.timeout_seconds - spent);
    p.grace_seconds = 0;  // it ignores SIGTERM
    p.done = [&](const std::string &out, const std::string &) {
        Watch w = mame::watch(out, options.quiet_frames, options.frames);
        return w.finished || !w.error.empty();
    };
    process::Result r = process::run(p);
    Watch w = mame::watch(r.out, options.quiet_frames, options.frames);

    Outcome outcome;
    outcome.source = "mame";
    outcome.version = w.version;
    outcome.ran = true;
    outcome.timed = false;  // frames are known, cycles are not
    outcome.frames = w.frames;
    outcome.settled = w.settled;
    outcome.machine = w.machine;
    if (!w.map.empty()) outcome.rows = rows_from_map(w.map, mame::map_columns);
    if (w.settled) {
        outcome.note = "settled after " + std::to_string(w.frames) + " frames (map and cursor unchanged for " +
                       std::to_string(options.quiet_frames) + ")";
    } else if (!w.finished) {
        outcome.note = why(r, w, options.timeout_seconds);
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
    p.version = version(mame);
    try {
        boot_rom(options.boot_rom);
        p.usable = true;
    } catch (const BadInput &error) {
        p.reason = error.what();
    }
    return p;
}

}  // namespace

const Core mame_core = {"mame", "MAME", false, probe, run};

}  // namespace cartrun
