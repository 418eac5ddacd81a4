// The tool's JSON: one encoder for every string, and the objects that
// `--json` prints, each on one line with a trailing newline.
#pragma once

#include "judge/compare.hpp"
#include "judge/verdict.hpp"

#include <optional>
#include <string>
#include <vector>

namespace cartrun::json {

// `text` as a JSON string literal that is valid UTF-8 whatever the bytes:
// quotes, backslashes and every control character (C0, DEL, C1) escaped,
// each byte that starts no well-formed UTF-8 sequence as \ufffd.
std::string string(const std::string &text);

// An array of strings.
std::string strings(const std::vector<std::string> &items);

// Fields of one object, in the order they are added.
class Object {
public:
    Object &text(const std::string &key, const std::string &value);
    Object &text(const std::string &key, const char *value) { return text(key, std::string(value)); }
    Object &text(const std::string &key, const std::optional<std::string> &value);  // null when empty
    Object &number(const std::string &key, long long value);
    Object &boolean(const std::string &key, bool value);
    Object &null(const std::string &key);
    Object &raw(const std::string &key, const std::string &json);  // an array or object made here
    std::string str() const { return body_ + "}"; }

private:
    Object &key(const std::string &name);
    std::string body_ = "{";
};

}  // namespace cartrun::json

namespace cartrun {

// The report of a run or a screenshot; for the forms report its rows
// ("forms", forms_rows_json) and its block's line in place of rows 1 and 2.
std::string json_report(const Outcome &outcome, const Verdict &verdict, const std::string &input);
// The forms report's rows as a JSON array, on one line.
std::string forms_rows_json(const RowVerdict &verdict);
// The controller report's rows as a JSON array, on one line: row, group,
// label, before (or null), value, documented and documented_mask (the bits
// it states; both null where nothing is documented), verdict, reason (or
// null).
std::string controller_rows_json(const RowVerdict &verdict);
// The table of `cartrun compare`; for the forms report each core's rows and
// the hardware's documented ones.
std::string compare_json(const std::vector<CoreResult> &cores, const std::string &input);
// Bad input: the message, the exit code and its meaning. Every object
// ends with the cartrun_version that made it.
std::string error_json(const std::string &message, int exit_code);

}  // namespace cartrun
