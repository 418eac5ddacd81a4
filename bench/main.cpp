// Prints the cycle figures of the cartridge with their bounds, then the
// wall time of `cartrun compare`.
#include "measure.hpp"
#include "wall.hpp"

#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

namespace {

const char usage[] =
    "usage: bench IMAGE_DIR\n"
    "Measures acknowledge.gba, forms.gba, controller.gba, dispatch.gba and console_bench.gba of\n"
    "IMAGE_DIR in libmgba cycles and prints each figure with its bound and its\n"
    "lower bound or peer. Then times cartrun compare on the acknowledge image against the\n"
    "slowest core's own run (wall time: reported, never part of the exit status).\n"
    "exit status: 0 every cycle figure within its bound, 1 a figure over it,\n"
    "2 the images could not be measured, 3 bad arguments\n";

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    // Any argument starting with a dash, other than the two help flags, is refused here rather
    // than taken as a directory.
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "bench: expected one image directory (see bench --help)\n");
        return 3;
    }
    try {
        // The figures are all gathered before the table starts, so a failed measurement leaves
        // standard output empty.
        std::vector<bench::Figure> figures = bench::measure(argv[1]);
        std::printf("| figure | measured | bound | lower bound or peer | ratio to it |\n|---|---|---|---|---|\n");
        bool within = true;
        for (const bench::Figure &f : figures) {
            // Whole values print without decimals and others with one: 412000 stays 412000, 36.48
            // becomes 36.5.
            std::printf("| %s | %.*f %s | %.0f | ", f.name.c_str(), f.value == int(f.value) ? 0 : 1, f.value,
                        f.unit.c_str(), f.bound);
            // A reference of 0 means none, and the test also keeps the division from running on
            // it.
            if (f.reference > 0) {
                std::printf("%.0f (%s) | %.3f |\n", f.reference, f.peer.c_str(), f.value / f.reference);
            } else {
                std::printf("- | - |\n");
            }
            // A value equal to its bound passes; once one figure is over, the result stays false.
            within = within && f.value <= f.bound;
        }
        std::printf("\n%s\n", within ? "every figure within its bound" : "a figure is over its bound");

        // Wall time depends on the machine and its load: shown, not judged.
        bench::Wall wall = bench::measure_wall(argv[1]);
        std::printf("\n| wall time, best of 3 (reported, not asserted) | measured | bound |\n|---|---|---|\n");
        for (const bench::WallFigure &f : wall.own_runs) {
            std::printf("| %s, its own run | %.2f s | - |\n", f.name.c_str(), f.seconds);
        }
        std::printf("| compare, every core side by side | %.2f s | - |\n", wall.compare);
        std::printf("| compare wall time / slowest core's own run | %.2f | %.1f |\n", wall.ratio, wall.bound);
        // The text spells out 1.3 while the test uses Wall::bound, so a new bound needs both
        // strings changed.
        std::printf("\n%s\n", wall.ratio <= wall.bound ? "compare within 1.3 times its slowest core"
                                                          : "compare over 1.3 times its slowest core (reported only)");
        // Only the cycle and size figures decide the status; a wall ratio over its bound still
        // returns 0.
        return within ? 0 : 1;
    } catch (const std::exception &e) {
        // A failure while timing also lands here, giving status 2 although the first table is
        // already printed.
        std::fprintf(stderr, "bench: %s\n", e.what());
        return 2;
    }
}
