// Temporary folders: full paths, private, and removed whole however a
// child left them.
#include "temporary.hpp"

#include "test_helpers.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

using namespace process_test;

// Runs `script` in `dir` with sh; its exit code.
int in_folder(const std::string &dir, const std::string &script) {
    process::Options o;
    o.argv = {"sh", "-c", script};
    o.home = dir;
    // The folder is given as the run's home, which is also where the script starts and which the
    // run keeps, so relative names in the script land in `dir` and are still there afterwards.
    return process::run(o).exit_code;
}

// Trees a child may leave: each is removed whole, and what a link in it
// points to outside it is left alone.
TEST(Temporary, RemoveTreeTakesAnyTreeAndNothingOutsideIt) {
    process::TempDir outside("temporary-test");
    process::write_text(outside.file("keep"), "keep");
    // OUT stands for the path of `outside`. The deep case makes 30 times 100 folders of two bytes
    // each, a path of about 6000 bytes against Linux's limit of 4096, so its script has to go down
    // by cd in steps.
    const struct {
        const char *name, *script;
    } cases[] = {
        {"empty", ":"},
        {"files and folders", "mkdir -p a/b c; touch a/b/f c/g h"},
        {"64 deep", "mkdir -p $(printf 'd/%.0s' $(seq 64)); touch $(printf 'd/%.0s' $(seq 64))f"},
        {"3000 deep, longer than a path may be",
         "d=$(printf 'd/%.0s' $(seq 100)); for i in $(seq 30); do mkdir -p $d; cd $d; done; touch f"},
        {"unreadable and unwritable folders", "mkdir -p a/b/c; touch a/b/c/f; chmod 0 a/b/c a/b a"},
        {"links out, to a folder and a file", "ln -s OUT/ to_folder; ln -s OUT/keep to_file; mkdir x; ln -s OUT x/up"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string made;
        {
            process::TempDir base("temporary-test");
            made = base.path() + "/tree";
            ASSERT_EQ(::mkdir(made.c_str(), 0700), 0);
            std::string script = c.script;
            for (size_t at; (at = script.find("OUT")) != std::string::npos;) script.replace(at, 3, outside.path());
            ASSERT_EQ(in_folder(made, script), 0);
            // Called while `base` still exists, so the tree's absence is the work of this call and
            // not of the folder's own removal at the end of the block.
            EXPECT_TRUE(process::remove_tree(made));
            EXPECT_FALSE(exists(made));
        }
        // Read after `base` is gone as well: neither removal may have followed a link.
        EXPECT_EQ(words_of(outside.file("keep")), std::vector<std::string>{"keep"});
    }
}

TEST(Temporary, MissingTreeIsNoFailureAndAFileIsRemoved) {
    process::TempDir base("temporary-test");
    // Nothing to remove counts as success.
    EXPECT_TRUE(process::remove_tree(base.file("none")));
    process::write_text(base.file("file"), "x");
    EXPECT_TRUE(process::remove_tree(base.file("file")));
    EXPECT_FALSE(exists(base.file("file")));
}

TEST(Temporary, TemporaryFolderIsAFullPathEvenForARelativeTmpdir) {
    // Made before TMPDIR changes, so it lies in the usual place.
    process::TempDir base("process-test");
    char own[4096];
    ASSERT_NE(::getcwd(own, sizeof own), nullptr);
    // With "." as TMPDIR the new folder belongs in the current one, which gives the prefix checked
    // below.
    ASSERT_EQ(::chdir(base.path().c_str()), 0);
    ::setenv("TMPDIR", ".", 1);
    std::string made;
    {
        process::TempDir dir("relative");
        made = dir.path();
    }
    ::unsetenv("TMPDIR");
    // Back before the checks: `made` has to hold from any working folder, and `base` is not
    // removed from under the process.
    ASSERT_EQ(::chdir(own), 0);
    EXPECT_EQ(made.rfind(base.path() + "/relative-", 0), 0u) << made;
    EXPECT_FALSE(exists(made));
}

}  // namespace
