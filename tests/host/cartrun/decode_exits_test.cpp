// decode's exit code for the results a user gives, from libmgba runs of
// the three images: bytes that are no block of ours are bad input, the
// same block gives the same exit by --block and inside a save record by
// --save, a blank save beside a complete screen is the fault it is in a
// run, and a save beside an image that writes none is bad input.
#include "controller/block.hpp"
#include "forms/block.hpp"
#include "save/record.hpp"
#include "tool.hpp"

#include <gtest/gtest.h>

namespace {

const tool::Memory &forms_run() { return tool::libmgba_memory("forms.gba", forms::block_address, forms::block_size); }
const tool::Memory &controller_run() {
    return tool::libmgba_memory("controller.gba", controller::block_address, controller::block_size);
}
const tool::Memory &acknowledge_run() { return tool::libmgba_memory("acknowledge.gba", 0, 0); }

enum class Road { block, save };

struct ExitCase {
    const char *name;
    bool controller;
    std::vector<uint8_t> (*block)(std::vector<uint8_t> run);  // the block given, from the run's
    const char *map;   // "" none, "own" the run's map, "acknowledge" the acknowledge image's
    int code;          // by --block and by --save alike
    const char *says;  // in the output or the message
};
void PrintTo(const ExitCase &c, std::ostream *os) { *os << c.name; }

std::vector<uint8_t> noise(std::vector<uint8_t> b) {
    uint32_t x = 0x2545F491;
    for (uint8_t &byte : b) x = x * 1103515245 + 12345, byte = static_cast<uint8_t>(x >> 16);
    return b;
}
std::vector<uint8_t> text(std::vector<uint8_t> b) {
    const std::string words = "if vblank acknowledge, then the forms; ";
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(words[i % words.size()]);
    return b;
}
std::vector<uint8_t> swapped(std::vector<uint8_t> b) {
    for (size_t i = 0; i + 3 < b.size(); i += 4) std::swap(b[i], b[i + 3]), std::swap(b[i + 1], b[i + 2]);
    return b;
}
std::vector<uint8_t> version_2(std::vector<uint8_t> b) {
    b[4] = 2;
    return b;
}
std::vector<uint8_t> unfinished(std::vector<uint8_t> b) {
    b[b.size() - 4] = 0;
    return b;
}
std::vector<uint8_t> as_run(std::vector<uint8_t> b) { return b; }

class DecodeExits : public ::testing::TestWithParam<ExitCase> {};

TEST_P(DecodeExits, SameByBlockAndBySave) {
    const ExitCase &c = GetParam();
    const tool::Memory &run = c.controller ? controller_run() : forms_run();
    const std::vector<uint8_t> block = c.block(run.block);
    tool::Scratch s;
    tool::write(s.path("block.bin"), block);
    tool::write(s.path("run.sav"),
                tool::save_record(c.controller ? save::image_controller : save::image_forms, block));
    const std::string map = c.map;
    if (!map.empty()) tool::write(s.path("map.bin"), map == "own" ? run.map : acknowledge_run().map);
    for (Road road : {Road::block, Road::save}) {
        std::vector<std::string> args = {"decode"};
        if (road == Road::block) args.insert(args.end(), {"--block", s.path("block.bin")});
        if (road == Road::save) args.insert(args.end(), {"--save", s.path("run.sav")});
        if (!map.empty()) args.insert(args.end(), {"--map", s.path("map.bin")});
        const tool::Result r = tool::cartrun(args);
        SCOPED_TRACE(road == Road::block ? "--block" : "--save");
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
        if (c.code == 3) {
            EXPECT_EQ(tool::lines(r.err).size(), 1u) << r.err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeExits, ::testing::Values(
    ExitCase{"forms_as_run", false, as_run, "", 0, "the documented rows match the hardware"},
    // libmgba's own fault in rows 7 and 8, by either road.
    ExitCase{"controller_as_run", true, as_run, "own", 1, "rows 7, 8 and 16 differ from the hardware"},
    ExitCase{"forms_random_bytes", false, noise, "", 3, "not a result block: its first word reads 0x"},
    ExitCase{"controller_text", true, text, "", 3, "not a result block: its first word reads 0x76206669"},
    ExitCase{"forms_random_bytes_beside_its_map", false, noise, "own", 3, "not a result block"},
    ExitCase{"forms_byte_swapped", false, swapped, "", 3, "reads as byte-swapped"},
    ExitCase{"controller_byte_swapped", true, swapped, "", 3, "reads as byte-swapped"},
    ExitCase{"forms_layout_version_2", false, version_2, "", 3, "a result block of layout version 2"},
    ExitCase{"controller_unfinished", true, unfinished, "", 2, "result block incomplete"}),
    [](const auto &info) { return std::string(info.param.name); });

struct BlankCase {
    const char *name;
    const char *image;  // whose run's map is beside the blank save
    uint8_t fill;
    int code;
    const char *says;
};
void PrintTo(const BlankCase &c, std::ostream *os) { *os << c.name; }

class DecodeBlankSave : public ::testing::TestWithParam<BlankCase> {};

TEST_P(DecodeBlankSave, AsInARun) {
    const BlankCase &c = GetParam();
    const std::string image = c.image;
    tool::Scratch s;
    tool::write(s.path("blank.sav"), std::vector<uint8_t>(save::header_size + forms::block_size, c.fill));
    std::vector<std::string> args = {"decode", "--save", s.path("blank.sav")};
    if (!image.empty()) {
        const tool::Memory &run = image == "forms" ? forms_run() : image == "controller" ? controller_run() : acknowledge_run();
        tool::write(s.path("map.bin"), run.map);
        args.insert(args.end(), {"--map", s.path("map.bin")});
    }
    const tool::Result r = tool::cartrun(args);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeBlankSave, ::testing::Values(
    BlankCase{"alone", "", 0xFF, 2, "no save record: save RAM is blank (all 0xFF)"},
    BlankCase{"beside_the_forms_map", "forms", 0xFF, 1,
              "verdict: fault: the report is complete, but no save record: save RAM is blank (all 0xFF)"},
    BlankCase{"beside_the_controller_map", "controller", 0x00, 1,
              "; fault: the report is complete, but no save record: save RAM is blank (all 0x00)"},
    BlankCase{"beside_the_acknowledge_map", "acknowledge", 0xFF, 3,
              "the acknowledge image writes no save record"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DecodeSaveOfAcknowledge, LibmgbasSaveRamBesideItsMapIsBadInput) {
    // libmgba keeps save RAM blank for an image that never writes it.
    const tool::Memory &run = acknowledge_run();
    tool::Scratch s;
    tool::write(s.path("ack.sav"), run.sram);
    tool::write(s.path("map.bin"), run.map);
    const tool::Result r = tool::cartrun({"decode", "--map", s.path("map.bin"), "--save", s.path("ack.sav")});
    EXPECT_EQ(r.code, 3) << r.out << r.err;
    EXPECT_NE(r.err.find("the acknowledge image writes no save record"), std::string::npos) << r.err;
}

}  // namespace
