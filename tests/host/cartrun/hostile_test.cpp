// cartrun used carelessly or with ill intent: outputs through links,
// devices and FIFOs, an output that is also an input, signals in the
// middle of a write, and PNG and ELF files made to exhaust memory or block.
// Every hostile file is made here.
#include "symbols.hpp"
#include "forms/block.hpp"
#include "save/record.hpp"
#include "input/files.hpp"
#include "input/header.hpp"
#include "input/png_io.hpp"
#include "output/write.hpp"
#include "process.hpp"
#include "sandbox.hpp"
#include "tool.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <cstring>
#include <map>
#include <regex>

namespace {

using tool::cartrun;
using tool::lines;

const std::string title = "if vblank acknowledge";
const std::vector<std::string> report = {title, "00000001", "00000000"};

std::string ack() { return tool::image_path("acknowledge.gba"); }

bool starts_with(const std::string &text, const std::string &prefix) { return text.rfind(prefix, 0) == 0; }

std::vector<uint8_t> bytes(const std::string &text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// The text of a symbolic link, empty if `path` is none.
std::string link_text(const std::string &path) {
    char buffer[PATH_MAX];
    ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

mode_t mode_of(const std::string &path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

// Our image with its complement check broken, so that --fix changes it.
std::vector<uint8_t> broken_image() {
    std::vector<uint8_t> image = tool::read(ack());
    image[cartrun::complement_offset] ^= 0xFF;
    return image;
}

std::vector<uint8_t> fixed_image() { return tool::read(ack()); }

// The report's text as the tool reads it from a PNG's bytes.
std::vector<std::string> png_text(const std::vector<uint8_t> &png) {
    screen::Picture p = cartrun::load_png(png);
    return screen::trim(screen::decode(p, cartrun::scale_of(p)));
}

// ---- outputs through links ----

// A command that writes one output file, "@out" in its arguments.
struct Writer {
    const char *name;
    std::vector<std::string> args;  // "@in" is a broken image, "@out" the output
    bool in_place;                  // the output is also the image read
};

const Writer writers[] = {
    {"run_png", {"run", "@ack", "--png", "@out"}, false},
    {"header_output", {"header", "@in", "--fix", "--output", "@out"}, false},
    {"header_in_place", {"header", "@out", "--fix", "--in-place"}, true},
};

void PrintTo(const Writer &w, std::ostream *out) { *out << w.name; }

class Output : public ::testing::TestWithParam<Writer> {
protected:
    void SetUp() override {
        tool::write(s.path("in.gba"), broken_image());
        mkdir(s.path("real").c_str(), 0755);
    }
    tool::Result write_to(const std::string &out) {
        std::vector<std::string> args;
        for (const std::string &a : GetParam().args) {
            args.push_back(a == "@ack" ? ack() : a == "@in" ? s.path("in.gba") : a == "@out" ? out : a);
        }
        return cartrun(args);
    }
    // What a file holds before: an image to fix for --in-place, else text.
    std::vector<uint8_t> previous() const { return GetParam().in_place ? broken_image() : bytes("previous"); }
    // Checks that `path` holds what the command writes.
    void expect_written(const std::string &path) {
        std::vector<uint8_t> now = tool::read(path);
        if (std::string(GetParam().name) == "run_png") {
            EXPECT_EQ(png_text(now), report);
        } else {
            EXPECT_EQ(now, fixed_image());
        }
    }
    tool::Scratch s;
};

TEST_P(Output, ThroughLinksReplacesTheFinalTargetAndKeepsTheLinks) {
    // link -> hop -> real/target, relative links, the target in another folder.
    std::string target = s.path("real/target");
    tool::write(target, previous());
    ASSERT_EQ(chmod(target.c_str(), 04751), 0);
    ASSERT_EQ(symlink("real/target", s.path("hop").c_str()), 0);
    ASSERT_EQ(symlink("hop", s.path("link").c_str()), 0);
    tool::Result r = write_to(s.path("link"));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(link_text(s.path("link")), "hop");
    EXPECT_EQ(link_text(s.path("hop")), "real/target");
    expect_written(target);
    EXPECT_EQ(mode_of(target) & 07777, 0751u) << "mode kept, set-user-ID dropped";
    // The temporary was beside the target, and is gone.
    EXPECT_EQ(s.entries(), (std::vector<std::string>{"hop", "in.gba", "link", "real"}));
    DIR *d = opendir(s.path("real").c_str());
    ASSERT_NE(d, nullptr);
    std::vector<std::string> in_real;
    while (dirent *e = readdir(d)) {
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") in_real.push_back(e->d_name);
    }
    closedir(d);
    EXPECT_EQ(in_real, std::vector<std::string>{"target"});
}

TEST_P(Output, NamesUpToTheFileSystemLimitWork) {
    std::string longest = s.path(std::string(255, 'n'));
    tool::write(longest, previous());
    tool::Result r = write_to(longest);
    ASSERT_EQ(r.code, 0) << r.err;
    expect_written(longest);
    EXPECT_EQ(s.entries(), (std::vector<std::string>{"in.gba", std::string(255, 'n'), "real"}));
    std::string too_long = s.path(std::string(256, 'n'));
    r = write_to(too_long);
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("File name too long"), std::string::npos) << r.err;
    EXPECT_EQ(s.entries(), (std::vector<std::string>{"in.gba", std::string(255, 'n'), "real"}));
}

TEST_P(Output, LinkToADirectoryIsRefused) {
    ASSERT_EQ(symlink("real", s.path("link").c_str()), 0);
    tool::Result r = write_to(s.path("link"));
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("is a directory"), std::string::npos) << r.err;
    EXPECT_EQ(link_text(s.path("link")), "real");
    EXPECT_EQ(s.entries(), (std::vector<std::string>{"in.gba", "link", "real"}));
}

INSTANTIATE_TEST_SUITE_P(Writers, Output, ::testing::ValuesIn(writers),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Outputs, DanglingLinkCreatesItsTarget) {
    for (const Writer &w : writers) {
        if (w.in_place) continue;  // needs an image to read
        SCOPED_TRACE(w.name);
        tool::Scratch s;
        tool::write(s.path("in.gba"), broken_image());
        ASSERT_EQ(symlink("new.out", s.path("link").c_str()), 0);
        std::vector<std::string> args;
        for (const std::string &a : w.args) {
            args.push_back(a == "@ack" ? ack() : a == "@in" ? s.path("in.gba") : a == "@out" ? s.path("link") : a);
        }
        tool::Result r = cartrun(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(link_text(s.path("link")), "new.out");
        EXPECT_TRUE(S_ISREG(mode_of(s.path("new.out"))));
        EXPECT_EQ(s.entries(), (std::vector<std::string>{"in.gba", "link", "new.out"}));
    }
}

// Standard output sent to a file: --png /dev/stdout writes through the
// descriptor, so the file holds the picture and then the text, and is
// still the file the shell opened (not replaced by a new one).
TEST(Outputs, StandardOutputToAFileIsWrittenThroughNotReplaced) {
    for (const char *name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        SCOPED_TRACE(name);
        tool::Scratch s;
        tool::write(s.path("out"), std::string("old"));
        struct stat before {};
        ASSERT_EQ(stat(s.path("out").c_str(), &before), 0);
        tool::Limits limits;
        limits.stdout_path = s.path("out");
        tool::Result r = cartrun({"run", ack(), "--png", name}, limits);
        EXPECT_EQ(r.code, 0) << r.err;
        struct stat after {};
        ASSERT_EQ(stat(s.path("out").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        std::vector<uint8_t> bytes = tool::read(s.path("out"));
        const std::string png = "\x89PNG\r\n\x1a\n";
        ASSERT_GT(bytes.size(), png.size());
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), png);
        std::string text(bytes.begin(), bytes.end());
        EXPECT_NE(text.find("\nverdict: matches hardware"), std::string::npos);
        EXPECT_EQ(s.entries(), (std::vector<std::string>{"out"}));
    }
}

TEST(Outputs, DevicesAndFifosAreWrittenDirectly) {
    tool::Scratch s;
    tool::write(s.path("in.gba"), broken_image());
    // A character device: written, still the device afterwards.
    tool::Result r = cartrun({"run", ack(), "--png", "/dev/null"});
    EXPECT_EQ(r.code, 0) << r.err;
    r = cartrun({"header", s.path("in.gba"), "--fix", "--output", "/dev/null"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(S_ISCHR(mode_of("/dev/null")));
    // A FIFO with a reader gets the bytes; it stays a FIFO.
    std::string fifo = s.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const struct {
        std::vector<std::string> args;
        bool png;
    } cases[] = {
        {{"run", ack(), "--png", fifo}, true},
        {{"header", s.path("in.gba"), "--fix", "--output", fifo}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        r = cartrun(c.args);  // the image and the PNG fit in the FIFO's buffer
        EXPECT_EQ(r.code, 0) << r.err;
        std::vector<uint8_t> got;
        uint8_t buffer[4096];
        for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) got.insert(got.end(), buffer, buffer + n);
        close(reader);
        if (c.png) {
            EXPECT_EQ(png_text(got), report);
        } else {
            EXPECT_EQ(got, fixed_image());
        }
        EXPECT_TRUE(S_ISFIFO(mode_of(fifo)));
        EXPECT_EQ(s.entries(), (std::vector<std::string>{"fifo", "in.gba"}));
    }
    // With no reader the tool says so instead of waiting for one.
    r = cartrun({"run", ack(), "--png", fifo});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, "cartrun: cannot write " + fifo + ": nothing reads from it\n");
    EXPECT_TRUE(S_ISFIFO(mode_of(fifo)));
}

// ---- an output that is an input ----

struct SameFile {
    const char *name;
    std::vector<std::string> args;  // "@name" is a file of the scratch folder
    const char *input;              // the input named in the message
};

const SameFile same_files[] = {
    {"png_over_image", {"run", "@image.gba", "--png", "@image.gba"}, "image.gba"},
    {"png_over_image_hard_link", {"run", "@image.gba", "--png", "@image.hard"}, "image.gba"},
    {"png_over_image_symlink", {"run", "@image.gba", "--png", "@image.sym"}, "image.gba"},
    {"png_over_image_other_path", {"run", "@image.gba", "--png", "@sub/../image.gba"}, "image.gba"},
    {"png_over_linked_image", {"run", "@image.sym", "--png", "@image.hard"}, "image.sym"},
    {"output_over_image_hard_link", {"header", "@image.gba", "--fix", "--output", "@image.hard"}, "image.gba"},
    {"output_over_image_symlink", {"header", "@image.gba", "--fix", "--output", "@image.sym"}, "image.gba"},
    {"output_over_logo", {"header", "@image.gba", "--logo", "@logo.bin", "--output", "@logo.bin"}, "logo.bin"},
    {"output_over_logo_hard_link", {"header", "@image.gba", "--logo", "@logo.bin", "--output", "@logo.hard"}, "logo.bin"},
    {"output_over_logo_symlink", {"header", "@image.gba", "--logo", "@logo.bin", "--output", "@logo.sym"}, "logo.bin"},
    {"in_place_over_logo_hard_link", {"header", "@image.gba", "--logo", "@image.hard", "--in-place"}, "image.hard"},
    {"in_place_over_logo_symlink", {"header", "@image.sym", "--logo", "@image.gba", "--in-place"}, "image.gba"},
};

void PrintTo(const SameFile &c, std::ostream *out) { *out << c.name; }

class SameAsInput : public ::testing::TestWithParam<SameFile> {};

TEST_P(SameAsInput, IsRefusedWithNothingWritten) {
    tool::Scratch s;
    tool::write(s.path("image.gba"), broken_image());
    tool::write(s.path("logo.bin"), std::vector<uint8_t>(cartrun::logo_size, 0x5A));
    ASSERT_EQ(link(s.path("image.gba").c_str(), s.path("image.hard").c_str()), 0);
    ASSERT_EQ(link(s.path("logo.bin").c_str(), s.path("logo.hard").c_str()), 0);
    ASSERT_EQ(symlink("image.gba", s.path("image.sym").c_str()), 0);
    ASSERT_EQ(symlink("logo.bin", s.path("logo.sym").c_str()), 0);
    mkdir(s.path("sub").c_str(), 0755);
    std::vector<std::string> before = s.entries();
    std::vector<std::string> args;
    for (const std::string &a : GetParam().args) args.push_back(a[0] == '@' ? s.path(a.substr(1)) : a);
    tool::Result r = cartrun(args);
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find(": it is the input " + s.path(GetParam().input) + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(s.entries(), before);
    EXPECT_EQ(tool::read(s.path("image.gba")), broken_image());
    EXPECT_EQ(tool::read(s.path("logo.bin")), std::vector<uint8_t>(cartrun::logo_size, 0x5A));
    EXPECT_EQ(link_text(s.path("image.sym")), "image.gba");
    EXPECT_EQ(link_text(s.path("logo.sym")), "logo.bin");
}

INSTANTIATE_TEST_SUITE_P(Table, SameAsInput, ::testing::ValuesIn(same_files),
                         [](const auto &info) { return std::string(info.param.name); });

// compare's --sheet PNG would go out before its JSON or Markdown report:
// a sheet that is standard output (a pipe or a file, by any name) is
// refused before any core runs, and the report's place holds no PNG.
TEST(Outputs, SheetOnTheReportsDescriptorIsRefused) {
    const struct {
        const char *name, *format, *sheet;  // "@out": the file standard output goes to
        bool to_file;
        const char *carries;
    } cases[] = {
        {"json_dev_stdout_pipe", "--json", "/dev/stdout", false, "the JSON report"},
        {"json_dev_stdout_file", "--json", "/dev/stdout", true, "the JSON report"},
        {"markdown_dev_fd_1", "--markdown", "/dev/fd/1", true, "the Markdown table"},
        {"json_the_same_file", "--json", "@out", true, "the JSON report"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tool::Scratch s;
        const std::string sheet = std::string(c.sheet) == "@out" ? s.path("out") : c.sheet;
        tool::Limits limits;
        if (c.to_file) limits.stdout_path = s.path("out");
        tool::Result r = cartrun({"compare", ack(), c.format, "--sheet", sheet, "--timeout", "5"}, limits);
        EXPECT_EQ(r.code, 3);
        EXPECT_EQ(r.err, "cartrun: cannot write " + sheet + ": it is standard output, which carries " + c.carries +
                             "\n");
        const std::vector<uint8_t> out = c.to_file ? tool::read(s.path("out")) : bytes(r.out);
        const std::string text(out.begin(), out.end());
        EXPECT_EQ(text.find("PNG"), std::string::npos);
        if (std::string(c.format) == "--json") {
            const tool::Json *exit = tool::parse_json(text).get("exit_code");
            ASSERT_NE(exit, nullptr) << text;
            EXPECT_EQ(exit->text, "3");
        } else {
            EXPECT_EQ(text, "");
        }
    }
}

TEST(Outputs, EmptyNameIsRefused) {
    tool::Result r = cartrun({"run", ack(), "--png", ""});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, "cartrun: --png needs a file name\n");
    r = cartrun({"run", ack(), "--png="});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, "cartrun: --png needs a file name\n");
}

// ---- replacing writes, both kinds of temporary ----

class Replacing : public ::testing::TestWithParam<cartrun::Temporary> {};

TEST_P(Replacing, CreatesReplacesAndKeepsTheModeWithoutSetId) {
    tool::Scratch s;
    std::string path = s.path("out.bin");
    cartrun::write_file_atomic(path, {1, 2, 3}, GetParam());
    EXPECT_EQ(tool::read(path), (std::vector<uint8_t>{1, 2, 3}));
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(mode_of(path) & 07777, 0666u & ~mask);
    ASSERT_EQ(chmod(path.c_str(), 06750), 0);
    cartrun::write_file_atomic(path, {4, 5}, GetParam());
    EXPECT_EQ(tool::read(path), (std::vector<uint8_t>{4, 5}));
    EXPECT_EQ(mode_of(path) & 07777, 0750u);
    // Through a dangling link, then through the link it now resolves.
    ASSERT_EQ(symlink("target.bin", s.path("link").c_str()), 0);
    cartrun::write_file_atomic(s.path("link"), {6}, GetParam());
    cartrun::write_file_atomic(s.path("link"), {7, 8}, GetParam());
    EXPECT_EQ(tool::read(s.path("target.bin")), (std::vector<uint8_t>{7, 8}));
    EXPECT_EQ(link_text(s.path("link")), "target.bin");
    // A 255-byte name leaves room for no ".NAME.XXXXXX" beside it.
    std::string longest = s.path(std::string(255, 'x'));
    cartrun::write_file_atomic(longest, {9}, GetParam());
    cartrun::write_file_atomic(longest, {10}, GetParam());
    EXPECT_EQ(tool::read(longest), std::vector<uint8_t>{10});
    EXPECT_EQ(s.entries(), (std::vector<std::string>{"link", "out.bin", "target.bin", std::string(255, 'x')}));
}

TEST_P(Replacing, FailureMidwayLeavesNoTemporaryAndRestoresTheSignals) {
    tool::Scratch s;
    std::string path = s.path("out.bin");
    tool::write(path, "old");
    auto hup = signal(SIGHUP, SIG_IGN);  // ignored before: stays ignored
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto xfsz = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = {16, saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    try {
        cartrun::write_file_atomic(path, std::vector<uint8_t>(64, 9), GetParam());
    } catch (const cartrun::BadInput &e) {
        message = e.what();
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, xfsz);
    EXPECT_EQ(message, "cannot write " + path + ": File too large (past the file size limit, ulimit -f)");
    EXPECT_EQ(tool::read(path), bytes("old"));
    EXPECT_EQ(s.entries(), std::vector<std::string>{"out.bin"});
    cartrun::write_file_atomic(path, {1}, GetParam());
    EXPECT_EQ(signal(SIGHUP, hup), SIG_IGN);
    struct sigaction term {};
    sigaction(SIGTERM, nullptr, &term);
    EXPECT_EQ(term.sa_handler, SIG_DFL);
}

INSTANTIATE_TEST_SUITE_P(Temporaries, Replacing,
                         ::testing::Values(cartrun::Temporary::unnamed, cartrun::Temporary::named),
                         [](const auto &info) {
                             return std::string(info.param == cartrun::Temporary::unnamed ? "unnamed" : "named");
                         });

// ---- signals in the middle of a write ----

// The real path of a folder, as the kernel shows open files in it.
std::string real_path(const std::string &dir) {
    char buffer[PATH_MAX];
    return realpath(dir.c_str(), buffer) ? buffer : dir;
}

// Whether `pid` has a file in `dir` open other than `except`: the output
// it is writing (an unnamed one shows as "dir/#inode (deleted)").
bool writing_in(pid_t pid, const std::string &dir, const std::string &except) {
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR *d = opendir(fds.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent *e = readdir(d)) {
        std::string target = link_text(fds + "/" + e->d_name);
        if (starts_with(target, dir + "/") && target != except) found = true;
    }
    closedir(d);
    return found;
}

// Whether `dir` holds a file whose name starts with `prefix`.
bool has_entry(const tool::Scratch &s, const std::string &prefix) {
    for (const std::string &name : s.entries()) {
        if (starts_with(name, prefix)) return true;
    }
    return false;
}

// Runs `body` in a child until `in_write` says the write is under way,
// then sends `signal`. Returns the wait status, or -1 if the child ended
// before the write was seen (after a few tries).
template <typename Start, typename InWrite>
int interrupt(Start start, InWrite in_write, int signal) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        pid_t pid = start();
        if (pid < 0) return -1;
        int status = 0;
        bool caught = false;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (in_write(pid)) {
                kill(pid, signal);
                caught = true;
                break;
            }
            usleep(200);
        }
        if (caught) {
            waitpid(pid, &status, 0);
            return status;
        }
    }
    return -1;
}

class Interrupted : public ::testing::TestWithParam<int> {};

TEST_P(Interrupted, InPlaceWriteLeavesNoFileBehind) {
    tool::Scratch s;
    std::string dir = real_path(s.dir());
    std::string big = s.path("big.gba");
    std::vector<uint8_t> old = broken_image();
    old.resize(cartrun::max_image_size, 0xA5);
    std::vector<uint8_t> fixed = old;
    fixed[cartrun::complement_offset] ^= 0xFF;
    std::string args[] = {CARTRUN, "header", big, "--fix", "--in-place"};
    auto start = [&]() -> pid_t {
        tool::write(big, old);
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            char *argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), args[4].data(), nullptr};
            execv(CARTRUN, argv);
            _exit(127);
        }
        return pid;
    };
    int status = interrupt(start, [&](pid_t pid) { return writing_in(pid, dir, dir + "/big.gba"); }, GetParam());
    ASSERT_NE(status, -1) << "the write was never seen in progress";
    if (GetParam() == SIGKILL) {
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), GetParam());
    } else {
        // The tool's own cleanup ends it with 128 + the signal.
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 128 + GetParam());
    }
    EXPECT_EQ(s.entries(), std::vector<std::string>{"big.gba"});
    std::vector<uint8_t> now = tool::read(big);
    EXPECT_TRUE(now == old || now == fixed) << "the image is neither the old nor the new one";
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, ::testing::Values(SIGHUP, SIGINT, SIGTERM, SIGKILL),
                         [](const auto &info) { return std::string(sigabbrev_np(info.param)); });

