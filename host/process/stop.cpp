#include "stop.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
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
// shows.
template <typename Each>
void for_each_process(Each each) {
    DIR *proc = ::opendir("/proc");
    if (!proc) return;
    while (const struct dirent *entry = ::readdir(proc)) {
        const char *c = entry->d_name;
        pid_t pid = number(c);
        Stat stat;
        if (*c == '\0' && pid > 0 && read_stat(::dirfd(proc), entry->d_name, stat)) each(pid, stat);
    }
    ::closedir(proc);
}

bool among(const std::vector<pid_t> &pids, pid_t pid) { return std::find(pids.begin(), pids.end(), pid) != pids.end(); }

// Whether a member of one of the groups still runs (is not a zombie).
bool any_running(const std::vector<pid_t> &groups) {
    bool running = false;
    for_each_process([&](pid_t, const Stat &stat) {
        if (stat.state != 'Z' && stat.state != 'X' && among(groups, stat.group)) running = true;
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
        if (!reaped && !any_running({group})) {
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

std::vector<Ended> end_groups(const std::vector<pid_t> &leaders, double grace_seconds,
                              const std::function<void()> &meanwhile) {
    for (pid_t leader : leaders) {
        ::kill(-leader, SIGTERM);
        ::kill(-leader, SIGCONT);  // a stopped member takes the SIGTERM too
    }
    const struct timespec start = monotonic_now();
    while (since(start) < grace_seconds && any_running(leaders)) {
        if (meanwhile) meanwhile();
        else nap();
    }
    for (pid_t leader : leaders) ::kill(-leader, SIGKILL);
    std::vector<Ended> ended;
    for (pid_t leader : leaders) {
        int status = 0;
        struct rusage usage {};
        while (::wait4(leader, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        ended.push_back(Ended{status, usage.ru_maxrss});
        reap_group(leader);
    }
    return ended;
}

Ended end_group(pid_t leader, double grace_seconds, const std::function<void()> &meanwhile) {
    return end_groups({leader}, grace_seconds, meanwhile).at(0);
}

void end_strays(const std::vector<pid_t> &keep, double seconds) {
    const pid_t self = ::getpid(), own_group = ::getpgrp();
    const struct timespec start = monotonic_now();
    do {
        std::vector<pid_t> strays;
        for_each_process([&](pid_t pid, const Stat &stat) {
            if (stat.parent != self || among(keep, pid)) return;
            strays.push_back(pid);
            // Its own group holds what it started and did not take away.
            if (stat.group == pid && pid != own_group) ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
        });
        if (strays.empty()) return;
        // Each reaped stray hands its children to this process: look again.
        for (pid_t stray : strays) {
            while (::waitpid(stray, nullptr, 0) < 0 && errno == EINTR) {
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
