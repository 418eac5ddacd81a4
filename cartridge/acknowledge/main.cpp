// Lets one vertical-blank request latch in IF with interrupts master-disabled,
// acknowledges it with a write of ones and shows what IF reads back.
#include "../console/text.hpp"
#include "../hardware/gba.hpp"

char string[] = "if vblank acknowledge\n";

namespace {

uint16_t vblank_wait() {
    uint16_t flags;
    do {
        flags = hw::if_::read();
    } while ((flags & hw::irq_vblank) == 0);
    return flags;
}

// Writes 0xFFFF to IF and reads IF back as the very next data access:
// both operands are in registers before the store, so nothing can come between.
uint32_t acknowledge() {
    uint32_t after;
    asm volatile(
        "strh %[ones], [%[reg]]\n\t"
        "ldrh %[after], [%[reg]]"
        : [after] "=&l"(after)
        : [ones] "l"(0xFFFF), [reg] "l"(hw::if_::address)
        : "memory");
    return after;
}

}  // namespace

int main(int, char **) {
    hw::ime::write(0x08);  // bit 0 clear: master disable
    console::init_text();
    hw::dispstat::write(hw::dispstat::read() | hw::dispstat_vblank_irq);
    uint32_t before = vblank_wait() & hw::irq_vblank;
    uint32_t after = acknowledge();
    console::write(string);
    console::print_hex(before);
    console::putchar(0x0A);
    console::print_hex(after);
    asm volatile("infin: b infin");  // idle with the report on screen
    __builtin_unreachable();
}
