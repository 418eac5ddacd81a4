// The save record: an image's result block copied into the cartridge's
// save RAM at 0x0E000000 behind a header of its own, so that a save file
// (a flash cartridge's .sav, an emulator's) is recognised and checked on
// its own. Shared by the cartridge and the host. Save RAM is 8 bits wide:
// every field is stored a byte at a time, little-endian.
#pragma once

#include <stdint.h>

namespace save {

constexpr uint32_t magic = 0x56534649;  // "IFSV" in memory order
constexpr uint32_t version = 1;         // layout version of the header

// Which image wrote the record (never the acknowledge image).
constexpr uint32_t image_forms = 1;
constexpr uint32_t image_controller = 2;
constexpr uint32_t image_dispatch = 3;

// Byte offsets from the start of save RAM.
constexpr uint32_t magic_offset = 0x00;
constexpr uint32_t image_offset = 0x04;
constexpr uint32_t version_offset = 0x08;
constexpr uint32_t length_offset = 0x0C;    // bytes of payload: the image's block size
constexpr uint32_t checksum_offset = 0x10;  // of bytes 0x00-0x0F and the payload, stored last
constexpr uint32_t header_size = 0x14;      // the payload (the result block) follows

// The checksum: 32-bit FNV-1a over the bytes in order.
constexpr uint32_t checksum_start = 0x811C9DC5;
constexpr uint32_t checksum_step(uint32_t sum, uint8_t byte) { return (sum ^ byte) * 0x01000193u; }

// The save-type marker flash cartridges and emulators look for in the ROM
// to give an image save RAM.
constexpr const char marker[] = "SRAM_V113";

}  // namespace save
