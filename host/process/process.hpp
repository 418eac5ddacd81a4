// Runs an external program as a contained child: no shell, its own process
// group, a private temporary folder as HOME and working folder, standard
// input pre-filled (or /dev/null), output kept up to a cap, a monotonic
// deadline; then SIGTERM, SIGKILL to the whole group, and always reaped.
// With install_cleanup(), a SIGINT, SIGTERM or SIGHUP to this process ends
// every child and removes every temporary folder before it exits.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace process {

// A fresh private folder (mode 0700) under $TMPDIR or /tmp, removed with
// everything in it on destruction, or by the cleanup on a signal. Throws
// std::runtime_error saying why it cannot be made.
class TempDir {
public:
    explicit TempDir(const std::string &prefix = "cartrun");
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
    int slot_ = -1;  // where the cleanup on a signal finds it
};

// Removes a folder and everything below it; false if something is left.
bool remove_tree(const std::string &path);

// Writes `text` to `path` (created or truncated); false on failure, with
// errno saying why.
bool write_text(const std::string &path, const std::string &text);

// The full path of `program` (as is when it has a '/'), looked up on PATH;
// empty when there is no such executable file.
std::string find_program(const std::string &program);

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
    // fails, SIGXFSZ is ignored) and bytes of address space (RLIMIT_AS);
    // negative: no limit.
    long file_size_limit = -1;
    long memory_limit = -1;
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
        stopped,     // `done` said so; then killed by us
        timed_out,   // the deadline passed; killed by us
        capped,      // printed more than output_cap; killed by us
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
// every end is a Status.
Result run(const Options &options);

// Makes SIGINT, SIGTERM and SIGHUP end this process cleanly: every group of
// a run in progress, and every descendant left from one, is killed and
// reaped, every TempDir removed, then the process exits with status 128 +
// the signal. A signal ignored when this is called stays ignored. Call it
// once at the start of main, before any thread starts.
void install_cleanup();

// What a child does first, right after the fork from `parent`: a process
// group of its own, and a request to the kernel to SIGKILL it when its
// parent dies. False when the parent is already gone, so that the request
// came too late to cover it: the child must end at once.
bool contain_child(pid_t parent);

// A program kept running alongside other work, e.g. a display server for an
// emulator, or the emulator while another program sends it keys: `run` on
// a thread of its own. Its deadline and output cap still hold; stop() or
// destruction ends it sooner, in the same way.
class Background {
public:
    explicit Background(Options options);
    ~Background();  // stop()
    Background(const Background &) = delete;
    Background &operator=(const Background &) = delete;

    // Waits until `ready` holds for what it printed so far (true), or it
    // ended, or `seconds` passed (false).
    bool wait_for(const std::function<bool(const std::string &out, const std::string &err)> &ready,
                  double seconds);
    // False once it has ended and been reaped.
    bool running();
    // Stops it (status `stopped` unless it ended first), waits until it is
    // reaped and says how it ended. Later calls give the same.
    const Result &stop();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_, err_;  // printed so far
    bool stopping_ = false, ended_ = false;
    Result result_;
    std::thread thread_;
};

}  // namespace process
