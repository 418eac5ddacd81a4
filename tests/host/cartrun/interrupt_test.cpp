// cartrun ended by SIGINT, SIGTERM or SIGHUP in the middle of a run: on a
// stand-in emulator that leaves processes of every kind behind, on
// VisualBoyAdvance, on mgba-wasm's node with its threads, and on libmgba
// in-process. It exits with 128 + the
// signal, prints no report, and leaves no process and no file.
#include "cores/mgba_wasm.hpp"
#include "process.hpp"
#include "sandbox.hpp"
#include "tool.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using tool::cartrun;

// Stands in for VisualBoyAdvance and never finishes: a child in its group,
// one that leaves the group, one that ignores the usual signals, a file in
// its HOME; it lists its pids and HOME in $FAKE_MARK (see tool::marking).
const char *fake_vba =
    "#!/bin/sh\n"
    "if [ \"$1\" = --help ]; then echo 'VisualBoyAdvance version 1.8.0 [SDL]' >&2; exit 0; fi\n"
    "touch \"$HOME/state\"\n"
    "sleep 1000 & echo $! >> \"$FAKE_MARK\"\n"
    "setsid sleep 1000 & echo $! >> \"$FAKE_MARK\"\n"
    "sh -c \"trap '' INT TERM HUP; while :; do sleep 1; done\" & echo $! >> \"$FAKE_MARK\"\n"
    "echo $$ \"$HOME\" >> \"$FAKE_MARK\"\n"
    "echo ready >> \"$FAKE_MARK\"\n"
    "exec sleep 1000\n";

// Stands in for an X server deaf to SIGTERM: it makes the socket and lock
// of a free display, gives it, and cannot be stopped but by SIGKILL.
const char *deaf_x_server =
    "#!/bin/sh\n"
    "n=3000; while [ -e /tmp/.X$n-lock ]; do n=$((n + 1)); done\n"
    "printf '%10d\\n' $$ > /tmp/.X$n-lock; : > /tmp/.X11-unix/X$n; echo $n\n"
    "trap '' INT TERM HUP; exec sleep 1000\n";

// ares on the real Xvfb, or on one deaf to SIGTERM with stand-ins for ares
// and xdotool that wait.
enum class Emulator { fake, vba, mgba, ares, ares_deaf_x_server, mgba_wasm };

struct Case {
    const char *name;
    Emulator emulator;
    std::vector<std::string> args;  // image names are completed from IMAGE_DIR
};

const Case cases[] = {
    {"fake_run", Emulator::fake,
     {"run", "--core", "vba", "acknowledge.gba", "--elf", "acknowledge.elf", "--timeout", "60"}},
    {"fake_compare", Emulator::fake, {"compare", "acknowledge.gba", "--timeout", "60"}},
    {"vba_run", Emulator::vba,
     {"run", "--core", "vba", "never_reports.gba", "--elf", "never_reports.elf", "--timeout", "60"}},
    {"mgba_run", Emulator::mgba, {"run", "never_reports.gba", "--frames", "1000000"}},
    {"mgba_wasm_run", Emulator::mgba_wasm,
     {"run", "--core", "mgba-wasm", "never_reports.gba", "--frames", "1000000", "--timeout", "60"}},
    {"ares_run", Emulator::ares, {"run", "--core", "ares", "never_reports.gba", "--timeout", "60"}},
    {"ares_deaf_x_server", Emulator::ares_deaf_x_server,
     {"run", "--core", "ares", "never_reports.gba", "--timeout", "60"}},
};

void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

