/*
 * Redirects the test process itself into a scratch folder, and afterwards looks for what a run
 * left there. The order of Sandbox's members carries the work: the folders are made first, then
 * three Setenv objects change the environment, and destruction undoes this in reverse. Fake
 * programs append their pids to one file, which started() reads and left_behind() checks against
 * /proc and the X lock files. Processes are read straight from /proc, so this code needs Linux.
 */
#include "sandbox.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace tool {

namespace {

// The bytes of a file, or as many as could be read: a process's files in
// /proc fail to read once it is gone.
std::string text_of(const std::string &path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    // A read broken off by a signal is tried again; end of file or another error ends the loop,
    // and what was read so far is kept.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);) {
        if (n > 0) text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

// Keeps "not set" apart from "set but empty", so that Setenv can put back either.
std::optional<std::string> variable(const char *name) {
    const char *value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// The result is a constant true: it lets the Sandbox constructor run this as the initialiser of
// made_, after scratch_ exists and before the environment changes.
bool make_folders(const Scratch &scratch) {
    for (const char *sub : {"bin", "home", "tmp", "work"}) {
        if (::mkdir(scratch.path(sub).c_str(), 0700) != 0) throw std::runtime_error("cannot make " + scratch.path(sub));
    }
    write(scratch.path("pids"), std::string());
    return true;
}

}  // namespace

// old_ is read in the initialiser list, before the body overwrites the variable.
Setenv::Setenv(const std::string &name, const std::optional<std::string> &value)
    : name_(name), old_(variable(name.c_str())) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
}

Setenv::~Setenv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

std::vector<ProcessInfo> processes() {
    std::vector<ProcessInfo> list;
    DIR *proc = ::opendir("/proc");
    if (!proc) return list;
    while (dirent *entry = ::readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = text_of("/proc/" + pid + "/stat");
        // The name stands in parentheses and may itself hold spaces or ')', so the fields are
        // counted from the last one: "12 (a) b) S 1 12" gives the name "a) b", state S, parent 1
        // and group 12.
        const size_t close = stat.rfind(')');
        ProcessInfo p;
        if (close == std::string::npos ||
            std::sscanf(stat.c_str() + close + 1, " %c %d %d", &p.state, &p.ppid, &p.pgrp) != 3 || p.state == 'Z') {
            continue;
        }
        p.pid = std::atoi(pid.c_str());
        p.name = stat.substr(stat.find('(') + 1, close - stat.find('(') - 1);
        p.command = text_of("/proc/" + pid + "/cmdline");
        // /proc ends each argument with a zero byte; as spaces they make one string that can be
        // searched.
        for (char &c : p.command)
            if (c == '\0') c = ' ';
        list.push_back(p);
    }
    ::closedir(proc);
    return list;
}

// scratch_ has already read the old TMPDIR when tmp_ replaces it, and the old PATH is read for the
// new value before path_ sets it.
Sandbox::Sandbox(bool only_bin)
    : made_(make_folders(scratch_)),
      path_("PATH", only_bin ? bin() : bin() + ":" + variable("PATH").value_or("")),
      home_("HOME", path("home")),
      tmp_("TMPDIR", path("tmp")) {
    char here[4096];
    if (::getcwd(here, sizeof here)) cwd_ = here;
    if (::chdir(path("work").c_str()) != 0) ADD_FAILURE() << "cannot enter " << path("work");
}

// The body runs before the members are destroyed, so the process has left work/ by the time
// scratch_ deletes it.
Sandbox::~Sandbox() {
    if (!cwd_.empty() && ::chdir(cwd_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << cwd_;
}

std::string Sandbox::expand(const std::string &text) const {
    std::string out;
    for (size_t at = 0; at < text.size(); ++at) {
        size_t end = at + 1;
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '.' ||
                                     text[end] == '_' || text[end] == '-')) {
            ++end;
        }
        // A name needs at least one character, so the "$@" that wrap() passes through here stays
        // as it is. In "@work/a" the '/' ends the name, which gives path("work") followed by "/a".
        if (text[at] == '@' && end > at + 1) {
            out += path(text.substr(at + 1, end - at - 1));
            at = end - 1;
        } else {
            out += text[at];
        }
    }
    return out;
}

void Sandbox::program(const std::string &name, const std::string &body) const {
    const std::string file = bin() + "/" + name;
    // The pid is noted before the body runs, so even a body that fails at once is on record.
    write(file, "#!/bin/sh\necho \"$$ " + name + "\" >> '" + path("pids") + "'\n" + expand(body) + "\n");
    if (::chmod(file.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + file + " executable");
}

void Sandbox::wrap(const std::string &name, const std::string &real) const {
    // exec keeps the shell's pid, so the pid noted is that of the real program.
    program(name, "exec '" + real + "' \"$@\"");
}

std::vector<std::string> Sandbox::started() const { return lines(text_of(path("pids"))); }

std::vector<std::string> Sandbox::left_behind() const {
    std::vector<std::string> left;
    const std::vector<std::string> noted = started();
    for (const std::string &line : noted) {
        // stol stops at the first character that is not a digit, so "4711 Xvfb" gives 4711. gone()
        // may wait about two seconds for each process that stays.
        if (!gone(static_cast<pid_t>(std::stol(line)))) left.push_back("process " + line);
    }
    for (const ProcessInfo &p : processes()) {
        // This finds children that never noted themselves; a process that is both noted and named
        // by its arguments is listed twice.
        if (p.pid != ::getpid() && p.command.find(dir()) != std::string::npos) {
            left.push_back("process " + std::to_string(p.pid) + " " + p.command.substr(0, 200));
        }
    }
    for (const char *sub : {"home", "tmp", "work"}) {
        for (const std::string &name : entries(path(sub))) left.push_back(std::string(sub) + "/" + name);
    }
    glob_t locks{};
    if (::glob("/tmp/.X*-lock", 0, nullptr, &locks) == 0) {
        for (size_t i = 0; i < locks.gl_pathc; ++i) {
            std::istringstream text(text_of(locks.gl_pathv[i]));
            long pid = 0;
            text >> pid;
            for (const std::string &line : noted) {
                // The lock holds its server's pid. Only a server noted here under the name Xvfb
                // counts, so the locks of other X servers on the machine are passed over.
                if (pid <= 0 || line != std::to_string(pid) + " Xvfb") continue;
                left.push_back(locks.gl_pathv[i]);
                // Its socket, /tmp/.X11-unix/XN for /tmp/.XN-lock.
                const std::string lock = locks.gl_pathv[i];
                // "/tmp/.X" is 7 characters and "-lock" is 5: for "/tmp/.X99-lock", 14 long, this
                // takes 2 characters from 7, "99".
                const std::string socket = "/tmp/.X11-unix/X" + lock.substr(7, lock.size() - 7 - 5);
                if (::access(socket.c_str(), F_OK) == 0) left.push_back(socket);
            }
        }
    }
    globfree(&locks);
    return left;
}

void Sandbox::expect_nothing_left() const { EXPECT_EQ(left_behind(), std::vector<std::string>{}); }

}  // namespace tool
