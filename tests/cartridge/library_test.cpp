// The images hold only the project's own code: no library routine linked.
#include "support.hpp"

#include <fstream>
#include <set>
#include <sstream>

using namespace support;

namespace {

// The parameter is an image's base name; one test adds ".map" to it, the other ".elf".
class OwnCode : public ::testing::TestWithParam<const char *> {};

TEST_P(OwnCode, MapLinksNoArchive) {
    std::ifstream in(image_path(std::string(GetParam()) + ".map"));
    // Stop here if the map can't be opened: empty text would hold neither marker below, and the
    // test would pass without checking a thing.
    ASSERT_TRUE(in) << "no link map";
    std::stringstream text;
    text << in.rdbuf();
    // GNU ld writes an archive member as "libgcc.a(name.o)", so ".a(" matches whatever the
    // library.
    EXPECT_EQ(text.str().find(".a("), std::string::npos) << "an archive member was linked";
    EXPECT_EQ(text.str().find("Archive member included"), std::string::npos);
}

TEST_P(OwnCode, SymbolsAreOurs) {
    const std::set<std::string> own = {
        "_start", "start", "call_r0", "call_r3", "clear_ewram", "main", "infin", "string", "font_tiles",
        "_ZN7console9init_textEv", "_ZN7console7putcharEi", "_ZN7console5writeEPKc", "_ZN7console9print_hexEm",
    };
    // Names are compared in mangled form, and rfind(prefix, 0) == 0 means "starts with".
    // Anonymous-namespace symbols outside console are refused for acknowledge alone.
    auto ours = [&](const std::string &name) {
        bool console_private = name.rfind("_ZN7console12_GLOBAL__N_1", 0) == 0;
        bool image_private = GetParam() != std::string("acknowledge") && name.rfind("_ZN12_GLOBAL__N_1", 0) == 0;
        bool forms_table = GetParam() == std::string("forms") && name.rfind("_ZN5forms", 0) == 0;
        bool results = (GetParam() == std::string("forms") || GetParam() == std::string("controller")) &&
                       (name.rfind("_ZN7results", 0) == 0 || name == "_ZL9save_type");
        return own.count(name) || console_private || image_private || forms_table || results;
    };
    for (const auto &[name, address] : elf::symbols(image_path(std::string(GetParam()) + ".elf"))) {
        if (name.find(".cpp") != std::string::npos || name.find(".s") != std::string::npos) continue;  // files
        std::string target = name;
        // Branches the linker adds between ROM and internal work RAM lead to our own routines.
        for (const std::string suffix : {"_veneer", "_from_thumb"}) {
            // "__main_veneer" becomes "main": two characters go from the front and seven from the
            // back. The size test keeps the stripped name from being empty.
            if (target.size() > suffix.size() + 2 && target.rfind("__", 0) == 0 &&
                target.compare(target.size() - suffix.size(), suffix.size(), suffix) == 0)
                target = target.substr(2, target.size() - 2 - suffix.size());
        }
        // A stripped veneer differs from its name, so it goes on to the check under its target's
        // name.
        if (target == name && name.rfind("__", 0) == 0) continue;  // linker script symbols
        EXPECT_TRUE(ours(target)) << name << " at " << std::hex << address;
    }
}

INSTANTIATE_TEST_SUITE_P(Images, OwnCode, ::testing::Values("acknowledge", "console_check", "forms"));

}  // namespace