// Whether `pid` has a handler for `signal` (SigCgt in /proc/PID/status).
bool catches(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

// Children of `parent` called `name`, from /proc.
std::vector<pid_t> children_named(pid_t parent, const std::string &name) {
    std::vector<pid_t> found;
    for (const std::string &entry : tool::entries("/proc")) {
        if (entry.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat("/proc/" + entry + "/stat");
        std::string line;
        std::getline(stat, line);
        size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        char state;
        long ppid = 0;
        if (rest >> state >> ppid && ppid == parent && line.substr(open + 1, close - open - 1) == name)
            found.push_back(static_cast<pid_t>(std::stol(entry)));
    }
    return found;
}

// What the X servers among the children of `parent` made in /tmp: each
// lock file that names one, and each socket under /tmp/.X11-unix that one
// holds open (/proc/net/unix names sockets by inode).
std::vector<std::string> x_files_of(pid_t parent) {
    std::vector<std::string> files, inodes;
    std::vector<long> children;
    for (const tool::ProcessInfo &child : tool::processes()) {
        if (child.ppid != parent) continue;
        children.push_back(child.pid);
        const std::string fds = "/proc/" + std::to_string(child.pid) + "/fd";
        for (const std::string &fd : tool::entries(fds)) {
            char target[64] = {};
            if (::readlink((fds + "/" + fd).c_str(), target, sizeof target - 1) > 0 &&
                std::string(target).rfind("socket:[", 0) == 0)
                inodes.push_back(std::string(target).substr(8, std::strlen(target) - 9));
        }
    }
    for (const std::string &name : tool::entries("/tmp")) {
        if (name.rfind(".X", 0) != 0 || name.size() < 8 || name.compare(name.size() - 5, 5, "-lock") != 0) continue;
        std::ifstream lock("/tmp/" + name);
        long pid = 0;
        if (lock >> pid && std::find(children.begin(), children.end(), pid) != children.end()) {
            files.push_back("/tmp/" + name);
            files.push_back("/tmp/.X11-unix/X" + name.substr(2, name.size() - 7));
        }
    }
    std::ifstream unix_sockets("/proc/net/unix");
    for (std::string line; std::getline(unix_sockets, line);) {
        std::istringstream fields(line);
        std::string field, inode, path;
        for (int i = 0; i < 6 && fields >> field; ++i) {
        }
        if (fields >> inode >> path && path.rfind("/tmp/.X11-unix/", 0) == 0 &&
            std::find(inodes.begin(), inodes.end(), inode) != inodes.end())
            files.push_back(path);
    }
    return files;
}

// A file as it was when seen. One made later under the same name (by
// another run's X server on the display this one gave up) is not it.
struct SeenFile {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    timespec changed{};
};

std::vector<SeenFile> seen(const std::vector<std::string> &paths) {
    std::vector<SeenFile> files;
    for (const std::string &path : paths) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) continue;
        if (std::any_of(files.begin(), files.end(), [&](const SeenFile &f) { return f.path == path; })) continue;
        files.push_back({path, info.st_dev, info.st_ino, info.st_ctim});
    }
    return files;
}

bool still_there(const SeenFile &file) {
    struct stat info {};
    return ::lstat(file.path.c_str(), &info) == 0 && info.st_dev == file.device && info.st_ino == file.inode &&
           info.st_ctim.tv_sec == file.changed.tv_sec && info.st_ctim.tv_nsec == file.changed.tv_nsec;
}

