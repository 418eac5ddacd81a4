// Data of every kind the start-up prepares: zeroed, initialised, and built
// by a static initialiser before main.
#include <stdint.h>

uint32_t zeroed[16];
uint32_t initialised = 7;

namespace {
uint32_t make() { return *static_cast<volatile uint32_t *>(&initialised) * 6; }
}  // namespace

uint32_t built = make();

int main(int, char **) {
    // Keep all three in the image.
    asm volatile("" : : "r"(zeroed), "r"(&initialised), "r"(&built) : "memory");
    for (;;) {
    }
}
