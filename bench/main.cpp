// Prints the cycle figures of the cartridge with their bounds.
#include "measure.hpp"

#include <cstdio>
#include <exception>

int main(int argc, char **argv) {
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: bench IMAGE_DIR\n");
        return 3;
    }
    try {
        std::printf("| figure | measured | bound | ratio to bound | compared with |\n|---|---|---|---|---|\n");
        bool within = true;
        for (const bench::Figure &f : bench::measure(argv[1])) {
            std::printf("| %s | %.1f %s | %.0f | %.3f | %s |\n", f.name.c_str(), f.value, f.unit.c_str(), f.bound,
                        f.value / f.bound, f.peer.c_str());
            within = within && f.value <= f.bound;
        }
        return within ? 0 : 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench: %s\n", e.what());
        return 2;
    }
}
