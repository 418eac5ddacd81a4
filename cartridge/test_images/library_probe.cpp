// Code for which the compiler calls a library routine: linking it must fail.
#include <stdint.h>

struct Block {
    uint32_t words[64];
};
Block from, to;
volatile uint32_t divisor = 3;

int main(int, char **) {
#if defined(PROBE_COPY)
    to = from;  // memcpy
#elif defined(PROBE_DIVIDE)
    to.words[0] = from.words[0] / divisor;  // __aeabi_uidiv
#endif
    for (;;) {
    }
}