// Where the file system has no unnamed files. (After SIGKILL nothing can
// clean up a named one: that is what the unnamed ones are for.)
class InterruptedNamed : public ::testing::TestWithParam<int> {};

TEST_P(InterruptedNamed, TemporaryIsRemoved) {
    tool::Scratch s;
    std::string out = s.path("out.bin");
    std::vector<uint8_t> data(cartrun::max_image_size, 0x3C);
    auto start = [&]() -> pid_t {
        tool::write(out, "old");
        pid_t pid = fork();
        if (pid == 0) {
            process::install_cleanup();  // as the tool does
            try {
                cartrun::write_file_atomic(out, data, cartrun::Temporary::named);
            } catch (...) {
                _exit(3);
            }
            _exit(0);
        }
        return pid;
    };
    int status = interrupt(start, [&](pid_t) { return has_entry(s, ".cartrun."); }, GetParam());
    ASSERT_NE(status, -1) << "the write was never seen in progress";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + GetParam());
    EXPECT_EQ(s.entries(), std::vector<std::string>{"out.bin"});
    std::vector<uint8_t> now = tool::read(out);
    EXPECT_TRUE(now == bytes("old") || now == data);
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedNamed, ::testing::Values(SIGHUP, SIGINT, SIGTERM),
                         [](const auto &info) { return std::string(sigabbrev_np(info.param)); });

