/*
 * Times the acknowledge image on each usable core alone, then on the cores side by side, and
 * relates the second time to the slowest of the first.
 */
#include "wall.hpp"

#include "cores/core.hpp"
#include "cores/side_by_side.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <stdexcept>

namespace bench {

namespace {

double best_of(int rounds, const std::function<void()> &run) {
    double best = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The first round sets the value, since a minimum with the initial 0 would stay 0. Rounds
        // of 2.4, 2.1 and 2.2 s give 2.1.
        best = i == 0 ? seconds : std::min(best, seconds);
    }
    return best;
}

}  // namespace

Wall measure_wall(const std::string &dir, int rounds) {
    const std::string image = dir + "/acknowledge.gba";
    cartrun::RunOptions options;
    options.boot_rom = dir + "/boot.bin";  // for the cores that need one
    Wall wall;
    double slowest = 0;
    for (const cartrun::Core *core : cartrun::all_cores()) {
        // A core that cannot run here is left out of the table and of `slowest`.
        if (!core->probe(options).usable) continue;
        double seconds = best_of(rounds, [&] {
            // Its own run, probe included, as a user's `run --core` makes it.
            core->probe(options);
            if (!core->run(image, options).settled()) throw std::runtime_error(std::string(core->name) + " did not settle");
        });
        wall.own_runs.push_back({core->title, seconds});
        slowest = std::max(slowest, seconds);
    }
    wall.compare = best_of(rounds, [&] { cartrun::run_side_by_side(image, options); });
    // With no usable core `slowest` is 0 and the ratio stays 0; otherwise 3.0 s against 2.5 s
    // gives 1.2.
    wall.ratio = slowest > 0 ? wall.compare / slowest : 0;
    return wall;
}

}  // namespace bench
