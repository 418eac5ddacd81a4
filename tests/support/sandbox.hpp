// A test's own surroundings for running emulators, real or fake: PATH,
// HOME, TMPDIR and the working folder pointed into one scratch folder and
// put back afterwards, fake programs that note their pids, and a check
// that nothing of a run is left (no process, no file, no X lock).
#pragma once

#include "tool.hpp"

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tool {

// An environment variable set (or, with nullopt, removed) for a scope,
// then put back as it was.
class Setenv {
public:
    Setenv(const std::string &name, const std::optional<std::string> &value);
    ~Setenv();
    Setenv(const Setenv &) = delete;
    Setenv &operator=(const Setenv &) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A process as /proc shows it.
struct ProcessInfo {
    pid_t pid = 0, ppid = 0, pgrp = 0;
    char state = '?';
    std::string name;     // as in /proc/PID/comm
    std::string command;  // its arguments, separated by spaces
};

// Every process on the machine that still runs (zombies left out).
std::vector<ProcessInfo> processes();

class Sandbox {
public:
    // bin/ first on PATH (or, with `only_bin`, alone on it), HOME in home/,
    // TMPDIR in tmp/, the working folder work/ and a pid file.
    explicit Sandbox(bool only_bin = false);
    ~Sandbox();
    Sandbox(const Sandbox &) = delete;
    Sandbox &operator=(const Sandbox &) = delete;

    std::string path(const std::string &name) const { return scratch_.path(name); }
    const std::string &dir() const { return scratch_.dir(); }
    std::string bin() const { return path("bin"); }

    // `text` with every @NAME (letters, digits, '.', '_', '-') replaced by
    // path(NAME): the one way a fake's script names the sandbox's files
    // (@pids is the pid file).
    std::string expand(const std::string &text) const;
    // A shell script `name` in bin/ that notes "PID NAME" in the pid file,
    // then runs `body` (expanded). A child it starts notes itself with
    // `echo "$$ child" >> @pids`.
    void program(const std::string &name, const std::string &body) const;
    // `name` in bin/: notes its pid, then is the program at `real`.
    void wrap(const std::string &name, const std::string &real) const;

    // "PID NAME" lines noted so far.
    std::vector<std::string> started() const;
    // What a run left: every noted process still running after a short
    // wait, any process whose arguments name this sandbox, every file in
    // home/, tmp/ and work/, and the lock file and socket of any X server
    // noted here.
    std::vector<std::string> left_behind() const;
    void expect_nothing_left() const;

private:
    Scratch scratch_;
    bool made_;
    Setenv path_, home_, tmp_;
    std::string cwd_;
};

}  // namespace tool
