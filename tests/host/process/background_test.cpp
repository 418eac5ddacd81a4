// process::Background: a program kept running beside other work, ended by
// stop(), by itself, by its deadline or by its owner going away; its whole
// group is always gone and reaped afterwards, its folder removed.
#include "process.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Status = process::Result::Status;

// Signal 0 delivers nothing and only asks whether the group led by pid has a member. The pid > 0
// guard matters because the tests start their pids at 0, and kill(-0, 0) would probe the test's
// own group and succeed.
bool group_running(pid_t pid) { return pid > 0 && ::kill(-pid, 0) == 0; }
// Only ESRCH counts as gone: a failure such as EPERM means a member still exists. With pid still
// 0, this and group_running are both false, so a start that was never reported fails either check.
bool group_gone(pid_t pid) { return pid > 0 && ::kill(-pid, 0) != 0 && errno == ESRCH; }

// The newline is part of the match, so a line that has only partly arrived does not count yet.
bool has_line(const std::string &text, const std::string &line) { return text.find(line + "\n") != std::string::npos; }

// The temporary folders made while it lives go into a folder of its own.
class Temporaries {
public:
    // dir_ is made before this body runs, so it lands in the previous TMPDIR. The old value is
    // copied because setenv may invalidate the pointer from getenv.
    Temporaries() {
        const char *old = std::getenv("TMPDIR");
        if (old) saved_ = old;
        ::setenv("TMPDIR", dir_.path().c_str(), 1);
    }
    // An unset TMPDIR and an empty one both end up unset. The variable is restored before dir_ is
    // destroyed, as members go after this body.
    ~Temporaries() {
        if (saved_.empty()) ::unsetenv("TMPDIR");
        else ::setenv("TMPDIR", saved_.c_str(), 1);
    }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        if (DIR *dir = ::opendir(dir_.path().c_str())) {
            while (dirent *entry = ::readdir(dir)) {
                std::string name = entry->d_name;
                if (name != "." && name != "..") names.push_back(name);
            }
            ::closedir(dir);
        }
        return names;
    }

private:
    process::TempDir dir_{"background-test"};
    std::string saved_;
};

struct Case {
    const char *label;
    const char *script;
    double deadline;
    bool ready;     // it prints "ready"
    bool ends;      // it ends before stop(), by itself or at its deadline
    Status status;  // as stop() gives it
    // -1 where the program did not exit by itself
    int exit_code;
};

// GoogleTest finds this by argument-dependent lookup and prints the label in place of the struct's
// raw bytes.
void PrintTo(const Case &c, std::ostream *out) { *out << c.label; }

class BackgroundEnd : public ::testing::TestWithParam<Case> {};

TEST_P(BackgroundEnd, EndsAsToldAndLeavesNothing) {
    const Case &c = GetParam();
    // Declared before the program, so that the program's folder is made inside it and it outlives
    // the program.
    Temporaries temporaries;
    pid_t pid = 0;
    process::Options options;
    options.argv = {"sh", "-c", c.script};
    options.deadline_seconds = c.deadline;
    options.grace_seconds = 0.2;
    // Captures pid by reference, so pid is declared ahead of the program that calls this.
    options.started = [&](pid_t p) { pid = p; };
    process::Background program(options);
    auto ready = [](const std::string &out, const std::string &) { return has_line(out, "ready"); };
    // In the deadline case nothing is printed and the program ends after 0.3 seconds, so this
    // gives false long before the 20 seconds are up.
    EXPECT_EQ(program.wait_for(ready, 20), c.ready);
    if (c.ends) {
        // Nothing more comes: the wait ends with the program.
        EXPECT_FALSE(program.wait_for([](const std::string &, const std::string &) { return false; }, 20));
        // Tells the two ways the wait can give false apart: the program ended, or 20 seconds
        // passed with it still running.
        EXPECT_FALSE(program.running());
    } else {
        EXPECT_TRUE(program.running());
        EXPECT_TRUE(group_running(pid));
    }
    const process::Result &r = program.stop();
    EXPECT_EQ(r.status, c.status) << process::to_string(r.status);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.pid, pid);
    EXPECT_EQ(has_line(r.out, "ready"), c.ready);
    EXPECT_FALSE(program.running());
    // Comparing addresses shows that a second stop() hands back the stored result and does not
    // build a new one.
    EXPECT_EQ(&program.stop(), &r);  // once only
    // Checked at once, without polling: the group must already be reaped when stop() returns.
    EXPECT_TRUE(group_gone(pid));
    EXPECT_EQ(temporaries.entries(), std::vector<std::string>{});
}

// An ignored signal stays ignored across exec, so the sleep in the second case outlasts SIGTERM,
// while its parent, the group's leader, dies of it. That case passes only if the whole group is
// ended, not just the leader.
INSTANTIATE_TEST_SUITE_P(Cases, BackgroundEnd,
                         ::testing::Values(Case{"stopped", "echo ready; exec sleep 1000", 30, true, false,
                                                Status::stopped, -1},
                                           Case{"stopped_child_ignores_sigterm",
                                                "sh -c 'trap \"\" TERM; exec sleep 1000' & echo ready; exec sleep 1000",
                                                30, true, false, Status::stopped, -1},
                                           Case{"ends_by_itself", "echo ready; exit 3", 30, true, true,
                                                Status::exited, 3},
                                           Case{"deadline", "exec sleep 1000", 0.3, false, true, Status::timed_out,
                                                -1}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(Background, RunsAlongsideOthersAndEndsWithItsOwner) {
    Temporaries temporaries;
    // Outside the block, so the groups can still be probed once both programs are destroyed.
    pid_t first = 0, second = 0;
    {
        process::Options a, b;
        a.argv = {"sh", "-c", "echo one; exec sleep 1000"};
        a.started = [&](pid_t p) { first = p; };
        b.argv = {"sh", "-c", "echo two >&2; exec sleep 1000"};
        b.started = [&](pid_t p) { second = p; };
        process::Background one(a), two(b);
        EXPECT_TRUE(one.wait_for([](const std::string &out, const std::string &) { return has_line(out, "one"); }, 20));
        EXPECT_TRUE(two.wait_for([](const std::string &, const std::string &err) { return has_line(err, "two"); }, 20));
        // Each sees only its own output.
        EXPECT_FALSE(one.wait_for(
            [](const std::string &out, const std::string &err) { return has_line(out, "two") || has_line(err, "two"); },
            0.1));
        // A program run to its end meanwhile leaves both running.
        process::Options c;
        c.argv = {"sh", "-c", "echo three"};
        // Blocks until this third program is over; reaping it must not disturb the two in the
        // background.
        process::Result three = process::run(c);
        EXPECT_EQ(three.status, Status::exited);
        EXPECT_EQ(three.out, "three\n");
        EXPECT_TRUE(one.running());
        EXPECT_TRUE(two.running());
        EXPECT_NE(first, second);
        EXPECT_TRUE(group_running(first));
        EXPECT_TRUE(group_running(second));
    }
    // Nothing called stop(): leaving the block, and so the destructors, ended both groups.
    EXPECT_TRUE(group_gone(first));
    EXPECT_TRUE(group_gone(second));
    EXPECT_EQ(temporaries.entries(), std::vector<std::string>{});
}

}  // namespace
