// ares 126 (GTK only) on a private X server of its own: the screenshot
// hotkey is pressed with xdotool and the report is read from the pixels.
// ares counts no frames for us, so the run lasts until two screenshots
// taken a while apart agree.
#include "ares.hpp"

#include "x_display.hpp"

#include "text/lines.hpp"
#include "input/files.hpp"
#include "input/png_io.hpp"
#include "process.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>

namespace cartrun::ares {

namespace {

using clock = std::chrono::steady_clock;

const std::string executable = "ares";
const std::string not_found = executable + " not found (Debian package ares)";
constexpr off_t boot_rom_size = 16 * 1024;
// ares files screenshots and saves in a folder per system.
const std::string system_folder = "Game Boy Advance";
// The keyboard (device 0x1), its button group 0, key 9: F9 in the order
// ares lists keys (Escape, F1 ... F12, ...).
const char *const screenshot_binding = "0x1/0/9";
const char *const screenshot_key = "F9";
// ares reads the key state when it polls, so a press must last.
const char *const key_hold = "0.05";
constexpr double shot_appear = 0.3;   // seconds for a screenshot to appear, else the key is pressed again
constexpr double shot_write = 1.0;    // seconds for one that appeared to be a complete PNG
constexpr double shot_gap = 0.25;     // seconds between two screenshots compared
constexpr double grace = 0.3;         // between SIGTERM and SIGKILL, each program
constexpr double stop_reserve = 1.0;  // kept at the end of the run to stop and reap both

double seconds_since(clock::time_point start) {
    return std::chrono::duration<double>(clock::now() - start).count();
}

std::string real_path(const std::string &path) {
    char full[PATH_MAX];
    return ::realpath(path.c_str(), full) ? full : "";
}

std::string boot_rom_problem(const std::string &path) {
    if (path.empty()) return "no boot ROM file given (ares waits on a dialog without one)";
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return "boot ROM " + path + ": " + std::strerror(errno);
    if (!S_ISREG(info.st_mode)) return "boot ROM " + path + " is not a regular file";
    if (info.st_size != boot_rom_size) {
        return "boot ROM " + path + " is " + std::to_string(info.st_size) + " bytes, not " +
               std::to_string(boot_rom_size);
    }
    if (::access(path.c_str(), R_OK) != 0) return "boot ROM " + path + ": " + std::strerror(errno);
    if (path.find('\n') != std::string::npos) return "boot ROM path has a line break";
    return "";
}

// Why ares cannot run here although it is installed; empty when it can.
std::string unusable(const std::string &program, const RunOptions &options) {
    const std::string missing = x_display_missing();
    if (!missing.empty()) return missing;
    // A settings.bml next to the executable is taken instead of ours.
    std::string real = real_path(program);
    std::string beside = real.substr(0, real.rfind('/') + 1) + "settings.bml";
    if (!real.empty() && ::access(beside.c_str(), F_OK) == 0) {
        return "ares would read " + beside + " instead of the settings made for the run";
    }
    return boot_rom_problem(options.boot_rom);
}

// ares shows its version only in its window title: "126" from the Debian
// package that owns the executable ("126-3"), empty when none does.
std::string version(const std::string &program, double seconds) {
    const std::string real = real_path(program);
    if (real.empty()) return "";
    const auto start = clock::now();
    auto query = [&](std::vector<std::string> argv) {
        process::Options q;
        plain_messages(q);
        q.argv = std::move(argv);
        q.deadline_seconds = seconds - seconds_since(start);
        if (q.deadline_seconds <= 0) return std::string();
        q.output_cap = 1 << 16;
        process::Result r = process::run(q);
        return r.status == process::Result::Status::exited && r.exit_code == 0 ? r.out : std::string();
    };
    std::string owner = query({"dpkg-query", "-S", real});  // "ares: /usr/bin/ares"
    std::string package = owner.substr(0, owner.find(':'));
    if (owner.empty() || package.find_first_of(", \n") != std::string::npos) return "";
    std::string text = query({"dpkg-query", "-W", "-f=${Version}", package});
    size_t colon = text.find(':');
    if (colon != std::string::npos) text.erase(0, colon + 1);  // epoch
    return text.substr(0, text.rfind('-'));                    // Debian revision
}

std::string settings_text(const std::string &folder, const std::string &boot_rom) {
    return "Video\n"
           "  Driver: None\n"
           "  ColorBleed: false\n"
           "  ColorEmulation: false\n"
           "  InterframeBlending: false\n"
           "Audio\n"
           "  Driver: None\n"
           "Input\n"
           "  Driver: Xlib\n"
           "  Defocus: Allow\n"
           "General\n"
           "  ShowStatusBar: false\n"
           "  AutoSaveMemory: false\n"
           "Paths\n"
           "  Home: " + folder + "/\n"
           "  Saves: " + folder + "/saves/\n"
           "  Screenshots: " + folder + "/screenshots/\n"
           "  Debugging: " + folder + "/debugging/\n"
           "Hotkey\n"
           "  CaptureScreenshot: " + screenshot_binding + ";;\n"
           "GameBoyAdvance\n"
           "  Firmware\n"
           "    BIOS.World: " + boot_rom + "\n";
}

// The PNG files in `folder` and the folders below it.
std::vector<std::string> pngs(const std::string &folder) {
    std::vector<std::string> found;
    DIR *dir = ::opendir(folder.c_str());
    if (!dir) return found;
    while (dirent *entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string path = folder + "/" + name;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            std::vector<std::string> below = pngs(path);
            found.insert(found.end(), below.begin(), below.end());
        } else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) {
            found.push_back(path);
        }
    }
    ::closedir(dir);
    return found;
}

