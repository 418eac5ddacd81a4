// An emulator core that cartrun can run an image on. Every core is one
// entry of the same shape in one table (cores.cpp); the verdict, text, JSON
// and exit code are shared (verdict.hpp, text.hpp, json.hpp).
//
// Each core has the same files, all in namespace cartrun::<name>:
// <name>.hpp declares its `core` (probe and run, in <name>.cpp), and where
// the emulator prints something to be read, a pure parser of that output
// sits beside it as <name>_<what>.{hpp,cpp} (vba_transcript, mame_watch,
// mednafen_movie), tested on recorded output.
#pragma once

#include "input/outcome.hpp"
#include "text/exits.hpp"
#include "text/lines.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace process {
class TempDir;
struct Options;
struct Result;
}

namespace cartrun {

struct RunOptions {
    int frames = 300;        // at most this many frames (5 s at 60 Hz)
    int quiet_frames = 30;   // settled: no video/palette write, no I/O access for this long
    uint32_t loop_span = 64; // and every PC seen then within this many bytes
    double timeout_seconds = 20;  // wall-clock bound of the whole run, probe included
    // The bound as given, when timeout_seconds is what is left of it after a
    // probe: a run stopped at the deadline names this one. 0: the same.
    double timeout_given = 0;
    // Cores that stop at the idle loop: the ELF's `infin`, else where a
    // libmgba run of the image settles, taken from `reference` when it is
    // given (compare makes that run once for every core; it may block
    // until the run is done).
    std::string elf;
    std::function<Outcome()> reference;
    // A 16 KiB boot ROM file, for the cores that insist on one (our own
    // stand-in, build/boot.bin, by default).
    std::string boot_rom;
    // Given with --boot: libmgba, which has boot code of its own, runs it too.
    bool boot_given = false;
    // What a run from boot_rom booted with, as Outcome::boot_code says it.
    void booted(Outcome &outcome) const {
        outcome.boot_code = boot_given ? "file" : "stand-in";
        if (boot_given) outcome.boot_file = boot_rom;
    }
    // The folder of the node drivers and their npm packages, for the
    // JavaScript cores (node.hpp); empty: the build's.
    std::string node_folder;
};

// Whether a core can run here.
struct Probe {
    bool installed = false;  // false only when its program is not found
    bool usable = false;     // installed and everything it needs is there
    std::string version;     // e.g. "1.8.0", when known
    std::string reason;      // why not installed or not usable
};

// What a core can do, one bit each; run, compare and --help read them
// from the table.
enum Capability : unsigned {
    takes_elf = 1 << 0,       // stops at the idle loop of the image's ELF (--elf)
    counts_frames = 1 << 1,   // --frames bounds its run
    reads_memory = 1 << 2,    // the tile map, both result blocks, cursor and registers (the --dump options)
    needs_boot_rom = 1 << 3,  // runs only from a boot ROM file (--boot)
    gives_pixels = 1 << 4,    // its Outcome carries the last frame (--png)
    gives_save = 1 << 5,      // save RAM, held against the screen
    gives_log = 1 << 6,       // the debug print's lines, held against the screen
    boots_given_file = 1 << 7,  // has boot code of its own, but runs a --boot file instead
};

struct Core {
    const char *name;   // on the command line: "mgba"
    const char *title;  // in tables: "libmgba"
    Probe (*probe)(const RunOptions &options);
    // Runs the image and fills the Outcome (rows, settled, frames...).
    // Throws BadInput when the core refuses the image or cannot be set up.
    Outcome (*run)(const std::string &image, const RunOptions &options);
    unsigned capabilities;  // Capability bits

    bool can(Capability c) const { return (capabilities & c) != 0; }
};

// Every core, in the order compare shows them (libmgba first).
const std::vector<const Core *> &all_cores();
// The core called `name`, or nullptr.
const Core *find_core(const std::string &name);

// core.run, with what the table says the core keeps (Outcome::keeps_save).
Outcome run_on(const Core &core, const std::string &image, const RunOptions &options);
// The names of the cores that can (or, with `has` false, cannot) do all
// of `c` (Capability bits), as a message lists them: "mgba", "mgba and
// vba", "mame, ares and gbajs".
std::string cores_that(unsigned c, bool has = true);

// An emulator's executable: on PATH, else in /usr/games, where Debian puts
// the games-section ones (on a user's PATH, not on root's); empty if neither.
std::string find_emulator(const std::string &name);
// "stopped after 20 s": the note of a run cut short at timeout_seconds.
std::string stopped_after(double seconds);
// "1 frame", "12 frames".
std::string frames_text(uint32_t frames);
// Sets the outcome's status (and signal or exit status) from how a child
// emulator ended: timed out, output capped, killed by a signal, exited,
// could not start; a run cartrun stopped itself did not settle.
void take_status(Outcome &outcome, const process::Result &r);
// A child emulator that ended before its screen settled, as `r` says: sets
// the outcome's status (timed out, output capped, killed by a signal,
// exited, could not start) and its note, the one sentence for each: "stopped
// after 20 s: mednafen gave 12 frames", "mame exited with status 2 after 0
// frames: <said>" and so on, `said` being what it said last (may be empty)
// and `cap` its output cap. Returns false and sets nothing for a run that
// cartrun stopped itself (process `done`): the core says why.
bool ended_early(Outcome &outcome, const std::string &program, const process::Result &r, double timeout,
                 size_t cap, const std::string &said);
// For a child whose output is read: its messages untranslated, whatever
// the user's locale (LC_ALL=C; LANGUAGE, which gettext reads first, reaches
// no child).
void plain_messages(process::Options &child);

// A private folder for one run of an external core (its HOME, settings and
// files), "cartrun-<name>.*" under TMPDIR, removed with everything in it
// when dropped. Throws BadInput saying why it cannot be made.
std::unique_ptr<process::TempDir> private_folder(const std::string &name);

// The save file an emulator left in `folder` when it ended: the one
// regular file there whose size is a save file's (input/save_file.hpp);
// nothing when there is none or more than one.
std::optional<std::vector<uint8_t>> save_file_in(const std::string &folder);

}  // namespace cartrun
