// Shared helpers for the tests that run cartridge images on the emulator.
#pragma once

#include "console/layout.hpp"
#include "input/screen_text.hpp"
#include "symbols.hpp"
#include "emulator.hpp"
#include "tool.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace support {

constexpr uint32_t map_base = console::map_address;
constexpr uint32_t cursor_column = console::cursor_column_address;
constexpr uint32_t cursor_row = console::cursor_row_address;
constexpr uint64_t frame_cycles = hw::cycles_per_frame;

// Whether access `a` touches any byte of [start, end).
inline bool overlaps(const harness::Access &a, uint32_t start, uint32_t end) {
    return a.address < end && a.address + a.size > start;
}
inline bool is_io(const harness::Access &a) { return a.address >= hw::io && a.address < hw::io + hw::io_size; }
// Any access to IF, and the halfword read of it.
inline bool touches_if(const harness::Access &a) { return overlaps(a, hw::if_::address, hw::if_::address + 2); }
inline bool reads_if(const harness::Access &a) { return !a.write && a.size == 2 && a.address == hw::if_::address; }

using tool::hex;
using tool::image_path;
using tool::le32;

inline uint32_t symbol(const std::string &image, const std::string &name) {
    auto address = elf::address(image_path(image + ".elf"), name);
    if (!address) throw std::runtime_error("no symbol " + name + " in " + image);
    return *address;
}

// Text of map rows [0, count) over columns [0, width): tile n is code 0x20 + n.
inline std::vector<std::string> map_text(const harness::Emulator &emu, int count = 20, int width = 30) {
    std::vector<std::string> rows;
    for (int r = 0; r < count; ++r) {
        std::string line;
        for (int c = 0; c < width; ++c) {
            uint16_t tile = emu.read16(map_base + 2 * (console::map_width * r + c));
            line += tile < 95 ? static_cast<char>(0x20 + tile) : '?';
        }
        rows.push_back(line);
    }
    return rows;
}

inline std::string padded(const std::string &text, size_t width = 30) {
    return text + std::string(width - text.size(), ' ');
}

// The acknowledge report with the flag after as `after`, as a user sees it
// once a whole frame has been drawn: `lines` at the top of the map and nothing
// else on it, the cursor after the last digit, the same text in the pixels.
inline std::vector<std::string> acknowledge_lines(const std::string &after = "00000000") {
    return {"if vblank acknowledge", "00000001", after};
}

inline void expect_report(const harness::Emulator &emu, const std::vector<std::string> &lines) {
    std::vector<std::string> map = map_text(emu, 20, 32);
    std::vector<std::string> text = screen::decode({screen::width, screen::height, emu.screen()}, 1);
    for (size_t r = 0; r < 20; ++r) {
        std::string line = r < lines.size() ? lines[r] : "";
        EXPECT_EQ(map[r], padded(line, 32)) << "map row " << r;
        EXPECT_EQ(text[r], padded(line)) << "screen row " << r;
    }
    EXPECT_EQ(emu.read8(cursor_column), lines.back().size() % console::columns);
    EXPECT_EQ(emu.read8(cursor_row), lines.size() - 1);
}

}  // namespace support
