// The console on the target CPU: snapshots of map and cursor at each
// checkpoint of the console_check image.
#include "console/font.hpp"
#include "console/text.hpp"
#include "support.hpp"

#include <map>

using namespace support;
using harness::Access;

namespace {

struct Snapshot {
    int column, row;
    std::vector<std::string> map;  // 21 rows of 32 entries as text
    uint16_t dispcnt, bg0cnt, ink;
    bool tiles;                    // character block 0 holds the spread font
    int map_stores = 0;            // stores into the map since the checkpoint before
};

// Just before the second init_text the host clobbers what it sets up, and
// keeps what it left as a snapshot of its own.
constexpr uint32_t before_init_again = 26, clobbered = 1000;

Snapshot snapshot(const harness::Emulator &emu) {
    bool tiles = true;
    for (uint32_t i = 0; i < font_tiles_size; ++i)
        tiles = tiles && emu.read32(hw::char_block0 + 4 * i) == console::spread(font_tiles[i]);
    return Snapshot{emu.read8(cursor_column), emu.read8(cursor_row), map_text(emu, 21, 32),
                    emu.read16(hw::dispcnt::address), emu.read16(hw::bg0cnt::address),
                    emu.read16(hw::bg_palette + 2), tiles};
}

// The width the console gives each access: halfwords to the map and the
// palette, words to the 96 tiles, no store elsewhere in video memory (0),
// bytes for the cursor, read or written; -1 where it is not checked. The
// start-up clears the cursor with the rest of external work RAM, in bursts.
int width(const Access &a) {
    if (a.address >= map_base && a.address < map_base + console::map_size) return a.write ? 2 : -1;
    if (a.address >= hw::char_block0 && a.address < hw::char_block0 + 96 * 32) return a.write ? 4 : -1;
    if (a.address >= hw::bg_palette && a.address < hw::bg_palette + 0x400) return a.write ? 2 : -1;
    if (a.address >= hw::bg_palette && a.address < hw::vram + hw::vram_size) return a.write ? 0 : -1;
    if (a.address + a.size > cursor_column && a.address <= cursor_row) return a.multiple ? -1 : 1;
    return -1;
}

class Console : public ::testing::Test {
protected:
    static std::map<uint32_t, Snapshot> shots;
    static std::vector<Access> odd_accesses;  // not of the width the region takes
    static void SetUpTestSuite() {
        harness::Emulator emu{image_path("console_check.gba")};
        bool done = false;
        int map_stores = 0;
        emu.set_hook([&](Access &a) {
            if (a.write && a.address >= map_base && a.address < map_base + console::map_size) ++map_stores;
            if (width(a) >= 0 && a.size != width(a)) odd_accesses.push_back(a);
            if (a.write && a.address == 0x02000100) {
                shots[a.value] = snapshot(emu);
                shots[a.value].map_stores = map_stores;
                map_stores = 0;
                if (a.value == before_init_again) {
                    emu.set_io(hw::dispcnt::address, 0x0080);  // forced blank
                    emu.set_io(hw::bg0cnt::address, 0);
                    emu.write16(hw::bg_palette + 2, 0);
                    for (uint32_t i = 0; i < font_tiles_size; ++i) emu.write32(hw::char_block0 + 4 * i, 0);
                    shots[clobbered] = snapshot(emu);
                }
                done = done || a.value == 99;
            }
            return true;
        });
        ASSERT_TRUE(emu.run_until([&] { return done; }, 20 * frame_cycles));
    }
    static const Snapshot &at(uint32_t n) {
        auto it = shots.find(n);
        if (it == shots.end()) throw std::runtime_error("no checkpoint " + std::to_string(n));
        return it->second;
    }
};
std::map<uint32_t, Snapshot> Console::shots;
std::vector<Access> Console::odd_accesses;

struct Cursor {
    uint32_t checkpoint;
    int column, row;
    const char *step;
};

TEST_F(Console, CursorAfterEachStep) {
    const Cursor table[] = {
        {0, 0, 0, "init_text homes it"},
        {1, 0, 1, "the 30th character wraps at once"},
        {2, 0, 2, "a new line after a wrap skips a row"},
        {3, 0, 3, "a new line at column 0 still advances"},
        {4, 1, 3, "one character"},
        {5, 1, 3, "a string of dropped bytes"},
        {20, 8, 4, "print_hex: eight digits"},
        {21, 17, 4, "a space and eight digits"},
        {22, 26, 4, "a space and eight digits"},
        {23, 26, 4, "an empty string"},
        {24, 4, 5, "hex digits wrap"},
        {25, 16, 6, "sixteen digits"},
        {26, 5, 10, "95 printable codes from row 7"},
        {27, 0, 0, "init_text again homes it"},
        {30, 6, 19, "nineteen new lines and a word"},
        {31, 0, 19, "a new line on row 19 scrolls"},
        {32, 0, 19, "a wrap on row 19 scrolls"},
    };
    for (const Cursor &c : table) {
        EXPECT_EQ(at(c.checkpoint).column, c.column) << "checkpoint " << c.checkpoint << ": " << c.step;
        EXPECT_EQ(at(c.checkpoint).row, c.row) << "checkpoint " << c.checkpoint << ": " << c.step;
    }
}

struct Row {
    uint32_t checkpoint;
    int row;
    std::string text;  // of map columns 0 to 31
};

std::string printable(int from, int count) {
    std::string s;
    for (int c = 0x20 + from; c < 0x20 + from + count && c <= 0x7E; ++c) s += static_cast<char>(c);
    return s;
}

TEST_F(Console, MapRowsAfterEachStep) {
    const std::string bar(32, '=');
    const Row table[] = {
        {1, 0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"},
        {1, 1, ""},
        {4, 3, "x"},
        {20, 4, "00000000"},
        {22, 4, "00000000 FFFFFFFF 0000ABCD"},
        {24, 4, "00000000 FFFFFFFF 0000ABCD1234"},
        {24, 5, "5678"},
        {25, 6, "0123456789ABCDEF"},  // every digit, upper case
        // Code 0x20 + n is tile n, from the space to the tilde.
        {26, 7, printable(0, 30)},
        {26, 8, printable(30, 30)},
        {26, 9, printable(60, 30)},
        {26, 10, printable(90, 30)},
        {30, 19, "bottom"},
        // The scroll moves whole rows, columns 30 and 31 too, and row 20 stays.
        {31, 19, bar},
        {31, 20, bar},
        {32, 18, "abcdefghijklmnopqrstuvwxyz4567=="},
        {32, 19, bar},
    };
    for (const Row &r : table)
        EXPECT_EQ(at(r.checkpoint).map[r.row], padded(r.text, 32)) << "checkpoint " << r.checkpoint << ", row " << r.row;
}

struct Stores {
    uint32_t checkpoint;
    int count;
    const char *step;
};

// One 16-bit store a character, none for a new line, 640 for a scroll.
TEST_F(Console, MapStoresOfEachStep) {
    const Stores table[] = {
        {1, 30, "30 characters"}, {2, 0, "a new line"}, {4, 1, "one character"},
        {5, 0, "a string of dropped bytes"}, {20, 8, "eight digits"}, {23, 0, "an empty string"},
        {31, 640, "a new line that scrolls: 20 rows of 32 entries"},
        {32, 670, "30 characters and the scroll of the wrap"},
    };
    for (const Stores &s : table) EXPECT_EQ(at(s.checkpoint).map_stores, s.count) << s.step;
}

TEST_F(Console, EveryAccessHasTheWidthOfItsRegion) {
    for (const Access &a : odd_accesses)
        ADD_FAILURE() << a.size * 8 << "-bit " << (a.write ? "store to " : "load from ") << std::hex << a.address
                      << " at pc " << a.pc;
}

struct Same {
    uint32_t checkpoint, as;
    const char *step;
};

TEST_F(Console, StepsThatShowNothing) {
    const Same table[] = {
        {3, 1, "new lines"},
        {5, 4, "a string of bytes above 0x7E and control codes"},
        {23, 22, "an empty string"},
        {27, 26, "init_text does not clear the map"},
    };
    for (const Same &s : table) EXPECT_EQ(at(s.checkpoint).map, at(s.as).map) << s.step;
}

TEST_F(Console, DroppedCodesChangeNothing) {
    // In the image's order, from checkpoint 40; the last four have a low
    // byte that would show ('A', a new line, 'A', 'A') if cut to 8 bits.
    const int dropped[] = {0x7F, 0x80, 0xFF, 0x1F, '\t', '\r', 0, -1, -191, -246, 0x10A, 0x120, 0x141,
                           static_cast<int>(0x80000041)};
    for (uint32_t i = 0; i < sizeof dropped / sizeof dropped[0]; ++i) {
        const Snapshot &s = at(40 + i);
        EXPECT_EQ(s.column, 1) << "code " << dropped[i];
        EXPECT_EQ(s.row, 3) << "code " << dropped[i];
        EXPECT_EQ(s.map, at(4).map) << "code " << dropped[i];
        EXPECT_EQ(s.map_stores, 0) << "code " << dropped[i];
    }
}

TEST_F(Console, ScrollMovesRowsUpOne) {
    const Snapshot &before = at(30), &after = at(31), &wrapped = at(32);
    for (int r = 0; r < 19; ++r) EXPECT_EQ(after.map[r], before.map[r + 1]) << "row " << r;
    for (int r = 0; r < 18; ++r) EXPECT_EQ(wrapped.map[r], after.map[r + 1]) << "row " << r;
}

TEST_F(Console, InitTextAgainRedoesTheSetUp) {
    const Snapshot &first = at(0), &gone = at(clobbered), &again = at(27);
    EXPECT_EQ(gone.dispcnt, 0x0080);
    EXPECT_EQ(gone.bg0cnt, 0);
    EXPECT_EQ(gone.ink, 0);
    EXPECT_FALSE(gone.tiles);
    for (const Snapshot *s : {&first, &again}) {
        EXPECT_EQ(s->dispcnt, 0x0100);
        EXPECT_EQ(s->bg0cnt, 0x0800);
        EXPECT_EQ(s->ink, 0xFFFF);
        EXPECT_TRUE(s->tiles);
    }
}

}  // namespace
