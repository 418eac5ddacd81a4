// `cartrun compare`: every core of the table on one image at once.
#pragma once

#include "judge/compare.hpp"
#include "core.hpp"

#include <string>
#include <vector>

namespace cartrun {

// Runs the image on every core at the same time, each on its own thread
// (the external ones as child processes), and gives one result per core in
// the table's order. Each core's probe and run together stay within
// options.timeout_seconds. libmgba runs once: the cores that stop at its
// idle loop wait for that run instead of making their own. Never throws
// for a core's sake: a core that cannot run is a failed result.
std::vector<CoreResult> run_side_by_side(const std::string &image, const RunOptions &options);

}  // namespace cartrun
