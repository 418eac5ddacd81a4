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

// The private folders come from `home` unless given; what is given replaces
// the inherited value; what is unset is gone.
TEST(Environment, ChildEnvironmentTable) {
    ::setenv("PROCESS_TEST_KEPT", "kept", 1);
    ::setenv("PROCESS_TEST_GONE", "gone", 1);
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", "/not/the/child", 1);
    const std::vector<std::string> env =
        process::child_environment("/h", {"XDG_CACHE_HOME=/c", "PROCESS_TEST_KEPT=over"}, {"PROCESS_TEST_GONE"});
    ::unsetenv("PROCESS_TEST_KEPT");
    ::unsetenv("PROCESS_TEST_GONE");
    ::setenv("HOME", home.c_str(), 1);
    auto value = [&](const std::string &name) {
        std::string found = "(none)";
        int times = 0;
        for (const std::string &e : env) {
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
        {"PROCESS_TEST_KEPT", "over"},
        {"PROCESS_TEST_GONE", "(none)"},
        {"PATH", std::getenv("PATH")},
    };
    for (const auto &c : cases) EXPECT_EQ(value(c.name), c.value) << c.name;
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
    EXPECT_NE(home, dir.path());
    EXPECT_EQ(home.rfind('/', 0), 0u) << home;
}

TEST(Environment, MissingProgramIsNotFound) {
    for (const char *name : {"no-such-program-here", "/nonexistent/prog", "/etc/passwd"}) {
        process::Options o;
        o.argv = {name};
        EXPECT_EQ(process::run(o).status, Status::not_found) << name;
        EXPECT_EQ(process::find_program(name), "") << name;
    }
    EXPECT_NE(process::find_program("sh"), "");
}

}  // namespace