// ---- PNGs made to exhaust memory ----

screen::Picture report_picture() {
    screen::Picture p{240, 160, std::vector<uint32_t>(240 * 160, 0)};
    for (size_t row = 0; row < report.size(); ++row) tool::draw(p, static_cast<int>(row), 0, report[row], 0xFFFFFF, 0);
    return p;
}

// The peak memory of decoding a plain screenshot: the tool's own size.
long baseline_kib() {
    static long peak = [] {
        tool::Scratch s;
        tool::write(s.path("plain.png"), cartrun::encode_png(report_picture()));
        tool::Result r = cartrun({"decode", s.path("plain.png")});
        EXPECT_EQ(r.code, 0) << r.err;
        return r.peak_kib;
    }();
    return peak;
}

constexpr long slack_kib = 16 << 10;
// For hostile input: enough room to show a fault (the chunk bomb took 2 GB),
// a bound on a run that would grow or block for ever.
// Address space `bytes` for a run, and at most `seconds` of it.
tool::Limits memory(long bytes, unsigned seconds = 0) {
    tool::Limits limits;
    limits.memory = bytes;
    limits.seconds = seconds;
    return limits;
}

const tool::Limits hostile = memory(3L << 30, 60);

class ChunkBomb : public ::testing::TestWithParam<const char *> {};

