// Small readers and writers of the text the tool reads and shows:
// hexadecimal digits both ways, seconds, and the last line of an output.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cartrun {

// The value of a hexadecimal digit of either case, or -1.
inline int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// `count` (at most 8) hexadecimal digits at `at`, if they are all there.
inline bool read_hex(const std::string &text, size_t at, size_t count, uint32_t &value) {
    if (count > 8 || at > text.size() || text.size() - at < count) return false;
    uint32_t v = 0;
    for (size_t i = at; i < at + count; ++i) {
        int d = hex_digit(text[i]);
        if (d < 0) return false;
        v = v << 4 | static_cast<uint32_t>(d);
    }
    value = v;
    return true;
}

// `value` as `digits` hexadecimal digits (more when it does not fit),
// upper case after "0x" unless asked otherwise: the host's one formatter.
enum class Hex { prefixed, bare, lower };  // "0x0808", "0808", "0808abcd"
inline std::string hex(uint32_t value, int digits, Hex style = Hex::prefixed) {
    char text[16];
    const char *format = style == Hex::prefixed ? "0x%0*X" : style == Hex::bare ? "%0*X" : "%0*x";
    std::snprintf(text, sizeof text, format, digits, static_cast<unsigned>(value));
    return text;
}

// Four digits, or eight when the value does not fit in four: a 16-bit
// register (IF) shown whole even when a core gave bits above it, and an
// address or a word beside it.
inline std::string hex_fit(uint32_t value, Hex style = Hex::prefixed) {
    return hex(value, value > 0xFFFF ? 8 : 4, style);
}

// `text` between double quotes, as a message shows what was read.
inline std::string in_quotes(const std::string &text) { return "\"" + text + "\""; }

// "1", "1 and 2", "1, 2 and 4".
inline std::string numbers(const std::vector<int> &list) {
    std::string text;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) text += i + 1 == list.size() ? " and " : ", ";
        text += std::to_string(list[i]);
    }
    return text;
}

// The first of `lines`, and how many more there are.
inline std::string first_of(const std::vector<std::string> &lines) {
    return lines[0] + (lines.size() > 1 ? " (and " + std::to_string(lines.size() - 1) + " more)" : "");
}

// "20 s", "0.5 s": seconds to a tenth.
inline std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    std::string shown = text;
    if (shown.size() > 2 && shown.compare(shown.size() - 2, 2, ".0") == 0) shown.resize(shown.size() - 2);
    return shown + " s";
}

// The last line of `text` that is not blank, without its line end, cut to
// 200 bytes: what a program said last, for a message.
inline std::string last_line(const std::string &text) {
    size_t end = text.find_last_not_of(" \n\r\t");
    if (end == std::string::npos) return "";
    size_t start = text.rfind('\n', end);
    start = start == std::string::npos ? 0 : start + 1;
    return text.substr(start, std::min<size_t>(end + 1 - start, 200));
}

}  // namespace cartrun
