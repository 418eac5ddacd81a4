// What the process module's tests share: looks at processes and files, and
// a shell script run with short bounds.
#pragma once

#include "process.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace process_test {

inline bool exists(const std::string &path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

inline bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Nothing of process group `group` is left, not even a zombie.
inline bool group_gone(pid_t group) { return ::kill(-group, 0) != 0 && errno == ESRCH; }

inline process::Result sh(const std::string &script, double deadline = 10, size_t cap = 1 << 20,
                          double grace = 0.2) {
    process::Options o;
    o.argv = {"sh", "-c", script};
    o.deadline_seconds = deadline;
    o.output_cap = cap;
    o.grace_seconds = grace;
    return process::run(o);
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Waits for `pid`, a child of this process, up to `seconds`; its wait status,
// or -1 if it still runs (then it is killed).
inline int wait_for(pid_t pid, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        ::usleep(2000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

// Whether `pid` has a handler for `signal` (SigCgt in /proc/PID/status).
inline bool catches(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

inline std::vector<std::string> words_of(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

}  // namespace process_test
