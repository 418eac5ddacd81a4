// mednafen, headless, recording every frame as a PNG into a QuickTime
// movie: the run watches the movie grow until the picture settles and reads
// the report from that frame's pixels. No memory access, so no cursor or
// registers.
#include "mednafen.hpp"

#include "mednafen_movie.hpp"
#include "text/lines.hpp"
#include "input/files.hpp"
#include "input/header.hpp"
#include "input/png_io.hpp"
#include "output/write.hpp"
#include "process.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace cartrun::mednafen {

namespace {

std::string program() { return find_emulator("mednafen"); }

const char *const not_found = "mednafen not found on PATH or in /usr/games (Debian package mednafen)";

// Its settings, lock file and saves go to MEDNAFEN_HOME; one instance per
// folder, so every run has its own.
process::Options options_for(const std::string &executable, const std::string &folder) {
    process::Options run;
    run.argv = {executable};
    run.environment = {"MEDNAFEN_HOME=" + folder + "/mednafen", "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
    plain_messages(run);
    run.home = folder;
    return run;
}

// It runs in its folder, so every path it is given is absolute.
std::string absolute(const process::TempDir &folder) {
    char full[PATH_MAX];
    if (!::realpath(folder.path().c_str(), full)) {
        throw BadInput("cannot resolve " + folder.path() + ": " + std::strerror(errno));
    }
    return full;
}

// "Starting Mednafen 1.29.0" on its first line.
std::string version_in(const std::string &out) {
    const std::string start = "Starting Mednafen ";
    size_t at = out.find(start);
    if (at == std::string::npos) return "";
    at += start.size();
    size_t end = out.find_first_not_of("0123456789.", at);
    return out.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Throws BadInput for a frame that is not a PNG of the screen.
screen::Picture picture(const std::vector<uint8_t> &png) { return load_png(png); }
std::vector<std::string> rows(const screen::Picture &p) { return screen::decode(p, scale_of(p)); }

// The movie grows by a frame's PNG every frame (up to 115 KB for a busy
// screen): 64 MiB holds 300 of the largest many times over. mednafen cannot
// write past it (RLIMIT_FSIZE), and the run stops there.
constexpr long movie_limit = 64L << 20;

// Follows the movie as it grows: a frame up to `frames` settles the run
// once it shows text and the last `quiet` frames are the same PNG.
struct Watch {
    std::string path;
    uint32_t frames = 0, quiet = 1;
    int fd = -1;
    PngFrames movie;
    uint32_t seen = 0, same = 0;
    std::vector<uint8_t> last;  // the latest frame taken
    long bytes = 0;             // of the movie read so far
    bool done = false, settled = false, full = false;
    std::string error;  // the movie or a frame could not be read

    ~Watch() {
        if (fd >= 0) ::close(fd);
    }

    void take(std::vector<uint8_t> png) {
        ++seen;
        if (png != last) {
            last = std::move(png);
            same = 0;
        }
        ++same;
        if (same == quiet) {
            bool blank = true;
            try {
                blank = screen::trim(rows(picture(last))).empty();
            } catch (const BadInput &e) {
                error = "mednafen's frame " + std::to_string(seen) + " is unreadable: " + e.what();
                done = true;
                return;
            }
            settled = done = !blank;
        }
        if (seen >= frames) done = true;
    }

    // Reads what was added since the last time; true once there is an end.
    // `last`: mednafen has ended, so what it wrote is all there is.
    bool poll(bool last = false) {
        if (done) return true;
        if (fd < 0 && (fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC)) < 0) return false;
        if (!movie.unwritten().empty()) {
            // Read before mednafen went back to write a size: again, from the start.
            if (::lseek(fd, 0, SEEK_SET) != 0) {
                error = std::string("mednafen's movie cannot be read again: ") + std::strerror(errno);
                return done = true;
            }
            movie = PngFrames();
            bytes = 0;
        }
        uint8_t buffer[1 << 16];
        for (int reads = 0; reads < 256 && !done; ++reads) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            bytes += n;
            for (std::vector<uint8_t> &png : movie.feed(buffer, static_cast<size_t>(n))) {
                take(std::move(png));
                if (done) break;
            }
            if (!movie.error().empty()) {
                error = "mednafen's movie is unreadable: " + movie.error();
                done = true;
            }
            if (!movie.unwritten().empty()) {
                if (last) error = "mednafen's movie is unreadable: " + movie.unwritten();
                done = last;
                break;
            }
            if (!done && bytes >= movie_limit) full = done = true;
        }
        return done;
    }
};

Outcome run(const std::string &image, const RunOptions &options) {
    Outcome outcome;
    outcome.source = "mednafen";
    outcome.boot_code = "built-in";
    outcome.ran = true;
    outcome.timed = false;  // frames are counted, cycles are not known
    const std::string executable = program();
    if (executable.empty()) throw BadInput(std::string("mednafen is not installed (") + not_found + ")");
    const std::unique_ptr<process::TempDir> home = private_folder("mednafen");
    const std::string folder = absolute(*home);
    // A copy, for it would apply an IPS patch found next to the image.
    const std::string cartridge = folder + "/cartridge.gba";
    write_file_atomic(cartridge, read_file(image, max_image_size, "image"));

    Watch watch;
    watch.path = folder + "/frames.mov";
    watch.frames = static_cast<uint32_t>(std::max(1, options.frames));
    watch.quiet = static_cast<uint32_t>(std::max(1, options.quiet_frames));
    process::Options run = options_for(executable, folder);
    run.argv.insert(run.argv.end(), {"-sound", "0", "-nothrottle", "1", "-autosave", "0",
                                     "-qtrecord", watch.path, "-qtrecord.vcodec", "png",
                                     "-qtrecord.w_double_threshold", "0", "-qtrecord.h_double_threshold", "0"});
    // Its gba.bios setting: the boot ROM file it runs instead of its own boot code.
    if (options.boot_given) {
        run.argv.insert(run.argv.end(), {"-gba.bios", options.boot_rom});
        options.booted(outcome);
    }
    run.argv.push_back(cartridge);
    // On SIGTERM it closes the movie and writes its settings.
    run.grace_seconds = std::min(0.5, options.timeout_seconds / 4);
    run.deadline_seconds = options.timeout_seconds - run.grace_seconds;
    run.done = [&](const std::string &, const std::string &) { return watch.poll(); };
    run.file_size_limit = movie_limit;
    process::Result r = process::run(run);
    outcome.version = version_in(r.out + r.err);

    using Status = process::Result::Status;
    if (r.status == Status::not_found) throw BadInput(std::string("mednafen is not installed (") + not_found + ")");
    if (!watch.done) watch.poll(true);  // what it wrote before it ended
    // Ended by SIGTERM, it writes save RAM to sav/cartridge.<md5>.sav.
    outcome.save = save_file_in(folder + "/mednafen/sav");
    if (!outcome.save) outcome.no_save = "mednafen left no save file in its sav folder";
    outcome.frames = watch.seen;
    if (!watch.last.empty() && watch.error.empty()) {
        try {
            outcome.picture = picture(watch.last);
            outcome.rows = rows(*outcome.picture);
        } catch (const BadInput &e) {
            watch.error = "mednafen's frame " + std::to_string(watch.seen) + " is unreadable: " + e.what();
        }
    }
    const std::string frames = frames_text(watch.seen);
    if (!watch.error.empty()) {
        outcome.note = watch.error;
        outcome.rows.clear();
        outcome.picture.reset();
    } else if (watch.settled) {
        outcome.status = RunStatus::settled;
        outcome.note = "picture unchanged from frame " + std::to_string(watch.seen - watch.quiet + 1) +
                       " to frame " + std::to_string(watch.seen);
    } else if (watch.full) {
        outcome.status = RunStatus::output_capped;
        outcome.note = "mednafen's movie reached its limit of " + std::to_string(movie_limit >> 20) + " MiB after " +
                       frames + "; stopped";
    } else if (watch.done) {
        outcome.note = "the picture did not settle within " + frames +
                       (screen::trim(outcome.rows).empty()
                            ? " (still blank)"
                            : " (last change at frame " + std::to_string(watch.seen - watch.same + 1) + ")");
    } else {
        ended_early(outcome, "mednafen", r, options.timeout_seconds, run.output_cap, last_line(r.out + r.err));
    }
    return outcome;
}

Probe probe(const RunOptions &options) {
    Probe p;
    const std::string executable = program();
    if (executable.empty()) {
        p.reason = not_found;
        return p;
    }
    p.installed = true;
    try {
        const std::unique_ptr<process::TempDir> home = private_folder("mednafen");
        process::Options run = options_for(executable, absolute(*home));  // no arguments: it says its version and usage
        run.deadline_seconds = std::min(options.timeout_seconds, 10.0);
        process::Result r = process::run(run);
        p.version = version_in(r.out + r.err);
    } catch (const std::exception &e) {
        p.reason = e.what();
        return p;
    }
    p.usable = !p.version.empty();
    if (!p.usable) p.reason = executable + " did not say which version it is";
    return p;
}

}  // namespace

const Core core = {"mednafen", "mednafen", probe, run, counts_frames | gives_pixels | gives_save | boots_given_file};

}  // namespace cartrun::mednafen
