// Small readers of text that emulators and screens print: hexadecimal
// digits and the last line of an output.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <string>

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

// "0x0800039A": an address as messages show it.
inline std::string hex_address(uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(address));
    return text;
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
