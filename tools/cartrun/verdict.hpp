// The acknowledge image's report against the hardware: one line and the
// exit code.
#pragma once

#include "report.hpp"

#include <optional>
#include <string>
#include <vector>

namespace cartrun {

struct Verdict {
    int exit_code = exit_no_report;
    std::string text;  // one line
    // Rows 1 and 2 as shown, when there are such rows.
    std::optional<std::string> requested, after_acknowledge;
};

// The report's lines on hardware.
extern const char *const report_title;   // row 0
extern const char *const report_request; // row 1: the request bit seen
extern const char *const report_cleared; // row 2: IF after the acknowledge

// Judges the screen's text (20 rows, or already trimmed).
Verdict judge(const std::vector<std::string> &rows);
// Judges a run or a picture; a run that never settled has no report.
Verdict judge(const Outcome &outcome);

}  // namespace cartrun