// The next screenshot in `folder` once it is a complete PNG, then removed.
// Empty when none appears within shot_appear, when one seen is no picture
// of the screen within shot_write (`problem` says why), after `seconds`, or
// once `running` says no.
std::optional<screen::Picture> take_screenshot(const std::string &folder, double seconds,
                                               const std::function<bool()> &running, std::string &problem) {
    const auto start = clock::now();
    std::optional<clock::time_point> seen;
    std::string error;
    problem.clear();
    for (;;) {
        std::vector<std::string> files = pngs(folder);
        if (!files.empty() && !seen) seen = clock::now();
        for (const std::string &path : files) {
            std::ifstream in(path, std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            try {
                screen::Picture picture = load_png(bytes);
                ::unlink(path.c_str());
                return picture;
            } catch (const BadInput &bad) {
                error = path.substr(folder.size() + 1) + ": " + bad.what();  // maybe still being written
            }
        }
        if (seen && seconds_since(*seen) >= shot_write) {
            problem = error;
            return std::nullopt;
        }
        if ((!seen && seconds_since(start) >= shot_appear) || seconds_since(start) >= seconds || !running()) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool make_folder(const std::string &path) { return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST; }

Outcome run(const std::string &image, const RunOptions &options) {
    const auto start = clock::now();
    // Time left for the programs' work, with the reserve for stopping them.
    auto left = [&] { return options.timeout_seconds - stop_reserve - seconds_since(start); };
    Outcome outcome;
    outcome.source = "ares";
    options.booted(outcome);
    outcome.no_save = "cartrun reads no save file from ares, which it stops with a signal";
    outcome.ran = true;
    outcome.timed = false;  // ares counts no frames for us

    const std::string program = process::find_program(executable);
    if (program.empty()) throw BadInput("ares is not installed: " + not_found);
    std::string why = unusable(program, options);
    if (!why.empty()) throw BadInput("ares cannot run: " + why);
    const std::string full_image = real_path(image);
    if (full_image.empty()) throw BadInput("cannot resolve image " + image + ": " + std::strerror(errno));
    const std::string boot_rom = real_path(options.boot_rom);
    outcome.version = version(program, std::min(5.0, left()));

    const std::unique_ptr<process::TempDir> dir = private_folder("ares");
    const std::string &folder = dir->path();
    if (folder.find('\n') != std::string::npos) throw BadInput("the temporary folder's path has a line break");
    // A missing saves folder brings up a dialog, so every folder is made.
    const std::vector<std::string> folders = {"/.local",       "/.local/share", "/.local/share/ares",
                                              "/saves",        "/saves/" + system_folder,
                                              "/screenshots",  "/screenshots/" + system_folder,
                                              "/debugging",    "/bin"};
    for (const std::string &sub : folders) {
        if (!make_folder(folder + sub)) throw BadInput("cannot make " + folder + sub + ": " + std::strerror(errno));
    }
    const std::string settings = folder + "/.local/share/ares/settings.bml";
    if (!process::write_text(settings, settings_text(folder, boot_rom))) throw BadInput("cannot write " + settings + ": " + process::error_text(errno));
    // ares (its toolkit) runs xdg-screensaver to hold the screen saver off,
    // which writes files under the fixed /tmp and never removes them: first
    // on its PATH is one that does nothing.
    const std::string screensaver = folder + "/bin/xdg-screensaver";
    if (!process::write_text(screensaver, "#!/bin/sh\nexit 0\n") || ::chmod(screensaver.c_str(), 0700) != 0) {
        throw BadInput("cannot write " + screensaver + ": " + process::error_text(errno));
    }
    // ares knows a cartridge by its name's ending.
    const std::string cartridge = folder + "/cartridge.gba";
    if (::symlink(full_image.c_str(), cartridge.c_str()) != 0) {
        throw BadInput("cannot link " + cartridge + ": " + std::strerror(errno));
    }

    if (left() <= 0) {
        outcome.status = RunStatus::timed_out;
        outcome.note = stopped_after(options.timeout_seconds) + " before Xvfb started: the last " +
                       seconds_text(stop_reserve) + " of a run are kept to stop ares and its X server";
        return outcome;
    }
    // One X server per run: ares reads the keyboard of the whole display,
    // and only ares and xdotool have the cookie.
    const std::string within = seconds_text(options.timeout_seconds);
    XDisplay server(folder, left(), grace);
    if (server.name().empty()) {
        outcome.status = RunStatus::could_not_start;
        outcome.note = server.problem(within);
        return outcome;
    }

    process::Options a;
    a.argv = {executable, cartridge};
    const char *path = std::getenv("PATH");
    a.environment = server.environment();
    a.environment.insert(a.environment.end(), {"GDK_BACKEND=x11", "NO_AT_BRIDGE=1",
                                               "PATH=" + folder + "/bin:" + (path ? path : "/usr/bin:/bin")});
    plain_messages(a);
    a.home = folder;
    a.deadline_seconds = left();
    a.grace_seconds = grace;
    const auto emulator_start = clock::now();
    process::Background emulator(a);

    const std::string shots = folder + "/screenshots";
    std::optional<screen::Picture> last;
    std::string problem, unreadable, refused;
    while (left() > 0 && emulator.running() && server.running()) {
        for (const std::string &path : pngs(shots)) ::unlink(path.c_str());  // none left from before the press
        process::Result pressed =
            server.send({"keydown", screenshot_key, "sleep", key_hold, "keyup", screenshot_key}, std::min(5.0, left()));
        if (pressed.status != process::Result::Status::exited || pressed.exit_code != 0) {
            if (left() <= 0) break;
            refused = key_sender + " failed (" + process::to_string(pressed.status) + "): " +
                      last_line(pressed.err + pressed.message);
            break;
        }
        std::optional<screen::Picture> picture =
            take_screenshot(shots, std::max(0.0, left()), [&] { return emulator.running(); }, problem);
        if (!picture) {
            if (!problem.empty()) {  // a file that never became a picture of the screen
                unreadable = problem;
                break;
            }
            continue;  // no screenshot yet: ares may still be starting
        }
        bool same = last && last->width == picture->width && last->rgb == picture->rgb;
        last = std::move(picture);
        if (same) {
            outcome.status = RunStatus::settled;
            break;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(std::min(shot_gap, std::max(0.0, left()))));
    }
    // What it really had of the run's time, after the X server's start.
    const std::string ran = "in the " + seconds_text(seconds_since(emulator_start)) + " it ran (timeout " + within + ")";
    const process::Result emulator_end = emulator.stop();
    const process::Result server_end = server.stop();

    if (last) {
        outcome.rows = screen::decode(*last, scale_of(*last));
        outcome.picture = std::move(last);
    }
    if (outcome.settled()) {
        outcome.note = "two screenshots " + std::to_string(static_cast<int>(shot_gap * 1000)) + " ms apart agree";
    } else if (ended_by_itself(server_end)) {
        outcome.note = x_server + " ended (" + how_it_ended(server_end) + ") during the run: " +
                       last_line(server_end.err);
    } else if (ended_by_itself(emulator_end)) {
        take_status(outcome, emulator_end);
        outcome.note = "ares ended (" + how_it_ended(emulator_end) + ") before its screen was read: " +
                       last_line(emulator_end.err + emulator_end.message);
    } else if (!unreadable.empty()) {
        outcome.note = "ares wrote a screenshot that cannot be read: " + unreadable;
    } else if (!refused.empty()) {
        outcome.note = refused;
    } else if (outcome.picture) {
        outcome.status = RunStatus::timed_out;
        outcome.note = "ares gave no two screenshots that agree " + ran;
    } else {
        outcome.status = RunStatus::timed_out;
        outcome.note = "ares took no screenshot " + ran;
    }
    return outcome;
}

Probe probe(const RunOptions &options) {
    Probe p;
    const std::string program = process::find_program(executable);
    if (program.empty()) {
        p.reason = not_found;
        return p;
    }
    p.installed = true;
    p.version = version(program, std::min(5.0, options.timeout_seconds));  // never more than the run's time
    p.reason = unusable(program, options);
    p.usable = p.reason.empty();
    return p;
}

}  // namespace

const Core core = {"ares", "ares", probe, run, needs_boot_rom | gives_pixels};

}  // namespace cartrun::ares
