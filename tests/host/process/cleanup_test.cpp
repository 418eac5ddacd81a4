// The cleanup on a signal: every run in progress ended as any run ends
// (SIGTERM, grace, SIGKILL, strays), every listed folder and file removed.
#include "cleanup.hpp"

#include "test_helpers.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace process_test;

// A program that leaves something of every kind behind: a child in its
// group, one that left it (setsid), one that ignores the usual signals, a
// stray two levels down, a member that ends a second after SIGTERM
// (writing "clean" to `clean` first), a file in its HOME. It lists them in
// `mark` as "pid N", "group N", "home PATH", then "ready", and waits for
// ever.
std::string lingering(const std::string &mark, const std::string &clean) {
    return "touch \"$HOME/state\"; sleep 1000 & echo pid $! >> " + mark + "; setsid sleep 1000 & echo pid $! >> " +
           mark + "; sh -c \"trap '' INT TERM HUP; while :; do sleep 1; done\" & echo pid $! >> " + mark +
           "; ( setsid sh -c 'echo group $$ >> " + mark + "; sleep 1000; :' & )" +
           "; sh -c 'trap \"sleep 1; echo clean > " + clean + "; exit 0\" TERM; echo pid $$ >> " + mark +
           "; while :; do sleep 0.05; done' &" + " until grep -q group " + mark + " && [ $(grep -c ^pid " + mark +
           ") -ge 4 ]; do sleep 0.01; done; echo pid $$ >> " + mark + "; echo home $HOME >> " + mark +
           "; echo ready >> " + mark + "; exec sleep 1000";
}

class Cleanup : public ::testing::TestWithParam<int> {};

// A process that installed the cleanup, with two runs in progress on two
// threads, a folder and a file of its own, gets the signal: each run ends
// its child as at its deadline, with its own grace; the process exits with
// 128 + the signal, and nothing of the runs nor any folder or file is left.
TEST_P(Cleanup, SignalEndsEveryRunAndRemovesEveryFolderAndFile) {
    const int signal = GetParam();
    process::TempDir scratch("process-test");
    const std::string marks[2] = {scratch.file("mark0"), scratch.file("mark1")};
    const std::string cleans[2] = {scratch.file("clean0"), scratch.file("clean1")};
    const std::string own = scratch.file("own"), file = scratch.file("listed");
    pid_t tool = ::fork();
    ASSERT_GE(tool, 0);
    if (tool == 0) {
        process::install_cleanup();
        process::TempDir folder("process-own");
        process::write_text(own, folder.path());
        int dir = ::open(scratch.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        process::write_text(file, "temporary");
        {
            process::Listing hold;
            if (process::list_file(dir, "listed") < 0) ::_exit(1);
        }
        auto start = [&](int i) {
            process::Options o;
            o.argv = {"sh", "-c", lingering(marks[i], cleans[i])};
            o.deadline_seconds = 60;
            o.grace_seconds = 2;
            process::run(o);
        };
        std::thread first(start, 0), second(start, 1);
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
    ASSERT_TRUE(exists(file));
    ASSERT_EQ(::kill(tool, signal), 0);
    int status = wait_for(tool, 20);
    ASSERT_NE(status, -1) << "still running after the signal";
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);

    std::vector<std::string> folders = {words_of(own).at(0)};
    for (int i = 0; i < 2; ++i) {
        std::vector<std::string> w = words_of(marks[i]);
        int pids = 0, groups = 0;
        for (size_t at = 0; at + 1 < w.size(); at += 2) {
            if (w[at] == "home") {
                folders.push_back(w[at + 1]);
                continue;
            }
            const pid_t id = static_cast<pid_t>(std::stol(w[at + 1]));
            const bool group = w[at] == "group";
            (group ? groups : pids) += 1;
            EXPECT_TRUE(group ? group_gone(id) : gone(id)) << "left running: " << w[at] << " " << id;
            ::kill(group ? -id : id, SIGKILL);
        }
        EXPECT_EQ(pids, 5) << marks[i];
        EXPECT_EQ(groups, 1) << marks[i];
        EXPECT_EQ(words_of(cleans[i]), std::vector<std::string>{"clean"}) << "SIGKILL came before the grace ended";
    }
    EXPECT_EQ(folders.size(), 3u);
    for (const std::string &folder : folders) EXPECT_FALSE(exists(folder)) << folder;
    EXPECT_FALSE(exists(file));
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

}  // namespace
