// Sets up the console, then waits for a vertical-blank request that never
// comes: DISPSTAT bit 3 stays clear, so IF bit 0 is never set and nothing
// is ever written to the screen.
#include "../console/text.hpp"
#include "../hardware/gba.hpp"

int main(int, char **) {
    hw::ime::write(0);
    console::init_text();
    while ((hw::if_::read() & hw::irq_vblank) == 0) {
    }
    console::write("vblank request seen\n");  // never reached
    asm volatile("infin: b infin");
    __builtin_unreachable();
}
