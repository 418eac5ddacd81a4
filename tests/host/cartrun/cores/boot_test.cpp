// --boot on the cores that have boot code of their own: VisualBoyAdvance
// and mednafen run the file given instead, as the return address into the
// boot ROM's IRQ vector shows (0x138 in our stand-in, which lists the
// documented vector), and the JSON says which boot code ran.
#include "cores/core.hpp"
#include "tool.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <regex>
#include <string>

namespace {

using tool::cartrun;

// The LR the dispatch image's handler saw at its first entry (row 4's
// second value), from the JSON.
long lr_at_entry(const std::string &json) {
    std::smatch m;
    if (!std::regex_search(json, m, std::regex(R"re("label":"sp lr","a":\{[^}]*\},"b":\{"read":(\d+))re"))) return -1;
    return std::stol(m[1]);
}

TEST(BootFile, CoresWithBootCodeOfTheirOwnRunTheFileGiven) {
    const std::string boot = tool::image_path("boot.bin");
    char real[PATH_MAX];
    ASSERT_NE(::realpath(boot.c_str(), real), nullptr);
    for (const char *core : {"vba", "mednafen"}) {
        SCOPED_TRACE(core);
        if (!cartrun::find_core(core)->probe(cartrun::RunOptions{}).usable) {
            ADD_FAILURE() << core << " is not installed here (scripts/setup installs it)";
            continue;
        }
        const std::vector<std::string> run = {"run", "--core", core, tool::image_path("dispatch.gba"), "--timeout", "10",
                                              "--json"};
        tool::Result own = cartrun(run);
        EXPECT_NE(own.out.find(R"("boot_code":"built-in")"), std::string::npos) << own.out;
        EXPECT_GT(lr_at_entry(own.out), 0) << own.out;
        EXPECT_NE(lr_at_entry(own.out), 0x138) << "the built-in boot code returns elsewhere";
        std::vector<std::string> booted = run;
        booted.insert(booted.end(), {"--boot", boot});
        tool::Result file = cartrun(booted);
        EXPECT_NE(file.out.find(std::string(R"("boot_code":"file","boot_file":")") + real + "\""), std::string::npos)
            << file.out;
        EXPECT_EQ(lr_at_entry(file.out), 0x138) << file.out;
    }
}

}  // namespace
