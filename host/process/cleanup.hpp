// The cleanup on a signal, one for the whole binary: what this process has
// made that must not outlive it (the process groups of its runs, its
// temporary folders and files) is listed here. With install_cleanup(), a
// SIGINT, SIGTERM or SIGHUP is recorded by its handler and nothing more; a
// thread of this module then takes it: every run in progress ends its
// child as at a deadline (run.hpp polls interrupted()), what is still
// listed is ended or removed, every stray child is ended, and the process
// exits with 128 + the signal.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>

namespace process {

// Makes SIGINT, SIGTERM and SIGHUP end this process cleanly as above. A
// signal ignored when this is called stays ignored. Call it once at the
// start of main, before any thread starts. Throws OutOfResources when the
// thread that takes the signals cannot be started.
void install_cleanup();

// The signal being taken, 0 when none: a run in progress ends its child
// and waits here (park_if_ending) for the process to end.
int interrupted();

// Held while something is made and listed, or unlisted and removed: this
// thread takes no signal meanwhile (nor does a child forked meanwhile
// before it resets its handlers), and the cleanup waits for it to end.
// ok() is false once the cleanup has begun: then nothing may be made.
class Listing {
public:
    Listing();
    ~Listing();
    Listing(const Listing &) = delete;
    Listing &operator=(const Listing &) = delete;
    bool ok() const { return ok_; }

private:
    sigset_t old_;
    bool ok_;
};

// Slots in the list, each taken and given back under a Listing; -1 when
// the list is full. A group's slot is taken before its leader is forked
// and filled once it is; the group is the leader's pid.
int list_group();
void set_group(int slot, pid_t leader);
// A folder by full path; a file by its name in folder `dir`, a descriptor
// that stays open while it is listed.
int list_folder(const std::string &path);
int list_file(int dir, const std::string &name);
void unlist_group(int slot);
void unlist_folder(int slot);
void unlist_file(int slot);

// A thread whose work a signal has cut short waits here for the cleanup to
// end the process; returns at once when there is none.
void park_if_ending();

// Descendants whose parent dies come to this process, not to init. Set
// before each start: a forked copy of this process does not inherit it.
void become_subreaper();

}  // namespace process
