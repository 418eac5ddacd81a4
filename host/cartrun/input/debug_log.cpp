/*
 * Finds the last forms or controller report in a text log and strips off whatever the front end
 * put before each line. The bytes are cut into lines, the last line that ends in a known title is
 * chosen, and the text before that title becomes a Prefix. Later lines that match the Prefix
 * supply the rest of the report until it has the title's number of lines; all others are only
 * counted.
 */
#include "debug_log.hpp"

#include "controller/block.hpp"
#include "forms/block.hpp"

#include "files.hpp"

#include <algorithm>
#include <cstring>

namespace cartrun {

namespace {

struct Title {
    const char *text;
    size_t lines;  // the report's, the title's included
};
constexpr Title titles[] = {{forms::title, 2 + forms::row_count},
                            {controller::title, controller::model_line + 1}};

bool digit(char c) { return c >= '0' && c <= '9'; }

std::string without_trailing_blanks(std::string line) {
    // On a line of nothing but blanks the search gives npos, and npos + 1 wraps to 0, so the whole
    // line is erased.
    line.erase(line.find_last_not_of(" \t\r") + 1);
    return line;
}

// A prefix as a pattern: literal text between runs of digits, each run
// (with the blanks that pad it) free to be any other run.
struct Prefix {
    std::vector<std::string> literals;  // one more than the runs

    // "[12:05] GBA Debug: " becomes the literals "[", ":" and "] GBA Debug: ", with a run of
    // digits expected between each two.
    explicit Prefix(const std::string &text) {
        literals.emplace_back();
        for (size_t i = 0; i < text.size();) {
            if (!digit(text[i])) {
                literals.back() += text[i++];
                continue;
            }
            // Padding before a number shrinks as the number grows ("  99", " 100"), so it is
            // dropped here and match() skips any blanks in its place.
            std::string &before = literals.back();
            before.erase(before.find_last_not_of(' ') + 1);
            while (i < text.size() && digit(text[i])) ++i;
            literals.emplace_back();
        }
    }

    // Where the message starts in `line`, or npos when the line has
    // another prefix.
    size_t match(const std::string &line) const {
        size_t at = 0;
        for (size_t n = 0; n < literals.size(); ++n) {
            // `at` never passes the end of the line, so compare() cannot throw; a line that is too
            // short just compares unequal.
            if (line.compare(at, literals[n].size(), literals[n]) != 0) return std::string::npos;
            at += literals[n].size();
            if (n + 1 == literals.size()) break;
            while (at < line.size() && line[at] == ' ') ++at;
            if (at >= line.size() || !digit(line[at])) return std::string::npos;
            while (at < line.size() && digit(line[at])) ++at;
        }
        // An empty prefix has one empty literal and gives 0 for every line.
        return at;
    }
};

bool ends_with(const std::string &line, const char *tail) {
    const size_t n = std::strlen(tail);
    return line.size() >= n && line.compare(line.size() - n, n, tail) == 0;
}

}  // namespace

LogReport report_in_log(const std::vector<uint8_t> &bytes) {
    if (std::find(bytes.begin(), bytes.end(), 0) != bytes.end()) {
        throw BadInput("not a text log: it holds NUL bytes");
    }
    std::vector<std::string> lines;
    for (size_t at = 0; at < bytes.size();) {
        size_t end = at;
        while (end < bytes.size() && bytes[end] != '\n') ++end;
        lines.push_back(without_trailing_blanks(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                                            bytes.begin() + static_cast<std::ptrdiff_t>(end))));
        // Steps over the newline, so a file that ends in one adds no empty last line.
        at = end + 1;
    }
    LogReport report;
    size_t start = lines.size();
    const Title *title = nullptr;
    for (size_t n = 0; n < lines.size(); ++n) {
        for (const Title &t : titles) {
            if (!ends_with(lines[n], t.text)) continue;
            ++report.runs;
            // Overwritten at each title, so the last run in the log wins.
            start = n;
            title = &t;
        }
    }
    if (!title) {
        report.other = lines.size();
        return report;
    }
    const std::string &first = lines[start];
    const Prefix prefix(first.substr(0, first.size() - std::strlen(title->text)));
    report.other = start;
    report.lines.push_back(title->text);
    for (size_t n = start + 1; n < lines.size(); ++n) {
        const size_t at = prefix.match(lines[n]);
        // A full report sends even matching lines to `other`, so `other` and the report's lines
        // add up to the lines of the file.
        if (at == std::string::npos || report.lines.size() == title->lines) {
            ++report.other;
            continue;
        }
        report.lines.push_back(lines[n].substr(at));
    }
    return report;
}

}  // namespace cartrun
