// The cartridge header: the first 0xC0 bytes of an image.
#pragma once

#include "hardware/gba.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cartrun {

constexpr size_t header_size = 0xC0;
constexpr size_t max_image_size = 32u << 20;  // the cartridge address space
constexpr size_t logo_offset = 0x04;
constexpr size_t logo_size = 156;              // 0x04..0x9F
constexpr size_t title_offset = 0xA0;
constexpr size_t title_size = 12;
constexpr size_t game_code_offset = 0xAC;
constexpr size_t maker_code_offset = 0xB0;
constexpr size_t fixed_offset = 0xB2;
constexpr uint8_t fixed_value = 0x96;
constexpr size_t complement_offset = 0xBD;
constexpr uint32_t rom_base = hw::rom;

struct Header {
    uint32_t entry_word = 0;    // the ARM instruction at offset 0
    uint32_t entry_target = 0;  // where its branch goes, as a ROM address
    std::string title, game_code, maker_code;  // raw bytes, trailing NULs cut
    uint8_t fixed = 0;
    uint8_t complement = 0;           // found at 0xBD
    uint8_t complement_expected = 0;  // computed over 0xA0..0xBC
    bool logo_empty = true;
    bool complement_valid() const { return complement == complement_expected; }
};

// (-(sum of bytes 0xA0..0xBC) - 0x19) & 0xFF. `image` holds >= 0xC0 bytes.
uint8_t complement_check(const uint8_t *image);

// Parses and checks an image: at least 0xC0 and at most 32 MiB bytes, an
// ARM branch at offset 0 and the fixed byte 0x96. Throws BadInput.
Header parse_header(const std::vector<uint8_t> &image);

// Rewrites the complement check. The image must parse.
void fix_complement(std::vector<uint8_t> &image);

// Copies a 156-byte logo into 0x04..0x9F and fixes the complement check.
// Throws BadInput for a logo of any other size.
void set_logo(std::vector<uint8_t> &image, const std::vector<uint8_t> &logo);

// The fields, one per line, for people.
std::string describe(const Header &header);

}  // namespace cartrun