TEST_P(ChunkBomb, OfFortyFourBytesIsRefusedWithinTheToolsOwnSize) {
    // 44 bytes: signature, IHDR, then a chunk that claims 2 GiB and ends.
    std::vector<uint8_t> png = tool::png_start(240, 160);
    tool::png_put32(png, 0x7FFFFFFF);
    png.insert(png.end(), GetParam(), GetParam() + 4);
    png.insert(png.end(), {'a', 'b', 'c'});
    ASSERT_EQ(png.size(), 44u);
    tool::Scratch s;
    tool::write(s.path("bomb.png"), png);
    tool::Result r = cartrun({"decode", s.path("bomb.png")}, hostile);
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, "cartrun: " + s.path("bomb.png") + ": bad PNG: file ends early\n");
    EXPECT_LE(r.peak_kib, baseline_kib() + slack_kib) << "baseline " << baseline_kib() << " KiB";
    // The same chunk, 3 MB and complete, in a real screenshot is skipped.
    std::vector<uint8_t> good = cartrun::encode_png(report_picture());
    std::vector<uint8_t> big(good.begin(), good.begin() + 33);
    std::vector<uint8_t> data(3000000, 'x');
    data[1] = 0;
    tool::png_chunk(big, GetParam(), data);
    big.insert(big.end(), good.begin() + 33, good.end());
    tool::write(s.path("large.png"), big);
    r = cartrun({"decode", s.path("large.png")}, hostile);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_LE(r.peak_kib, baseline_kib() + slack_kib);
}

INSTANTIATE_TEST_SUITE_P(TextAndOtherChunks, ChunkBomb,
                         ::testing::Values("tEXt", "zTXt", "iTXt", "sPLT", "pCAL", "sCAL", "iCCP", "eXIf", "zzZz"),
                         [](const auto &info) { return std::string(info.param); });

TEST(PngSize, TooLargeIsSaidInTheToolsWordsBeforeAnyPixelIsRead) {
    const struct {
        uint32_t width, height;
        const char *message;
    } cases[] = {
        {61440, 40960, "picture is 61440x40960 pixels: larger than 16 times 240x160"},
        {240 * 100000, 160 * 100000, "picture is 24000000x16000000 pixels: larger than 16 times 240x160"},
        {0x7FFFFFFF, 160, "picture is 2147483647x160 pixels: not 240x160 or an integer multiple"},
        {0, 0, "picture is 0x0 pixels: not 240x160 or an integer multiple"},
    };
    tool::Scratch s;
    for (const auto &c : cases) {
        std::vector<uint8_t> png = tool::png_start(c.width, c.height);
        tool::png_chunk(png, "IDAT", {});
        tool::png_chunk(png, "IEND", {});
        tool::write(s.path("big.png"), png);
        tool::Result r = cartrun({"decode", s.path("big.png")}, hostile);
        EXPECT_EQ(r.code, 3);
        EXPECT_EQ(r.err, "cartrun: " + s.path("big.png") + ": " + c.message + "\n");
    }
}

