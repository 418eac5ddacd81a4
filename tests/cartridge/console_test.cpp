// The console on the target CPU: snapshots of map and cursor at each
// checkpoint of the console_check image.
#include "support.hpp"

#include <map>

using namespace support;
using harness::Access;

namespace {

struct Snapshot {
    int column, row;
    std::vector<std::string> map;  // 21 rows of 32 entries as text
};

class Console : public ::testing::Test {
protected:
    static std::map<uint32_t, Snapshot> shots;
    static void SetUpTestSuite() {
        harness::Emulator emu{image_path("console_check.gba")};
        bool done = false;
        emu.set_hook([&](Access &a) {
            if (a.write && a.address == 0x02000100) {
                shots[a.value] = Snapshot{emu.read8(cursor_column), emu.read8(cursor_row), map_text(emu, 21, 32)};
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
    static std::string blank() { return std::string(32, ' '); }
};
std::map<uint32_t, Snapshot> Console::shots;

struct Cursor {
    uint32_t checkpoint;
    int column, row;
};

TEST_F(Console, CursorAfterEachStep) {
    const Cursor table[] = {
        {0, 0, 0},    // init_text homes it
        {1, 0, 1},    // 30th character wraps at once
        {2, 0, 2},    // new line after a wrap skips a row
        {3, 0, 3},    // new line at column 0 still advances
        {4, 1, 3},
        {20, 8, 4},   {21, 17, 4}, {22, 26, 4},
        {23, 26, 4},  // empty string
        {24, 4, 5},   // hex digits wrap
        {30, 6, 19},  {31, 0, 19}, {32, 0, 19},
    };
    for (const Cursor &c : table) {
        EXPECT_EQ(at(c.checkpoint).column, c.column) << "checkpoint " << c.checkpoint;
        EXPECT_EQ(at(c.checkpoint).row, c.row) << "checkpoint " << c.checkpoint;
    }
}

TEST_F(Console, WrapAndNewLines) {
    EXPECT_EQ(at(1).map[0], padded("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", 32));
    EXPECT_EQ(at(1).map[1], blank());
    EXPECT_EQ(at(3).map, at(1).map);  // new lines write nothing
    EXPECT_EQ(at(4).map[3], padded("x", 32));
}

TEST_F(Console, DroppedCodesChangeNothing) {
    for (uint32_t n = 10; n < 20; ++n) {
        if (n > 10 + 9) break;
        EXPECT_EQ(at(n).column, 1) << "checkpoint " << n;
        EXPECT_EQ(at(n).row, 3) << "checkpoint " << n;
        EXPECT_EQ(at(n).map, at(4).map) << "checkpoint " << n;
    }
}

TEST_F(Console, HexNumbers) {
    EXPECT_EQ(at(20).map[4], padded("00000000", 32));
    EXPECT_EQ(at(22).map[4], padded("00000000 FFFFFFFF 0000ABCD", 32));
    EXPECT_EQ(at(23).map, at(22).map);
    EXPECT_EQ(at(24).map[4], padded("00000000 FFFFFFFF 0000ABCD1234", 32));
    EXPECT_EQ(at(24).map[5], padded("5678", 32));
}

TEST_F(Console, ScrollBringsRow20IntoView) {
    const Snapshot &before = at(30), &after = at(31);
    EXPECT_EQ(before.map[19], padded("bottom", 32));
    for (int r = 0; r < 19; ++r) EXPECT_EQ(after.map[r], before.map[r + 1]) << "row " << r;
    EXPECT_EQ(after.map[19], std::string(32, '='));  // whole rows, columns 30 and 31 too
    EXPECT_EQ(after.map[20], std::string(32, '='));  // row 20 keeps its contents
    // A wrap on row 19 scrolls at once.
    const Snapshot &wrapped = at(32);
    EXPECT_EQ(wrapped.map[18], "abcdefghijklmnopqrstuvwxyz4567==");
    EXPECT_EQ(wrapped.map[19], std::string(32, '='));
    EXPECT_EQ(wrapped.map[17], after.map[18]);
}

}  // namespace
