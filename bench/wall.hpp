// Wall-clock figures of `cartrun compare`. Unlike the cycle figures these
// depend on the machine and its load: they are reported, never asserted.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct WallFigure {
    std::string name;
    double seconds = 0;  // best of the runs made
};

struct Wall {
    std::vector<WallFigure> own_runs;  // each usable core's own run, as `cartrun run --core NAME`
    double compare = 0;                // every core side by side, as `cartrun compare`
    double ratio = 0;                  // compare over the slowest own run
    static constexpr double bound = 1.3;
};

// Times the acknowledge image of `image_dir`, best of `rounds` runs each.
Wall measure_wall(const std::string &image_dir, int rounds = 3);

}  // namespace bench