std::vector<std::string> words_of(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Waits until `pid`, a child of this process, has ended, without reaping it.
bool ends(pid_t pid, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

class InterruptedRun : public ::testing::TestWithParam<std::tuple<Case, int>> {};

TEST_P(InterruptedRun, EndsEveryChildRemovesEveryFileAndExitsWith128PlusTheSignal) {
    const Case &c = std::get<0>(GetParam());
    const int signal = std::get<1>(GetParam());
    if (c.emulator == Emulator::vba && process::find_program("vba").empty())
        GTEST_SKIP() << "VisualBoyAdvance (vba) is not installed";
    if (c.emulator == Emulator::mgba_wasm) {
        const cartrun::Probe probe = cartrun::mgba_wasm::core.probe({});
        if (!probe.usable) GTEST_SKIP() << "mgba-wasm: " << probe.reason;
    }
    const bool ares = c.emulator == Emulator::ares || c.emulator == Emulator::ares_deaf_x_server;
    for (const char *program : {"ares", "Xvfb", "xdotool"}) {
        if (ares && process::find_program(program).empty()) GTEST_SKIP() << program << " is not installed";
    }
    tool::Scratch s;
    const std::string bin = s.path("bin"), tmp = s.path("tmp"), mark = s.path("mark");
    ASSERT_EQ(::mkdir(bin.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
    tool::program(bin + "/vba", tool::marking(fake_vba, mark));
    if (c.emulator == Emulator::ares_deaf_x_server) {
        tool::program(bin + "/Xvfb", deaf_x_server);
        tool::program(bin + "/ares", "#!/bin/sh\nsleep 1000\n");  // seen by its name
        tool::program(bin + "/xdotool", "#!/bin/sh\nexec sleep 1000\n");
    }
    if (c.emulator == Emulator::ares) {
        // ares settles on the blank screen at its second screenshot: each
        // key press comes 4 s late (within the 5 s cartrun gives it), so
        // that a loaded machine's run is still going when the signal comes.
        tool::program(bin + "/xdotool", "#!/bin/sh\nsleep 4\nexec '" + process::find_program("xdotool") + "' \"$@\"\n");
    }
    std::vector<std::string> args;
    for (const std::string &a : c.args) args.push_back(a.find('.') != std::string::npos ? tool::image_path(a) : a);

    tool::Limits how;
    how.environment = {"TMPDIR=" + tmp};
    if (c.emulator != Emulator::vba && c.emulator != Emulator::mgba && c.emulator != Emulator::mgba_wasm)
        how.environment.push_back(tool::path_with(bin));
    how.seconds = 120;
    std::vector<pid_t> watched;  // processes that must be gone once it exits
    std::vector<SeenFile> files;  // its own: its HOME, its X server's lock and socket
    std::vector<pid_t> left;
    std::vector<std::string> left_files;
    bool sent = false, ended = false;
    const auto start = std::chrono::steady_clock::now();
    how.watch = [&](pid_t pid) {
        // Past its start-up once it has a handler; one that never gets there
        // is signalled all the same, a while later.
        if (!catches(pid, signal) && std::chrono::steady_clock::now() < start + std::chrono::seconds(5)) return false;
        if (c.emulator == Emulator::fake) {
            std::vector<std::string> w = words_of(mark);
            if (w.empty() || w.back() != "ready") return false;
            for (size_t i = 0; i + 2 < w.size(); ++i) watched.push_back(static_cast<pid_t>(std::stol(w[i])));
            files = seen({w[w.size() - 2]});
        } else if (c.emulator == Emulator::vba) {
            watched = children_named(pid, "vba");
            if (watched.empty()) return false;
        } else if (c.emulator == Emulator::mgba_wasm) {
            // Once the emulator runs on its thread (beside node's own
            // seven), not a process of its own.
            watched = children_named(pid, "node");
            if (watched.size() != 1 || tool::entries("/proc/" + std::to_string(watched[0]) + "/task").size() < 8)
                return false;
            for (const tool::ProcessInfo &p : tool::processes())
                if (p.pgrp == watched[0] && p.pid != watched[0]) watched.push_back(p.pid);
        } else if (ares) {
            // Once ares runs on its X server.
            watched = children_named(pid, "ares");
            files = seen(x_files_of(pid));
            if (watched.empty() || files.empty()) return false;
        }
        sent = ::kill(pid, signal) == 0;
        // Looked at once it has ended, before this runner reaps what it may
        // have left.
        ended = ends(pid, 30);
        for (pid_t p : watched)
            if (!tool::gone(p)) left.push_back(p);
        if (c.emulator == Emulator::mgba_wasm) {
            for (const tool::ProcessInfo &p : tool::processes())
                if (p.pgrp == watched[0]) left.push_back(p.pid);
        }
        for (const SeenFile &file : files)
            if (still_there(file)) left_files.push_back(file.path);
        for (const std::string &name : tool::entries(tmp)) left_files.push_back(tmp + "/" + name);
        return true;
    };
    tool::Result r = cartrun(args, how);
    ASSERT_TRUE(sent) << r.out << r.err;
    ASSERT_TRUE(ended) << "still running after the signal";
    EXPECT_FALSE(r.signalled);
    EXPECT_EQ(r.code, 128 + signal) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    if (c.emulator == Emulator::fake) {
        EXPECT_EQ(watched.size(), 4u);
        EXPECT_EQ(files.size(), 1u) << "its HOME was not seen";
    }
    EXPECT_EQ(left, std::vector<pid_t>{}) << "processes left running";
    EXPECT_EQ(left_files, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Runs, InterruptedRun, ::testing::Combine(::testing::ValuesIn(cases),
                                                               ::testing::Values(SIGINT, SIGTERM, SIGHUP)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    sigabbrev_np(std::get<1>(info.param));
                         });

}  // namespace
