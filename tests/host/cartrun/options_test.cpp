// The command line's one table: the --help text made from it, the cores it
// offers, and what a run is asked for when an option is not given.
#include "input/files.hpp"
#include "commands.hpp"
#include "options.hpp"
#include "tool.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace {

using tool::cartrun;
using tool::lines;

// Spells an option as the help shows it: the name alone when its value is null, otherwise the name
// and its placeholder, as in --core NAME.
std::string spelled(const cartrun::Option &o) { return std::string(o.name) + (o.value ? std::string(" ") + o.value : ""); }

TEST(Help, IsMadeFromTheTables) {
    tool::Result r = cartrun({"--help"});
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.out, cartrun::usage());
    std::vector<std::string> out = lines(r.out);
    for (const std::string &line : out) EXPECT_LE(line.size(), 80u) << line;
    // Each command's usage line names its options, and its section explains them.
    for (const cartrun::Command &c : cartrun::commands()) {
        SCOPED_TRACE(c.name);
        std::string synopsis;
        bool in_synopsis = false;
        for (const std::string &line : out) {
            // A command's synopsis runs from the line with its name and operand up to the next
            // line holding "cartrun ", so wrapped lines are collected too. The start line also
            // holds that word, so it has to be tested first. The command with bit 1 is shown as
            // [run].
            if (line.find(std::string("cartrun ") + (c.bit == 1 ? "[run]" : c.name) + " " + c.operand) !=
                std::string::npos) {
                in_synopsis = true;
            } else if (in_synopsis && line.find("cartrun ") != std::string::npos) {
                in_synopsis = false;
            }
            if (in_synopsis) synopsis += line;
        }
        // A section starts with the name padded to 8 columns at the start of a line, for example
        // decode and two spaces. A name longer than 8 characters would make the subtraction wrap,
        // and the string constructor would throw.
        size_t section = r.out.find("\n" + std::string(c.name) + std::string(8 - std::string(c.name).size(), ' '));
        ASSERT_NE(section, std::string::npos);
        // Without a blank line after the section, end is npos and substr takes the rest of the
        // text.
        size_t end = r.out.find("\n\n", section + 1);
        std::string body = r.out.substr(section, end - section);
        for (const cartrun::Option &o : cartrun::options()) {
            // An option's commands field is a bit mask. Both checks below compare with applies, so
            // an option shown under a command it does not belong to fails just as one left out
            // does.
            bool applies = o.commands & c.bit;
            EXPECT_EQ(synopsis.find("[" + spelled(o) + "]") != std::string::npos, applies) << o.name;
            EXPECT_EQ(body.find("\n  " + spelled(o) + " ") != std::string::npos, applies) << o.name;
        }
    }
    // The defaults shown are the ones a run takes.
    const cartrun::RunOptions defaults;
    // The comma here and the closing bracket below pin the end of the number: a default of 60 is
    // not satisfied by a help text that says 600.
    EXPECT_NE(r.out.find("(default " + std::to_string(defaults.frames) + ","), std::string::npos);
    EXPECT_NE(r.out.find("(default " + cartrun::seconds_text(defaults.timeout_seconds) + ")"), std::string::npos);
    // Every core of the table, by name and title.
    size_t cores = r.out.find("\ncores (--core NAME");
    ASSERT_NE(cores, std::string::npos);
    for (const cartrun::Core *core : cartrun::all_cores()) {
        // The search starts at the cores heading, so a name that appears earlier in the help does
        // not count.
        EXPECT_NE(r.out.find(std::string("\n  ") + core->name + " ", cores), std::string::npos) << core->name;
        EXPECT_NE(r.out.find(std::string(" ") + core->title + ":", cores), std::string::npos) << core->title;
    }
}

TEST(Cores, RunTakesEveryCoreOfTheTable) {
    std::string names;
    for (const cartrun::Core *core : cartrun::all_cores()) {
        SCOPED_TRACE(core->name);
        // Names are joined before any continue, so cores that are not installed are listed too:
        // the unknown-core message below must name the whole table in its order.
        names += (names.empty() ? "" : ", ") + std::string(core->name);
        cartrun::Probe probe = core->probe(cartrun::RunOptions{});
        tool::Result r = cartrun({"run", "--core", core->name, tool::image_path("acknowledge.gba")});
        if (!probe.installed) {
            EXPECT_EQ(r.code, 3) << r.out;
            EXPECT_NE(r.err.find("not installed"), std::string::npos) << r.err;
            continue;
        }
        if (!probe.usable) continue;  // its own tests say why
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_EQ(lines(r.out).back(),
                  "verdict: matches hardware: IF read back as 0x0000, the acknowledge cleared the request");
    }
    tool::Result unknown = cartrun({"run", "--core", "nope", tool::image_path("acknowledge.gba")});
    EXPECT_EQ(unknown.code, 3);
    EXPECT_EQ(unknown.err, "cartrun: unknown core nope (built in: " + names + ")\n");
}

