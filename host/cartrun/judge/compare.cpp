#include "compare.hpp"

#include <algorithm>

namespace cartrun {

std::string against_hardware(const CoreResult &c) {
    switch (c.state) {
    case CoreResult::State::not_installed: return "not installed";
    case CoreResult::State::failed: return "failed";
    case CoreResult::State::ran: break;
    }
    // A core that stopped in a row, whether or not its run settled.
    const RowVerdict *rows = rows_of(c.verdict);
    if (rows && rows->stopped) return "stopped in row " + std::to_string(rows->stopped);
    // A run that ended before the image settled: the verdict says why.
    if (c.outcome && c.outcome->ran && !c.outcome->settled()) return "failed";
    if (rows) {
        if (c.verdict.exit_code == exit_matches) return "same as hardware";
        return c.verdict.exit_code == exit_no_report ? "no report" : "differs from hardware";
    }
    if (!c.verdict.after_acknowledge) return "no report";
    // Row 2 as on hardware, and nothing else in the run that says otherwise.
    if (*c.verdict.after_acknowledge == report_cleared && c.verdict.exit_code == exit_matches) {
        return "same as hardware";
    }
    return "differs from hardware";
}

bool shows_forms(const std::vector<CoreResult> &cores) {
    for (const CoreResult &c : cores)
        if (c.state == CoreResult::State::ran && c.verdict.forms) return true;
    return false;
}

bool shows_controller(const std::vector<CoreResult> &cores) {
    for (const CoreResult &c : cores)
        if (c.state == CoreResult::State::ran && c.verdict.controller) return true;
    return false;
}

bool shows_dispatch(const std::vector<CoreResult> &cores) {
    for (const CoreResult &c : cores)
        if (c.state == CoreResult::State::ran && c.verdict.dispatch) return true;
    return false;
}

int compare_exit(const std::vector<CoreResult> &cores) {
    int worst = exit_matches;
    for (const CoreResult &c : cores)
        if (c.state != CoreResult::State::not_installed) worst = std::max(worst, c.verdict.exit_code);
    return worst;
}

}  // namespace cartrun
