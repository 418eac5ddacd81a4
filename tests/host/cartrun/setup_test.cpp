// Runs that cannot be set up on this machine (the temporary folder missing,
// not a folder, read-only or full; a path too long for the emulator) are
// bad input with the reason: exit 3, one line, the emulator never started.
#include "tool.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace {

using tool::cartrun;
using tool::lines;

// Would show that the run got as far as the emulator.
const char *fake_vba =
    "#!/bin/sh\n"
    "echo started >> \"$FAKE_MARK\"\n"
    "exit 1\n";

// A folder under `base` whose path is `length` bytes long, made.
std::string long_folder(const std::string &base, size_t length) {
    std::string path = base;
    while (path.size() < length) {
        size_t room = length - path.size() - 1;
        path += "/" + std::string(std::min<size_t>(room, 200), 'd');
        if (::mkdir(path.c_str(), 0700) != 0) throw std::runtime_error("cannot make " + path);
    }
    return path;
}

struct Setup {
    const char *name;
    const char *reason;  // in the message
};

const Setup setups[] = {
    {"temporary_folder_missing", "No such file or directory"},
    {"temporary_folder_a_file", "Not a directory"},
    {"temporary_folder_read_only", "Permission denied"},
    {"temporary_folder_full", "vba.cfg: File too large (past the file size limit, ulimit -f)"},
    {"temporary_folder_name_too_long", "File name too long"},
    {"temporary_folder_too_long_for_the_emulator", "bytes long; VisualBoyAdvance takes 1024 at most"},
    {"image_path_too_long_for_the_emulator", "bytes long; VisualBoyAdvance takes 1024 at most"},
};

class SetupFails : public ::testing::TestWithParam<Setup> {};

TEST_P(SetupFails, IsBadInputWithTheReason) {
    const std::string name = GetParam().name;
    tool::Scratch s;
    const std::string bin = s.path("bin"), mark = s.path("mark"), tmp = s.path("tmp");
    ASSERT_EQ(::mkdir(bin.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
    tool::program(bin + "/vba", tool::marking(fake_vba, mark));
    std::string image = tool::image_path("acknowledge.gba");
    std::string temporary = tmp;  // as TMPDIR
    tool::Limits how;
    if (name == "temporary_folder_missing") {
        temporary = s.path("missing");
    } else if (name == "temporary_folder_a_file") {
        temporary = s.path("file");
        tool::write(temporary, "");
    } else if (name == "temporary_folder_read_only") {
        ASSERT_EQ(::chmod(tmp.c_str(), 0555), 0);
        if (::mkdir((tmp + "/probe").c_str(), 0700) == 0) {
            ::rmdir((tmp + "/probe").c_str());
            ::chmod(tmp.c_str(), 0700);
            GTEST_SKIP() << "this user writes to read-only folders (root)";
        }
    } else if (name == "temporary_folder_full") {
        how.file_size = 0;  // every write fails, as on a full disk
    } else if (name == "temporary_folder_name_too_long") {
        temporary = tmp + "/" + std::string(PATH_MAX, 'n');
    } else if (name == "temporary_folder_too_long_for_the_emulator") {
        temporary = long_folder(tmp, 1010);  // the run's folder in it is past 1024
    } else if (name == "image_path_too_long_for_the_emulator") {
        ASSERT_EQ(::mkdir(s.path("images").c_str(), 0700), 0);
        std::string folder = long_folder(s.path("images"), 1100);
        tool::write(folder + "/a.gba", tool::read(image));
        image = folder + "/a.gba";
    }
    how.environment = {"TMPDIR=" + temporary, tool::path_with(bin)};
    tool::Result r = cartrun({"run", "--core", "vba", image, "--elf", tool::image_path("acknowledge.elf")}, how);
    ::chmod(tmp.c_str(), 0700);
    EXPECT_EQ(r.code, 3) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("cartrun: cannot run VisualBoyAdvance: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(GetParam().reason), std::string::npos) << r.err;
    EXPECT_NE(::access(mark.c_str(), F_OK), 0) << "the emulator was started";
    // Nothing made there is left.
    const std::string left = name == "temporary_folder_too_long_for_the_emulator" ? temporary : tmp;
    EXPECT_EQ(tool::entries(left), std::vector<std::string>{});
}

TEST(CompareSetup, NamesTheReasonOnTheCoresRow) {
    // The probe of VisualBoyAdvance cannot start it either.
    tool::Scratch s;
    const std::string bin = s.path("bin"), mark = s.path("mark");
    ASSERT_EQ(::mkdir(bin.c_str(), 0700), 0);
    tool::program(bin + "/vba", tool::marking(fake_vba, mark));
    tool::Limits how;
    how.environment = {"TMPDIR=" + s.path("missing"), tool::path_with(bin)};
    tool::Result r = cartrun({"compare", tool::image_path("acknowledge.gba"), "--timeout", "5"}, how);
    std::vector<std::string> out = lines(r.out);
    ASSERT_GE(out.size(), 4u) << r.out << r.err;
    EXPECT_NE(out[1].find("same as hardware"), std::string::npos) << out[1];
    EXPECT_EQ(out[2].rfind("VisualBoyAdvance ", 0), 0u) << out[2];
    EXPECT_NE(out[2].find("cannot make a temporary folder in " + s.path("missing") + ": No such file or directory"),
              std::string::npos)
        << out[2];
    EXPECT_NE(r.code, 0);
    EXPECT_NE(::access(mark.c_str(), F_OK), 0) << "the emulator was started";
}

INSTANTIATE_TEST_SUITE_P(Runs, SetupFails, ::testing::ValuesIn(setups),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
