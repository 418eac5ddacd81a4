// Running a program as a contained child: no shell, its own process group,
// a private temporary folder as HOME and working folder, standard input
// pre-filled (or /dev/null), output kept up to a cap, a monotonic deadline;
// then its group ended as stop.hpp says, and always reaped.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace process {

// This process ran out of what it needs to start or watch a child:
// descriptors, memory, processes or threads. The message starts with "out
// of resources: " and says which.
class OutOfResources : public std::runtime_error {
public:
    explicit OutOfResources(const std::string &what) : std::runtime_error("out of resources: " + what) {}
};

// Whether `error` (an errno value) says that a limit of the machine or of
// this process was reached: descriptors, memory, processes.
bool out_of_resources(int error);

// How many more processes and threads this process's user may have under
// its limit (RLIMIT_NPROC), counting those it has on the machine; -1 when
// unbounded (no limit, or root, whom it does not bind).
long tasks_left();

// What `error` (an errno value) means, as strerror says, but for EFBIG: a
// write past the file size limit (RLIMIT_FSIZE, ulimit -f) that this
// process was given.
std::string error_text(int error);

struct Options {
    std::vector<std::string> argv;  // argv[0] is looked up on PATH
    // NAME=value entries set over the inherited environment. HOME, the XDG
    // folders and TMPDIR point into `home` unless given here.
    std::vector<std::string> environment;
    std::vector<std::string> unset;  // names removed from the environment
    // Folder used as HOME and working folder. Empty: a private temporary one,
    // made for the run and removed after it.
    std::string home;
    // Waits on standard input, which stays open until the child ends (a
    // debugger that sees end of input may prompt for ever). Empty: /dev/null.
    std::optional<std::string> input;
    double deadline_seconds = 20;  // from the start, on the monotonic clock
    size_t output_cap = 1 << 20;   // bytes of stdout + stderr kept; past it the group is stopped
    double grace_seconds = 0.5;    // between SIGTERM and SIGKILL
    // Bytes the child may write to one file (RLIMIT_FSIZE; past it a write
    // fails, SIGXFSZ is ignored), bytes of address space (RLIMIT_AS), open
    // descriptors (RLIMIT_NOFILE) and processes of its user (RLIMIT_NPROC,
    // which binds only a child that is not root: see `user`); negative: no
    // limit.
    long file_size_limit = -1;
    long memory_limit = -1;
    long descriptor_limit = -1;
    long process_limit = -1;
    // The user and group the child runs as, when this process may switch
    // to them (root); negative: this process's own.
    long user = -1;
    long group = -1;
    // Standard output to this file (created or truncated) instead of kept.
    std::string stdout_path;
    // Asked about every 20 ms while the child runs, with what it printed so
    // far; true stops the run (status `stopped`) as if the deadline came.
    std::function<bool(const std::string &out, const std::string &err)> done;
    // Called once the child has started, with its pid (for tests and for
    // sending it input such as key presses through another program).
    std::function<void(pid_t)> started;
};

struct Result {
    enum class Status {
        exited,      // ended by itself with exit_code
        signalled,   // killed by `signal`, not by us
        stopped,     // `done` said so; then ended by us
        timed_out,   // the deadline passed; ended by us
        capped,      // printed more than output_cap; ended by us
        not_found,   // no such program
        failed,      // could not be started: `message` says why
    };
    Status status = Status::failed;
    int exit_code = -1;
    int signal = 0;
    std::string out, err;
    std::string message;  // for not_found and failed
    pid_t pid = 0;
    double seconds = 0;  // from start to reaped
    long peak_kib = 0;   // the program's largest resident set (ru_maxrss)
};

const char *to_string(Result::Status status);

// Runs the program as described above. Never throws for the child's sake:
// every end is a Status. Throws OutOfResources when this process cannot
// start it for want of descriptors, memory or processes.
Result run(const Options &options);

// What a child does first, right after the fork from `parent`: a process
// group of its own, and a request to the kernel to SIGKILL it when its
// parent dies. False when the parent is already gone, so that the request
// came too late to cover it: the child must end at once.
bool contain_child(pid_t parent);

}  // namespace process
