#include "run.hpp"

#include "test_helpers.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <sstream>
#include <string>

namespace {

using Status = process::Result::Status;
using namespace process_test;

// Each of these would run for ever; each ends at its bound, and nothing of
// it survives: not the program, not what it started, not its HOME.
TEST(Process, MisbehavingProgramsEndAtTheirBoundAndLeaveNothing) {
    const struct {
        const char *name, *script;
        size_t cap;
        Status status;
        const char *printed;  // what it prints on the way, before it waits
    } cases[] = {
        {"hangs", "echo $HOME; exec sleep 1000", 1 << 20, Status::timed_out, ""},
        {"floods its output", "echo $HOME; exec yes flood", 4096, Status::capped, "flood"},
        {"ignores SIGTERM", "echo $HOME; trap '' TERM; while :; do sleep 1; done", 1 << 20, Status::timed_out, ""},
        {"leaves a child that ignores SIGTERM", "echo $HOME; sh -c \"trap '' TERM; exec sleep 1000\" & wait", 1 << 20,
         Status::timed_out, ""},
        // Deeper than any path may be long: removed all the same.
        {"builds a folder tree 3000 deep in its HOME",
         "echo $HOME; d=$(printf 'd/%.0s' $(seq 100)); for i in $(seq 30); do mkdir -p $d; cd $d; done; "
         "chmod 0 .; echo built; exec sleep 1000",
         1 << 20, Status::timed_out, "built"},
    };
    auto nothing_left = [](const process::Result &r) {
        ASSERT_GT(r.pid, 0);
        EXPECT_TRUE(group_gone(r.pid));
        std::string home = r.out.substr(0, r.out.find('\n'));
        ASSERT_EQ(home.rfind('/', 0), 0u) << r.out.substr(0, 100);
        EXPECT_FALSE(exists(home)) << home;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        double seconds = 2;
        process::Result r = sh(c.script, seconds, c.cap);
        if (r.status == Status::timed_out && r.out.find(c.printed) == std::string::npos) {
            // A loaded machine's: the deadline came before it got that far.
            nothing_left(r);
            seconds *= 3;
            std::cout << c.name << ": not as far as \"" << c.printed << "\" at the deadline; once more with "
                      << seconds << " s\n";
            r = sh(c.script, seconds, c.cap);
        }
        EXPECT_EQ(r.status, c.status) << process::to_string(r.status);
        EXPECT_LE(r.out.size(), c.cap);
        EXPECT_NE(r.out.find(c.printed), std::string::npos) << r.out.substr(0, 100);
        nothing_left(r);
    }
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


// Output up to the cap is kept whole and the program runs to its end; one
// byte more and the run is cut there.
TEST(Process, OutputOfExactlyTheCapIsNotCut) {
    const struct {
        size_t printed;
        Status status;
    } cases[] = {{4095, Status::exited}, {4096, Status::exited}, {4097, Status::capped}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.printed);
        process::Result r = sh("head -c " + std::to_string(c.printed) + " /dev/zero; sleep 0.2; exit 5", 10, 4096);
        EXPECT_EQ(r.status, c.status) << process::to_string(r.status);
        EXPECT_EQ(r.out.size(), std::min<size_t>(c.printed, 4096));
        EXPECT_EQ(r.exit_code, c.status == Status::exited ? 5 : -1);
    }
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
