/*
 * Gives each run status its fixed name.
 */
#include "outcome.hpp"

namespace cartrun {

const char *status_name(RunStatus status) {
    switch (status) {
    case RunStatus::settled: return "settled";
    case RunStatus::did_not_settle: return "did_not_settle";
    case RunStatus::timed_out: return "timed_out";
    case RunStatus::output_capped: return "output_capped";
    case RunStatus::killed_by_signal: return "killed_by_signal";
    case RunStatus::exited: return "exited";
    case RunStatus::could_not_start: return "could_not_start";
    }
    // Reached only by a value outside the enumerators; without a default case, compilers can warn
    // of an enumerator left out.
    return "unknown";
}

}  // namespace cartrun
