// A debug log as a front end writes it: the report lines the forms and
// controller images send through mGBA's debug print, each with whatever
// the front end puts before it (a level, a category such as "GBA Debug:",
// a timestamp, a prefix of the user's), among the emulator's other lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cartrun {

// The largest log file read.
constexpr size_t max_log_file = 64u << 20;

struct LogReport {
    std::vector<std::string> lines;  // the report's lines as sent; empty when the log holds none
    size_t other = 0;                // lines of the file not taken
    size_t runs = 0;                 // lines that end in a title: the last one's report is read
};

// The report in a log's bytes. A line that ends in the forms or the
// controller image's title starts it; what stands before the title is the
// prefix every line of that report has, its digits (a timestamp, a frame
// count) free to change from line to line. The lines after it with that
// prefix, up to the report's length, are the report. Throws BadInput for
// bytes that are no text (a NUL byte).
LogReport report_in_log(const std::vector<uint8_t> &bytes);

}  // namespace cartrun
