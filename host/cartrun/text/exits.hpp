// The tool's exit codes, and the one error every layer throws for input it
// refuses.
#pragma once

#include <stdexcept>

namespace cartrun {

enum Exit : int {
    exit_matches = 0,    // the report matches the hardware
    exit_differs = 1,    // a report was shown but differs
    exit_no_report = 2,  // nothing to read: blank, or the run never settled
    exit_bad_input = 3,
};

// "report matches hardware" and so on.
inline const char *exit_meaning(int code) {
    switch (code) {
    case exit_matches: return "report matches hardware";
    case exit_differs: return "report differs from hardware";
    case exit_no_report: return "no report";
    case exit_bad_input: return "bad input";
    }
    return "unknown";
}

// Input the tool refuses: a one-line message for stderr, exit code 3.
class BadInput : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace cartrun
