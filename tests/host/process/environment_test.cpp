// What a child finds: its program on PATH and an environment of its own.
#include "environment.hpp"

#include "test_helpers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

using Status = process::Result::Status;
using namespace process_test;

// The private folders come from `home` unless given; what is given is
// there; of this process's own environment only PATH and LD_LIBRARY_PATH
// (unless unset), none of the settings that would steer a child: node's,
// libuv's, SDL's, MAME's, the desktop's.
TEST(Environment, ChildEnvironmentTable) {
    // The last name means nothing to any known program, so it is absent from the child only if
    // unknown variables are dropped too, not just a list of known ones.
    const std::vector<std::string> steering = {"NODE_V8_COVERAGE", "NODE_CHANNEL_FD", "NODE_OPTIONS", "UV_THREADPOOL_SIZE",
                                               "SDL_VIDEODRIVER", "MAMEPATH", "MEDNAFEN_HOME", "XDG_RUNTIME_DIR",
                                               "XDG_CONFIG_DIRS", "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                               "LANGUAGE", "PROCESS_TEST_GONE"};
    for (const std::string &name : steering) ::setenv(name.c_str(), "3", 1);
    ::setenv("LD_LIBRARY_PATH", "/lib/of/the/user", 1);
    // Copied into a string because the pointer from getenv may not survive the setenv below.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", "/not/the/child", 1);
    // Both environments are built while the altered variables are in place; this one also gives a
    // cache folder and unsets LD_LIBRARY_PATH.
    const std::vector<std::string> env =
        process::child_environment("/h", {"XDG_CACHE_HOME=/c", "PROCESS_TEST_GIVEN=given"}, {"LD_LIBRARY_PATH"});
    // The same call with nothing to unset: LD_LIBRARY_PATH must pass through here, which shows
    // that its absence from `env` comes from the unset list.
    const std::vector<std::string> kept = process::child_environment("/h", {}, {});
    for (const std::string &name : steering) ::unsetenv(name.c_str());
    ::unsetenv("LD_LIBRARY_PATH");
    ::setenv("HOME", home.c_str(), 1);
    // Gives "(none)" for an absent name and, for one listed twice, "(2 times)", so a given value
    // added beside the default instead of replacing it fails the table.
    auto value = [&](const std::string &name) {
        std::string found = "(none)";
        int times = 0;
        for (const std::string &e : env) {
            // The "=" is part of the match, so that HOME does not also find a longer name that
            // starts with it.
            if (e.rfind(name + "=", 0) == 0) {
                found = e.substr(name.size() + 1);
                ++times;
            }
        }
        return times > 1 ? "(" + std::to_string(times) + " times)" : found;
    };
    const struct {
        const char *name, *value;
    } cases[] = {
        {"HOME", "/h"},
        {"XDG_CONFIG_HOME", "/h/.config"},
        {"XDG_DATA_HOME", "/h/.local/share"},
        {"XDG_CACHE_HOME", "/c"},
        {"XDG_STATE_HOME", "/h/.local/state"},
        {"TMPDIR", "/h"},
        {"PROCESS_TEST_GIVEN", "given"},
        {"LD_LIBRARY_PATH", "(none)"},
        {"PATH", std::getenv("PATH")},
    };
    for (const auto &c : cases) EXPECT_EQ(value(c.name), c.value) << c.name;
    for (const std::string &name : steering) EXPECT_EQ(value(name), "(none)") << name;
    EXPECT_NE(std::find(kept.begin(), kept.end(), "LD_LIBRARY_PATH=/lib/of/the/user"), kept.end());
    // The nine rows of the table less LD_LIBRARY_PATH, which is absent: a variable nobody thought
    // to name above would make it nine.
    EXPECT_EQ(env.size(), 8u);
}

TEST(Environment, GivenEnvironmentWinsOverThePrivateFolders) {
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
    // No home is given, so replacing TMPDIR must leave HOME a private folder, still a full path.
    EXPECT_NE(home, dir.path());
    EXPECT_EQ(home.rfind('/', 0), 0u) << home;
}

TEST(Environment, MissingProgramIsNotFound) {
    // Three ways to have no program: a bare name not on PATH, a path that does not exist, and a
    // file that exists but may not be executed.
    for (const char *name : {"no-such-program-here", "/nonexistent/prog", "/etc/passwd"}) {
        process::Options o;
        o.argv = {name};
        EXPECT_EQ(process::run(o).status, Status::not_found) << name;
        EXPECT_EQ(process::find_program(name), "") << name;
    }
    EXPECT_NE(process::find_program("sh"), "");
}

}  // namespace
