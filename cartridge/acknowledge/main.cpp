// Lets one vertical-blank request latch in IF with interrupts master-disabled,
// acknowledges it with a write of ones and shows what IF reads back.
#include "../console/text.hpp"
#include "../hardware/gba.hpp"
#include "sequence.hpp"

char string[] = "if vblank acknowledge\n";

int main(int, char **) {
    hw::ime::write(0x08);  // bit 0 clear: master disable
    console::init_text();
    acknowledge::report(string);
    asm volatile("infin: b infin");  // idle with the report on screen
    __builtin_unreachable();
}
