// A result held against the one recorded for it (results/IMAGE/CORE.json,
// or a file of `run --record`): every field counts, so a core that shows a
// new fault and one whose known fault went away both differ.
#pragma once

#include "input/json_value.hpp"

#include <optional>
#include <string>
#include <vector>

namespace cartrun {

// One field that differs. `where` names it: "verdict", "screen line 3",
// "row 7 `strb 202 00` value". A side without the field is empty.
struct Difference {
    std::string where;
    std::optional<JsonValue> recorded, now;
    bool register_value = false;  // a row's register value, shown in hexadecimal
};

// Every difference between the recorded result and this one: the file's
// fields in its order, then the ones only this result has. Items of an
// array that carry a "row" member are a report's rows, named by number and
// label, field by field.
std::vector<Difference> differences(const JsonValue &recorded, const JsonValue &now);

// Whether the recorded result did not match the hardware and this one
// does: the known fault is gone, and the file is to be recorded again.
bool now_matches(const JsonValue &recorded, const JsonValue &now);

}  // namespace cartrun
