// The images hold only the project's own code: no library routine linked.
#include "support.hpp"

#include <fstream>
#include <set>
#include <sstream>

using namespace support;

namespace {

// The parameter is an image's base name; each test adds .map or .elf to it to find the linker's
// output in IMAGE_DIR.
class OwnCode : public ::testing::TestWithParam<const char *> {};

TEST_P(OwnCode, MapLinksNoArchive) {
    std::ifstream in(image_path(std::string(GetParam()) + ".map"));
    ASSERT_TRUE(in) << "no link map";
    std::stringstream text;
    text << in.rdbuf();
    // A GNU linker map writes a member taken from an archive as libname.a(member.o), so the text
    // ".a(" is enough to find one.
    EXPECT_EQ(text.str().find(".a("), std::string::npos) << "an archive member was linked";
    EXPECT_EQ(text.str().find("Archive member included"), std::string::npos);
}

TEST_P(OwnCode, SymbolsAreOurs) {
    const std::set<std::string> own = {
        "_start", "start", "clear_words", "main", "infin", "string", "font_tiles",
        "_ZN7console9init_textEv", "_ZN7console7putcharEi", "_ZN7console5writeEPKc", "_ZN7console9print_hexEm",
    };
    for (const auto &[name, address] : elf::symbols(image_path(std::string(GetParam()) + ".elf"))) {
        if (name.rfind("__", 0) == 0) continue;  // linker script
        // This is the mangled prefix of a name in an unnamed namespace inside console.
        bool console_private = name.rfind("_ZN7console12_GLOBAL__N_1", 0) == 0;
        bool file_name = name.find(".cpp") != std::string::npos || name.find(".s") != std::string::npos;
        // An unnamed namespace at global scope is accepted in console_check alone; in acknowledge
        // the same prefix fails the test.
        if (GetParam() == std::string("console_check") && name.rfind("_ZN12_GLOBAL__N_1", 0) == 0) continue;
        EXPECT_TRUE(own.count(name) || console_private || file_name) << name << " at " << std::hex << address;
    }
}

INSTANTIATE_TEST_SUITE_P(Images, OwnCode, ::testing::Values("acknowledge", "console_check"));

}  // namespace
