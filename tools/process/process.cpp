/*
 * Runs a program in its own process group with a home folder of its own or the caller's, and
 * collects its output until it ends, the caller's condition holds, the cap is passed or the
 * deadline comes. run() does this in the calling thread: it forks, polls the pipes, ends the group
 * and reaps what is left. Runs in different threads share a list of live leaders, so that none
 * takes another's child for a stray. Background puts one run() on a thread and uses options.done
 * both to publish output and to carry the stop request.
 */
#include "process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

extern char **environ;

namespace process {

namespace {

using clock = std::chrono::steady_clock;

void close_fd(int &fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// An empty TMPDIR counts as unset.
std::string temp_root() {
    const char *dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

bool executable_file(const std::string &path) {
    struct stat info {};
    // Folders carry execute permission too, so the test for a regular file is needed.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool has_name(const std::string &entry, const std::string &name) {
    // The '=' test keeps HOME from matching "HOMEDIR=x"; the size test makes that index valid.
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
}

std::vector<std::string> environment_for(const Options &options, const std::string &home) {
    std::vector<std::string> set = {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                                    "XDG_DATA_HOME=" + home + "/.local/share", "XDG_CACHE_HOME=" + home + "/.cache",
                                    "XDG_STATE_HOME=" + home + "/.local/state", "TMPDIR=" + home};
    set.insert(set.end(), options.environment.begin(), options.environment.end());
    std::vector<std::string> env;
    for (char **e = environ; e && *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        // An inherited entry is dropped when a setting has the same name, so the child does not
        // see the old value next to the new one.
        for (const std::string &s : set) replaced = replaced || has_name(entry, s.substr(0, s.find('=')));
        for (const std::string &name : options.unset) replaced = replaced || has_name(entry, name);
        if (!replaced) env.push_back(entry);
    }
    // `unset` removes inherited entries only; the settings are added whatever it names.
    env.insert(env.end(), set.begin(), set.end());
    return env;
}

double since(clock::time_point start) { return std::chrono::duration<double>(clock::now() - start).count(); }

// Whether anything of process group `group` still exists (zombies included).
bool group_alive(pid_t group) { return ::kill(-group, 0) == 0 || errno != ESRCH; }

// Kills what is left of the group and reaps it. As a subreaper this process
// inherits members whose parent died, so every one of them ends up ours to
// reap; members still being handed over are waited for, up to a bound.
void reap_group(pid_t group) {
    // The bound keeps a member that cannot be killed or reaped from hanging the run.
    const auto bound = clock::now() + std::chrono::seconds(5);
    while (group_alive(group) && clock::now() < bound) {
        ::kill(-group, SIGKILL);
        // Collects those already dead without blocking. The negative id limits it to this group,
        // so children of other runs keep their status.
        while (::waitpid(-group, nullptr, WNOHANG) > 0) {
        }
        // A short pause for killed members to die or be handed to this process.
        if (group_alive(group)) ::usleep(1000);
    }
}

// This process's children, from /proc.
std::vector<pid_t> own_children() {
    const pid_t self = ::getpid();
    std::vector<pid_t> children;
    DIR *proc = ::opendir("/proc");
    if (!proc) return children;
    while (dirent *entry = ::readdir(proc)) {
        char *end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        // Skips entries that are not processes: "self", for instance, does not parse as a number.
        if (pid <= 0 || *end != '\0') continue;
        std::string stat_path = std::string("/proc/") + entry->d_name + "/stat";
        FILE *file = std::fopen(stat_path.c_str(), "re");
        // The process may have ended since the folder was listed.
        if (!file) continue;
        char line[512];
        bool got = std::fgets(line, sizeof line, file) != nullptr;
        std::fclose(file);
        // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
        const char *close = got ? std::strrchr(line, ')') : nullptr;
        char state = 0;
        long ppid = 0;
        // Parsing starts behind the last ')': "42 (a) b) S 7" gives state S and parent 7.
        if (close && std::sscanf(close + 1, " %c %ld", &state, &ppid) == 2 && ppid == self) {
            children.push_back(static_cast<pid_t>(pid));
        }
    }
    ::closedir(proc);
    return children;
}

bool among(const std::vector<pid_t> &pids, pid_t pid) { return std::find(pids.begin(), pids.end(), pid) != pids.end(); }

// Descendants that left their group (setsid) come to this process when their
// parent dies: children that were not there before the run and are not the
// leader of a run in progress are killed and reaped.
void reap_strays(const std::vector<pid_t> &before, const std::vector<pid_t> &leaders) {
    // The caller holds running_mutex. A fork in another thread happens under the same lock, so a
    // child that is not yet listed cannot show up here.
    for (pid_t pid : own_children()) {
        if (among(before, pid) || among(leaders, pid)) continue;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

// Guards `running`, and also covers the span from fork to listing and the sweep for strays.
std::mutex running_mutex;
std::vector<pid_t> running;  // leaders of the runs in progress, in every thread

}  // namespace

TempDir::TempDir(const std::string &prefix) {
    // mkdtemp() replaces the X in place, so afterwards `pattern` is the folder's name.
    std::string pattern = temp_root() + "/" + prefix + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        throw std::runtime_error("cannot make a temporary folder in " + temp_root() + ": " + std::strerror(errno));
    }
    // Children run elsewhere: hand them a full path even for a relative TMPDIR.
    char *full = ::realpath(pattern.c_str(), nullptr);
    if (!full) {
        // Saved because rmdir() may change errno before the message is built.
        int error = errno;
        ::rmdir(pattern.c_str());
        throw std::runtime_error("cannot resolve temporary folder " + pattern + ": " + std::strerror(error));
    }
    path_ = full;
    // realpath() with a null buffer allocates the result, which is ours to free.
    std::free(full);
}

// A failed removal goes unreported here.
TempDir::~TempDir() { remove_tree(path_); }

bool remove_tree(const std::string &path) {
    struct stat info {};
    // lstat() so that a symbolic link is removed itself instead of being followed into its target.
    // A path already gone counts as success.
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT;
    if (S_ISDIR(info.st_mode)) {
        ::chmod(path.c_str(), 0700);  // a child may have made it unreadable
        if (DIR *dir = ::opendir(path.c_str())) {
            while (dirent *entry = ::readdir(dir)) {
                std::string name = entry->d_name;
                if (name != "." && name != "..") remove_tree(path + "/" + name);
            }
            ::closedir(dir);
        }
        // Failures further down are not passed up directly, but they leave the folder non-empty,
        // and then rmdir() fails.
        return ::rmdir(path.c_str()) == 0;
    }
    return ::unlink(path.c_str()) == 0;
}

bool write_text(const std::string &path, const std::string &text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // close() comes first, so the descriptor is released even after a short write; its result
    // counts because a write error may show up only there.
    return ::close(fd) == 0 && done == text.size();
}

std::string find_program(const std::string &program) {
    if (program.empty()) return "";
    // A name with a slash is a path already: PATH is not searched and the name comes back
    // unchanged.
    if (program.find('/') != std::string::npos) return executable_file(program) ? program : "";
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty entry in PATH means the current folder: "/bin::/opt" tries "./program" second.
        std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (executable_file(candidate)) return candidate;
        // The last entry has been tried by now, so the search has failed.
        if (end == std::string::npos) return "";
        start = end + 1;
    }
}

const char *to_string(Result::Status status) {
    switch (status) {
    case Result::Status::exited: return "exited";
    case Result::Status::signalled: return "signalled";
    case Result::Status::stopped: return "stopped";
    case Result::Status::timed_out: return "timed out";
    case Result::Status::capped: return "output capped";
    case Result::Status::not_found: return "not found";
    case Result::Status::failed: return "failed";
    }
    return "?";
}

Result run(const Options &options) {
    Result r;
    // Both the deadline and r.seconds count from here, so setup is included.
    const auto start = clock::now();
    if (options.argv.empty()) {
        r.message = "no program given";
        return r;
    }
    const std::string program = find_program(options.argv[0]);
    if (program.empty()) {
        r.status = Result::Status::not_found;
        r.message = options.argv[0] + " not found";
        return r;
    }
    // Destroyed on return, after the child has been reaped, and the folder goes with it. A home
    // given by the caller is left in place.
    std::optional<TempDir> own_home;
    std::string home = options.home;
    if (home.empty()) {
        try {
            own_home.emplace("cartrun-home");
        } catch (const std::exception &error) {
            r.message = error.what();
            return r;
        }
        home = own_home->path();
    }

    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, status_pipe[2] = {-1, -1};
    auto close_all = [&] {
        for (int *fd : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1], &status_pipe[0], &status_pipe[1]})
            close_fd(*fd);
    };
    // The message is built before close_all(), which could change errno.
    auto fail = [&](const std::string &what) {
        r.message = what + ": " + std::strerror(errno);
        close_all();
        return r;
    };
    // status_pipe carries the errno of a failed exec. A successful exec closes its write end, so
    // the parent then reads end of file.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(status_pipe, O_CLOEXEC) != 0) {
        return fail("cannot make pipes");
    }
    if (options.input) {
        if (pipe2(in, O_CLOEXEC) != 0) return fail("cannot make a pipe");
        // The input is written before the start, so no write can meet a
        // closed pipe; it has to fit in the pipe.
        long capacity = fcntl(in[1], F_GETPIPE_SZ);
        if (capacity > 0 && options.input->size() > static_cast<size_t>(capacity)) {
            // Set by hand because fail() takes its text from errno.
            errno = E2BIG;
            return fail("input too large for the pipe");
        }
        size_t written = 0;
        while (written < options.input->size()) {
            ssize_t n = ::write(in[1], options.input->data() + written, options.input->size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return fail("cannot fill standard input");
            written += static_cast<size_t>(n);
        }
    } else {
        // Without input the program reads end of file at once. With input, in[1] stays open here,
        // so it sees no end after the last byte.
        in[0] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (in[0] < 0) return fail("cannot open /dev/null");
    }

    // Everything the child needs is made before fork: after it, only calls
    // that are safe in a child of a threaded process.
    std::vector<std::string> env_strings = environment_for(options, home);
    std::vector<std::string> arg_strings = options.argv;
    std::vector<char *> envp, argv;
    // Pointers into the strings above, which must not change until the fork.
    for (auto &s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto &s : arg_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    static std::once_flag subreaper;
    // Orphaned descendants then come to this process instead of init; reap_group() and
    // reap_strays() depend on that. The setting is for the whole process, so once is enough.
    std::call_once(subreaper, [] { ::prctl(PR_SET_CHILD_SUBREAPER, 1); });
    const pid_t parent = ::getpid();
    // Held from before the fork until the child is listed, so that no other
    // thread's stray check takes it for a stray.
    std::unique_lock<std::mutex> listing(running_mutex);
    // Whatever is a child already at this point cannot be a stray of this run.
    const std::vector<pid_t> before = own_children();
    sigset_t all, old;
    // With all signals blocked across the fork, no handler of this process can run in the child
    // before the defaults are restored. The parent gets its old mask back right after.
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);  // the parent died before that took hold
        // Done before the mask is cleared, so a pending signal meets the default action. The call
        // fails for SIGKILL and SIGSTOP, which have no other handling anyway.
        for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // execve() returns only on failure, so the lines below run just when it or chdir() failed.
        if (::chdir(home.c_str()) == 0) ::execve(program.c_str(), argv.data(), envp.data());
        int error = errno;
        ssize_t ignored = ::write(status_pipe[1], &error, sizeof error);
        (void)ignored;
        ::_exit(127);
    }
    int fork_error = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0) {
        errno = fork_error;
        return fail("cannot start " + options.argv[0]);
    }
    // Also from here, so the group exists before anything is sent to it.
    ::setpgid(pid, pid);
    r.pid = pid;
    // Listed before the lock is released, which closes the gap in which another run could see an
    // unknown child.
    running.push_back(pid);
    listing.unlock();
    close_fd(in[0]);
    close_fd(out[1]);
    close_fd(err[1]);
    // While this end stayed open here, the read below could never meet end of file.
    close_fd(status_pipe[1]);
    int exec_error = 0;
    ssize_t got;
    // Waits until the exec is decided: 0 bytes mean the program is running, a whole int is the
    // reason it is not.
    while ((got = ::read(status_pipe[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
    }
    close_fd(status_pipe[0]);
    // The child is reaped while still listed, so another run's sweep leaves it alone.
    if (got == static_cast<ssize_t>(sizeof exec_error)) {
        ::waitpid(pid, nullptr, 0);
        {
            std::lock_guard<std::mutex> lock(running_mutex);
            running.erase(std::find(running.begin(), running.end(), pid));
        }
        close_all();
        r.message = "cannot start " + options.argv[0] + ": " + std::strerror(exec_error);
        // ENOENT is possible although find_program() succeeded, for example when a script's
        // interpreter or the home folder is missing.
        r.status = exec_error == ENOENT ? Result::Status::not_found : Result::Status::failed;
        return r;
    }
    // Called in this thread before any output is read, so time spent in it counts against the
    // deadline.
    if (options.started) options.started(pid);

    const auto deadline =
        start + std::chrono::duration_cast<clock::duration>(
                    std::chrono::duration<double>(std::max(0.0, options.deadline_seconds)));
    size_t total = 0;
    bool out_open = true, err_open = true, capped = false;
    auto take = [&](int fd, std::string &into, bool &open) {
        char buffer[8192];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            // With a cap of 10, 8 bytes so far and 5 read, room is 2: two are kept, total becomes
            // 13 and capped is set.
            size_t room = options.output_cap > total ? options.output_cap - total : 0;
            into.append(buffer, std::min(room, static_cast<size_t>(n)));
            total += static_cast<size_t>(n);
            if (total > options.output_cap) capped = true;
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            open = false;
        }
    };
    auto pump = [&](int timeout_ms) {
        pollfd fds[2];
        nfds_t count = 0;
        if (out_open) fds[count++] = {out[0], POLLIN, 0};
        if (err_open) fds[count++] = {err[0], POLLIN, 0};
        // Both streams can be closed while the program runs on; the sleep keeps the loop from
        // spinning.
        if (count == 0) {
            ::usleep(static_cast<useconds_t>(timeout_ms) * 1000);
            return;
        }
        if (::poll(fds, count, timeout_ms) <= 0) return;
        for (nfds_t i = 0; i < count; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            if (fds[i].fd == out[0]) take(out[0], r.out, out_open);
            else take(err[0], r.err, err_open);
        }
    };
    auto ended = [&] {
        // Not reaped yet, so its pid and group stay ours.
        siginfo_t info;
        std::memset(&info, 0, sizeof info);
        return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    };

    bool by_itself = false;
    for (;;) {
        // Tested first, so a program that has ended is not reported as capped, stopped or timed
        // out.
        if (ended()) {
            by_itself = true;
            break;
        }
        if (capped) {
            r.status = Result::Status::capped;
            break;
        }
        // Asked in each round with all the output so far, whether or not anything new has come.
        if (options.done && options.done(r.out, r.err)) {
            r.status = Result::Status::stopped;
            break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0) {
            r.status = Result::Status::timed_out;
            break;
        }
        // 20 ms bounds the wait before an exit or a change in done() is noticed.
        pump(static_cast<int>(std::min<long long>(left.count(), 20)));
    }
    if (!by_itself) {
        ::kill(-pid, SIGTERM);
        // Reading goes on during the grace period, so a program writing its last output does not
        // block on a full pipe. A grace of 0 goes straight to SIGKILL.
        const auto grace = clock::now() + std::chrono::duration_cast<clock::duration>(
                                              std::chrono::duration<double>(std::max(0.0, options.grace_seconds)));
        while (!ended() && clock::now() < grace) pump(10);
    }
    // The whole group: the program if still running and anything it left.
    ::kill(-pid, SIGKILL);
    // The leader's status is fetched before reap_group(), whose waitpid() on the group would throw
    // it away.
    int wait_status = 0;
    while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    reap_group(pid);
    {
        // Leaving the list and sweeping happen under one lock, so the sweep sees a complete list
        // of the other runs' leaders.
        std::lock_guard<std::mutex> lock(running_mutex);
        running.erase(std::find(running.begin(), running.end(), pid));
        reap_strays(before, running);
    }
    // With every writer gone the pipes reach end of file; read what is left
    // (a writer passed on to an unrelated process may hold them open).
    const auto drain_deadline = clock::now() + std::chrono::seconds(1);
    while ((out_open || err_open) && clock::now() < drain_deadline) pump(20);
    close_all();
    // Output beyond the cap that turns up only in the last drain is cut but does not change the
    // status.
    if (by_itself) {
        if (WIFEXITED(wait_status)) {
            r.status = Result::Status::exited;
            r.exit_code = WEXITSTATUS(wait_status);
        } else {
            r.status = Result::Status::signalled;
            r.signal = WTERMSIG(wait_status);
        }
    } else if (WIFSIGNALED(wait_status)) {
        // For a run that was cut short, status tells why and these fields tell how it ended: a
        // program that answers SIGTERM with exit(0) is "stopped" with exit code 0.
        r.signal = WTERMSIG(wait_status);
    } else if (WIFEXITED(wait_status)) {
        r.exit_code = WEXITSTATUS(wait_status);
    }
    r.seconds = since(start);
    return r;
}

Background::Background(Options options) {
    // Copied before options.done is replaced, since the new function calls the old one.
    auto done = options.done;
    options.done = [this, done](const std::string &out, const std::string &err) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Output only grows, so equal sizes mean nothing new.
            if (out.size() != out_.size() || err.size() != err_.size()) {
                out_ = out;
                err_ = err;
                changed_.notify_all();
            }
            // A true result makes run() end the program with the usual grace period and report it
            // as stopped.
            if (stopping_) return true;
        }
        // Called without the lock, so a slow condition does not hold up wait_for() or stop().
        return done && done(out, err);
    };
    // The thread that starts the child stays in run() until it is reaped,
    // so the child's parent-death signal cannot fire early.
    thread_ = std::thread([this, options] {
        Result result;
        try {
            result = run(options);
        } catch (const std::exception &error) {  // out of memory, say
            result.message = error.what();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // Result, output and ended_ change under one lock, so a waiter that sees the end also sees
        // the final text.
        result_ = std::move(result);
        out_ = result_.out;  // also what came after the last look, or without one
        err_ = result_.err;
        ended_ = true;
        changed_.notify_all();
    });
}

// The thread uses this object through `this`, so it has to be joined before the members go.
Background::~Background() { stop(); }

bool Background::wait_for(const std::function<bool(const std::string &, const std::string &)> &ready,
                          double seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto until = clock::now() + std::chrono::duration_cast<clock::duration>(
                                    std::chrono::duration<double>(std::max(0.0, seconds)));
    // The end of the run wakes the waiter too, so it does not sit out the full time. `ready` runs
    // with mutex_ held and must not call back into this object.
    bool ok = changed_.wait_until(lock, until, [&] { return ended_ || ready(out_, err_); });
    // Asked again because the wait may have ended with the run: false then means it ended without
    // meeting the condition.
    return ok && ready(out_, err_);
}

bool Background::running() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Turns false only after result_ has been stored.
    return !ended_;
}

const Result &Background::stop() {
    {
        // Released before the join: the thread takes mutex_ to see the request and to store its
        // result, so holding it would deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    // The test allows repeated calls, as when the destructor follows an explicit stop().
    if (thread_.joinable()) thread_.join();
    // Needs no lock once the thread is joined. The reference is valid as long as this object.
    return result_;
}

}  // namespace process
