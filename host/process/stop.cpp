#include "stop.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace process {

namespace {

struct timespec monotonic_now() {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

double since(const struct timespec &from) {
    const struct timespec now = monotonic_now();
    return static_cast<double>(now.tv_sec - from.tv_sec) + (now.tv_nsec - from.tv_nsec) / 1e9;
}

void nap() {
    struct timespec millisecond = {0, 1000000};
    ::nanosleep(&millisecond, nullptr);
}

// What /proc/PID/stat says of a process: "pid (name) state ppid pgrp ...",
// where the name may hold spaces and parentheses.
struct Stat {
    char state = 0;
    pid_t parent = -1, group = -1;
};

pid_t number(const char *&c) {
    pid_t n = 0;
    for (; *c >= '0' && *c <= '9'; ++c) n = n * 10 + (*c - '0');
    return n;
}

bool read_stat(int proc, const char *pid_name, Stat &stat) {
    char path[32];
    size_t length = std::strlen(pid_name);
    if (length > 20) return false;
    std::memcpy(path, pid_name, length);
    std::memcpy(path + length, "/stat", 6);
    int fd = ::openat(proc, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char line[512];
    ssize_t got = ::read(fd, line, sizeof line - 1);
    ::close(fd);
    if (got <= 0) return false;
    line[got] = '\0';
    const char *c = std::strrchr(line, ')');
    if (!c || c[1] != ' ' || c[2] == '\0' || c[3] != ' ') return false;
    stat.state = c[2];
    c += 4;
    stat.parent = number(c);
    if (*c++ != ' ') return false;
    stat.group = number(c);
    return true;
}

// Calls `each(pid, stat)` for every process on the machine that /proc
// shows. Async-signal-safe.
template <typename Each>
void for_each_process(Each each) {
    int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) return;
    alignas(8) char buffer[4096];
    ssize_t n;
    while ((n = ::getdents64(proc, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto *entry = reinterpret_cast<const struct dirent64 *>(buffer + at);
            at += entry->d_reclen;
            const char *c = entry->d_name;
            pid_t pid = number(c);
            Stat stat;
            if (*c == '\0' && pid > 0 && read_stat(proc, entry->d_name, stat)) each(pid, stat);
        }
    }
    ::close(proc);
}

bool among(const pid_t *pids, int count, pid_t pid) {
    for (int i = 0; i < count; ++i) {
        if (pids[i] == pid) return true;
    }
    return false;
}

// Whether a member of one of the groups still runs (is not a zombie).
bool any_running(const pid_t *groups, int count) {
    bool running = false;
    for_each_process([&](pid_t, const Stat &stat) {
        if (stat.state != 'Z' && stat.state != 'X' && among(groups, count, stat.group)) running = true;
    });
    return running;
}

bool group_exists(pid_t group) { return ::kill(-group, 0) == 0 || errno != ESRCH; }

// Kills what is left of the group and reaps what of it is ours to reap
// (members whose parent died come to this process). Stops once no member
// runs and nothing more could be reaped, or after a bound: a zombie whose
// parent left the group waits for that parent, a stray.
void reap_group(pid_t group) {
    const struct timespec start = monotonic_now();
    while (group_exists(group) && since(start) < 5) {
        ::kill(-group, SIGKILL);
        bool reaped = false;
        while (::waitpid(-group, nullptr, WNOHANG) > 0) reaped = true;
        if (!reaped && !any_running(&group, 1)) {
            // Only zombies left: are any of them ours?
            bool ours = false;
            const pid_t self = ::getpid();
            for_each_process([&](pid_t, const Stat &stat) { ours = ours || (stat.group == group && stat.parent == self); });
            if (!ours) return;
        }
        if (group_exists(group)) nap();
    }
}

}  // namespace

void end_groups(const pid_t *leaders, int count, double grace_seconds, Ended *ended, void (*meanwhile)(void *),
                void *context) {
    for (int i = 0; i < count; ++i) {
        ::kill(-leaders[i], SIGTERM);
        ::kill(-leaders[i], SIGCONT);  // a stopped member takes the SIGTERM too
    }
    const struct timespec start = monotonic_now();
    while (since(start) < grace_seconds && any_running(leaders, count)) {
        if (meanwhile) meanwhile(context);
        else nap();
    }
    for (int i = 0; i < count; ++i) ::kill(-leaders[i], SIGKILL);
    for (int i = 0; i < count; ++i) {
        int status = 0;
        struct rusage usage {};
        while (::wait4(leaders[i], &status, 0, &usage) < 0 && errno == EINTR) {
        }
        if (ended) ended[i] = Ended{status, usage.ru_maxrss};
        reap_group(leaders[i]);
    }
}

Ended end_group(pid_t leader, double grace_seconds, const std::function<void()> &meanwhile) {
    Ended ended;
    auto call = [](void *f) { (*static_cast<const std::function<void()> *>(f))(); };
    end_groups(&leader, 1, grace_seconds, &ended, meanwhile ? +call : nullptr,
               const_cast<std::function<void()> *>(&meanwhile));
    return ended;
}

void end_strays(const pid_t *keep, int count, double seconds) {
    const pid_t self = ::getpid(), own_group = ::getpgrp();
    const struct timespec start = monotonic_now();
    do {
        constexpr int most = 256;
        pid_t strays[most];
        int found = 0;
        for_each_process([&](pid_t pid, const Stat &stat) {
            if (stat.parent != self || among(keep, count, pid) || found == most) return;
            strays[found++] = pid;
            // Its own group holds what it started and did not take away.
            if (stat.group == pid && pid != own_group) ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
        });
        if (found == 0) return;
        // Each reaped stray hands its children to this process: look again.
        for (int i = 0; i < found; ++i) {
            while (::waitpid(strays[i], nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    } while (since(start) < seconds);
}

std::vector<pid_t> children() {
    std::vector<pid_t> found;
    const pid_t self = ::getpid();
    for_each_process([&](pid_t pid, const Stat &stat) {
        if (stat.parent == self) found.push_back(pid);
    });
    return found;
}

}  // namespace process
