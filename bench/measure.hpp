// Cycle figures of the cartridge on the emulator core. Cycle counts are
// deterministic, so the same image always gives the same figures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct Figure {
    std::string name;
    double value;
    double bound;      // what the figure must stay within
    double reference;  // its lower bound or a peer's figure; 0 for none
    std::string peer;  // what the reference is
    std::string unit;
};

// Measures the acknowledge, forms and console_bench images in `image_dir`.
std::vector<Figure> measure(const std::string &image_dir);

}  // namespace bench
