// Ending a run: SIGTERM to the whole group, the grace period, SIGKILL, and
// the strays that left the group, however far down they were started.
#include "stop.hpp"

#include "test_helpers.hpp"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Status = process::Result::Status;
using namespace process_test;
using steady = std::chrono::steady_clock;

// A member that exits on SIGTERM only after a while is waited for, though
// the leader went at once: its own handler runs to the end.
TEST(Stop, TermReachesEveryMemberAndEachMayFinish) {
    process::TempDir scratch("stop-test");
    const std::string mark = scratch.file("clean"), ready = scratch.file("ready");
    auto run = [&](double deadline) {
        return sh("sh -c 'trap \"sleep 0.3; echo clean > " + mark + "; exit 0\" TERM; : > " + ready +
                      "; while :; do sleep 0.05; done' & exec sleep 1000",
                  deadline, 1 << 20, 5);
    };
    process::Result r = run(0.3);
    if (!exists(ready)) {
        // A loaded machine's: the deadline came before the member's handler.
        EXPECT_TRUE(group_gone(r.pid));
        std::cout << "the member had no handler at the deadline; once more with 0.9 s\n";
        r = run(0.9);
    }
    EXPECT_TRUE(exists(ready)) << "the member had no handler at the deadline";
    EXPECT_EQ(r.status, Status::timed_out);
    EXPECT_EQ(words_of(mark), std::vector<std::string>{"clean"}) << "the member was killed before it finished";
    EXPECT_TRUE(group_gone(r.pid));
}

// Bounds on a run that ignores SIGTERM: it ends no earlier than the
// deadline plus the grace, and within a generous margin after.
TEST(Stop, DeadlineAndGraceAreKept) {
    const struct {
        double deadline, grace;
    } cases[] = {{0.3, 0}, {1.0, 0}, {0.2, 1.2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.deadline) + " s, grace " + std::to_string(c.grace) + " s");
        const steady::time_point start = steady::now();
        process::Result r = sh("trap '' TERM; while :; do sleep 0.05; done", c.deadline, 1 << 20, c.grace);
        const double took = seconds_since(start);
        EXPECT_EQ(r.status, Status::timed_out);
        EXPECT_GE(took, c.deadline + c.grace);
        EXPECT_LT(took, c.deadline + c.grace + 10);
        EXPECT_TRUE(group_gone(r.pid));
    }
}

// A program that starts something in a session of its own, directly or a
// few levels down, then ends or hangs: every such group is gone after the
// run. Each level writes its own pid (its group) to a file of its own.
TEST(Stop, StraysAreEndedWithTheirWholeGroupAtAnyLevel) {
    const struct {
        const char *name;
        int levels;
        Status status;
        const char *script;  // M1, M2: the marks each level writes
    } cases[] = {
        {"setsid child, program hangs", 1, Status::timed_out,
         "setsid sh -c 'echo $$ > M1; exec sleep 1000' & until [ -s M1 ]; do sleep 0.01; done; exec sleep 1000"},
        {"two levels down, program exits 0", 1, Status::exited,
         "( setsid sh -c \"echo \\$\\$ > M1; sleep 1000; :\" & ); until [ -s M1 ]; do sleep 0.01; done; exit 0"},
        {"a session inside a session, program exits 0", 2, Status::exited,
         "( setsid sh -c '( setsid sh -c \"echo \\$\\$ > M2; sleep 1000; :\" & ); echo $$ > M1; sleep 1000; :' & ); "
         "until [ -s M1 ] && [ -s M2 ]; do sleep 0.01; done; exit 0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        process::TempDir home("stop-test");
        process::Options o;
        o.argv = {"sh", "-c", c.script};
        o.home = home.path();
        o.deadline_seconds = c.status == Status::exited ? 20 : 1;
        o.grace_seconds = 0.2;
        process::Result r = process::run(o);
        if (r.status == Status::timed_out && words_of(home.file("M" + std::to_string(c.levels))).empty()) {
            // A loaded machine's: the deadline came before the last level.
            EXPECT_TRUE(group_gone(r.pid));
            o.deadline_seconds *= 3;
            std::cout << "no mark of level " << c.levels << " at the deadline; once more with " << o.deadline_seconds
                      << " s\n";
            r = process::run(o);
        }
        EXPECT_EQ(r.status, c.status) << process::to_string(r.status) << " " << r.err;
        EXPECT_TRUE(group_gone(r.pid));
        for (int level = 1; level <= c.levels; ++level) {
            std::vector<std::string> mark = words_of(home.file("M" + std::to_string(level)));
            ASSERT_EQ(mark.size(), 1u) << "level " << level;
            const pid_t group = static_cast<pid_t>(std::stol(mark[0]));
            EXPECT_TRUE(group_gone(group)) << "level " << level << ": group " << group << " left running";
            if (!group_gone(group)) ::kill(-group, SIGKILL);
        }
    }
}

// A child that is no stray, started before, is left alone.
TEST(Stop, StraysAreOnlyChildrenNotKept) {
    pid_t own = ::fork();
    ASSERT_GE(own, 0);
    if (own == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    pid_t stray = ::fork();
    ASSERT_GE(stray, 0);
    if (stray == 0) {
        ::setsid();
        ::pause();
        ::_exit(0);
    }
    const std::vector<pid_t> before = process::children();
    EXPECT_NE(std::find(before.begin(), before.end(), own), before.end());
    EXPECT_NE(std::find(before.begin(), before.end(), stray), before.end());
    process::end_strays({own});
    EXPECT_TRUE(gone(stray));
    EXPECT_FALSE(gone(own));
    ::kill(own, SIGKILL);
    ::waitpid(own, nullptr, 0);
}

// A stray that leads a group of its own goes with that whole group in one
// look: a chain of members it started, each the parent of the next, is
// killed with it, not left for later looks (which a bound may never give).
TEST(Stop, OneLookEndsAStraysWholeGroup) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    constexpr int members = 20;
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t stray = ::fork();
    ASSERT_GE(stray, 0);
    if (stray == 0) {
        ::setsid();
        for (int i = 0; i < members; ++i) {
            if (::fork() != 0) break;  // each parent waits; its child starts the next
            const pid_t self = ::getpid();
            ssize_t ignored = ::write(pipe_fds[1], &self, sizeof self);
            (void)ignored;
        }
        for (;;) ::pause();
    }
    ::close(pipe_fds[1]);
    std::vector<pid_t> chain(members);
    for (pid_t &member : chain) ASSERT_EQ(::read(pipe_fds[0], &member, sizeof member), static_cast<ssize_t>(sizeof member));
    ::close(pipe_fds[0]);
    process::end_strays({}, 0);  // a single look
    EXPECT_TRUE(gone(stray));
    auto running = [](pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        return std::getline(stat, line) && line.find(") Z ") == std::string::npos;
    };
    const steady::time_point start = steady::now();
    std::vector<pid_t> left = chain;
    while (!left.empty() && seconds_since(start) < 2) {
        left.erase(std::remove_if(left.begin(), left.end(), [&](pid_t pid) { return !running(pid); }), left.end());
        ::usleep(2000);
    }
    EXPECT_EQ(left, std::vector<pid_t>{}) << "members of the stray's group left running";
    ::kill(-stray, SIGKILL);
    process::end_strays({});
}

}  // namespace
