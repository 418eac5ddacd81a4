// Shared helpers for the tests that run cartridge images on the emulator.
#pragma once

#include "console/layout.hpp"
#include "symbols.hpp"
#include "emulator.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace support {

constexpr uint32_t map_base = console::map_address;
constexpr uint32_t cursor_column = console::cursor_column_address;
constexpr uint32_t cursor_row = console::cursor_row_address;
constexpr uint64_t frame_cycles = hw::cycles_per_frame;

inline std::string image_path(const std::string &name) { return std::string(IMAGE_DIR) + "/" + name; }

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

}  // namespace support
