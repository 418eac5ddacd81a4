// `cartrun compare`: every core of the table against the hardware.
#pragma once

#include "verdict.hpp"

#include <optional>
#include <string>
#include <vector>

namespace cartrun {

struct CoreResult {
    enum class State {
        not_installed,  // its program is not found
        failed,         // it could not run here, or its run broke: `reason`
        ran,            // `outcome` and `verdict` hold the run
    };
    std::string core, name;  // "vba", "VisualBoyAdvance"
    State state = State::not_installed;
    std::string version;     // when known
    std::string reason;      // not installed or failed: why
    std::optional<Outcome> outcome;
    Verdict verdict;         // its exit code counts for every state but not_installed
};

// How a core's run stands against the hardware: "same as hardware" (row 2,
// or the forms or controller report's documented rows, as on hardware, and
// a verdict that matches), "differs from hardware", "no report" (nothing to
// read on a settled screen), "failed" (no run, or one that ended before the
// image settled) or "not installed".
std::string against_hardware(const CoreResult &core);

// Whether any core that ran showed the forms report: compare then shows
// its rows.
bool shows_forms(const std::vector<CoreResult> &cores);

// Whether any core that ran showed the controller report.
bool shows_controller(const std::vector<CoreResult> &cores);
bool shows_dispatch(const std::vector<CoreResult> &cores);

// 0 when every core that is installed showed the hardware's result,
// otherwise the worst exit code among them.
int compare_exit(const std::vector<CoreResult> &cores);

}  // namespace cartrun
