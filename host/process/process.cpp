#include "process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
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

std::string temp_root() {
    const char *dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

bool executable_file(const std::string &path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool has_name(const std::string &entry, const std::string &name) {
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
}

std::vector<std::string> environment_for(const Options &options, const std::string &home) {
    std::vector<std::string> set = {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                                    "XDG_DATA_HOME=" + home + "/.local/share", "XDG_CACHE_HOME=" + home + "/.cache",
                                    "XDG_STATE_HOME=" + home + "/.local/state", "TMPDIR=" + home};
    for (const std::string &given : options.environment) {
        const std::string name = given.substr(0, given.find('='));
        set.erase(std::remove_if(set.begin(), set.end(), [&](const std::string &s) { return has_name(s, name); }),
                  set.end());
        set.push_back(given);
    }
    std::vector<std::string> env;
    for (char **e = environ; e && *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const std::string &s : set) replaced = replaced || has_name(entry, s.substr(0, s.find('=')));
        for (const std::string &name : options.unset) replaced = replaced || has_name(entry, name);
        if (!replaced) env.push_back(entry);
    }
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
    const auto bound = clock::now() + std::chrono::seconds(5);
    while (group_alive(group) && clock::now() < bound) {
        ::kill(-group, SIGKILL);
        while (::waitpid(-group, nullptr, WNOHANG) > 0) {
        }
        if (group_alive(group)) ::usleep(1000);
    }
}

// The parent of process `pid_name` (its decimal pid) from /proc/PID/stat,
// "pid (name) state ppid ...", where the name may hold spaces and
// parentheses; -1 when it cannot be read. Async-signal-safe.
pid_t parent_of(int proc, const char *pid_name) {
    char path[32];
    size_t length = std::strlen(pid_name);
    if (length > 20) return -1;
    std::memcpy(path, pid_name, length);
    std::memcpy(path + length, "/stat", 6);
    int fd = ::openat(proc, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char line[512];
    ssize_t got = ::read(fd, line, sizeof line - 1);
    ::close(fd);
    if (got <= 0) return -1;
    line[got] = '\0';
    const char *close = std::strrchr(line, ')');
    if (!close || close[1] != ' ' || close[2] == '\0' || close[3] != ' ') return -1;
    pid_t parent = 0;
    for (const char *c = close + 4; *c >= '0' && *c <= '9'; ++c) parent = parent * 10 + (*c - '0');
    return parent;
}

// Calls `each(pid)` for every child of this process, zombies too, from
// /proc. Async-signal-safe.
template <typename Each>
void for_each_child(Each each) {
    const pid_t self = ::getpid();
    int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) return;
    alignas(8) char buffer[4096];
    ssize_t n;
    while ((n = ::getdents64(proc, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto *entry = reinterpret_cast<const struct dirent64 *>(buffer + at);
            at += entry->d_reclen;
            pid_t pid = 0;
            const char *c = entry->d_name;
            for (; *c >= '0' && *c <= '9'; ++c) pid = pid * 10 + (*c - '0');
            if (*c == '\0' && pid > 0 && parent_of(proc, entry->d_name) == self) each(pid);
        }
    }
    ::close(proc);
}

std::vector<pid_t> own_children() {
    std::vector<pid_t> children;
    for_each_child([&](pid_t pid) { children.push_back(pid); });
    return children;
}

bool among(const std::vector<pid_t> &pids, pid_t pid) { return std::find(pids.begin(), pids.end(), pid) != pids.end(); }

// Descendants that left their group (setsid) come to this process when their
// parent dies: children that were not there before the run and are not the
// leader of a run in progress are killed and reaped.
void reap_strays(const std::vector<pid_t> &before, const std::vector<pid_t> &leaders) {
    for (pid_t pid : own_children()) {
        if (among(before, pid) || among(leaders, pid)) continue;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

std::mutex running_mutex;
std::vector<pid_t> running;  // leaders of the runs in progress, in every thread

// Descendants whose parent dies come to this process, not to init. Set
// each time: a forked copy of this process does not inherit it.
void become_subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

// Removes `name` in folder `dir` with everything below it, by calls that
// are safe in a signal handler; false if something is left.
bool remove_at(int dir, const char *name, int depth = 0) {
    struct stat info {};
    if (::fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(info.st_mode)) return ::unlinkat(dir, name, 0) == 0 || errno == ENOENT;
    if (depth < 64) {
        ::fchmodat(dir, name, 0700, 0);  // a child may have made it unreadable
        int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            alignas(8) char buffer[2048];
            ssize_t n;
            while ((n = ::getdents64(fd, buffer, sizeof buffer)) > 0) {
                for (ssize_t at = 0; at < n;) {
                    const auto *entry = reinterpret_cast<const struct dirent64 *>(buffer + at);
                    at += entry->d_reclen;
                    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                        remove_at(fd, entry->d_name, depth + 1);
                }
            }
            ::close(fd);
        }
    }
    return ::unlinkat(dir, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

// ---- what the cleanup on a signal finds, in async-signal-safe form ----

constexpr int max_listed = 64;
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// Process groups of the runs in progress: 0 a free slot, -1 taken for a
// child about to start. Each is the process's that started it (a forked
// copy of this process has the list too, but not the children).
struct ListedGroup {
    std::atomic<pid_t> group{0};
    pid_t owner = 0;
};
ListedGroup listed_groups[max_listed];

// Temporary folders that exist. State 0: free; 1: taken, its path being
// written; 2: listed.
struct ListedFolder {
    std::atomic<int> state{0};
    pid_t owner = 0;
    char path[PATH_MAX];
};
ListedFolder listed_folders[max_listed];

std::atomic<int> making{0};  // threads between making a child or folder and listing it
std::atomic<int> ending{0};  // the signal whose cleanup is under way

// Held while a child or a folder is made and listed: this thread takes no
// signal meanwhile, and the cleanup waits for it to end. ok() is false once
// the cleanup has begun, and then nothing may be made.
class Making {
public:
    Making() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old_);
        making.fetch_add(1);
        ok_ = ending.load() == 0;
    }
    ~Making() {
        making.fetch_sub(1);
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    Making(const Making &) = delete;
    Making &operator=(const Making &) = delete;
    bool ok() const { return ok_; }

private:
    sigset_t old_;
    bool ok_;
};

int take_group_slot() {
    for (int i = 0; i < max_listed; ++i) {
        pid_t free = 0;
        if (listed_groups[i].group.compare_exchange_strong(free, -1)) return i;
    }
    return -1;
}

int take_folder_slot() {
    for (int i = 0; i < max_listed; ++i) {
        int free = 0;
        if (listed_folders[i].state.compare_exchange_strong(free, 1)) return i;
    }
    return -1;
}

// A run that the cleanup cut short has nothing to hand back: its thread
// waits here for the cleanup to end the process.
void park_if_ending() {
    while (ending.load() != 0) ::pause();
}

struct timespec monotonic_now() {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

double seconds_between(const struct timespec &from, const struct timespec &to) {
    return static_cast<double>(to.tv_sec - from.tv_sec) + (to.tv_nsec - from.tv_nsec) / 1e9;
}

void nap() {
    struct timespec millisecond = {0, 1000000};
    ::nanosleep(&millisecond, nullptr);
}

// Kills every listed group and every child of this process and reaps them,
// again and again (a descendant that left its group comes to this process,
// a subreaper, once its parent dies), until none is left or `seconds`
// pass. Async-signal-safe.
void end_every_child(double seconds) {
    const struct timespec start = monotonic_now();
    for (;;) {
        bool left = false;
        for (ListedGroup &slot : listed_groups) {
            pid_t group = slot.group.load();
            if (group > 0 && slot.owner == ::getpid() && (::kill(-group, SIGKILL) == 0 || errno == EPERM)) left = true;
        }
        for_each_child([&](pid_t pid) {
            ::kill(pid, SIGKILL);
            left = true;
        });
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        if (!left || seconds_between(start, monotonic_now()) > seconds) return;
        nap();
    }
}

extern "C" void end_on_signal(int signal) {
    int none = 0;
    if (!ending.compare_exchange_strong(none, signal)) {
        for (;;) ::pause();  // another thread's cleanup is under way; it ends the process
    }
    const struct timespec start = monotonic_now();
    while (making.load() > 0 && seconds_between(start, monotonic_now()) < 1) nap();
    end_every_child(5);
    for (ListedFolder &folder : listed_folders) {
        if (folder.state.load() == 2 && folder.owner == ::getpid()) remove_at(AT_FDCWD, folder.path);
    }
    ::_exit(128 + signal);
}

// An exit from another thread waits for the cleanup, which sets the status.
extern "C" void wait_for_cleanup() { park_if_ending(); }

}  // namespace

TempDir::TempDir(const std::string &prefix) {
    const std::string root = temp_root();
    std::string pattern = root + "/" + prefix + "-XXXXXX";
    auto refuse = [&](const char *why) {
        throw std::runtime_error("cannot make a temporary folder in " + root + ": " + why);
    };
    if (pattern.size() >= PATH_MAX) refuse(std::strerror(ENAMETOOLONG));
    Making making;
    if (!making.ok()) refuse("interrupted");
    slot_ = take_folder_slot();
    if (slot_ < 0) refuse("too many at once");
    if (!::mkdtemp(pattern.data())) {
        int error = errno;
        listed_folders[slot_].state.store(0);
        refuse(std::strerror(error));
    }
    // Children run elsewhere: hand them a full path even for a relative TMPDIR.
    char *full = ::realpath(pattern.c_str(), nullptr);
    if (!full) {
        int error = errno;
        ::rmdir(pattern.c_str());
        listed_folders[slot_].state.store(0);
        throw std::runtime_error("cannot resolve temporary folder " + pattern + ": " + std::strerror(error));
    }
    path_ = full;
    std::free(full);
    listed_folders[slot_].owner = ::getpid();
    std::memcpy(listed_folders[slot_].path, path_.c_str(), path_.size() + 1);  // realpath's fit in PATH_MAX
    listed_folders[slot_].state.store(2);
}

TempDir::~TempDir() {
    remove_tree(path_);
    listed_folders[slot_].state.store(0);
}

bool remove_tree(const std::string &path) { return remove_at(AT_FDCWD, path.c_str()); }

bool write_text(const std::string &path, const std::string &text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    int error = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && error == 0) error = errno;
    errno = error;
    return error == 0;
}

std::string find_program(const std::string &program) {
    if (program.empty()) return "";
    if (program.find('/') != std::string::npos) return executable_file(program) ? program : "";
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (executable_file(candidate)) return candidate;
        if (end == std::string::npos) return "";
        start = end + 1;
    }
}

bool contain_child(pid_t parent) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The request covers only a parent alive when it is made.
    return ::getppid() == parent;
}

void install_cleanup() {
    become_subreaper();
    std::atexit(wait_for_cleanup);
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction action {};
    action.sa_handler = end_on_signal;
    sigemptyset(&action.sa_mask);
    for (int s : signals) sigaddset(&action.sa_mask, s);
    for (int s : signals) {
        struct sigaction previous {};
        if (::sigaction(s, nullptr, &previous) != 0) continue;
        if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) continue;
        ::sigaction(s, &action, nullptr);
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

    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, status_pipe[2] = {-1, -1}, out_file = -1;
    auto close_all = [&] {
        for (int *fd : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1], &status_pipe[0], &status_pipe[1],
                        &out_file})
            close_fd(*fd);
    };
    auto fail = [&](const std::string &what) {
        r.message = what + ": " + std::strerror(errno);
        close_all();
        return r;
    };
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(status_pipe, O_CLOEXEC) != 0) {
        return fail("cannot make pipes");
    }
    if (!options.stdout_path.empty()) {
        out_file = ::open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out_file < 0) return fail("cannot open " + options.stdout_path);
    }
    if (options.input) {
        if (pipe2(in, O_CLOEXEC) != 0) return fail("cannot make a pipe");
        // The input is written before the start, so no write can meet a
        // closed pipe; it has to fit in the pipe.
        long capacity = fcntl(in[1], F_GETPIPE_SZ);
        if (capacity > 0 && options.input->size() > static_cast<size_t>(capacity)) {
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
        in[0] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (in[0] < 0) return fail("cannot open /dev/null");
    }

    // Everything the child needs is made before fork: after it, only calls
    // that are safe in a child of a threaded process.
    std::vector<std::string> env_strings = environment_for(options, home);
    std::vector<std::string> arg_strings = options.argv;
    std::vector<char *> envp, argv;
    for (auto &s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto &s : arg_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    become_subreaper();
    const pid_t parent = ::getpid();
    const long file_size_limit = options.file_size_limit, memory_limit = options.memory_limit;
    // Held from before the fork until the child is listed, so that no other
    // thread's stray check takes it for a stray.
    std::unique_lock<std::mutex> listing(running_mutex);
    const std::vector<pid_t> before = own_children();
    int group_slot = -1;
    pid_t pid = -1;
    {
        // No signal in this thread until the group is listed, and a cleanup
        // in another one waits for that.
        Making making;
        if (!making.ok()) {
            close_all();
            r.message = "cannot start " + options.argv[0] + ": interrupted";
            return r;
        }
        group_slot = take_group_slot();
        if (group_slot < 0) {
            errno = EAGAIN;
            return fail("cannot start " + options.argv[0] + " with so many programs running");
        }
        pid = ::fork();
        if (pid == 0) {
            if (!contain_child(parent)) ::_exit(127);
            for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
            if (file_size_limit >= 0) {
                ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
                struct rlimit limit = {static_cast<rlim_t>(file_size_limit), static_cast<rlim_t>(file_size_limit)};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            if (memory_limit >= 0) {
                struct rlimit limit = {static_cast<rlim_t>(memory_limit), static_cast<rlim_t>(memory_limit)};
                ::setrlimit(RLIMIT_AS, &limit);
            }
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::dup2(in[0], 0);
            ::dup2(out_file >= 0 ? out_file : out[1], 1);
            ::dup2(err[1], 2);
            if (::chdir(home.c_str()) == 0) ::execve(program.c_str(), argv.data(), envp.data());
            int error = errno;
            ssize_t ignored = ::write(status_pipe[1], &error, sizeof error);
            (void)ignored;
            ::_exit(127);
        }
        if (pid < 0) {
            int fork_error = errno;
            listed_groups[group_slot].group.store(0);
            errno = fork_error;
            return fail("cannot start " + options.argv[0]);
        }
        // Also from here, so the group exists before anything is sent to it.
        ::setpgid(pid, pid);
        listed_groups[group_slot].owner = parent;
        listed_groups[group_slot].group.store(pid);
    }
    r.pid = pid;
    running.push_back(pid);
    listing.unlock();
    close_fd(in[0]);
    close_fd(out[1]);
    close_fd(err[1]);
    close_fd(status_pipe[1]);
    int exec_error = 0;
    ssize_t got;
    while ((got = ::read(status_pipe[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
    }
    close_fd(status_pipe[0]);
    if (got == static_cast<ssize_t>(sizeof exec_error)) {
        ::waitpid(pid, nullptr, 0);
        listed_groups[group_slot].group.store(0);
        {
            std::lock_guard<std::mutex> lock(running_mutex);
            running.erase(std::find(running.begin(), running.end(), pid));
        }
        close_all();
        r.message = "cannot start " + options.argv[0] + ": " + std::strerror(exec_error);
        r.status = exec_error == ENOENT ? Result::Status::not_found : Result::Status::failed;
        return r;
    }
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
        if (ended()) {
            by_itself = true;
            break;
        }
        if (capped) {
            r.status = Result::Status::capped;
            break;
        }
        if (options.done && options.done(r.out, r.err)) {
            r.status = Result::Status::stopped;
            break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0) {
            r.status = Result::Status::timed_out;
            break;
        }
        pump(static_cast<int>(std::min<long long>(left.count(), 20)));
    }
    if (!by_itself) {
        ::kill(-pid, SIGTERM);
        const auto grace = clock::now() + std::chrono::duration_cast<clock::duration>(
                                              std::chrono::duration<double>(std::max(0.0, options.grace_seconds)));
        while (!ended() && clock::now() < grace) pump(10);
    }
    // The whole group: the program if still running and anything it left.
    ::kill(-pid, SIGKILL);
    int wait_status = 0;
    struct rusage usage {};
    while (::wait4(pid, &wait_status, 0, &usage) < 0 && errno == EINTR) {
    }
    r.peak_kib = usage.ru_maxrss;
    reap_group(pid);
    listed_groups[group_slot].group.store(0);
    park_if_ending();
    {
        std::lock_guard<std::mutex> lock(running_mutex);
        running.erase(std::find(running.begin(), running.end(), pid));
        reap_strays(before, running);
    }
    // With every writer gone the pipes reach end of file; read what is left
    // (a writer passed on to an unrelated process may hold them open).
    const auto drain_deadline = clock::now() + std::chrono::seconds(1);
    while ((out_open || err_open) && clock::now() < drain_deadline) pump(20);
    close_all();
    if (by_itself) {
        if (WIFEXITED(wait_status)) {
            r.status = Result::Status::exited;
            r.exit_code = WEXITSTATUS(wait_status);
        } else {
            r.status = Result::Status::signalled;
            r.signal = WTERMSIG(wait_status);
        }
    } else if (WIFSIGNALED(wait_status)) {
        r.signal = WTERMSIG(wait_status);
    } else if (WIFEXITED(wait_status)) {
        r.exit_code = WEXITSTATUS(wait_status);
    }
    r.seconds = since(start);
    return r;
}

Background::Background(Options options) {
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
            if (stopping_) return true;
        }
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
        result_ = std::move(result);
        out_ = result_.out;  // also what came after the last look, or without one
        err_ = result_.err;
        ended_ = true;
        changed_.notify_all();
    });
}

Background::~Background() { stop(); }

bool Background::wait_for(const std::function<bool(const std::string &, const std::string &)> &ready,
                          double seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto until = clock::now() + std::chrono::duration_cast<clock::duration>(
                                    std::chrono::duration<double>(std::max(0.0, seconds)));
    bool ok = changed_.wait_until(lock, until, [&] { return ended_ || ready(out_, err_); });
    return ok && ready(out_, err_);
}

bool Background::running() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !ended_;
}

const Result &Background::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    if (thread_.joinable()) thread_.join();
    return result_;
}

}  // namespace process
