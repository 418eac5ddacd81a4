// The acknowledge sequence, for the acknowledge image and for the images
// that show the same report before doing something else: enable the
// vertical-blank request source, wait for the request, acknowledge it with a
// write of ones, read IF straight back, then report both samples.
#pragma once

#include "../console/text.hpp"
#include "../hardware/gba.hpp"

namespace acknowledge {

#define ACKNOWLEDGE_INLINE inline __attribute__((always_inline))

ACKNOWLEDGE_INLINE uint16_t vblank_wait() {
    uint16_t flags;
    do {
        flags = hw::if_::read();
    } while ((flags & hw::irq_vblank) == 0);
    return flags;
}

// Writes 0xFFFF to IF and reads IF back as the very next data access:
// both operands are in registers before the store, so nothing can come between.
ACKNOWLEDGE_INLINE uint32_t read_back() {
    uint32_t after;
    asm volatile(
        "strh %[ones], [%[reg]]\n\t"
        "ldrh %[after], [%[reg]]"
        : [after] "=&l"(after)
        : [ones] "l"(0xFFFF), [reg] "l"(hw::if_::address)
        : "memory");
    return after;
}

// Both samples are taken before anything is printed; `title` ends in a new line.
ACKNOWLEDGE_INLINE void report(const char *title) {
    hw::dispstat::write(hw::dispstat::read() | hw::dispstat_vblank_irq);
    uint32_t before = vblank_wait() & hw::irq_vblank;
    uint32_t after = read_back();
    console::write(title);
    console::print_hex(before);
    console::putchar(0x0A);
    console::print_hex(after);
}

#undef ACKNOWLEDGE_INLINE

}  // namespace acknowledge
