// Walking a string of bytes as UTF-8, for the encoders that show outside
// text (file names, emulator output) safely: JSON and the terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace cartrun::utf8 {

// The length of the well-formed UTF-8 sequence at `at` (1 to 4) and its
// code point, or 0 when the byte there starts none: a stray continuation
// byte, an overlong form, a surrogate, past U+10FFFF, or cut short.
inline size_t sequence(const std::string &text, size_t at, uint32_t &code) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    uint8_t first = byte(at);
    if (first < 0x80) {
        code = first;
        return 1;
    }
    size_t length;
    uint32_t value, least;
    if ((first & 0xE0) == 0xC0) {
        length = 2, value = first & 0x1F, least = 0x80;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3, value = first & 0x0F, least = 0x800;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4, value = first & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        value = value << 6 | (byte(at + i) & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    code = value;
    return length;
}

// C0 controls, DEL and the C1 controls U+0080..U+009F.
inline bool control(uint32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

// The one escaper: `text` with each code point that `spell(code, false)`
// gives a spelling for replaced by it, the others copied, and each byte that
// starts no well-formed sequence replaced by `spell(byte, true)`.
template <typename Spell>
std::string escaped(const std::string &text, Spell spell) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        uint32_t code = 0;
        const size_t length = sequence(text, at, code);
        const std::string spelling = length ? spell(code, false) : spell(static_cast<uint8_t>(text[at]), true);
        if (spelling.empty()) {
            out.append(text, at, length);
        } else {
            out += spelling;
        }
        at += length ? length : 1;
    }
    return out;
}

}  // namespace cartrun::utf8
