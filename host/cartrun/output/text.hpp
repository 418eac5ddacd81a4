// The tool's text output for a terminal: the report of a run or a
// screenshot, the table of `compare`, and outside text made safe to show.
#pragma once

#include "judge/compare.hpp"
#include "judge/verdict.hpp"

#include <string>
#include <vector>

namespace cartrun {

// `text` with every control character shown as an escape (\n, \t, \r,
// \xNN for the other C0 controls and DEL, \uNNNN for C1 controls) and each
// byte that starts no well-formed UTF-8 sequence as \xNN: one line that
// cannot move the terminal's cursor or change its state.
std::string printable(const std::string &text);

// The screen (trimmed), the forms report's rows judged, how the run went,
// the forms result block's line, and the verdict line.
std::string text_report(const Outcome &outcome, const Verdict &verdict);

// The forms report's rows, one line each: number, label, before, after,
// the documented result and the verdict, or the behaviour of a row that is
// not documented.
std::string forms_rows_text(const RowVerdict &verdict);

// The controller report's rows, one line each: number, group, label,
// before, the value read, the documented result and the verdict with its
// reason, and the bits nothing documents as read; then the byte-store model.
std::string controller_rows_text(const RowVerdict &verdict);
// The dispatch report's rows, a line each: what each value read and how it stands.
std::string dispatch_rows_text(const RowVerdict &verdict);

// The table of `cartrun compare`: core and version, rows 1 and 2, against
// the hardware, and the verdict or the reason; when the cores showed the
// forms report, its rows against the cores and the hardware, and each
// core's verdict or reason below.
std::string compare_text(const std::vector<CoreResult> &cores);

// The same table in Markdown (without the verdict lines): the image's own
// text (labels, the acknowledge rows) as code, '|' escaped.
std::string compare_markdown(const std::vector<CoreResult> &cores);

}  // namespace cartrun