TEST(RunOptions, WhatIsNotGivenIsTheDefault) {
    cartrun::RunOptions defaults;
    cartrun::RunOptions none = cartrun::run_options(cartrun::Arguments{});
    EXPECT_EQ(none.frames, defaults.frames);
    EXPECT_EQ(none.timeout_seconds, defaults.timeout_seconds);
    EXPECT_EQ(none.elf, "");
    char self[PATH_MAX];
    // readlink writes no terminating NUL, so the string is built from the returned length. The
    // expected boot ROM is the one beside the running executable, here this test program, and may
    // be empty.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(none.boot_rom, cartrun::found_beside(std::string(self, static_cast<size_t>(n)), "boot.bin", false));

    cartrun::Arguments given;
    given.frames = defaults.frames;  // the default value, given: still taken
    given.timeout = 1.5;
    given.elf = "x.elf";
    cartrun::RunOptions taken = cartrun::run_options(given);
    EXPECT_EQ(taken.frames, defaults.frames);
    EXPECT_EQ(taken.timeout_seconds, 1.5);
    EXPECT_EQ(taken.elf, "x.elf");
}

TEST(RunOptions, BootRomGivenOrBesideTheExecutable) {
    tool::Scratch s;
    // The last argument picks what counts as found: a folder when true, a file when false.
    auto boot = [&](const std::string &executable) { return cartrun::found_beside(executable, "boot.bin", false); };
    EXPECT_EQ(boot(s.path("cartrun")), "");
    ASSERT_EQ(mkdir(s.path("boot.bin").c_str(), 0755), 0);
    EXPECT_EQ(boot(s.path("cartrun")), "") << "a folder is no boot ROM";
    ASSERT_EQ(rmdir(s.path("boot.bin").c_str()), 0);
    tool::write(s.path("boot.bin"), std::vector<uint8_t>(16384, 0));
    EXPECT_EQ(boot(s.path("cartrun")), s.path("boot.bin"));
    // Installed: bin/cartrun finds share/cartrun/boot.bin and share/cartrun/node.
    for (const char *dir : {"bin", "share", "share/cartrun", "share/cartrun/node"})
        ASSERT_EQ(mkdir(s.path(dir).c_str(), 0755), 0) << dir;
    // boot.bin already lies one level up, in the scratch folder itself, yet nothing is found: the
    // parent of the executable's folder is not searched.
    EXPECT_EQ(boot(s.path("bin/cartrun")), "");
    tool::write(s.path("share/cartrun/boot.bin"), std::vector<uint8_t>(16384, 0));
    EXPECT_EQ(boot(s.path("bin/cartrun")), s.path("bin/../share/cartrun/boot.bin"));
    EXPECT_EQ(cartrun::found_beside(s.path("bin/cartrun"), "node", true), s.path("bin/../share/cartrun/node"));
    EXPECT_EQ(cartrun::found_beside(s.path("bin/cartrun"), "boot.bin", true), "") << "a file is no folder";
    // Beside the executable first, as in a build tree.
    tool::write(s.path("bin/boot.bin"), std::vector<uint8_t>(16384, 0));
    EXPECT_EQ(boot(s.path("bin/cartrun")), s.path("bin/boot.bin"));

    // --boot: checked, and made absolute for the cores that run elsewhere.
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The working folder belongs to the whole process, so it has to be put back whatever
    // run_options does. An exception is therefore turned into a recorded failure, which lets the
    // test go on to the second chdir.
    ASSERT_EQ(chdir(s.dir().c_str()), 0);
    cartrun::Arguments a;
    a.boot = "boot.bin";
    std::string absolute;
    try {
        absolute = cartrun::run_options(a).boot_rom;
    } catch (const std::exception &e) {
        ADD_FAILURE() << e.what();
    }
    a.boot = "missing.bin";
    EXPECT_THROW(cartrun::run_options(a), cartrun::BadInput);
    ASSERT_EQ(chdir(cwd), 0);
    char real[PATH_MAX];
    // The expected path has its symbolic links resolved, so where the scratch folder is reached
    // through one, putting the working folder in front of the name would not be enough.
    ASSERT_NE(realpath(s.path("boot.bin").c_str(), real), nullptr);
    EXPECT_EQ(absolute, real);

    tool::Result dir = cartrun({"run", tool::image_path("acknowledge.gba"), "--boot", s.dir()});
    EXPECT_EQ(dir.code, 3);
    EXPECT_NE(dir.err.find("is a directory"), std::string::npos) << dir.err;
    // libmgba boots through a boot ROM only when one is given, and says which ran.
    tool::Result own = cartrun({"run", tool::image_path("acknowledge.gba"), "--json"});
    EXPECT_NE(own.out.find("\"boot_code\":\"built-in\""), std::string::npos) << own.out;
    tool::Result ok = cartrun({"run", tool::image_path("acknowledge.gba"), "--boot", tool::image_path("boot.bin"), "--json"});
    EXPECT_EQ(ok.code, 0) << ok.err;
    EXPECT_NE(ok.out.find("\"boot_code\":\"file\",\"boot_file\":\"" +
                          std::string(realpath(tool::image_path("boot.bin").c_str(), real)) + "\""),
              std::string::npos)
        << ok.out;
    // The 16384 zero bytes written above were good enough for found_beside, which accepted them by
    // name and kind; the content is refused once a run uses the file.
    tool::Result zeros = cartrun({"run", tool::image_path("acknowledge.gba"), "--boot", s.path("boot.bin"), "--frames", "40"});
    EXPECT_EQ(zeros.code, 3) << zeros.out;  // libmgba wants the vectors to be branches
    EXPECT_NE(zeros.err.find("refuses the boot ROM"), std::string::npos) << zeros.err;
}

}  // namespace
