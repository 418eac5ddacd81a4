/*
 * Holds the table of cores and the helpers that the cores share around a child emulator's run.
 * Lookups by name and by capability both walk the one table, so a core added there is found by
 * each of them. A core's run passes through run_on, which adds to the Outcome what the table
 * knows. For a child process, take_status turns its result into a run status, and ended_early
 * builds on that to word the note.
 */
#include "core.hpp"

#include "ares.hpp"
#include "gbajs.hpp"
#include "input/files.hpp"
#include "input/save_file.hpp"
#include "iodine.hpp"
#include "mame.hpp"
#include "mednafen.hpp"
#include "mgba.hpp"
#include "mgba_wasm.hpp"
#include "process.hpp"
#include "vba.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <iterator>

namespace cartrun {

const std::vector<const Core *> &all_cores() {
    // Built on the first call and kept for the life of the program. It holds only addresses of the
    // cores' constants, so callers must not free them.
    static const std::vector<const Core *> cores = {&mgba::core, &vba::core,   &mednafen::core, &mame::core,
                                                    &ares::core, &gbajs::core, &iodine::core,   &mgba_wasm::core};
    return cores;
}

const Core *find_core(const std::string &name) {
    for (const Core *core : all_cores())
        if (name == core->name) return core;
    return nullptr;
}

Outcome run_on(const Core &core, const std::string &image, const RunOptions &options) {
    Outcome outcome = core.run(image, options);
    outcome.keeps_save = core.can(gives_save);
    return outcome;
}

std::string cores_that(unsigned c, bool has) {
    std::vector<std::string> names;
    // A core matches only with every bit of `c` set. With `has` false, one missing bit is enough
    // to be listed, so a core with some of the bits appears there.
    for (const Core *core : all_cores())
        if (((core->capabilities & c) == c) == has) names.push_back(core->name);
    std::string text;
    // The last name gets " and ", the ones between a comma. With three names, i = 1 gives ", " and
    // i = 2 gives " and ", since 2 + 1 is the size; a single name gets neither.
    for (size_t i = 0; i < names.size(); ++i) text += (i ? i + 1 == names.size() ? " and " : ", " : "") + names[i];
    return text;
}

std::string find_emulator(const std::string &name) {
    std::string found = process::find_program(name);
    return found.empty() ? process::find_program("/usr/games/" + name) : found;
}

std::string stopped_after(double seconds) { return "stopped after " + seconds_text(seconds); }

std::string frames_text(uint32_t n) { return std::to_string(n) + " frame" + (n == 1 ? "" : "s"); }

void take_status(Outcome &outcome, const process::Result &r) {
    using Status = process::Result::Status;
    // status_code is written only for a signal or an exit, so in the other cases it keeps what the
    // caller had there.
    switch (r.status) {
    case Status::timed_out: outcome.status = RunStatus::timed_out; return;
    case Status::capped: outcome.status = RunStatus::output_capped; return;
    case Status::signalled:
        outcome.status = RunStatus::killed_by_signal;
        outcome.status_code = r.signal;
        return;
    case Status::exited:
        outcome.status = RunStatus::exited;
        outcome.status_code = r.exit_code;
        return;
    case Status::not_found:
    case Status::failed: outcome.status = RunStatus::could_not_start; return;
    case Status::stopped: outcome.status = RunStatus::did_not_settle; return;
    }
}

bool ended_early(Outcome &outcome, const std::string &program, const process::Result &r, double timeout,
                 size_t cap, const std::string &said) {
    // Goes first because the switch below reads the status it sets. The caller must have filled
    // outcome.frames by now, as the notes quote it: 12 frames and no `said` give " after 12
    // frames".
    take_status(outcome, r);
    const std::string after = " after " + frames_text(outcome.frames) + (said.empty() ? "" : ": " + said);
    switch (outcome.status) {
    case RunStatus::timed_out:
        outcome.note = stopped_after(timeout) + ": " + program + " gave " + frames_text(outcome.frames);
        return true;
    case RunStatus::output_capped:
        outcome.note = program + " printed more than " + std::to_string(cap) + " bytes; killed" +
                       (said.empty() ? "" : ": " + said);
        return true;
    case RunStatus::killed_by_signal:
        outcome.note = program + " was killed by signal " + std::to_string(r.signal) + after;
        return true;
    case RunStatus::exited:
        outcome.note = program + " exited with status " + std::to_string(r.exit_code) + after;
        return true;
    case RunStatus::could_not_start:
        outcome.note = program + " could not start: " + r.message;
        return true;
    case RunStatus::settled:
    case RunStatus::did_not_settle: break;
    }
    return false;
}

void plain_messages(process::Options &child) {
    child.environment.push_back("LC_ALL=C");
}

std::unique_ptr<process::TempDir> private_folder(const std::string &name) {
    try {
        return std::make_unique<process::TempDir>("cartrun-" + name);
    } catch (const std::exception &error) {
        throw BadInput(error.what());
    }
}

std::optional<std::vector<uint8_t>> save_file_in(const std::string &folder) {
    std::optional<std::vector<uint8_t>> found;
    DIR *dir = ::opendir(folder.c_str());
    if (!dir) return found;
    int count = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string path = folder + "/" + entry->d_name;
        struct stat st;
        // lstat does not follow links, so a symbolic link is skipped like a folder, "." and ".."
        // included.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const size_t size = static_cast<size_t>(st.st_size);
        if (std::find(std::begin(save_sizes), std::end(save_sizes), size) == std::end(save_sizes)) continue;
        // A second candidate makes the choice ambiguous, so the search ends; the count of 2 then
        // drops the file already read.
        if (++count > 1) break;
        try {
            found = read_file(path, size, "save file");
        } catch (const BadInput &) {
            // The unreadable file stays counted, so a further candidate cannot take its place.
            found.reset();
        }
    }
    ::closedir(dir);
    if (count != 1) found.reset();
    return found;
}

}  // namespace cartrun
