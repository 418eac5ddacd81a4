// The other roads out of the forms and controller images on libmgba: the
// result block copied into save RAM behind its record header, each report
// line through the debug print, the save-type marker in the ROM; none of it
// before the report and the block are complete.
#include "controller/block.hpp"
#include "forms/block.hpp"
#include "save/record.hpp"
#include "input/screen_text.hpp"
#include "support.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

using namespace support;
using harness::Access;

namespace {

// An image that keeps its results in save RAM.
struct Image {
    // Also the stem of the ROM file, the key into the symbol table and the suffix of the test
    // name, so it must keep to characters that googletest accepts in a name.
    const char *name;
    uint32_t id;  // in the save record
    // The offset counts from the start of the block. A store of this value there has to be the
    // last thing an image does before it touches save RAM or the debug print.
    uint32_t block_address, block_size, complete_offset, complete;
};
// googletest finds this by argument-dependent lookup and prints the name on a failure in place of
// the raw bytes of the struct.
void PrintTo(const Image &i, std::ostream *os) { *os << i.name; }

const Image forms_image{"forms", save::image_forms, forms::block_address, forms::block_size,
                        forms::complete_offset, forms::complete};
const Image controller_image{"controller", save::image_controller, controller::block_address,
                             controller::block_size, controller::complete_offset, controller::complete};

bool in_sram(const Access &a) { return a.address >= hw::sram && a.address < hw::sram + hw::sram_size; }
// Runs from the text buffer up to the end of the 16-bit enable register, hence the + 2. The flags
// register must fall inside it too, since the sends are looked for among these accesses.
bool in_debug(const Access &a) { return a.address >= hw::debug_string && a.address < hw::debug_enable::address + 2; }
bool road(const Access &a) { return in_sram(a) || in_debug(a); }

struct Taken {
    std::vector<Access> accesses;  // from power-on to the idle loop
    std::vector<std::string> screen;
    std::vector<uint8_t> block, sram;
    std::vector<harness::DebugLine> log;
};

// Runs one image to its idle loop and keeps what the tests compare. ASSERT macros need a void
// function, so a timeout is only recorded here and the capture goes on.
Taken run(const Image &image) {
    Taken r;
    harness::Emulator emu{image_path(std::string(image.name) + ".gba")};
    emu.trace(true);
    EXPECT_TRUE(emu.run_to(symbol(image.name, "infin"), 10 * frame_cycles)) << "the report never completed";
    // Taken before the extra frames and the memory reads below, so the list ends where the image
    // reaches its idle loop.
    r.accesses = emu.accesses();
    emu.run_frames(2);  // a whole frame rendered after the report
    r.screen = screen::trim(screen::decode({screen::width, screen::height, emu.screen()}, 1));
    for (uint32_t i = 0; i < image.block_size; ++i) r.block.push_back(emu.read8(image.block_address + i));
    for (uint32_t i = 0; i < save::header_size + image.block_size; ++i) r.sram.push_back(emu.read8(hw::sram + i));
    r.log = emu.debug_log();
    return r;
}

class Roads : public ::testing::TestWithParam<Image> {
protected:
    // Runs each image once and shares the result. googletest builds a new fixture object for every
    // test, so the cache is static; references into a std::map stay valid when the second image is
    // added.
    static const Taken &taken() {
        static std::map<std::string, Taken> runs;
        const Image &image = GetParam();
        auto it = runs.find(image.name);
        if (it == runs.end()) it = runs.emplace(image.name, run(image)).first;
        return it->second;
    }
};

TEST_P(Roads, SaveRecordHeaderFieldsThenTheBlockThenTheChecksum) {
    const Image &image = GetParam();
    const Taken &r = taken();
    struct Field {
        const char *name;
        uint32_t offset, value;
    };
    for (const Field &f : {Field{"magic", save::magic_offset, save::magic}, Field{"image", save::image_offset, image.id},
                           Field{"version", save::version_offset, save::version},
                           Field{"length", save::length_offset, image.block_size}}) {
        EXPECT_EQ(le32(r.sram, f.offset), f.value) << f.name;
    }
    // Only the header and block_size bytes were captured, so what follows the header should equal
    // the block byte for byte.
    std::vector<uint8_t> payload(r.sram.begin() + save::header_size, r.sram.end());
    EXPECT_EQ(payload, r.block);
    uint32_t sum = save::checksum_start;
    // The sum covers the header up to the checksum field and then the payload. The field itself is
    // left out, as its value depends on the result.
    for (uint32_t i = 0; i < save::checksum_offset; ++i) sum = save::checksum_step(sum, r.sram[i]);
    for (uint8_t b : payload) sum = save::checksum_step(sum, b);
    EXPECT_EQ(le32(r.sram, save::checksum_offset), sum);
}

TEST_P(Roads, SaveRecordByteStoresInOrderWithTheChecksumLast) {
    std::vector<Access> stores;
    // Reads are collected as well, so a read of save RAM would fail the checks below rather than
    // pass unseen.
    for (const Access &a : taken().accesses)
        if (in_sram(a)) stores.push_back(a);
    const uint32_t record = save::header_size + GetParam().block_size;
    // One store for each byte and no more. It is an ASSERT because k indexes order, which has
    // exactly this many entries.
    ASSERT_EQ(stores.size(), record);
    // Header and payload from offset 0 up, skipping the checksum's four bytes,
    // which come last.
    std::vector<uint32_t> order;
    // Were the checksum at offsets 16 to 19, the order would be 0 to 15, then 20 to the end, then
    // 16 to 19. A record cut short before the final stores thus has no finished checksum.
    for (uint32_t i = 0; i < record; ++i)
        if (i < save::checksum_offset || i >= save::header_size) order.push_back(i);
    for (uint32_t i = save::checksum_offset; i < save::header_size; ++i) order.push_back(i);
    for (size_t k = 0; k < stores.size(); ++k) {
        SCOPED_TRACE("store " + std::to_string(k));
        EXPECT_TRUE(stores[k].write);
        // Save RAM sits on an 8-bit bus, so wider stores would not write all their bytes.
        EXPECT_EQ(stores[k].size, 1);
        EXPECT_FALSE(stores[k].multiple);
        EXPECT_EQ(stores[k].address, hw::sram + order[k]);
        // The value stored is held against the memory as read at the end of the run.
        EXPECT_EQ(stores[k].value, taken().sram[order[k]]);
    }
}

TEST_P(Roads, DebugLogHasEachReportLineAtInfoLevelAsTheScreenShowsIt) {
    const Taken &r = taken();
    // Without a minimum, an empty log and an empty screen would compare equal and the test would
    // prove nothing.
    ASSERT_GE(r.screen.size(), 10u);
    std::vector<std::string> text;
    for (const harness::DebugLine &line : r.log) {
        EXPECT_EQ(line.level, hw::debug_info) << line.text;
        text.push_back(line.text);
    }
    EXPECT_EQ(text, r.screen);
}

TEST_P(Roads, DebugLogEnabledOnceThenTextAndASendPerLine) {
    std::vector<Access> debug;
    for (const Access &a : taken().accesses)
        if (in_debug(a)) debug.push_back(a);
    ASSERT_FALSE(debug.empty());
    // The enable register has to be written before any text, so it must be the very first access
    // in the debug range.
    EXPECT_TRUE(debug[0].write && debug[0].size == 2 && debug[0].address == hw::debug_enable::address &&
                debug[0].value == hw::debug_on);
    size_t sends = 0, at = 0;  // the next text byte's offset in the buffer
    // Starts after the enable store. A second one would fail the size check below, being two bytes
    // wide. For a line "AB" the loop expects bytes at buffer offsets 0 and 1, then the flags
    // store, after which the offset returns to 0.
    for (size_t k = 1; k < debug.size(); ++k) {
        const Access &a = debug[k];
        ASSERT_TRUE(a.write) << "k " << k;
        if (a.address == hw::debug_flags::address) {
            EXPECT_EQ(a.size, 2);
            EXPECT_EQ(a.value, uint32_t(hw::debug_send | hw::debug_info));
            EXPECT_GT(at, 0u) << "an empty line sent";
            ++sends;
            at = 0;
            continue;
        }
        EXPECT_EQ(a.size, 1);
        EXPECT_EQ(a.address, hw::debug_string + at++);
    }
    // One send for each screen line; the next check makes a send the last access, so no text is
    // left waiting in the buffer.
    EXPECT_EQ(sends, taken().screen.size());
    EXPECT_EQ(debug.back().address, hw::debug_flags::address);
}

TEST_P(Roads, NothingBeforeTheReportAndTheBlockAreComplete) {
    const Image &image = GetParam();
    const std::vector<Access> &all = taken().accesses;
    auto first_road = std::find_if(all.begin(), all.end(), road);
    ASSERT_NE(first_road, all.end());
    // The last access of the measurement and report: any I/O register, a
    // store to video memory or to the block.
    auto measuring = [&](const Access &a) {
        // I/O counts for reads and writes, but video memory and the block for writes only: copying
        // the block to save RAM has to read it after the measurement is over.
        return (a.address >= hw::io && a.address < hw::io + hw::io_size) ||
               (a.write && a.address >= hw::vram && a.address < hw::vram + hw::vram_size) ||
               (a.write && a.address >= image.block_address && a.address < image.block_address + image.block_size);
    };
    auto last = std::find_if(all.rbegin(), all.rend(), measuring);
    ASSERT_NE(last, all.rend());
    // base() of a reverse iterator points one past its element, so base() - 1 is the forward
    // iterator to that same access.
    EXPECT_LT(last.base() - 1, first_road);
    EXPECT_TRUE(last->write && last->address == image.block_address + image.complete_offset &&
                last->value == image.complete);
    // From the first save store on, nothing but the two roads and reads.
    for (auto it = first_road; it != all.end(); ++it) {
        // Stores from internal work RAM up to the start of I/O are let through, since the code
        // that saves and prints still needs its stack and variables.
        if (it->write && !road(*it) && !(it->address >= hw::iwram && it->address < hw::io)) {
            ADD_FAILURE() << "write to " << std::hex << it->address << " after the roads began";
        }
    }
    // Save RAM first, then the debug print.
    auto first_debug = std::find_if(all.begin(), all.end(), in_debug);
    auto last_sram = std::find_if(all.rbegin(), all.rend(), in_sram);
    EXPECT_LT(last_sram.base() - 1, first_debug);
}

INSTANTIATE_TEST_SUITE_P(Images, Roads, ::testing::Values(forms_image, controller_image),
                         [](const auto &info) { return std::string(info.param.name); });

struct MarkerCase {
    const char *image;
    bool marked;
};

TEST(SaveType, MarkerWordAlignedInTheImagesThatSave) {
    for (const MarkerCase &c : {MarkerCase{"forms.gba", true}, MarkerCase{"controller.gba", true},
                                MarkerCase{"acknowledge.gba", false}}) {
        SCOPED_TRACE(c.image);
        std::ifstream file(image_path(c.image), std::ios::binary);
        std::vector<char> rom((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const std::string marker = save::marker;
        std::vector<size_t> found;
        // Steps on by one byte after each match, so every occurrence is found and a second copy
        // would show in the count.
        for (auto it = rom.begin(); (it = std::search(it, rom.end(), marker.begin(), marker.end())) != rom.end(); ++it)
            found.push_back(static_cast<size_t>(it - rom.begin()));
        if (!c.marked) {
            // Stricter than looking for the whole marker: not even its first six characters may
            // occur in an image that does not save.
            EXPECT_TRUE(std::search(rom.begin(), rom.end(), marker.begin(), marker.begin() + 6) == rom.end());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0] % 4, 0u);
        // The byte after the marker must be the terminating zero, so the marker is not merely the
        // start of a longer string.
        EXPECT_EQ(rom.at(found[0] + marker.size()), 0) << "the marker is a string of its own";
    }
}

}  // namespace
