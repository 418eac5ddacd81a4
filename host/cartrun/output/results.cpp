/*
 * Turns what a core did into a JSON tree, lays that tree out as text for a file, reads such a file
 * back and words the differences between two trees. Both result_of overloads build JSON text first
 * and parse it, so a fresh result passes through the same parser as one that read_result takes
 * from a file. compact prints whatever has to stay on one line, both within result_text and for
 * the two sides of a difference.
 */
#include "results.hpp"

#include "input/files.hpp"
#include "json.hpp"
#include "text/lines.hpp"

namespace cartrun {

namespace {

constexpr size_t max_result_file = 1u << 20;

// The value on one line, as the tool prints JSON.
std::string compact(const JsonValue &v) {
    switch (v.kind) {
    case JsonValue::Kind::null: return "null";
    case JsonValue::Kind::boolean:
    // Printed from the stored text, with no conversion to a number and back that could round or
    // reformat it.
    case JsonValue::Kind::number: return v.text;
    case JsonValue::Kind::string: return json::string(v.text);
    case JsonValue::Kind::array: {
        std::string out = "[";
        for (size_t i = 0; i < v.items.size(); ++i) out += (i ? "," : "") + compact(v.items[i]);
        return out + "]";
    }
    case JsonValue::Kind::object: {
        std::string out = "{";
        for (size_t i = 0; i < v.members.size(); ++i) {
            out += (i ? "," : "") + json::string(v.members[i].first) + ":" + compact(v.members[i].second);
        }
        return out + "}";
    }
    }
    return "null";
}

std::string shown(const std::optional<JsonValue> &v, bool register_value) {
    if (!v) return "absent";
    // Signs, fractions and exponents fail the digit test and print as they stand. The ten-digit
    // limit keeps stoull from overflowing: 4294967295 becomes hexadecimal, while 9999999999
    // converts but exceeds 32 bits and stays decimal.
    if (register_value && v->kind == JsonValue::Kind::number && v->text.find_first_not_of("0123456789") == std::string::npos &&
        v->text.size() <= 10) {
        const unsigned long long n = std::stoull(v->text);
        if (n <= 0xFFFFFFFFull) return hex_fit(static_cast<uint32_t>(n));
    }
    return compact(*v);
}

}  // namespace

JsonValue result_of(const Outcome &outcome, const Verdict &verdict) {
    JsonValue result = parse_json(json_report(outcome, verdict, ""));
    // The input's name and the tool's version are not the core's result.
    auto &m = result.members;
    // erase returns the element after the removed one, so the iterator steps on by itself only
    // past a member that stays.
    for (auto i = m.begin(); i != m.end();) {
        i = i->first == "input" || i->first == "cartrun_version" ? m.erase(i) : i + 1;
    }
    return result;
}

JsonValue result_of(const CoreResult &core) {
    // A core marked as ran but without an outcome takes the failure form below too, so an empty
    // outcome is never dereferenced.
    if (core.state == CoreResult::State::ran && core.outcome) return result_of(*core.outcome, core.verdict);
    json::Object o;
    o.text("source", core.core);
    if (!core.version.empty()) o.text("core_version", core.version);
    o.text("failed", core.reason)
        .text("status", status_name(RunStatus::could_not_start))
        .number("exit_code", core.verdict.exit_code)
        .text("meaning", exit_meaning(core.verdict.exit_code));
    return parse_json(o.str());
}

std::string result_text(const JsonValue &result) {
    if (result.kind != JsonValue::Kind::object) return compact(result) + "\n";
    std::string out = "{\n";
    for (size_t i = 0; i < result.members.size(); ++i) {
        const auto &[key, v] = result.members[i];
        out += "  " + json::string(key) + ": ";
        // Only the first item decides: an array that starts with a number, such as [1,2], stays on
        // its member's line, as does an empty one.
        const bool lines = v.kind == JsonValue::Kind::array && !v.items.empty() &&
                           v.items[0].kind != JsonValue::Kind::number;
        if (lines) {
            out += "[\n";
            for (size_t n = 0; n < v.items.size(); ++n) {
                out += "    " + compact(v.items[n]) + (n + 1 < v.items.size() ? ",\n" : "\n");
            }
            out += "  ]";
        } else {
            out += compact(v);
        }
        out += i + 1 < result.members.size() ? ",\n" : "\n";
    }
    return out + "}\n";
}

std::string image_name(const std::string &image_path) {
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
    // path.
    std::string name = image_path.substr(image_path.find_last_of('/') + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".gba") == 0) name.resize(name.size() - 4);
    return name;
}

std::string result_path(const std::string &folder, const std::string &image_path, const std::string &core) {
    return folder + "/" + image_name(image_path) + "/" + core + ".json";
}

JsonValue read_result(const std::string &path) {
    // Outside the try, so an error from read_file passes on without the path prefix added below.
    const std::vector<uint8_t> bytes = read_file(path, max_result_file, "result file");
    try {
        JsonValue v = parse_json(std::string(bytes.begin(), bytes.end()));
        if (v.kind != JsonValue::Kind::object) throw BadInput("not a result: the file holds no JSON object");
        return v;
    } catch (const BadInput &error) {
        throw BadInput(path + ": " + error.what());
    }
}

std::string difference_line(const Difference &d) {
    return d.where + ": " + shown(d.now, d.register_value) + ", recorded " + shown(d.recorded, d.register_value);
}

std::vector<std::string> expected_lines(const JsonValue &recorded, const JsonValue &now) {
    std::vector<std::string> lines;
    if (now_matches(recorded, now)) lines.push_back("now matches the hardware: record the new result");
    for (const Difference &d : differences(recorded, now)) lines.push_back(difference_line(d));
    return lines;
}

}  // namespace cartrun
