#include "publish.hpp"

#include "../hardware/gba.hpp"
#include "record.hpp"

// Word-aligned in the ROM, kept by the linker script (.save_type).
__attribute__((section(".save_type"), used, aligned(4))) const char save_type[] = "SRAM_V113";
static_assert(sizeof save_type == sizeof save::marker);

// Run from internal work RAM, where fetches cost no wait states, like the
// console: save RAM's own wait states are the cost that remains.
#define IWRAM_THUMB __attribute__((section(".iwram.results"), target("thumb"), noinline))

namespace results {

namespace {

// Stores `word` a byte at a time from `offset` in save RAM and carries the
// checksum on over its bytes.
IWRAM_THUMB uint32_t put(uint32_t offset, uint32_t word, uint32_t sum) {
    for (uint32_t i = 0; i < 4; ++i, word >>= 8) {
        hw::write8(hw::sram + offset + i, static_cast<uint8_t>(word));
        sum = save::checksum_step(sum, static_cast<uint8_t>(word));
    }
    return sum;
}

}  // namespace

IWRAM_THUMB void save(uint32_t image, const volatile uint32_t *block, uint32_t size) {
    const uint32_t header[] = {save::magic, image, save::version, size};  // offsets 0x00 to 0x0C
    uint32_t sum = save::checksum_start;
    for (uint32_t i = 0; i < 4; ++i) sum = put(4 * i, header[i], sum);
    for (uint32_t at = 0; at < size; at += 4) sum = put(save::header_size + at, block[at / 4], sum);
    put(save::checksum_offset, sum, 0);
}

void log_open() { hw::debug_enable::write(hw::debug_on); }

IWRAM_THUMB void log(const char *line) {
    // The core clears the buffer as it sends it: no terminator needed.
    for (uint32_t n = 0; line[n] != 0 && n < hw::debug_string_size; ++n) {
        hw::write8(hw::debug_string + n, static_cast<uint8_t>(line[n]));
    }
    hw::debug_flags::write(hw::debug_send | hw::debug_info);
}

}  // namespace results
