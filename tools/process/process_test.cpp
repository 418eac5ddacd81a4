// The process module against programs that misbehave: each run ends by its
// deadline or cap, with no process of the group and no folder left.
#include "process.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

using Status = process::Result::Status;

// Uses lstat, so a symbolic link whose target is gone still counts as something left behind. Any
// failure of lstat, not just a missing name, reads as absent.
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
    // Each script prints $HOME first, because the folder's name can only be learnt from the output
    // once the run is over. In the last case the inner shell ignores SIGTERM and then execs sleep;
    // an ignored signal stays ignored across exec, so that sleep ignores it too, while wait keeps
    // the outer shell alive until the deadline.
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
        // Must come before group_gone: with a pid of 0, kill(-pid, 0) would probe the test's own
        // group.
        ASSERT_GT(r.pid, 0);
        EXPECT_TRUE(group_gone(r.pid));
        std::string home = r.out.substr(0, r.out.find('\n'));
        // rfind from position 0 can match only at the start, so this asks for an absolute path.
        // Without it, an empty or garbled line would pass the check below simply by not existing.
        ASSERT_EQ(home.rfind('/', 0), 0u) << r.out.substr(0, 100);
        EXPECT_FALSE(exists(home)) << home;
    }
}

// A descendant that leaves the group with setsid escapes a kill of the
// group; it is found as a stray and ended all the same.
TEST(Process, DescendantThatLeavesTheGroupIsEndedToo) {
    // The single quotes leave $$ to the inner shell, and exec keeps its pid, so the number printed
    // is that of the long sleep.
    process::Result r = sh("setsid sh -c 'echo $$; exec sleep 1000' & sleep 0.2; exec sleep 1000", 0.6);
    EXPECT_EQ(r.status, Status::timed_out);
    long stray = std::strtol(r.out.c_str(), nullptr, 10);
    ASSERT_GT(stray, 0) << r.out;
    // Signal 0 still succeeds on a zombie, so ESRCH means the stray has been reaped as well as
    // killed.
    EXPECT_TRUE(::kill(static_cast<pid_t>(stray), 0) != 0 && errno == ESRCH) << stray;
    EXPECT_TRUE(group_gone(r.pid));
}

TEST(Process, ExitStatusOutputAndInput) {
    process::Options o;
    o.argv = {"sh", "-c", "head -c 5; echo; echo oops >&2; exit 7"};
    // head takes 5 of these 11 bytes; the unread rest must not change the outcome.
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
    // A dot cannot be part of a variable name, so the third file is the value of XDG_CONFIG_HOME
    // with .x added. Its listing as .config.x shows that the value is .config inside the home.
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
        // The inner scope removes this folder while base still exists, so its absence below is the
        // work of its own destructor.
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
    // ${UNSET_ME-unset} falls back only when the variable is absent; an empty value would print a
    // blank line instead.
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
    // The newline in the search keeps a partly received line from ending the run.
    o.done = [](const std::string &out, const std::string &) { return out.find("ready\n") != std::string::npos; };
    pid_t started = 0;
    o.started = [&](pid_t pid) { started = pid; };
    process::Result r = process::run(o);
    EXPECT_EQ(r.status, Status::stopped);
    EXPECT_EQ(r.out, "ready\n");
    EXPECT_EQ(started, r.pid);
    EXPECT_TRUE(group_gone(r.pid));
}

TEST(Process, MissingProgramIsNotFound) {
    // A bare name, a full path to nothing, and a file that exists but has no execute permission.
    for (const char *name : {"no-such-program-here", "/nonexistent/prog", "/etc/passwd"}) {
        process::Options o;
        o.argv = {name};
        EXPECT_EQ(process::run(o).status, Status::not_found) << name;
        EXPECT_EQ(process::find_program(name), "") << name;
    }
    EXPECT_NE(process::find_program("sh"), "");
}

}  // namespace
