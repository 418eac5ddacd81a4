// Reading JSON back: a file of expected results (output/results.hpp) is
// the JSON the tool prints, read into a tree that keeps every member in its
// order; the tests read the tool's output with it too.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace cartrun {

struct JsonValue {
    enum class Kind { null, boolean, number, string, array, object };
    Kind kind = Kind::null;
    std::string text;  // a string's bytes, decoded; a number or boolean as written
    std::vector<JsonValue> items;                            // an array's
    std::vector<std::pair<std::string, JsonValue>> members;  // an object's, in order
    // The member called `key` of an object, or nullptr.
    const JsonValue *get(const std::string &key) const;
    bool operator==(const JsonValue &other) const;
    bool operator!=(const JsonValue &other) const { return !(*this == other); }
};

// One JSON value as RFC 8259 has it (valid UTF-8, no raw control character
// in a string), blanks around it allowed; at most 64 levels deep. Throws
// BadInput naming the byte where the text stops being JSON.
JsonValue parse_json(const std::string &text);

}  // namespace cartrun
