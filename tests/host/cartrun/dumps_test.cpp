// Dumps of the tile map and of the forms result block, by their sizes.
#include "input/dumps.hpp"

#include "console/layout.hpp"
#include "controller/block.hpp"
#include "forms/block.hpp"
#include "emulator.hpp"
#include "tool.hpp"

#include <gtest/gtest.h>

namespace {

// A dump of `size` bytes of noise with `inner` laid in at `offset`.
std::vector<uint8_t> dump(size_t size, size_t offset, const std::vector<uint8_t> &inner) {
    // The caller must keep offset + inner.size() within size, since std::copy checks no bounds.
    // The noise is fixed, so messages that quote it can be expected word for word: bytes 0 to 3
    // come out as 0x07, 0x8A, 0x0D and 0x90, which the acknowledge_map_with_noise case sees as the
    // first word 0x900D8A07.
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
    // Laid in after the noise, so the inner bytes win where the two overlap; with an empty inner
    // the result is noise throughout.
    std::copy(inner.begin(), inner.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return bytes;
}

// A pattern that tells its 256-byte pages apart: the shift binds before the XOR, so byte 0x005 is
// 5 while byte 0x105 is 5 ^ 1 = 4. A reader that took its bytes from a whole page too far would
// give other values, which a plain count modulo 256 would hide.
std::vector<uint8_t> numbered(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i ^ i >> 8);
    return bytes;
}

// The same map is read once as a bare 2048-byte dump and once from inside 96 KiB of noise, so the
// size alone has to tell the reader where the map begins. In the larger dump that is offset
// 0x4000, the distance from 0x06000000 to screen block 8 at 0x06004000.
TEST(Dumps, MapIsReadFromTheBlockOrFromAllOfVideoMemory) {
    const std::vector<uint8_t> block = numbered(console::map_size);
    for (size_t size : {size_t{console::map_size}, size_t{hw::vram_size}}) {
        SCOPED_TRACE(size);
        std::vector<uint16_t> map =
            cartrun::map_from_dump(dump(size, size == console::map_size ? 0 : 0x4000, block));
        // Fatal on purpose: the loop below indexes block by the map's length, and more than 1024
        // entries would read past its 2048 bytes.
        ASSERT_EQ(map.size(), 32u * 32u);
        for (size_t i = 0; i < map.size(); ++i) {
            // The shift binds before the OR. Entry 1 is made of bytes 2 and 3, so it must be
            // 0x0302; a big-endian reader would give 0x0203.
            ASSERT_EQ(map[i], block[2 * i] | block[2 * i + 1] << 8) << i;  // little-endian
        }
    }
}

// In the large dump the block sits 0x10 bytes in and everything around it is noise, so the
// comparison of whole vectors fails if the reader is off by even one byte or returns more than the
// block.
TEST(Dumps, BlockIsReadFromItselfOrFromAllOfExternalWorkRam) {
    const std::vector<uint8_t> block = numbered(forms::block_size);
    EXPECT_EQ(cartrun::block_from_dump(block), block);
    EXPECT_EQ(cartrun::block_from_dump(dump(hw::ewram_size, forms::block_address - hw::ewram, block)), block);
}

TEST(Dumps, AnyOtherSizeIsRefused) {
    // The sizes lie just beside the two accepted ones, or are right for something else: 0x1000 is
    // two screen blocks, and all of external work RAM is a good block dump but no map. The vectors
    // are all zeros, so it is the length that has to be refused.
    for (size_t size : {size_t{1}, size_t{console::map_size - 1}, size_t{console::map_size + 1}, size_t{0x1000},
                        size_t{hw::vram_size - 1}, size_t{hw::vram_size + 2}, size_t{hw::ewram_size}}) {
        EXPECT_THROW(cartrun::map_from_dump(std::vector<uint8_t>(size)), cartrun::BadInput) << size;
    }
    // The mirror of the list above: a whole map or all of video memory is refused here, as are the
    // forms block one word short and one word long.
    for (size_t size : {size_t{1}, size_t{forms::block_size - 4}, size_t{forms::block_size + 4},
                        size_t{console::map_size}, size_t{hw::vram_size}, size_t{hw::ewram_size - 1}}) {
        EXPECT_THROW(cartrun::block_from_dump(std::vector<uint8_t>(size)), cartrun::BadInput) << size;
    }
    // EXPECT_THROW checks the type alone, so the message is compared by hand. Without ADD_FAILURE
    // after the call, a reader that accepted the 100 bytes would pass this test unnoticed.
    try {
        cartrun::map_from_dump(std::vector<uint8_t>(100));
        ADD_FAILURE() << "a map dump of 100 bytes accepted";
    } catch (const cartrun::BadInput &error) {
        EXPECT_STREQ(error.what(), "a map dump is 2048 bytes (screen block 8) or 98304 bytes (all of video memory), "
                                   "not 100");
    }
}

// ---- decode --map and --block on dumps of real runs ----

// Memory of a libmgba run of `image` after `frames` frames, as a debugger
// would dump it.
struct Dumps {
    // These are separate copies although the memory overlaps: map also lies inside vram, and block
    // and cblock inside ewram. A bend must therefore change the copy its case passes to cartrun; a
    // change to map does not show in vram.
    std::vector<uint8_t> map, vram, block, ewram, cblock;  // cblock: the controller image's block
    screen::Picture screen;
    std::vector<uint8_t> iwram;  // internal work RAM's 32 KiB
};

// Boots the image in an emulator of its own, runs it, then copies each region byte by byte. No
// frame runs between the copies, so the memory and the picture belong to the same moment. The
// regions are read whatever the image is: for the acknowledge image, block is simply what lies at
// the forms block's address.
Dumps dumps_of(const std::string &image, int frames) {
    harness::Emulator emu(tool::image_path(image));
    emu.run_frames(frames);
    auto bytes = [&](uintptr_t from, size_t size) {
        std::vector<uint8_t> out(size);
        for (size_t i = 0; i < size; ++i) out[i] = emu.read8(static_cast<uint32_t>(from + i));
        return out;
    };
    // The values go to the members by position, so their order must follow the struct's. Most
    // members are byte vectors, and two of them exchanged would still compile.
    return {bytes(console::map_address, console::map_size), bytes(hw::vram, hw::vram_size),
            bytes(forms::block_address, forms::block_size), bytes(hw::ewram, hw::ewram_size),
            bytes(controller::block_address, controller::block_size), {screen::width, screen::height, emu.screen()},
            bytes(0x03000000, 0x8000)};
}

// `size` bytes of the work-RAM dump from `address`.
std::vector<uint8_t> work_ram(const Dumps &d, uint32_t address, size_t size) {
    // Nothing checks the range: address must not lie below the start of external work RAM, and
    // address + size must not pass its end. For the forms block's address, 0x02000010, the copy
    // starts at offset 0x10.
    const auto from = d.ewram.begin() + (address - hw::ewram);
    return std::vector<uint8_t>(from, from + static_cast<std::ptrdiff_t>(size));
}

// The bytes of each `width`-byte word the wrong way round: a dump taken
// big-endian.
void swap(std::vector<uint8_t> &bytes, size_t width) {
    // Width 4 is a dump with its words reversed, width 2 one with its halfwords reversed. The
    // forms magic lies in memory as 46 4F 52 4D; width 4 makes it read 0x464F524D and width 2
    // 0x524D464F, the two values the byte-swapped cases expect. Bytes left over at the end, fewer
    // than width, stay as they are.
    for (size_t at = 0; at + width <= bytes.size(); at += width) std::reverse(bytes.begin() + at, bytes.begin() + at + width);
}

// A map entry at (column, row) set to show `c`.
void set_cell(std::vector<uint8_t> &map, size_t at, int column, int row, char c) {
    // An entry is two bytes, so the cell's number is doubled. With 32 entries to a row, column 7
    // of row 2 is entry 71, at byte 142 from the start of the map. The parameter at is where the
    // map starts in the buffer: 0 for a map dump, 0x4000 for all of video memory.
    size_t i = at + 2 * (static_cast<size_t>(row) * console::map_width + column);
    // The tile number is the character's code counted from the font's first one. Clearing the high
    // byte leaves tile bits 8 and 9, the flips and the palette at zero.
    map[i] = static_cast<uint8_t>(c - console::first_code);
    map[i + 1] = 0;
}

// One run of cartrun decode and what it must answer. The members are filled by position in the
// table below, and bend is a plain function pointer, so the lambdas there cannot capture anything.
struct DumpCase {
    const char *name;
    const char *image;
    std::vector<std::string> args;  // @map, @vram, @block, @ewram, @cblock, @png stand for the dump files
    void (*bend)(Dumps &);          // changes the dumps first, or nullptr
    // In the table, 0 is a match, 1 a difference from the hardware or a fault in the report, 2 a
    // blank screen or clear memory where a result was expected, and 3 bad input.
    int code;
    const char *says;  // in the output
    // Last and defaulted, so that the cases that use a single image can leave it out.
    const char *block_from = nullptr;  // another image whose run gives @block and @ewram
};

// GoogleTest finds this by argument type and prints the case's name in place of the struct's raw
// bytes.
void PrintTo(const DumpCase &c, std::ostream *os) { *os << c.name; }

class Decode : public ::testing::TestWithParam<DumpCase> {};

// Each case makes its own dumps, may change them, writes them out as files and runs the tool on
// the ones its arguments name. The emulator runs afresh for each case, so a bend cannot leak into
// the next one.
TEST_P(Decode, DumpIsJudgedLikeTheScreen) {
    const DumpCase &c = GetParam();
    // Ten frames leave room beyond the 4 frames from reset that the tool's own advice asks for, so
    // an image that reports has done so by now.
    Dumps d = dumps_of(c.image, 10);
    // This comes before bend, so that a bend changes the other image's block and not the one about
    // to be replaced. The map, the screen and cblock stay those of the first image, which gives
    // the mixed inputs the case is after.
    if (c.block_from) {
        Dumps other = dumps_of(c.block_from, 10);
        d.block = other.block;
        d.ewram = other.ewram;
    }
    if (c.bend) c.bend(d);
    tool::Scratch s;
    // The files are all written, used or not, under the names the @ arguments carry. Those names
    // matter beyond this function: some expected messages begin with the file's name, such as
    // "ewram: it holds the controller image's result block".
    tool::write(s.path("map"), d.map);
    tool::write(s.path("vram"), d.vram);
    tool::write(s.path("block"), d.block);
    tool::write(s.path("ewram"), d.ewram);
    tool::write(s.path("cblock"), d.cblock);
    tool::write_png(s.path("png"), d.screen, tool::Format::rgb8);
    std::vector<std::string> args = {"decode"};
    // "@vram" becomes the scratch path of vram; options and literal paths such as /dev/null go
    // through unchanged. A new @ name needs a file written above, or the tool is handed a path
    // that does not exist.
    for (const std::string &a : c.args) args.push_back(a[0] == '@' ? s.path(a.substr(1)) : a);
    tool::Result r = tool::cartrun(args);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    // Output and errors are searched as one text, so a case need not say which stream carries its
    // message. The text may stand anywhere in it, which lets a case quote only the part it is
    // about.
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
}

const char *const ack_match = "verdict: matches hardware: IF read back as 0x0000";
const char *const forms_match = "verdict: the documented rows match the hardware";
// libmgba writes the other byte of IF back as read on a byte store.
const char *const controller_libmgba =
    "verdict: rows 7, 8 and 16 differ from the hardware (row 7: read 0x0000, documented 0x0800); byte-store model: "
    "other byte as read";
// Rows are numbered from 1, so row 7 starts six rows after the first. The case that sets byte
// after_field + 1 to 0x08 changes the high byte of a little-endian value, turning the 0x0000
// libmgba leaves there into 0x0800.
constexpr size_t controller_row7 = controller::rows_offset + 6 * controller::row_size;

// The names become test names through the lambda at the end, so they must be unique and hold only
// letters, digits and underscores. The table's order has no effect on the results.
INSTANTIATE_TEST_SUITE_P(Cases, Decode, ::testing::Values(
    DumpCase{"map_of_the_report", "acknowledge.gba", {"--map", "@map"}, nullptr, 0, ack_match},
    DumpCase{"all_of_video_memory", "acknowledge.gba", {"--map", "@vram"}, nullptr, 0, ack_match},
    DumpCase{"json", "acknowledge.gba", {"--map", "@vram", "--json"}, nullptr, 0, "\"exit_code\":0"},
    DumpCase{"one_entry_changed", "acknowledge.gba", {"--map", "@map"},
             [](Dumps &d) { set_cell(d.map, 0, 7, 2, '1'); }, 1, "request still latched after acknowledge"},
    DumpCase{"title_entry_changed", "acknowledge.gba", {"--map", "@vram"},
             [](Dumps &d) { set_cell(d.vram, console::map_address - hw::vram, 0, 0, 'I'); }, 1,
             "garbled report: row 0 reads \"If vblank acknowledge\""},
    DumpCase{"never_reported", "never_reports.gba", {"--map", "@map"}, nullptr, 2, "no report: the screen is blank"},
    DumpCase{"forms_map", "forms.gba", {"--map", "@map"}, nullptr, 0, forms_match},
    DumpCase{"forms_row_changed", "forms.gba", {"--map", "@vram"},
             [](Dumps &d) { set_cell(d.vram, console::map_address - hw::vram, 27, 3, '8'); }, 1,
             "row 2 differs from the hardware"},
    DumpCase{"block_alone", "forms.gba", {"--block", "@block"}, nullptr, 0, forms_match},
    DumpCase{"block_in_work_ram", "forms.gba", {"--block", "@ewram"}, nullptr, 0, "(no screen: the result block alone)"},
    DumpCase{"block_with_map", "forms.gba", {"--map", "@map", "--block", "@ewram"}, nullptr, 0,
             "result block: complete, the same as the screen"},
    DumpCase{"block_after_changed", "forms.gba", {"--block", "@block"},
             [](Dumps &d) { d.block[forms::rows_offset + forms::after_field] = 0x08; }, 1,
             "row 1 differs from the hardware"},
    DumpCase{"block_against_map", "forms.gba", {"--map", "@map", "--block", "@block"},
             [](Dumps &d) { d.block[forms::rows_offset + forms::after_field] = 0x08; }, 1,
             "the result block and the screen disagree on row 1"},
    DumpCase{"block_never_written", "never_reports.gba", {"--block", "@ewram"}, nullptr, 2,
             "no result block: its memory is still clear"},
    DumpCase{"map_wrong_size", "acknowledge.gba", {"--map", "@block"}, nullptr, 3,
             "a map dump is 2048 bytes (screen block 8) or 98304 bytes (all of video memory), not 176"},
    DumpCase{"controller_map", "controller.gba", {"--map", "@map"}, nullptr, 1, controller_libmgba},
    DumpCase{"controller_block_alone", "controller.gba", {"--block", "@cblock"}, nullptr, 1, controller_libmgba},
    DumpCase{"controller_block_in_work_ram", "controller.gba", {"--block", "@ewram"}, nullptr, 1,
             "(no screen: the result block alone)"},
    DumpCase{"controller_block_rows", "controller.gba", {"--block", "@ewram"}, nullptr, 1,
             "7   byte   strb 202 00      0800  0000      documented 0800  differs: read 0x0000, documented 0x0800"},
    DumpCase{"controller_block_with_map", "controller.gba", {"--map", "@map", "--block", "@ewram"}, nullptr, 1,
             "result block: complete, the same as the screen"},
    DumpCase{"controller_block_against_map", "controller.gba", {"--map", "@map", "--block", "@cblock"},
             [](Dumps &d) { d.cblock[controller_row7 + controller::after_field + 1] = 0x08; }, 1,
             "fault: the result block and the screen disagree on row 7: the value is 0x0800 in the block, 0x0000 on "
             "screen"},
    DumpCase{"controller_model_word_changed", "controller.gba", {"--block", "@ewram"},
             [](Dumps &d) { d.ewram[controller::block_address - hw::ewram + controller::model_offset] = 1; }, 1,
             "fault: in the result block, the model word: 1 in the block, where rows 7 to 10 give 3 (other byte as "
             "read)"},
    DumpCase{"block_wrong_size", "forms.gba", {"--block", "@map"}, nullptr, 3,
             "a block dump is 176 bytes (the forms result block), 452 bytes (the controller result block) or 262144 "
             "bytes (all of external work RAM), not 2048"},
    DumpCase{"empty_dump", "acknowledge.gba", {"--map", "/dev/null"}, nullptr, 3, "not a regular file"},
    DumpCase{"png_and_map", "acknowledge.gba", {"@map", "--map", "@map"}, nullptr, 3,
             "a PNG and --map exclude each other"},
    DumpCase{"nothing_to_decode", "acknowledge.gba", {"--json"}, nullptr, 3, "missing PNG, --map, --block, --save or --log"},
    // A block beside a screen is never ignored: one of another image is a
    // mistake in the inputs, whatever its rows say.
    DumpCase{"acknowledge_map_with_its_own_work_ram", "acknowledge.gba", {"--map", "@map", "--block", "@ewram"},
             nullptr, 0, ack_match},
    DumpCase{"acknowledge_screenshot_with_forms_block", "acknowledge.gba", {"@png", "--block", "@block"}, nullptr, 3,
             "the block is the forms image's, the screen the acknowledge image's", "forms.gba"},
    DumpCase{"acknowledge_map_with_forms_work_ram", "acknowledge.gba", {"--map", "@vram", "--block", "@ewram"},
             nullptr, 3, "the block is the forms image's, the map the acknowledge image's", "forms.gba"},
    DumpCase{"acknowledge_map_with_differing_forms_block", "acknowledge.gba", {"--map", "@map", "--block", "@block"},
             [](Dumps &d) {
                 // Flipping the low bit changes the value whatever it was, so five rows of the
                 // forms block no longer hold what the run read. The expected exit is still 3 and
                 // not 1: which image the block belongs to is settled before its rows are judged.
                 for (uint32_t n = 0; n < 5; ++n) d.block[forms::rows_offset + n * forms::row_size + forms::after_field] ^= 1;
             },
             3, "the block is the forms image's, the map the acknowledge image's", "forms.gba"},
    DumpCase{"acknowledge_map_with_noise", "acknowledge.gba", {"--map", "@map", "--block", "@block"},
             [](Dumps &d) { d.block = dump(forms::block_size, 0, {}); }, 3,
             "the block is no image's (its first word reads 0x900D8A07), the map the acknowledge image's"},
    DumpCase{"forms_block_beside_a_blank_map", "never_reports.gba", {"--map", "@map", "--block", "@block"}, nullptr,
             2, "verdict: no report: the screen is blank", "forms.gba"},
    // Mistakes in taking a dump are bad input, named with what to do.
    DumpCase{"block_byte_swapped", "forms.gba", {"--block", "@block"}, [](Dumps &d) { swap(d.block, 4); }, 3,
             "reads as byte-swapped: dump little-endian (its magic word reads 0x464F524D)"},
    DumpCase{"block_halfword_swapped", "forms.gba", {"--map", "@map", "--block", "@block"},
             [](Dumps &d) { swap(d.block, 2); }, 3,
             "reads as byte-swapped: dump little-endian (its magic word reads 0x524D464F)"},
    DumpCase{"work_ram_byte_swapped", "forms.gba", {"--block", "@ewram"}, [](Dumps &d) { swap(d.ewram, 4); }, 3,
             "reads as byte-swapped: dump little-endian"},
    DumpCase{"block_from_the_start_of_work_ram", "forms.gba", {"--block", "@block"},
             [](Dumps &d) { d.block.assign(d.ewram.begin(), d.ewram.begin() + forms::block_size); }, 3,
             "looks like a dump from 0x02000000: give the 176 bytes from 0x02000010 or all 256 KiB"},
    DumpCase{"block_from_past_its_start", "forms.gba", {"--map", "@map", "--block", "@block"},
             [](Dumps &d) { d.block.assign(d.ewram.begin() + 0x30, d.ewram.begin() + 0x30 + forms::block_size); }, 3,
             "looks like a dump from 0x02000030: give the 176 bytes from 0x02000010"},
    DumpCase{"block_of_another_layout_version", "forms.gba", {"--block", "@block"},
             [](Dumps &d) { d.block[forms::version_offset] = 2; }, 3,
             "a result block of layout version 2: this cartrun reads version 1"},
    DumpCase{"map_byte_swapped", "acknowledge.gba", {"--map", "@map"}, [](Dumps &d) { swap(d.map, 2); }, 3,
             "reads as byte-swapped: dump little-endian"},
    DumpCase{"video_memory_byte_swapped", "forms.gba", {"--map", "@vram"}, [](Dumps &d) { swap(d.vram, 2); }, 3,
             "reads as byte-swapped: dump little-endian"},
    DumpCase{"map_of_no_console_tiles", "acknowledge.gba", {"--map", "@map"},
             [](Dumps &d) { std::fill(d.map.begin(), d.map.end(), 0xFF); }, 3,
             "holds no console tiles: give screen block 8 (2048 bytes from 0x06004000) or all of video memory"},
    DumpCase{"map_of_other_tiles", "acknowledge.gba", {"--map", "@map"},
             [](Dumps &d) {
                 // The low byte runs from 1 to 200 and starts again, and the high byte is 2, so
                 // the entries name tiles 0x201 to 0x2C8. They are well-formed map entries of
                 // varied tiles, unlike the constant 0xFF fill of the case before, yet none is a
                 // tile that set_cell could write.
                 for (size_t i = 0; i < d.map.size(); i += 2) d.map[i] = uint8_t(i / 2 % 200 + 1), d.map[i + 1] = 2;
             },
             3, "holds no console tiles"},
    // Dumps from the wrong place or of the wrong length, each named.
    DumpCase{"map_from_the_start_of_video_memory", "forms.gba", {"--map", "@map"},
             [](Dumps &d) { d.map.assign(d.vram.begin(), d.vram.begin() + console::map_size); }, 3,
             "holds the console's font tiles (character block 0, from 0x06000000), not its map: give screen block 8 "
             "(2048 bytes from 0x06004000) or all of video memory"},
    DumpCase{"controller_block_cut_to_the_forms_size", "controller.gba", {"--block", "@cblock"},
             [](Dumps &d) { d.cblock.resize(forms::block_size); }, 3,
             "holds the start of the controller image's block, cut to the forms block's size: give its 452 bytes from "
             "0x02000100 or all 256 KiB of external work RAM"},
    DumpCase{"internal_work_ram_as_work_ram", "forms.gba", {"--block", "@ewram"},
             [](Dumps &d) {
                 // 256 KiB holds exactly eight copies of 32 KiB, so the last copy ends at the end
                 // of the dump. The copy has no bound of its own and relies on the larger size
                 // being a multiple of the smaller.
                 for (size_t at = 0; at < d.ewram.size(); at += d.iwram.size())
                     std::copy(d.iwram.begin(), d.iwram.end(), d.ewram.begin() + static_cast<std::ptrdiff_t>(at));
             },
             3,
             "holds the same 32 KiB 8 times over: internal work RAM (from 0x03000000, mirrored), not external work "
             "RAM: give the 256 KiB from 0x02000000"},
    DumpCase{"forms_block_dumped_the_controller_blocks_length", "forms.gba", {"--block", "@block"},
             [](Dumps &d) { d.block = work_ram(d, forms::block_address, controller::block_size); }, 3, "holds the forms image's block and 276 bytes after it: give the forms block's 176 bytes from 0x02000010"},
    // Clear memory from the wrong place reads as the right place too early.
    DumpCase{"map_from_the_next_screen_block", "forms.gba", {"--map", "@map"},
             [](Dumps &d) {
                 // This is offset 0x4800 of video memory, the address 0x06004800, right after the
                 // map's 2048 bytes.
                 const auto from = d.vram.begin() + (console::map_address + console::map_size - hw::vram);
                 // The bytes there are clear, and zeros cannot show whether the dump came from the
                 // wrong place or was taken too early. That is why the case expects exit 2 with
                 // advice on both, where a recognisable wrong place gives exit 3.
                 d.map.assign(from, from + console::map_size);
             },
             2,
             "verdict: no report: the screen is blank; a map dump is expected from screen block 8 (2048 bytes from "
             "0x06004000) or of all of video memory: if it is from there, take it later, once 4 frames have run from "
             "reset"},
    DumpCase{"forms_block_from_the_controllers_place", "forms.gba", {"--block", "@block"},
             [](Dumps &d) { d.block = work_ram(d, controller::block_address, forms::block_size); }, 2,
             "verdict: no result block: its memory is still clear; the dump is expected to hold the forms image's "
             "block, 176 bytes from 0x02000010: if it is from there, take it later, once 4 frames have run from "
             "reset"},
    DumpCase{"work_ram_too_early", "never_reports.gba", {"--block", "@ewram"}, nullptr, 2,
             "the dump is expected to hold the result block at 0x02000010 (forms) or 0x02000100 (controller) of "
             "external work RAM from 0x02000000"},
    DumpCase{"map_twice", "acknowledge.gba", {"--map", "@map", "--map", "@vram"}, nullptr, 3, "--map given twice ("},
    DumpCase{"block_twice", "forms.gba", {"--block", "@block", "--map", "@map", "--block", "@ewram"}, nullptr, 3,
             "--block given twice ("},
    // --image: every file is of the image that was meant to run; one of
    // another image names both.
    DumpCase{"image_named_map", "acknowledge.gba", {"--map", "@map", "--image", "acknowledge"}, nullptr, 0, ack_match},
    DumpCase{"image_named_screen_and_block", "forms.gba", {"@png", "--block", "@ewram", "--image", "forms"}, nullptr,
             0, "result block: complete, the same as the screen"},
    DumpCase{"another_image_on_the_map", "forms.gba", {"--map", "@map", "--image", "acknowledge"}, nullptr, 3,
             "map: the map shows the forms image's report, not the acknowledge image's (--image acknowledge): was "
             "another image run?"},
    DumpCase{"another_image_on_the_screen", "acknowledge.gba", {"@png", "--image", "forms"}, nullptr, 3,
             "png: the screen shows the acknowledge image's report, not the forms image's (--image forms)"},
    DumpCase{"controller_screen_named_forms", "controller.gba", {"@png", "--image", "forms"}, nullptr, 3,
             "the screen shows the controller image's report, not the forms image's"},
    DumpCase{"another_images_block", "forms.gba", {"--block", "@block", "--image", "controller"}, nullptr, 3,
             "block: it holds the forms image's result block, not the controller image's (--image controller)"},
    DumpCase{"another_images_work_ram", "controller.gba", {"--block", "@ewram", "--image", "forms"}, nullptr, 3,
             "ewram: it holds the controller image's result block, not the forms image's (--image forms)"},
    DumpCase{"forms_work_ram_named_controller", "forms.gba", {"--block", "@ewram", "--image", "controller"}, nullptr,
             3, "it holds the forms image's result block, not the controller image's"},
    DumpCase{"controller_work_ram_named", "controller.gba", {"--block", "@ewram", "--image", "controller"}, nullptr,
             1, controller_libmgba},
    // In work RAM still clear, the named image's block is the one judged.
    DumpCase{"clear_work_ram_named_controller", "never_reports.gba", {"--block", "@ewram", "--image", "controller"},
             nullptr, 2, "no result block: its memory is still clear"},
    DumpCase{"forms_sized_dump_named_controller", "never_reports.gba", {"--block", "@block", "--image", "controller"},
             nullptr, 3, "block: 176 bytes, the forms image's block size; the controller image's block is 452 bytes "
             "from 0x02000100"},
    DumpCase{"controller_sized_dump_named_forms", "never_reports.gba", {"--block", "@cblock", "--image", "forms"},
             nullptr, 3, "cblock: 452 bytes, the controller image's block size; the forms image's block is 176 bytes "
             "from 0x02000010"},
    DumpCase{"block_named_acknowledge", "acknowledge.gba", {"--block", "@ewram", "--image", "acknowledge"}, nullptr,
             3, "ewram: the acknowledge image writes no result block (--image acknowledge): decode its screen or map"},
    DumpCase{"forms_block_named_acknowledge", "forms.gba", {"--block", "@block", "--image", "acknowledge"}, nullptr,
             3, "it holds the forms image's result block, not the acknowledge image's"},
    DumpCase{"unknown_image", "acknowledge.gba", {"--map", "@map", "--image", "form"}, nullptr, 3,
             "unknown image form (known: acknowledge, forms, controller)"}),
    [](const auto &info) { return std::string(info.param.name); });

// A block dump taken a whole number of words away from the block, either
// way, as far as a word of the block is still in it: named with the
// address it was taken from, found by the magic word (taken early, up to
// the dump's last word) or the completion word (taken late, down to its
// first word). The block is a real run's, in memory of noise.
TEST(Dumps, ShiftedBlockIsNamedFromEitherEnd) {
    // The pointer to member picks which vector of Dumps holds this image's block, so one loop
    // serves both layouts. The layout is held by reference, not copied.
    const struct {
        const char *image;
        const cartrun::BlockLayout &layout;
        std::vector<uint8_t> Dumps::*block;
    } images[] = {{"forms.gba", cartrun::forms_layout, &Dumps::block},
                  {"controller.gba", cartrun::controller_layout, &Dumps::cblock}};
    for (const auto &image : images) {
        SCOPED_TRACE(image.image);
        const cartrun::BlockLayout &l = image.layout;
        // The block lies in the middle of three times its size, with one block's length of noise
        // on either side. The shifts below stay under one block's length, so the window taken from
        // memory never leaves it.
        const std::vector<uint8_t> memory = dump(3 * l.size, l.size, dumps_of(image.image, 10).*image.block);
        // With no shift there must be no complaint at all. This is fatal because the shifted
        // results mean little if the block in its right place is already taken for a mistake.
        ASSERT_EQ(cartrun::block_mistake({memory.begin() + l.size, memory.begin() + 2 * l.size}, l), "");
        // For the 176-byte forms block the first shift is -43 words: the window starts 172 bytes
        // early and its last word is the block's first. At the other end the window starts on the
        // completion word. One word further either way and the word the search relies on is gone.
        // The casts come before the minus sign because negating an unsigned value would wrap to a
        // huge one.
        for (long words = -static_cast<long>(l.size / 4 - 1); words <= static_cast<long>(l.complete_offset / 4);
             ++words) {
            // The unshifted window was checked above and has no address to name.
            if (words == 0) continue;
            const auto from = memory.begin() + static_cast<long>(l.size) + 4 * words;
            // The shift moves the named address by four bytes a word: for forms, 8 words late is
            // 0x02000030 and 4 words early is 0x02000000. The sum is done in signed arithmetic so
            // that early shifts subtract.
            const std::string address = tool::hex(static_cast<uint32_t>(static_cast<long>(l.address) + 4 * words), 8);
            // 33 characters are the 25 of "looks like a dump from 0x" and the 8 hex digits, so the
            // address is compared in full and the advice after it is left out. If that wording
            // changes, this number has to change with it.
            EXPECT_EQ(cartrun::block_mistake({from, from + l.size}, l).substr(0, 33),
                      "looks like a dump from 0x" + address)
                << words << " words";
        }
    }
}

// A regular file of no bytes gets a message of its own, unlike /dev/null in the table above, which
// is refused for not being a regular file.
TEST(Decode, EmptyDumpIsRefused) {
    tool::Scratch s;
    tool::write(s.path("empty"), std::vector<uint8_t>{});
    for (const char *option : {"--map", "--block"}) {
        tool::Result r = tool::cartrun({"decode", option, s.path("empty")});
        EXPECT_EQ(r.code, 3) << option;
        // The whole of stderr is compared, newline included, so a second line would fail the test.
        // The option is compared as a std::string because comparing two char pointers would
        // compare addresses, not text.
        EXPECT_EQ(r.err, "cartrun: " + std::string(option == std::string("--map") ? "map" : "block") + " dump " +
                             s.path("empty") + " is empty\n");
    }
}

}  // namespace
