/*
 * Parses JSON by recursive descent into a JsonValue tree. One cursor, `at`, moves through the
 * text, and its position goes into the message of each failure. value() looks at the next
 * character to choose the kind and calls itself for the contents of arrays and objects, while
 * parse_json starts it at depth 0 and refuses anything but blanks after the value.
 */
#include "json_value.hpp"

#include "text/exits.hpp"
#include "text/lines.hpp"
#include "text/utf8.hpp"

namespace cartrun {

namespace {

// Bounds the recursion of value(), so a long run of opening brackets ends in BadInput rather than
// in an exhausted stack.
constexpr int max_depth = 64;

struct Parser {
    const std::string &in;
    size_t at = 0;

    [[noreturn]] void fail(const std::string &what) const {
        throw BadInput("not JSON at byte " + std::to_string(at) + ": " + what);
    }
    void blanks() {
        while (at < in.size() && (in[at] == ' ' || in[at] == '\n' || in[at] == '\r' || in[at] == '\t')) ++at;
    }
    // Skips blanks even when the character does not match, so after a false return the cursor
    // stands on the next character that is not blank.
    bool take(char c) {
        blanks();
        if (at < in.size() && in[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    void expect(char c) {
        if (!take(c)) fail(std::string("expected '") + c + "'");
    }
    // Moves the cursor only on a full match, and does not look at what follows: in "truex" the
    // word is taken and the caller then fails on the x.
    bool word(const char *w) {
        const std::string text = w;
        if (in.compare(at, text.size(), text) != 0) return false;
        at += text.size();
        return true;
    }

    // Four hexadecimal digits after "\u".
    uint32_t unit() {
        uint32_t value = 0;
        if (!read_hex(in, at, 4, value)) fail("bad \\u escape");
        at += 4;
        return value;
    }

    // Writes one code point in one to four bytes, six bits to each continuation byte: 0x20AC
    // becomes E2 82 AC. Surrogates must be resolved by the caller.
    static void put_utf8(std::string &out, uint32_t code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | code >> 6);
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | code >> 12);
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | code >> 18);
            out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    std::string string() {
        expect('"');
        std::string out;
        while (true) {
            if (at >= in.size()) fail("unterminated string");
            const char c = in[at++];
            if (c == '"') return out;
            if (static_cast<unsigned char>(c) < 0x20) fail("control character in a string");
            if (c != '\\') {
                // One well-formed UTF-8 sequence.
                uint32_t code = 0;
                // The first byte has already been consumed, so the sequence starts at at - 1; a
                // length of 0 means malformed, and the cursor steps back to let the message name
                // that byte.
                const size_t length = utf8::sequence(in, at - 1, code);
                if (length == 0) {
                    --at;
                    fail("not UTF-8");
                }
                out.append(in, at - 1, length);
                at += length - 1;
                continue;
            }
            if (at >= in.size()) fail("unterminated string");
            const char e = in[at++];
            switch (e) {
            case '"': case '\\': case '/': out += e; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                uint32_t code = unit();
                if (code >= 0xD800 && code < 0xDC00 && word("\\u")) {
                    const uint32_t low = unit();
                    if (low < 0xDC00 || low > 0xDFFF) fail("bad surrogate pair");
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xD800 && code <= 0xDFFF) {
                    fail("lone surrogate");
                }
                put_utf8(out, code);
                break;
            }
            default: fail("bad escape");
            }
        }
    }

    // Checks the grammar and returns the text as written, never converting it, so no digits are
    // lost to rounding or overflow.
    std::string number() {
        const size_t start = at;
        auto digits = [&] {
            const size_t from = at;
            while (at < in.size() && in[at] >= '0' && in[at] <= '9') ++at;
            // Each run needs at least one digit, which refuses "-", "1." and "1e".
            if (at == from) fail("bad number");
        };
        if (at < in.size() && in[at] == '-') ++at;
        if (at + 1 < in.size() && in[at] == '0' && in[at + 1] >= '0' && in[at + 1] <= '9') fail("leading zero");
        digits();
        if (at < in.size() && in[at] == '.') {
            ++at;
            digits();
        }
        if (at < in.size() && (in[at] == 'e' || in[at] == 'E')) {
            ++at;
            if (at < in.size() && (in[at] == '+' || in[at] == '-')) ++at;
            digits();
        }
        return in.substr(start, at - start);
    }

    JsonValue value(int depth) {
        if (depth > max_depth) fail("nested more than " + std::to_string(max_depth) + " levels");
        blanks();
        JsonValue v;
        if (at >= in.size()) fail("no value");
        const char c = in[at];
        if (c == '{') {
            v.kind = JsonValue::Kind::object;
            ++at;
            // The empty object is settled before the loop, so a comma must be followed by another
            // member: {"a":1,} fails where string() expects a quote.
            if (take('}')) return v;
            do {
                blanks();
                std::string key = string();
                expect(':');
                // Repeated keys are all kept, in order.
                v.members.emplace_back(std::move(key), value(depth + 1));
            } while (take(','));
            expect('}');
        } else if (c == '[') {
            v.kind = JsonValue::Kind::array;
            ++at;
            if (take(']')) return v;
            do v.items.push_back(value(depth + 1));
            while (take(','));
            expect(']');
        } else if (c == '"') {
            v.kind = JsonValue::Kind::string;
            v.text = string();
        } else if (word("true")) {
            v.kind = JsonValue::Kind::boolean;
            v.text = "true";
        } else if (word("false")) {
            v.kind = JsonValue::Kind::boolean;
            v.text = "false";
        } else if (word("null")) {
            v.kind = JsonValue::Kind::null;
        } else {
            // Whatever starts no other kind is tried as a number, so a stray letter is reported as
            // "bad number".
            v.kind = JsonValue::Kind::number;
            v.text = number();
        }
        return v;
    }
};

}  // namespace

// Returns the first member of that name. For kinds other than object the parser leaves `members`
// empty, so the result is nullptr. The pointer goes into this value's own vector and lasts only
// while that is unchanged.
const JsonValue *JsonValue::get(const std::string &key) const {
    for (const auto &[name, v] : members)
        if (name == key) return &v;
    return nullptr;
}

// Compares numbers by their spelling and members by their order: 1 differs from 1.0, and two
// objects with the same members in another order are unequal.
bool JsonValue::operator==(const JsonValue &o) const {
    return kind == o.kind && text == o.text && items == o.items && members == o.members;
}

JsonValue parse_json(const std::string &text) {
    Parser p{text};
    JsonValue v = p.value(0);
    p.blanks();
    if (p.at != text.size()) p.fail("text after the value");
    return v;
}

}  // namespace cartrun
