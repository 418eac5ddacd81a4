// The process module against programs that misbehave: each run ends by its
// deadline or cap, with no process of the group and no folder left.
#include "process.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Status = process::Result::Status;

bool exists(const std::string &path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Nothing of the child's process group is left (the group id is its pid).
bool group_gone(pid_t pid) { return ::kill(-pid, 0) != 0 && errno == ESRCH; }

process::Result sh(const std::string &script, double deadline = 10, size_t cap = 1 << 20) {
    process::Options o;
    o.argv = {"sh", "-c", script};
    o.deadline_seconds = deadline;
    o.output_cap = cap;
    o.grace_seconds = 0.2;
    return process::run(o);
}

// Each of these would run for ever; each ends at its bound, and nothing of
// it survives: not the program, not what it started, not its HOME.
TEST(Process, MisbehavingProgramsEndAtTheirBoundAndLeaveNothing) {
    const struct {
        const char *name, *script;
        size_t cap;
        Status status;
    } cases[] = {
        {"hangs", "echo $HOME; exec sleep 1000", 1 << 20, Status::timed_out},
        {"floods its output", "echo $HOME; exec yes flood", 4096, Status::capped},
        {"ignores SIGTERM", "echo $HOME; trap '' TERM; while :; do sleep 1; done", 1 << 20, Status::timed_out},
        {"leaves a child that ignores SIGTERM", "echo $HOME; sh -c \"trap '' TERM; exec sleep 1000\" & wait", 1 << 20,
         Status::timed_out},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        process::Result r = sh(c.script, 0.5, c.cap);
        EXPECT_EQ(r.status, c.status) << process::to_string(r.status);
        EXPECT_LE(r.out.size(), c.cap);
        ASSERT_GT(r.pid, 0);
        EXPECT_TRUE(group_gone(r.pid));
        std::string home = r.out.substr(0, r.out.find('\n'));
        ASSERT_EQ(home.rfind('/', 0), 0u) << r.out.substr(0, 100);
        EXPECT_FALSE(exists(home)) << home;
    }
}

// A descendant that leaves the group with setsid escapes a kill of the
// group; it is found as a stray and ended all the same.
TEST(Process, DescendantThatLeavesTheGroupIsEndedToo) {
    process::Result r = sh("setsid sh -c 'echo $$; exec sleep 1000' & sleep 0.2; exec sleep 1000", 0.6);
    EXPECT_EQ(r.status, Status::timed_out);
    long stray = std::strtol(r.out.c_str(), nullptr, 10);
    ASSERT_GT(stray, 0) << r.out;
    EXPECT_TRUE(::kill(static_cast<pid_t>(stray), 0) != 0 && errno == ESRCH) << stray;
    EXPECT_TRUE(group_gone(r.pid));
}

TEST(Process, ExitStatusOutputAndInput) {
    process::Options o;
    o.argv = {"sh", "-c", "head -c 5; echo; echo oops >&2; exit 7"};
    o.input = std::string("hello world");
    process::Result r = process::run(o);
    EXPECT_EQ(r.status, Status::exited);
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_EQ(r.out, "hello\n");
    EXPECT_EQ(r.err, "oops\n");

    o.argv = {"sh", "-c", "kill -KILL $$"};
    r = process::run(o);
    EXPECT_EQ(r.status, Status::signalled);
    EXPECT_EQ(r.signal, SIGKILL);

    // Without input, standard input is at its end at once.
    o.argv = {"sh", "-c", "cat; echo done"};
    o.input.reset();
    r = process::run(o);
    EXPECT_EQ(r.out, "done\n");
}

TEST(Process, PrivateHomeAndWorkingFolderAreRemovedAfterTheRun) {
    process::Options o;
    o.argv = {"sh", "-c", "touch here \"$HOME/mine\" \"$XDG_CONFIG_HOME.x\"; pwd; echo $HOME; echo $TMPDIR; ls -A"};
    process::Result r = process::run(o);
    ASSERT_EQ(r.status, Status::exited) << r.err;
    std::string cwd = r.out.substr(0, r.out.find('\n'));
    EXPECT_EQ(r.out, cwd + "\n" + cwd + "\n" + cwd + "\n.config.x\nhere\nmine\n");
    EXPECT_FALSE(exists(cwd));
    char own[4096];
    ASSERT_NE(::getcwd(own, sizeof own), nullptr);
    EXPECT_FALSE(exists(std::string(own) + "/here"));
}

TEST(Process, TemporaryFolderIsAFullPathEvenForARelativeTmpdir) {
    process::TempDir base("process-test");
    char own[4096];
    ASSERT_NE(::getcwd(own, sizeof own), nullptr);
    ASSERT_EQ(::chdir(base.path().c_str()), 0);
    ::setenv("TMPDIR", ".", 1);
    std::string made;
    {
        process::TempDir dir("relative");
        made = dir.path();
    }
    ::unsetenv("TMPDIR");
    ASSERT_EQ(::chdir(own), 0);
    EXPECT_EQ(made.rfind(base.path() + "/relative-", 0), 0u) << made;
    EXPECT_FALSE(exists(made));
}

TEST(Process, GivenHomeIsUsedAndKept) {
    process::TempDir dir("process-test");
    process::Options o;
    o.argv = {"sh", "-c", "echo kept > file; echo $SETTING; echo ${UNSET_ME-unset}"};
    o.home = dir.path();
    o.environment = {"SETTING=on"};
    o.unset = {"UNSET_ME"};
    ::setenv("UNSET_ME", "still here", 1);
    process::Result r = process::run(o);
    ::unsetenv("UNSET_ME");
    EXPECT_EQ(r.out, "on\nunset\n");
    EXPECT_TRUE(exists(dir.file("file")));
}

TEST(Process, DoneStopsTheRunOnceTheOutputIsThere) {
    process::Options o;
    o.argv = {"sh", "-c", "echo ready; exec sleep 1000"};
    o.deadline_seconds = 30;
    o.done = [](const std::string &out, const std::string &) { return out.find("ready\n") != std::string::npos; };
    pid_t started = 0;
    o.started = [&](pid_t pid) { started = pid; };
    process::Result r = process::run(o);
    EXPECT_EQ(r.status, Status::stopped);
    EXPECT_EQ(r.out, "ready\n");
    EXPECT_EQ(started, r.pid);
    EXPECT_TRUE(group_gone(r.pid));
}

TEST(Process, GivenEnvironmentWinsOverThePrivateFolders) {
    process::TempDir dir("process-test");
    process::Options o;
    o.argv = {"sh", "-c", "echo $TMPDIR; echo $HOME"};
    o.environment = {"TMPDIR=" + dir.path()};
    process::Result r = process::run(o);
    ASSERT_EQ(r.status, Status::exited) << r.err;
    std::istringstream lines(r.out);
    std::string tmpdir, home;
    std::getline(lines, tmpdir);
    std::getline(lines, home);
    EXPECT_EQ(tmpdir, dir.path());
    EXPECT_NE(home, dir.path());
    EXPECT_EQ(home.rfind('/', 0), 0u) << home;
}

TEST(Process, LimitsHoldInTheChild) {
    process::Options o;
    // The write stops at the limit and fails instead of killing the writer.
    o.argv = {"sh", "-c", "head -c 5000 /dev/zero > f; echo $?; wc -c < f; ulimit -v"};
    o.file_size_limit = 1000;
    o.memory_limit = 512L << 20;
    process::Result r = process::run(o);
    ASSERT_EQ(r.status, Status::exited) << r.err;
    std::istringstream lines(r.out);
    int status = 0;
    long written = 0, kib = 0;
    lines >> status >> written >> kib;
    EXPECT_NE(status, 0) << r.out;
    EXPECT_EQ(written, 1000) << r.out;
    EXPECT_EQ(kib, 512L << 10) << r.out;

    // Its peak memory comes back: a shell holding 30 MB of text, and one not.
    process::Options big;
    big.argv = {"sh", "-c", "x=$(head -c 30000000 /dev/zero | tr '\\0' a); echo ${#x}"};
    process::Result held = process::run(big);
    ASSERT_EQ(held.out, "30000000\n") << held.err;
    big.argv = {"sh", "-c", "echo small"};
    process::Result small = process::run(big);
    EXPECT_GE(held.peak_kib, 29000);
    EXPECT_GT(small.peak_kib, 0);
    EXPECT_LT(small.peak_kib, held.peak_kib - 25000);
}

TEST(Process, MissingProgramIsNotFound) {
    for (const char *name : {"no-such-program-here", "/nonexistent/prog", "/etc/passwd"}) {
        process::Options o;
        o.argv = {name};
        EXPECT_EQ(process::run(o).status, Status::not_found) << name;
        EXPECT_EQ(process::find_program(name), "") << name;
    }
    EXPECT_NE(process::find_program("sh"), "");
}

// ---- ending on a signal, and the parent's death ----

bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Waits for `pid`, a child of this process, up to `seconds`; its wait status,
// or -1 if it still runs (then it is killed).
int wait_for(pid_t pid, double seconds) {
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
bool catches(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

std::vector<std::string> words_of(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// A program that leaves something of every kind behind: a child in its
// group, one that left it (setsid), one that ignores the usual signals, a
// file in its HOME; it lists them in `mark` and waits for ever.
std::string lingering(const std::string &mark) {
    return "touch \"$HOME/state\"; sleep 1000 & echo $! >> " + mark +
           "; setsid sleep 1000 & echo $! >> " + mark +
           "; sh -c \"trap '' INT TERM HUP; while :; do sleep 1; done\" & echo $! >> " + mark + "; echo $$ $HOME >> " +
           mark + "; echo ready >> " + mark + "; exec sleep 1000";
}

class Cleanup : public ::testing::TestWithParam<int> {};

// A process that installed the cleanup, with two runs in progress on two
// threads and a folder of its own, gets the signal: it exits with 128 +
// the signal, and nothing of the runs nor any folder is left.
TEST_P(Cleanup, SignalEndsEveryRunAndRemovesEveryFolder) {
    const int signal = GetParam();
    process::TempDir scratch("process-test");
    const std::string marks[2] = {scratch.file("mark0"), scratch.file("mark1")};
    const std::string own = scratch.file("own");
    pid_t tool = ::fork();
    ASSERT_GE(tool, 0);
    if (tool == 0) {
        process::install_cleanup();
        process::TempDir folder("process-own");
        process::write_text(own, folder.path());
        auto start = [](const std::string &mark) {
            process::Options o;
            o.argv = {"sh", "-c", lingering(mark)};
            o.deadline_seconds = 60;
            process::run(o);
        };
        std::thread first(start, marks[0]), second(start, marks[1]);
        first.join();
        second.join();
        ::_exit(0);  // not reached: the signal ends it first
    }
    auto ready = [&] {
        for (const std::string &mark : marks) {
            std::vector<std::string> w = words_of(mark);
            if (w.empty() || w.back() != "ready") return false;
        }
        return catches(tool, signal);
    };
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ready() && std::chrono::steady_clock::now() < until) ::usleep(5000);
    ASSERT_TRUE(ready()) << "the runs did not start";
    ASSERT_EQ(::kill(tool, signal), 0);
    int status = wait_for(tool, 20);
    ASSERT_NE(status, -1) << "still running after the signal";
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);

    std::vector<std::string> folders = {words_of(own).at(0)};
    for (const std::string &mark : marks) {
        std::vector<std::string> w = words_of(mark);
        ASSERT_EQ(w.size(), 6u) << mark;  // three pids, the program's pid and HOME, "ready"
        folders.push_back(w[4]);
        for (int i = 0; i < 4; ++i) {
            pid_t pid = static_cast<pid_t>(std::stol(w[i]));
            EXPECT_TRUE(gone(pid)) << "left running: " << pid;
            if (!gone(pid)) ::kill(pid, SIGKILL);
        }
    }
    for (const std::string &folder : folders) EXPECT_FALSE(exists(folder)) << folder;
}

INSTANTIATE_TEST_SUITE_P(Signals, Cleanup, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto &info) { return std::string(sigabbrev_np(info.param)); });

TEST(Cleanup, SignalIgnoredBeforeStaysIgnored) {
    pid_t tool = ::fork();
    ASSERT_GE(tool, 0);
    if (tool == 0) {
        ::signal(SIGHUP, SIG_IGN);
        process::install_cleanup();
        for (;;) ::pause();
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!catches(tool, SIGTERM) && std::chrono::steady_clock::now() < until) ::usleep(2000);
    ASSERT_TRUE(catches(tool, SIGTERM));
    EXPECT_FALSE(catches(tool, SIGHUP));
    ::kill(tool, SIGHUP);
    EXPECT_EQ(wait_for(tool, 0.2), -1) << "ended by an ignored SIGHUP";  // -1: still running, then killed
}

// The kernel's kill on the parent's death only covers a parent alive when
// the child asks for it: a child whose parent died first must notice and end.
TEST(ContainChild, ParentDeadBeforeTheRequestEndsTheChild) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // the orphan comes back here
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        pid_t self = ::getpid();
        pid_t child = ::fork();
        if (child == 0) {
            while (::getppid() == self) ::usleep(1000);  // until the parent is gone
            if (!process::contain_child(self)) ::_exit(127);
            ::pause();  // a child that missed the check would stay here for ever
            ::_exit(0);
        }
        ssize_t ignored = ::write(pipe_fds[1], &child, sizeof child);
        (void)ignored;
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    pid_t child = 0;
    ASSERT_EQ(::read(pipe_fds[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    ::close(pipe_fds[0]);
    ASSERT_EQ(::waitpid(parent, nullptr, 0), parent);
    int status = wait_for(child, 10);
    ASSERT_NE(status, -1) << "the orphan kept running";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 127) << status;
}

TEST(ContainChild, ChildDiesWithItsParent) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int pipe_fds[2], ready[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    ASSERT_EQ(::pipe(ready), 0);
    pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        pid_t self = ::getpid();
        pid_t child = ::fork();
        if (child == 0) {
            // Covered, and in a group of its own.
            char covered = process::contain_child(self) && ::getpgrp() == ::getpid() ? 'y' : 'n';
            ssize_t ignored = ::write(ready[1], &covered, 1);
            (void)ignored;
            for (;;) ::pause();
        }
        char covered = 'n';
        ssize_t ignored = ::read(ready[0], &covered, 1);
        ignored = ::write(pipe_fds[1], &child, sizeof child);
        (void)ignored;
        ::_exit(covered == 'y' ? 0 : 1);  // the parent dies, as under SIGKILL: no cleanup of its own
    }
    ::close(pipe_fds[1]);
    pid_t child = 0;
    ASSERT_EQ(::read(pipe_fds[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    int parent_status = 0;
    ASSERT_EQ(::waitpid(parent, &parent_status, 0), parent);
    EXPECT_EQ(WEXITSTATUS(parent_status), 0) << "the child was not covered, or not in its own group";
    int status = wait_for(child, 10);
    ASSERT_NE(status, -1) << "the child outlived its parent";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

}  // namespace
