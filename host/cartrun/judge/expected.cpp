/*
 * Walks two JSON values side by side and lists where they part. compare and compare_members call
 * each other down through nested objects, lengthening the path that names a field, while
 * compare_rows takes over for arrays of report rows. They all append to one vector, so differences
 * come out in the order of the walk. now_matches stands apart: it looks at the two exit codes
 * alone.
 */
#include "expected.hpp"

#include "text/exits.hpp"

namespace cartrun {

namespace {

using Kind = JsonValue::Kind;

// row_name dereferences both members without a test, so a value has to pass this check before it
// is named as a row.
bool is_row(const JsonValue &v) { return v.kind == Kind::object && v.get("row") && v.get("label"); }

// A missing member becomes an empty optional, which compare treats as a side without the field.
std::optional<JsonValue> member(const JsonValue &object, const std::string &key) {
    if (const JsonValue *v = object.get(key)) return *v;
    return std::nullopt;
}

void compare(const std::string &where, const std::optional<JsonValue> &recorded, const std::optional<JsonValue> &now,
             bool in_row, std::vector<Difference> &out);

// Both sides' members: the recorded object's order, then the new ones.
void compare_members(const std::string &prefix, const JsonValue &recorded, const JsonValue &now, bool in_row,
                     std::vector<Difference> &out) {
    for (const auto &[key, v] : recorded.members) compare(prefix + key, v, member(now, key), in_row, out);
    for (const auto &[key, v] : now.members)
        if (!recorded.get(key)) compare(prefix + key, std::nullopt, v, in_row, out);
}

// The number is the JSON text as written, and a label that is not a string is left out of the
// name.
std::string row_name(const JsonValue &row) {
    const JsonValue *label = row.get("label");
    return "row " + row.get("row")->text + (label->kind == Kind::string ? " `" + label->text + "`" : "");
}

void compare_rows(const JsonValue &recorded, const JsonValue &now, std::vector<Difference> &out) {
    const size_t n = std::max(recorded.items.size(), now.items.size());
    for (size_t i = 0; i < n; ++i) {
        const JsonValue *r = i < recorded.items.size() ? &recorded.items[i] : nullptr;
        const JsonValue *w = i < now.items.size() ? &now.items[i] : nullptr;
        // Rows pair up by position, not by number. With rows 1, 2, 3 recorded and 1, 3 now, the
        // second pair is reported as whole rows under "row 2", and recorded row 3 then stands
        // against nothing.
        if (r && w && is_row(*r) && is_row(*w) && *r->get("row") == *w->get("row")) {
            compare_members(row_name(*r) + " ", *r, *w, true, out);
        } else if (!r || !w || *r != *w) {
            const JsonValue &named = r && is_row(*r) ? *r : *w;
            out.push_back({is_row(named) ? row_name(named) : "item " + std::to_string(i + 1),
                           r ? std::optional<JsonValue>(*r) : std::nullopt,
                           w ? std::optional<JsonValue>(*w) : std::nullopt});
        }
    }
}

void compare(const std::string &where, const std::optional<JsonValue> &recorded, const std::optional<JsonValue> &now,
             bool in_row, std::vector<Difference> &out) {
    if (recorded && now && *recorded == *now) return;
    if (recorded && now && recorded->kind == Kind::object && now->kind == Kind::object) {
        compare_members(where + ".", *recorded, *now, in_row, out);
        return;
    }
    if (recorded && now && recorded->kind == Kind::array && now->kind == Kind::array) {
        // The first item of either side decides, so an empty array against one with rows still
        // gives one difference per row.
        const bool rows = (!recorded->items.empty() && is_row(recorded->items[0])) ||
                          (!now->items.empty() && is_row(now->items[0]));
        if (rows) {
            compare_rows(*recorded, *now, out);
            return;
        }
        // The screen's text, line by line.
        if (where == "rows") {
            const size_t n = std::max(recorded->items.size(), now->items.size());
            for (size_t i = 0; i < n; ++i) {
                auto item = [&](const JsonValue &a) {
                    return i < a.items.size() ? std::optional<JsonValue>(a.items[i]) : std::nullopt;
                };
                if (item(*recorded) != item(*now)) {
                    out.push_back({"screen line " + std::to_string(i + 1), item(*recorded), item(*now)});
                }
            }
            return;
        }
    }
    // What gets here is a leaf, a change of kind, a missing side or an array with no special
    // treatment, reported whole. The field is the word after the last space: "row 7 `strb 202 00`
    // value" gives "value", while a row's number and width stay decimal.
    const bool number = (recorded && recorded->kind == Kind::number) || (now && now->kind == Kind::number);
    const std::string field = where.substr(where.rfind(' ') == std::string::npos ? 0 : where.rfind(' ') + 1);
    out.push_back({where, recorded, now, in_row && number && field != "row" && field != "width"});
}

// Only a one-digit number is read. A missing code, or one such as "10", gives -1, which equals no
// digit.
int exit_code_of(const JsonValue &result) {
    const JsonValue *code = result.get("exit_code");
    return code && code->kind == Kind::number && code->text.size() == 1 ? code->text[0] - '0' : -1;
}

}  // namespace

std::vector<Difference> differences(const JsonValue &recorded, const JsonValue &now) {
    std::vector<Difference> out;
    // Starting with an empty prefix names a field "verdict" rather than "result.verdict".
    if (recorded.kind == Kind::object && now.kind == Kind::object) {
        compare_members("", recorded, now, false, out);
    } else {
        compare("result", recorded, now, false, out);
    }
    return out;
}

bool now_matches(const JsonValue &recorded, const JsonValue &now) {
    return exit_code_of(recorded) != exit_matches && exit_code_of(now) == exit_matches;
}

}  // namespace cartrun