TEST(PngSize, TheLargestAcceptedScreenshotTakesAFewTimesItsPixels) {
    tool::Scratch s;
    screen::Picture largest = tool::transform(report_picture(), cartrun::max_scale, {}, {});
    tool::write(s.path("largest.png"), cartrun::encode_png(largest));
    tool::Result r = cartrun({"decode", s.path("largest.png")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(lines(r.out)[0], title);
    long pixels_kib = static_cast<long>(largest.rgb.size()) * 3 / 1024;
    EXPECT_LE(r.peak_kib, baseline_kib() + 4 * pixels_kib) << "baseline " << baseline_kib() << " KiB";
}

// ---- ELF files made to exhaust memory or block ----

struct Section {
    uint32_t type = 0, offset = 0, size = 0, link = 0, entsize = 0;
};

void put(std::vector<uint8_t> &out, size_t at, uint32_t v, int size) {
    for (int i = 0; i < size; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A 32-bit little-endian ELF: header, `payload` (from offset 52), then
// the section headers; `shnum` and `shentsize` as the header claims them.
std::vector<uint8_t> elf_file(const std::vector<uint8_t> &payload, const std::vector<Section> &sections,
                              int shnum = -1, int shentsize = 40) {
    std::vector<uint8_t> out(52 + payload.size(), 0);
    std::memcpy(out.data(), "\x7f" "ELF\x01\x01\x01", 7);
    put(out, 16, 2, 2);   // executable
    put(out, 18, 40, 2);  // ARM
    put(out, 20, 1, 4);
    put(out, 32, static_cast<uint32_t>(52 + payload.size()), 4);
    put(out, 40, 52, 2);
    put(out, 46, static_cast<uint32_t>(shentsize), 2);
    put(out, 48, static_cast<uint32_t>(shnum < 0 ? sections.size() : shnum), 2);
    std::copy(payload.begin(), payload.end(), out.begin() + 52);
    for (const Section &s : sections) {
        size_t at = out.size();
        out.resize(at + 40, 0);
        put(out, at + 4, s.type, 4);
        put(out, at + 16, s.offset, 4);
        put(out, at + 20, s.size, 4);
        put(out, at + 24, s.link, 4);
        put(out, at + 36, s.entsize, 4);
    }
    return out;
}

// Symbols null, infin (Thumb, code + 1) and $t at code, then the string
// table "\0infin\0$t\0".
std::vector<uint8_t> symbol_payload(uint32_t code = 0x08000100) {
    const char strings[] = "\0infin\0$t";
    std::vector<uint8_t> p(48 + sizeof strings, 0);
    put(p, 16, 1, 4);
    put(p, 20, code + 1, 4);
    put(p, 32, 7, 4);
    put(p, 36, code, 4);
    std::copy(strings, strings + sizeof strings, p.begin() + 48);
    return p;
}

// `count` symbols that are their own string table: each is named by the
// "AAAA" of the first one's value.
std::vector<uint8_t> self_named_symbols(size_t count) {
    std::vector<uint8_t> p(count * 16, 0);
    for (size_t i = 0; i < count; ++i) {
        put(p, i * 16, 4, 4);
        put(p, i * 16 + 4, 0x41414141, 4);
    }
    return p;
}

constexpr uint32_t symtab = 2, strtab = 3;
const Section null_section{};
const Section good_symtab{symtab, 52, 48, 2, 16};
const Section good_strtab{strtab, 100, 10, 0, 0};

TEST(Elf, TheTestFilesAreRealElfFiles) {
    tool::Scratch s;
    tool::write(s.path("good.elf"), elf_file(symbol_payload(), {null_section, good_symtab, good_strtab}));
    EXPECT_EQ(elf::address(s.path("good.elf"), "infin"), std::optional<uint32_t>(0x08000100));
    EXPECT_EQ(elf::thumb_at(s.path("good.elf"), 0x08000100), std::optional<bool>(true));
    EXPECT_EQ(elf::symbols(s.path("good.elf")).count("infin"), 1u);
}

struct ElfBomb {
    const char *name;
    std::vector<uint8_t> bytes;  // empty: `special` names the path
    const char *special;
    const char *message;  // after the path
};

std::vector<ElfBomb> elf_bombs() {
    std::vector<uint8_t> p = symbol_payload();
    std::vector<uint8_t> self_named = self_named_symbols(96);
    Section own{symtab, 52, 96 * 16, 1, 16};  // its own string table
    Section own_first{symtab, 52, 96 * 16, 0, 16};
    Section long_table{symtab, 52, 0x7FFFFFF0, 2, 16};
    Section long_strings{strtab, 100, 0x7FFFFFF0, 0, 0};
    Section no_entry_size{symtab, 52, 48, 2, 0};
    Section far_link{symtab, 52, 48, 60000, 16};
    return {
        {"huge_section_count", elf_file(p, {null_section, good_symtab, good_strtab}, 65535), nullptr,
         ": section headers past the end of the file"},
        // 1.6 KB: 65535 sections that are all the same self-named table.
        {"many_sections_of_size_zero", elf_file(self_named, {own_first}, 65535, 0), nullptr,
         ": bad section header size"},
        {"symbol_table_is_its_string_table", elf_file(self_named, {null_section, own}), nullptr, ": bad string table"},
        {"symbol_table_past_the_end", elf_file(p, {null_section, long_table, good_strtab}), nullptr,
         ": bad symbol table"},
        {"strings_past_the_end", elf_file(p, {null_section, good_symtab, long_strings}), nullptr, ": bad string table"},
        {"no_entry_size", elf_file(p, {null_section, no_entry_size, good_strtab}), nullptr, ": bad symbol table"},
        {"link_past_the_sections", elf_file(p, {null_section, far_link, good_strtab}), nullptr, ": bad symbol table"},
        {"two_symbol_tables", elf_file(p, {null_section, good_symtab, good_strtab, good_symtab}), nullptr,
         ": more than one symbol table"},
        {"not_elf", bytes("not an ELF file at all, just text, long enough for a header"), nullptr,
         " is not a 32-bit little-endian ELF file"},
        {"dev_zero", {}, "/dev/zero", " is not a regular file"},
        {"fifo", {}, "fifo", " is not a regular file"},
        {"directory", {}, "dir", " is a directory"},
        {"missing", {}, "missing", ": No such file or directory"},
    };
}

void PrintTo(const ElfBomb &b, std::ostream *out) { *out << b.name; }

class ElfRefused : public ::testing::TestWithParam<ElfBomb> {
protected:
    void SetUp() override {
        mkdir(s.path("dir").c_str(), 0755);
        mkfifo(s.path("fifo").c_str(), 0644);
        const ElfBomb &b = GetParam();
        path = b.special ? (b.special[0] == '/' ? b.special : s.path(b.special)) : s.path("bomb.elf");
        if (!b.special) tool::write(path, b.bytes);
    }
    tool::Scratch s;
    std::string path;
};

TEST_P(ElfRefused, ByTheReader) {
    std::string message;
    try {
        elf::address(path, "infin");
    } catch (const std::runtime_error &e) {
        message = e.what();
    }
    EXPECT_NE(message.find(path + GetParam().message), std::string::npos) << message;
}

TEST_P(ElfRefused, ByTheToolAtOnceWithinItsOwnSize) {
    tool::Result r = cartrun({"run", ack(), "--core", "vba", "--elf", path}, hostile);
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find(path + GetParam().message), std::string::npos) << r.err;
    EXPECT_LE(r.peak_kib, baseline_kib() + slack_kib);
}

INSTANTIATE_TEST_SUITE_P(Table, ElfRefused, ::testing::ValuesIn(elf_bombs()),
                         [](const auto &info) { return std::string(info.param.name); });

// VisualBoyAdvance runs without a boot ROM: a breakpoint there is never
// reached, so it is refused before the emulator starts.
TEST(Elf, AnIdleLoopInTheBootRomIsRefusedForVisualBoyAdvance) {
    tool::Scratch s;
    tool::write(s.path("boot.elf"), elf_file(symbol_payload(0x000001C0), {null_section, good_symtab, good_strtab}));
    tool::Result r = cartrun({"run", "--core", "vba", ack(), "--elf", s.path("boot.elf"), "--timeout", "2"});
    EXPECT_EQ(r.code, 3) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(lines(r.err), std::vector<std::string>{"cartrun: " + s.path("boot.elf") +
                                                     "'s idle loop infin is at 0x000001C0 in the boot ROM, which "
                                                     "VisualBoyAdvance runs without"});
}

TEST(Elf, NamesSharingOneLongStringAreRefusedNotCopied) {
    // 4000 symbols, every one named by the same 4 KiB string.
    std::vector<uint8_t> p(4000 * 16, 0);
    for (size_t i = 1; i < 4000; ++i) put(p, i * 16, 1, 4);
    uint32_t strings_at = static_cast<uint32_t>(52 + p.size());
    p.push_back(0);
    p.insert(p.end(), 4096, 'a');
    p.push_back(0);
    Section table{symtab, 52, 4000 * 16, 2, 16}, names{strtab, strings_at, 4098, 0, 0};
    tool::Scratch s;
    tool::write(s.path("shared.elf"), elf_file(p, {null_section, table, names}));
    EXPECT_THROW(elf::symbols(s.path("shared.elf")), std::runtime_error);
    EXPECT_EQ(elf::address(s.path("shared.elf"), "infin"), std::nullopt);
}

// ---- emulators that answer in another language or late ----

// Stand-ins first on PATH, one per name; "@/" in a script is the scratch
// folder's. Each notes its locale in @/env, then does what it is given.
struct Fake {
    const char *program;
    const char *script;
};

// Runs compare --json on the acknowledge image with the fakes first on PATH.
tool::Json compare_with(const tool::Scratch &s, const std::vector<Fake> &fakes, const std::string &timeout,
                        std::vector<std::string> environment = {}) {
    mkdir(s.path("bin").c_str(), 0755);
    mkdir(s.path("tmp").c_str(), 0755);
    for (const Fake &f : fakes) {
        std::string script = std::string("#!/bin/sh\necho \"") + f.program +
                             " LC_ALL=${LC_ALL-unset} LANGUAGE=${LANGUAGE-unset}\" >> @/env\n" + f.script;
        for (size_t at; (at = script.find("@/")) != std::string::npos;) script.replace(at, 1, s.dir());
        tool::program(s.path("bin/") + f.program, script);
    }
    tool::Limits how;
    how.environment = std::move(environment);
    how.environment.insert(how.environment.end(), {tool::path_with(s.path("bin")), "TMPDIR=" + s.path("tmp")});
    tool::Result r = cartrun({"compare", ack(), "--timeout", timeout, "--json"}, how);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tool::entries(s.path("tmp")), std::vector<std::string>{});
    return tool::parse_json(r.out);
}

// A member's text, "(none)" when the row has no such member.
std::string text_of(const tool::Json &row, const std::string &key) {
    return row.get(key) ? row.get(key)->text : "(none)";
}

const tool::Json &row_of(const tool::Json &table, const std::string &core) {
    for (const tool::Json &row : table.get("cores")->items)
        if (row.get("core")->text == core) return row;
    throw std::runtime_error("no row for " + core);
}

// A user's German locale reaches no child whose output is read: mednafen
// would say "Starte Mednafen" and give no version that cartrun knows.
TEST(FakeEmulators, EveryChildRunsInTheCLocale) {
    const std::vector<Fake> fakes = {
        {"vba", "[ \"$1\" = --help ] && echo 'VisualBoyAdvance version 1.8.0 [SDL]' >&2\nexit 1\n"},
        {"mednafen", "if [ -n \"$LANGUAGE\" ]; then echo 'Starte Mednafen 1.29.0'; else echo 'Starting Mednafen 1.29.0'; fi\n"},
        {"mame", "[ \"$1\" = -version ] && echo '0.251 (unknown)' && exit 0\nexit 1\n"},
        {"ares", "exit 1\n"},
        {"dpkg-query", "exec /usr/bin/dpkg-query \"$@\"\n"},
        {"Xvfb", "exec /usr/bin/Xvfb \"$@\"\n"},
        {"node", "exit 1\n"},
    };
    tool::Scratch s;
    tool::Json table = compare_with(s, fakes, "5", {"LANGUAGE=de", "LC_ALL=de_DE.UTF-8", "LANG=de_DE.UTF-8"});
    EXPECT_EQ(text_of(row_of(table, "mednafen"), "version"), "1.29.0");
    std::map<std::string, int> started;
    const std::vector<uint8_t> env = tool::read(s.path("env"));
    for (const std::string &line : lines(std::string(env.begin(), env.end()))) {
        std::string program = line.substr(0, line.find(' '));
        ++started[program];
        EXPECT_EQ(line, program + " LC_ALL=C LANGUAGE=unset");
    }
    for (const Fake &f : fakes) EXPECT_GT(started[f.program], 0) << f.program << " was not started";
}

// A user's settings for node, libuv, SDL, MAME, the desktop and its
// session bus reach no child: each stand-in notes its environment.
TEST(FakeEmulators, NoChildTakesTheUsersSettings) {
    const std::vector<std::string> settings = {
        "NODE_V8_COVERAGE=/users/coverage", "NODE_CHANNEL_FD=3",      "NODE_OPTIONS=--require=/users/hook.js",
        "UV_THREADPOOL_SIZE=1",             "SDL_VIDEODRIVER=wayland", "MAMEPATH=/users/mame",
        "MEDNAFEN_HOME=/users/mednafen",    "XDG_RUNTIME_DIR=/run/user/users", "XDG_CONFIG_DIRS=/users/xdg",
        "DBUS_SESSION_BUS_ADDRESS=unix:path=/users/bus", "DISPLAY=:77", "WAYLAND_DISPLAY=users-0"};
    const char *const programs[] = {"vba", "mednafen", "mame", "ares", "dpkg-query", "Xvfb", "node"};
    std::vector<Fake> fakes;
    std::vector<std::string> scripts;
    for (const char *program : programs) scripts.push_back(std::string("env >> @/env.") + program + "\nexit 1\n");
    for (size_t i = 0; i < scripts.size(); ++i) fakes.push_back({programs[i], scripts[i].c_str()});
    tool::Scratch s;
    compare_with(s, fakes, "5", settings);
    int noted = 0;
    for (const char *program : programs) {
        SCOPED_TRACE(program);
        const std::string file = s.path(std::string("env.") + program);
        if (::access(file.c_str(), F_OK) != 0) continue;  // not reached past an earlier stand-in
        ++noted;
        const std::vector<uint8_t> env = tool::read(file);
        for (const std::string &line : lines(std::string(env.begin(), env.end()))) {
            EXPECT_EQ(std::find(settings.begin(), settings.end(), line), settings.end()) << line;
        }
    }
    EXPECT_GE(noted, 5);
}

// node with NODE_CHANNEL_FD set aborts, and NODE_V8_COVERAGE leaves a file
// in the folder it names: neither reaches a node core.
TEST(NodeDrivers, RunAsWithoutTheUsersNodeSettings) {
    if (process::find_program("node").empty()) GTEST_SKIP() << "node is not installed";
    tool::Scratch s;
    ASSERT_EQ(mkdir(s.path("coverage").c_str(), 0700), 0);
    const std::vector<std::string> args = {"run", "--core", "gbajs", ack(), "--timeout", "30"};
    const tool::Result plain = cartrun(args);
    tool::Limits how;
    how.environment = {"NODE_CHANNEL_FD=3", "NODE_V8_COVERAGE=" + s.path("coverage"), "UV_THREADPOOL_SIZE=1"};
    const tool::Result steered = cartrun(args, how);
    EXPECT_EQ(steered.code, plain.code) << steered.out << steered.err;
    EXPECT_EQ(steered.out, plain.out);
    EXPECT_EQ(tool::entries(s.path("coverage")), std::vector<std::string>{});
}

// A probe that does not answer has no more time than the whole run:
// each stand-in answers after 2 s, past a --timeout of 1 s.
TEST(FakeEmulators, ProbesEndWithinTheTimeout) {
    const struct {
        const char *core;
        std::vector<Fake> fakes;
        const char *reason;
    } cases[] = {
        {"mame", {Fake{"mame", "[ \"$1\" = -version ] && sleep 2 && echo '0.999 (late)' && exit 0\nexit 1\n"}},
         "mame -version did not answer within 1 s"},
        {"ares",
         {{"ares", "exit 1\n"}, {"dpkg-query", "sleep 2\n[ \"$1\" = -S ] && echo \"ares: $2\" || echo 9.9-1\n"}},
         "stopped after 1 s while probing"},
        // node DRIVER --version, for both JavaScript cores.
        {"gbajs", {Fake{"node", "[ \"$2\" = --version ] && sleep 2 && echo 'version 9.9 (late)' && exit 0\nexit 1\n"}},
         "gbajs.js did not say which version of "},
        {"iodine", {Fake{"node", "[ \"$2\" = --version ] && sleep 2 && echo 'version 9.9 (late)' && exit 0\nexit 1\n"}},
         "iodine.js did not say which version of "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.core);
        tool::Scratch s;
        const tool::Json table = compare_with(s, c.fakes, "1");
        const tool::Json &row = row_of(table, c.core);
        EXPECT_EQ(text_of(row, "version"), "(none)") << "a version came after the timeout";
        EXPECT_NE(text_of(row, "reason").find(c.reason), std::string::npos) << text_of(row, "reason");
        EXPECT_EQ(text_of(row, "against_hardware"), "failed");
    }
}

// ---- a file size limit ----

// Under `ulimit -f` (SIGXFSZ at its default, as a shell leaves it), a write
// of cartrun's own past the limit fails and says so, and an emulator the
// limit kills is a limit of the set-up: exit 3 either way, not a crash nor
// "no report", and no temporary folder or file is left.
TEST(FileSizeLimit, IsExitThreeSayingSoWithNothingLeft) {
    if (process::find_program("prlimit").empty()) GTEST_SKIP() << "prlimit (util-linux) is not installed";
    const struct {
        const char *name;
        long bytes;
        std::vector<std::string> args;  // "@out": a file in the scratch folder
        const char *core;               // the emulator it needs, if any
        const char *says;
    } cases[] = {
        {"own_write_of_the_boot_rom", 8192, {"run", "--core", "mame", "@ack", "--timeout", "20"}, "mame",
         ": File too large (past the file size limit, ulimit -f)"},
        {"emulator_killed_by_sigxfsz", 100 * 1024, {"run", "--core", "mame", "@ack", "--timeout", "20"}, "mame",
         " was killed by SIGXFSZ: File too large (past the file size limit, ulimit -f)"},
        {"own_output_file", 1024, {"header", "@ack", "--fix", "--output", "@out"}, nullptr,
         ": File too large (past the file size limit, ulimit -f)"},
        {"own_dump", 16384, {"run", "@ack", "--dump-save", "@out"}, nullptr, ": File too large (past the file size limit, ulimit -f)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.core && process::find_program(c.core).empty() &&
            process::find_program("/usr/games/" + std::string(c.core)).empty()) {
            std::cout << c.name << ": " << c.core << " is not installed, skipped\n";
            continue;
        }
        tool::Scratch s;
        ASSERT_EQ(mkdir(s.path("tmp").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(s.path("work").c_str(), 0700), 0);
        process::Options o;
        o.argv = {"prlimit", "--fsize=" + std::to_string(c.bytes), CARTRUN};
        for (const std::string &a : c.args) o.argv.push_back(a == "@ack" ? ack() : a == "@out" ? s.path("work/out") : a);
        o.environment = {"TMPDIR=" + s.path("tmp")};
        o.deadline_seconds = 120;
        process::Result r = process::run(o);
        ASSERT_EQ(r.status, process::Result::Status::exited)
            << process::to_string(r.status) << " " << sigabbrev_np(r.signal) << "\n" << r.err;
        EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
        ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(tool::entries(s.path("tmp")), std::vector<std::string>{});
        EXPECT_EQ(tool::entries(s.path("work")), std::vector<std::string>{});
    }
}

// ---- one name a core ----

// A message names a core as the tables do: IodineGBA, not its option name.
TEST(Messages, NameEachCoreAsTheTablesDo) {
    tool::Scratch s;
    tool::write(s.path("boot.bin"), std::string("short"));
    const struct {
        const char *core, *says;
    } cases[] = {
        {"iodine", " is 5 bytes, IodineGBA wants 16384\n"},
        {"gbajs", " is 5 bytes, gbajs wants 16384\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.core);
        tool::Result r = cartrun({"run", "--core", c.core, ack(), "--boot", s.path("boot.bin")});
        EXPECT_EQ(r.code, 3) << r.out << r.err;
        EXPECT_EQ(r.err, "cartrun: boot ROM " + s.path("boot.bin") + c.says);
    }
}

// ---- a block read from --save ----

// What was read from a save file is named as the save record, never as a
// result block read from memory.
TEST(Messages, ABlockFromASaveIsTheSaveRecord) {
    tool::Scratch s;
    tool::Result r = cartrun({"run", tool::image_path("forms.gba"), "--dump-save", s.path("forms.sav"), "--dump-map",
                              s.path("map")});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<uint8_t> good = tool::read(s.path("forms.sav"));
    // Changed as a careful forger would, the checksum made right again.
    auto forged = [&](uint32_t at, uint8_t value) {
        std::vector<uint8_t> bytes = good;
        bytes[save::header_size + at] = value;
        uint32_t sum = save::checksum_start;
        for (uint32_t i = 0; i < save::checksum_offset; ++i) sum = save::checksum_step(sum, bytes[i]);
        for (uint32_t i = 0; i < forms::block_size; ++i) sum = save::checksum_step(sum, bytes[save::header_size + i]);
        for (int i = 0; i < 4; ++i) bytes[save::checksum_offset + i] = static_cast<uint8_t>(sum >> 8 * i);
        return bytes;
    };
    const struct {
        const char *name;
        std::vector<uint8_t> bytes;
        bool with_map;
        int code;
        const char *says;
    } cases[] = {
        {"unfinished_alone", forged(forms::complete_offset, 0x11), false, 2, "in the save record, "},
        {"row_against_the_map", forged(forms::rows_offset + forms::after_field, 0x08), true, 1,
         "the save record and the screen disagree on row 1"},
        {"against_the_map", good, true, 0, "save record: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tool::write(s.path("case.sav"), c.bytes);
        std::vector<std::string> args = {"decode", "--save", s.path("case.sav")};
        if (c.with_map) args.insert(args.end(), {"--map", s.path("map")});
        r = cartrun(args);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        if (c.with_map) {
            EXPECT_EQ(r.out.find("result block"), std::string::npos) << r.out;
        }
    }
}

// ---- a long run's own output ----

// A node driver tells how far it got now and then, not every frame: a run
// of many frames cannot fill the output cap with the driver's own lines
// (which would hide that it did not settle). Each driver, on an image
// that never settles, for 2000 frames; one test a driver, so that each has
// the whole deadline on a loaded machine.
std::vector<std::string> node_drivers() {
    std::vector<std::string> drivers;
    for (const std::string &file : tool::entries(std::string(SOURCE_DIR) + "/host/cartrun/cores/node")) {
        if (file.size() > 3 && file.compare(file.size() - 3, 3, ".js") == 0 && file != "driver.js")
            drivers.push_back(file);
    }
    return drivers;
}

class NodeDrivers : public ::testing::TestWithParam<std::string> {};

TEST_P(NodeDrivers, ALongRunPrintsFewLinesOfItsOwn) {
    const std::string file = std::string(SOURCE_DIR) + "/host/cartrun/cores/node/" + GetParam();
    if (process::find_program("node").empty()) GTEST_SKIP() << "node is not installed";
    process::Options o;
    o.argv = {"node", file, tool::image_path("never_reports.gba"), tool::image_path("boot.bin"), "2000", "1000000"};
    o.deadline_seconds = 110;  // some twenty times what it takes on an idle machine
    process::Result r = process::run(o);
    ASSERT_NE(r.status, process::Result::Status::timed_out) << "2000 frames in 110 s:\n" << r.out.substr(0, 2000);
    if (r.out.find("\nend\n") == std::string::npos)
        GTEST_SKIP() << GetParam() << " does not run here (scripts/setup installs its packages): " << r.err.substr(0, 200);
    int told = 0;
    uint32_t last = 0;
    for (const std::string &line : lines(r.out)) {
        if (!starts_with(line, "frame ")) continue;
        ++told;
        last = static_cast<uint32_t>(std::stoul(line.substr(6)));
    }
    EXPECT_LE(told, 20) << "lines of the driver's own for 2000 frames";
    EXPECT_GE(last, 1024u) << "how far it got is still told";
    EXPECT_NE(r.out.find("\nframes 2000\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Drivers, NodeDrivers, ::testing::ValuesIn(node_drivers()), [](const auto &info) {
    std::string name = info.param.substr(0, info.param.size() - 3);
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

// ---- ares, which writes outside its folder and has less than --timeout ----

// ares's toolkit runs xdg-screensaver, which writes files under the fixed
// /tmp that are never removed: a run never reaches the one on PATH (here a
// stand-in that notes itself), and leaves nothing in its sandbox.
TEST(Ares, NeverReachesXdgScreensaver) {
    for (const char *program : {"ares", "Xvfb", "xdotool"}) {
        if (process::find_program(program).empty()) GTEST_SKIP() << program << " is not installed";
    }
    tool::Sandbox box;
    box.program("xdg-screensaver", "exit 0");
    tool::Result r = cartrun({"run", "--core", "ares", ack(), "--timeout", "60"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(box.started(), std::vector<std::string>{}) << "xdg-screensaver was run";
    box.expect_nothing_left();
}

// Xvfb's start takes some of --timeout and the stop keeps some: a run in
// which ares shows nothing says how long ares itself ran.
TEST(Ares, SaysHowLongItReallyHad) {
    for (const char *program : {"Xvfb", "xdotool"}) {
        if (process::find_program(program).empty()) GTEST_SKIP() << program << " is not installed";
    }
    tool::Sandbox box;
    box.program("ares", "exec sleep 1000");
    int seconds = 3;
    tool::Result r = tool::with_room(
        seconds, "Xvfb",
        [](int s) { return cartrun({"run", "--core", "ares", ack(), "--timeout", std::to_string(s)}); },
        [](const tool::Result &r) { return r.out.find("Xvfb gave no display in the ") != std::string::npos; });
    EXPECT_EQ(r.code, 2) << r.out << r.err;
    std::smatch said;
    ASSERT_TRUE(std::regex_search(r.out, said, std::regex("ares took no screenshot in the ([0-9.]+) s it ran "
                                                          "\\(timeout " + std::to_string(seconds) + " s\\)")))
        << r.out;
    const double ran = std::stod(said[1]);
    EXPECT_GT(ran, 0);
    EXPECT_LT(ran, seconds);
    box.expect_nothing_left();
}

// ---- running out of memory ----

TEST(Memory, ExhaustionSaysOutOfMemory) {
    tool::Scratch s;
    tool::write(s.path("plain.png"), cartrun::encode_png(report_picture()));
    // The smallest address space (to 8 MiB) in which a plain decode works.
    long low = 8L << 20, high = 4L << 30;
    ASSERT_EQ(cartrun({"decode", s.path("plain.png")}, memory(high)).code, 0);
    while (high - low > (8L << 20)) {
        long middle = (low + high) / 2;
        (cartrun({"decode", s.path("plain.png")}, memory(middle)).code == 0 ? high : low) = middle;
    }
    // Each of these needs at least 29 MiB more than that.
    tool::write(s.path("largest.png"), cartrun::encode_png(tool::transform(report_picture(), 16, {}, {})));
    std::vector<uint8_t> big = broken_image();
    big.resize(cartrun::max_image_size);
    tool::write(s.path("big.gba"), big);
    const std::vector<std::string> cases[] = {
        {"decode", s.path("largest.png")},
        {"header", s.path("big.gba"), "--fix", "--output", s.path("out.gba")},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(args[0]);
        tool::Result r = cartrun(args, memory(high + (8L << 20)));
        EXPECT_EQ(r.code, 3);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "cartrun: out of memory\n");
    }
    EXPECT_EQ(s.entries(), (std::vector<std::string>{"big.gba", "largest.png", "plain.png"}));
}

// ---- running out of other resources ----

// Limits the tool meets on a crowded machine or under ulimit: it says "out
// of resources" and why, exits 3, and leaves no temporary folder; no crash,
// no abort. The process limits bind only a user other than root, and
// count every process of that user on the machine: from root the tool
// runs as a user of its own that no other process has.
TEST(Resources, ScarceResourcesAreExitThreeWithTheReasonAndLeaveNothing) {
    const struct {
        const char *name, *command;
        long memory_kib, descriptors, processes;
        const char *core;  // nullptr: the command's own
        const char *says;
    } cases[] = {
        {"address space 300000 KiB", "compare", 300000, -1, -1, nullptr, "out of resources: "},
        {"address space 260000 KiB", "run", 260000, -1, -1, nullptr, "out of resources: "},
        {"8 descriptors", "compare", -1, 8, -1, nullptr, "out of resources: "},
        {"1 process", "compare", -1, -1, 1, nullptr, "out of resources: "},
        {"2 processes", "compare", -1, -1, 2, nullptr, "out of resources: "},
        {"3 processes", "compare", -1, -1, 3, nullptr, "out of resources: "},
        // A node core that cannot start (V8 cannot reserve its memory; node
        // dies without a word short of descriptors, or hangs short of
        // threads) says node's own reason, not a "#" from its banner.
        {"node, address space 700000 KiB", "run", 700000, -1, -1, "gbajs", "out of resources: node could not start: "},
        {"node, 16 descriptors", "run", -1, 16, -1, "gbajs", "out of resources: node needs 20 descriptors"},
        {"node, 5 processes", "run", -1, -1, 5, "gbajs", "out of resources: node needs 8 threads"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.core && process::find_program("node").empty()) continue;
        tool::Scratch s;
        const std::string temporary = s.path("tmp");
        ASSERT_EQ(::mkdir(temporary.c_str(), 0777), 0);
        ASSERT_EQ(::chmod(temporary.c_str(), 0777), 0);  // whatever the umask
        ASSERT_EQ(::chmod(s.dir().c_str(), 0755), 0);
        tool::write(s.path("image.gba"), tool::read(tool::image_path("acknowledge.gba")));
        ASSERT_EQ(::chmod(s.path("image.gba").c_str(), 0644), 0);
        tool::Limits limits;
        limits.environment = {"TMPDIR=" + temporary};
        limits.seconds = 120;
        limits.memory = c.memory_kib > 0 ? c.memory_kib * 1024 : -1;
        limits.descriptors = c.descriptors;
        limits.processes = c.processes;
        if (c.processes > 0 && ::geteuid() == 0) limits.user = limits.group = tool::unused_user();
        std::vector<std::string> args = {c.command, s.path("image.gba"), "--timeout", c.core ? "60" : "20"};
        if (c.core) args.insert(args.end(), {"--core", c.core});
        tool::Result r = cartrun(args, limits);
        EXPECT_FALSE(r.signalled) << r.code << "\n" << r.err;
        EXPECT_EQ(r.code, 3) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
        if (c.core) {
            ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
            EXPECT_NE(r.err.back() == '\n' && r.err.size() > 2 ? r.err[r.err.size() - 2] : '#', '#') << r.err;
        }
        EXPECT_EQ(tool::entries(temporary), std::vector<std::string>{});
    }
}

}  // namespace
