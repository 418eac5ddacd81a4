/*
 * Runs a JavaScript emulator in a separate node process and turns what its driver prints into a
 * Probe or an Outcome. Both entry points first look for node, the driver and the package, then
 * check that the process limits leave node room, run it under a deadline and hand its standard
 * output to parse_report. The arguments that run builds are positional, and the memory regions it
 * asks for are found again in the report by address and size. A missing installation throws from
 * run, while an emulator that fails midway ends as a note in the Outcome.
 */
#include "node.hpp"

#include "node_report.hpp"

#include "console/layout.hpp"
#include "controller/block.hpp"
#include "dispatch/block.hpp"
#include "forms/block.hpp"
#include "hardware/gba.hpp"
#include "input/dumps.hpp"
#include "input/files.hpp"
#include "input/header.hpp"
#include "input/map.hpp"
#include "text/lines.hpp"
#include "process.hpp"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

namespace cartrun::node {

namespace {

constexpr size_t boot_rom_size = 16 * 1024;  // both refuse any other size
const char *const node_missing = "node not found on PATH (Debian package nodejs)";

// What the driver reads at the end of the run, as ADDRESS:SIZE.
struct Region {
    // The address doubles as the key under which the driver's answer is found, and the size must
    // match that answer exactly.
    uint32_t address, size;
};
// One read covers both bytes, so the row must directly follow the column in memory: run takes byte
// 0 as the column and byte 1 as the row.
const Region cursor{console::cursor_column_address, 2};
const Region block{forms::block_address, forms::block_size};
const Region controller_block{controller::block_address, controller::block_size};
const Region dispatch_block{dispatch::block_address, dispatch::block_size};
const Region map{console::map_address, console::map_size};
const Region ie_if{hw::ie::address, 4};  // IE, then IF
const Region ime{hw::ime::address, 2};
const Region display{hw::dispcnt::address, 2};

// The size is written in hexadecimal too: 4 bytes at 0x04000200 give "04000200:4", and 16 bytes
// would end in ":10". The longest text, 8 digits, a colon and 8 digits, fits the buffer with its
// final null.
std::string region_argument(const Region &r) {
    char text[24];
    std::snprintf(text, sizeof text, "%08x:%x", static_cast<unsigned>(r.address), static_cast<unsigned>(r.size));
    return text;
}

bool regular_file(const std::string &path) {
    struct stat info {};
    // stat follows symbolic links, so a link to a file counts; a path that cannot be examined
    // counts as absent.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The child runs in a folder of its own, where a relative path from the caller would lead
// elsewhere, so run passes it absolute paths. The file must exist, or realpath fails.
std::string real_path(const std::string &path) {
    char full[PATH_MAX];
    if (!::realpath(path.c_str(), full)) throw BadInput("cannot resolve " + path + ": " + std::strerror(errno));
    return full;
}

// The emulator as the tables name it ("IodineGBA"), in every message.
std::string title(const Emulator &e) {
    // An emulator that the tables do not list still gets a usable name in its messages.
    const Core *core = find_core(e.name);
    return core ? core->title : e.name;
}

std::string driver(const Emulator &e, const RunOptions &options) { return folder(options) + "/" + e.name + ".js"; }

// Why the emulator is not installed here; empty when it is.
std::string missing(const Emulator &e, const RunOptions &options, std::string &node) {
    node = process::find_program("node");
    if (node.empty()) return node_missing;
    if (!regular_file(driver(e, options))) return "no driver " + driver(e, options);
    // The package's package.json stands for the whole package. A scoped name, with a slash in it,
    // simply leads one folder deeper.
    const std::string package = folder(options) + "/node_modules/" + e.package + "/package.json";
    if (!regular_file(package)) {
        return std::string("the npm package ") + e.package + " is not in " + folder(options) +
               "/node_modules (scripts/setup installs it)";
    }
    return "";
}

// The boot ROM file an emulator that starts from one insists on, or
// BadInput saying why there is none.
void check_boot_rom(const Emulator &e, const std::string &path) {
    if (path.empty()) throw BadInput(title(e) + " needs a boot ROM file and none was given");
    std::vector<uint8_t> bytes = read_file(path, boot_rom_size, "boot ROM");
    // Catches a file that is too short: one of 8192 bytes is refused, since 16384 is the one size
    // accepted.
    if (bytes.size() != boot_rom_size) {
        throw BadInput("boot ROM " + path + " is " + std::to_string(bytes.size()) + " bytes, " + title(e) + " wants " +
                       std::to_string(boot_rom_size));
    }
}

// node with the driver, in a private folder (the process module lets no
// NODE_* or UV_* setting of the user's in).
process::Options options_for(const std::string &node, const std::string &script) {
    process::Options run;
    // The script comes right after node; probe and run append the driver's own arguments behind
    // it.
    run.argv = {node, script};
    plain_messages(run);
    return run;
}

// node starts 7 threads before it runs a line of the driver, and hangs
// when it cannot; with fewer than 19 descriptors it dies without a word
// (measured with node 18 to 20 on the drivers).
constexpr long node_threads = 8;
// One more than the 19 below which node was seen to die.
constexpr rlim_t node_descriptors = 20;

void check_room_to_start() {
    const long left = process::tasks_left();
    // A negative count skips the check instead of refusing. With 7 left node is refused, with 8 it
    // may start.
    if (left >= 0 && left < node_threads) {
        throw process::OutOfResources("node needs " + std::to_string(node_threads) +
                                      " threads to start, and the process limit (RLIMIT_NPROC) leaves " +
                                      std::to_string(left));
    }
    struct rlimit descriptors {};
    // This compares the soft limit, the one in force. If it cannot be read, node is tried anyway.
    if (::getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur < node_descriptors) {
        throw process::OutOfResources("node needs " + std::to_string(node_descriptors) +
                                      " descriptors to start, and the limit (RLIMIT_NOFILE) is " +
                                      std::to_string(descriptors.rlim_cur));
    }
}

// A node that died before the driver said a word, short of memory,
// descriptors or threads, says why in a banner of "#" lines ("#", "# Fatal
// process OOM in ...", "#"): its reason is the last of them with words.
void refuse_if_it_could_not_start(const process::Result &r, const std::string &version) {
    using Status = process::Result::Status;
    // A version shows that the driver did run, so a later failure is not one of starting. Endings
    // other than an exit or a signal are left for the callers to describe.
    if (!version.empty() || (r.status != Status::exited && r.status != Status::signalled)) return;
    std::string reason;
    std::istringstream err(r.err);
    for (std::string line; std::getline(err, line);) {
        const size_t mark = line.find_first_not_of(' ');
        // A blank line gives npos, which has to be tested before it is used as an index.
        if (mark == std::string::npos || line[mark] != '#') continue;
        const size_t words = line.find_first_not_of(" #", mark);
        if (words != std::string::npos) reason = line.substr(words);
    }
    // Without such a banner this returns quietly, and the caller explains the ending by its own
    // means.
    if (!reason.empty()) throw process::OutOfResources("node could not start: " + last_line(reason));
}

// The low byte comes first: 0x01 then 0x20 gives 0x2001. The caller must make sure that bytes at
// and at + 1 exist.
uint16_t le16(const std::vector<uint8_t> &bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// Gives null when the region is absent or of another size, so callers may index up to the size
// they asked for without more checks. The pointer leads into the report and lasts only as long as
// it does.
const std::vector<uint8_t> *region_read(const Report &report, const Region &r) {
    auto found = report.memory.find(r.address);
    return found != report.memory.end() && found->second.size() == r.size ? &found->second : nullptr;
}


}  // namespace

std::string folder(const RunOptions &options) {
    return options.node_folder.empty() ? NODE_FOLDER : options.node_folder;
}

// The answer grows in steps: a reason alone when something is missing, then installed, then a
// version, and usable last. Each early return leaves the later fields at their defaults.
Probe probe(const Emulator &e, const RunOptions &options) {
    Probe p;
    std::string node;
    p.reason = missing(e, options, node);
    if (!p.reason.empty()) return p;
    p.installed = true;
    process::Options run = options_for(node, driver(e, options));
    run.argv.push_back("--version");
    // Asking for a version gets ten seconds at most: a timeout of 60 becomes 10, while one of 3
    // stays 3.
    run.deadline_seconds = std::min(options.timeout_seconds, 10.0);
    run.output_cap = 1 << 16;
    // This must come before the start, because node short of threads hangs and would use up the
    // deadline.
    check_room_to_start();
    process::Result r = process::run(run);
    try {
        // Output that does not parse leaves the version empty, and the checks below turn that into
        // a reason.
        p.version = parse_report(r.out).version;
    } catch (const BadInput &) {
    }
    refuse_if_it_could_not_start(r, p.version);
    if (p.version.empty()) {
        const std::string said = last_line(r.err + r.out);
        p.reason = driver(e, options) + " did not say which version of " + e.package + " it runs" +
                   (said.empty() ? "" : ": " + said);
        return p;
    }
    try {
        // A boot ROM problem is caught here, so the emulator still shows as installed, with its
        // version, but not usable.
        if (e.boot_rom) check_boot_rom(e, options.boot_rom);
        p.usable = true;
    } catch (const BadInput &error) {
        p.reason = error.what();
    }
    return p;
}

Outcome run(const Emulator &e, const std::string &image, const RunOptions &options) {
    Outcome outcome;
    outcome.source = e.name;
    if (e.boot_rom) options.booted(outcome);
    else outcome.boot_code = "built-in";
    outcome.ran = true;
    outcome.timed = false;  // frames are counted, cycles are not known
    std::string node;
    const std::string why = missing(e, options, node);
    if (!why.empty()) throw BadInput(title(e) + " is not installed (" + why + ")");
    if (e.boot_rom) check_boot_rom(e, options.boot_rom);
    // Called for its checks alone: the bytes are dropped, and the driver gets the path and reads
    // the image itself.
    read_file(image, max_image_size, "image");

    process::Options run = options_for(node, real_path(driver(e, options)));
    // The order is image, boot ROM, frame limit, quiet frames, then the regions. The "-" holds the
    // boot ROM's place so that later arguments do not shift, and a count of 0 or less is raised to
    // 1.
    run.argv.insert(run.argv.end(), {real_path(image), e.boot_rom ? real_path(options.boot_rom) : "-",
                                     std::to_string(std::max(1, options.frames)),
                                     std::to_string(std::max(1, options.quiet_frames))});
    for (const Region &r : {cursor, block, controller_block, dispatch_block, map, ie_if, ime, display}) {
        run.argv.push_back(region_argument(r));
    }
    run.deadline_seconds = options.timeout_seconds;
    check_room_to_start();
    process::Result r = process::run(run);

    using Status = process::Result::Status;
    // node was found a moment ago by missing, but may be gone by the time it is started.
    if (r.status == Status::not_found) throw BadInput(title(e) + " is not installed (" + node_missing + ")");
    Report report;
    std::string unreadable;
    try {
        // If this throws, the assignment never happens: report stays empty, with no version, no
        // frames and ended false, and just the message is kept for the note.
        report = parse_report(r.out);
    } catch (const BadInput &error) {
        unreadable = error.what();
    }
    refuse_if_it_could_not_start(r, report.version);
    outcome.version = report.version;
    // Without "end" the last progress line is the best count there is: a driver cut off after
    // "frame 120" gives 120, though more frames may have run.
    outcome.frames = report.ended ? report.frames : report.last_frame;
    if (report.ended && unreadable.empty()) {
        if (report.screen) {
            outcome.picture = report.screen;
            outcome.rows = screen::decode(*outcome.picture, 1);
        }
        const std::vector<uint8_t> *at_cursor = region_read(report, cursor);
        const std::vector<uint8_t> *at_ie_if = region_read(report, ie_if);
        const std::vector<uint8_t> *at_ime = region_read(report, ime);
        // The registers are set together or not at all, so a Machine never mixes values read with
        // defaults.
        if (at_cursor && at_ie_if && at_ime) {
            Machine m;
            m.cursor_column = (*at_cursor)[0];
            m.cursor_row = (*at_cursor)[1];
            // IE fills bytes 0 and 1 of the region, IF bytes 2 and 3.
            m.ie = le16(*at_ie_if, 0);
            m.if_ = le16(*at_ie_if, 2);
            m.ime = le16(*at_ime, 0);
            outcome.machine = m;
        }
        if (const std::vector<uint8_t> *at_block = region_read(report, block)) outcome.block = *at_block;
        if (const std::vector<uint8_t> *at_block = region_read(report, controller_block)) {
            outcome.controller_block = *at_block;
        }
        if (const std::vector<uint8_t> *at_block = region_read(report, dispatch_block)) {
            outcome.dispatch_block = *at_block;
        }
        if (const std::vector<uint8_t> *at_map = region_read(report, map)) outcome.map = *at_map;
        if (report.save) {
            // Three cases stay apart: bytes were sent, "save -" came and gets an explanation, or
            // no save line came and neither field is set.
            outcome.save = report.save;
        } else if (report.keeps_save) {
            outcome.no_save = title(e) + " kept no save";
        }
        // Copied only after a "logged" line, so that an empty log differs from an emulator that
        // keeps none.
        if (report.logged) outcome.debug_log = report.log;
        // The picture is the last one drawn, which a display turned off keeps.
        if (const std::vector<uint8_t> *at_display = region_read(report, display)) outcome.dispcnt = le16(*at_display, 0);
    }

    const std::string name = title(e);
    const std::string ran = frames_text(outcome.frames);
    // The first match decides, so the order matters: a stop the driver reported itself outranks
    // the way the process ended, and settled is reached only once the report proved complete
    // enough.
    if (report.stopped) {
        outcome.note = name + " stopped: " + *report.stopped;
        // It threw inside a frame, which it never drew: the tile map holds
        // what the image wrote up to then, as the result block does.
        if (outcome.map) {
            // Replaces any rows decoded from the picture above, which shows an earlier frame.
            outcome.rows = rows_from_map(map_from_dump(*outcome.map));
            outcome.note += " (the screen read from its tile map: the frame it stopped in was never drawn)";
        }
    } else if (r.status != Status::exited && r.status != Status::stopped) {
        ended_early(outcome, name, r, options.timeout_seconds, run.output_cap, last_line(r.err));
    } else if (!unreadable.empty()) {
        outcome.note = name + ": " + unreadable;
    } else if (r.status == Status::exited && (r.exit_code != 0 || !report.ended)) {
        ended_early(outcome, name, r, options.timeout_seconds, run.output_cap, last_line(r.err));
        // An exit code of 0 explains nothing, so the note just written gives way to how far the
        // run got.
        if (r.exit_code == 0) outcome.note = name + " ended without its report after " + ran;
    } else if (!report.screen || !outcome.machine) {
        outcome.note = name + "'s driver left out the screen or the registers";
    } else if (report.settled) {
        // report.settled is the first unchanged frame, so 90 with 120 frames run reads "from frame
        // 90 to frame 120".
        outcome.status = RunStatus::settled;
        outcome.note = "picture unchanged from frame " + std::to_string(report.settled) + " to frame " +
                       std::to_string(report.frames);
    } else {
        outcome.note = "the picture did not settle within " + ran +
                       (screen::trim(outcome.rows).empty() ? " (still blank)" : "");
    }
    return outcome;
}

}  // namespace cartrun::node
