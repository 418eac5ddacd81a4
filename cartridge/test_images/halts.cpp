// Stops the CPU with nothing to wake it: IME is 0 and IE is 0 (or names a
// request that is never made), so no request ever ends the halt. One way
// per image, chosen by the build; with REPORT_FIRST the acknowledge report
// is drawn first, and the halt takes the place of the idle loop.
#include "../acknowledge/sequence.hpp"
#include "../console/text.hpp"
#include "../hardware/gba.hpp"

namespace {

void halt() {
#if defined(HALT_CALL)
    asm volatile("swi 0x02" : : : "r0", "r1", "r2", "r3", "memory");  // Halt
#elif defined(STOP_CALL)
    asm volatile("swi 0x03" : : : "r0", "r1", "r2", "r3", "memory");  // Stop
#elif defined(INTR_WAIT)
    // IntrWait: discard old flags, wait for a vertical blank that IE never lets through.
    register uint32_t discard asm("r0") = 1;
    register uint32_t flags asm("r1") = hw::irq_vblank;
    asm volatile("swi 0x04" : "+r"(discard), "+r"(flags) : : "r2", "r3", "memory");
#elif defined(HALTCNT)
    hw::haltcnt::write(0);
#elif defined(HALTCNT_UNREQUESTED)
    // IE lets the vertical blank through, but DISPSTAT never requests it.
    hw::ie_if::write(hw::irq_vblank);
    hw::haltcnt::write(0);
#else
#error "no way to halt chosen"
#endif
}

#if defined(REPORT_FIRST)
char title[] = "if vblank acknowledge\n";
#endif

}  // namespace

int main(int, char **) {
    hw::ime::write(0);
    console::init_text();
#if defined(REPORT_FIRST)
    // The source stays enabled but IE stays 0: the requests never wake the CPU.
    acknowledge::report(title);
#endif
    for (;;) halt();
}
