/*
 * Checks a cartridge image's header, takes its fields apart, and rewrites the logo and the
 * complement byte. parse_header is the gate: both functions that change an image call it before
 * their first write, so an image it rejects is left as it was. The printed form is built from the
 * parsed Header alone, without the image.
 */
#include "header.hpp"

#include <algorithm>

#include "files.hpp"
#include "text/lines.hpp"

namespace cartrun {

namespace {

// Cuts only the NULs at the end; one between characters stays. In a field of nothing but NULs the
// search gives npos, and npos + 1 wraps to 0, so the whole text is erased.
std::string field(const std::vector<uint8_t> &image, size_t offset, size_t size) {
    std::string text(image.begin() + offset, image.begin() + offset + size);
    text.erase(text.find_last_not_of('\0') + 1);
    return text;
}

// A field in quotes; bytes outside printable ASCII as \xNN.
std::string quoted(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        // The quote and the backslash are escaped as well, so a quote inside a field cannot pass
        // for the closing one.
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x" + hex(c, 2, Hex::bare);
        }
    }
    return out + "\"";
}

}  // namespace

uint8_t complement_check(const uint8_t *image) {
    unsigned sum = 0;
    for (size_t i = 0xA0; i <= 0xBC; ++i) sum += image[i];
    // Unsigned arithmetic wraps, and the cast keeps the low byte: a sum of 0x123 gives -0x13C,
    // which is 0xC4.
    return static_cast<uint8_t>(-sum - 0x19);
}

Header parse_header(const std::vector<uint8_t> &image) {
    if (image.empty()) throw BadInput("empty image");
    if (image.size() < header_size) {
        throw BadInput("too short for a cartridge header: " + std::to_string(image.size()) + " bytes, need " +
                       std::to_string(header_size));
    }
    if (image.size() > max_image_size) {
        throw BadInput("larger than 32 MiB: " + std::to_string(image.size()) + " bytes");
    }
    Header h;
    h.entry_word = image[0] | image[1] << 8 | image[2] << 16 | static_cast<uint32_t>(image[3]) << 24;
    // Condition "always" and opcode B (no link): 0xEA in the top byte.
    if (image[3] != 0xEA) {
        throw BadInput("not a cartridge image: no ARM branch at offset 0 (word " + hex(h.entry_word, 8) + ")");
    }
    h.fixed = image[fixed_offset];
    if (h.fixed != fixed_value) {
        throw BadInput("not a cartridge image: fixed byte at 0xB2 is " + hex(h.fixed, 2) + ", not 0x96");
    }
    // Target: the branch's address + 8 + the signed 24-bit word offset.
    int32_t offset = static_cast<int32_t>(h.entry_word << 8) >> 6;
    // The left shift drops the opcode byte; the signed right shift by 6 then extends the sign and
    // leaves the offset times 4. For 0xEA00002E that is 0x2E * 4 = 0xB8, so the target is rom_base
    // + 0xC0.
    h.entry_target = rom_base + 8 + static_cast<uint32_t>(offset);
    h.title = field(image, title_offset, title_size);
    h.game_code = field(image, game_code_offset, 4);
    h.maker_code = field(image, maker_code_offset, 2);
    h.complement = image[complement_offset];
    // A mismatch is recorded, not thrown: fix_complement has to parse an image whose check is
    // still wrong.
    h.complement_expected = complement_check(image.data());
    for (size_t i = logo_offset; i < logo_offset + logo_size; ++i) h.logo_empty = h.logo_empty && image[i] == 0;
    return h;
}

void fix_complement(std::vector<uint8_t> &image) {
    // Called for its checks alone; they guarantee that the bytes used below exist.
    parse_header(image);
    image[complement_offset] = complement_check(image.data());
}

void set_logo(std::vector<uint8_t> &image, const std::vector<uint8_t> &logo) {
    // The size is checked first because the next test reads logo[0].
    if (logo.size() != logo_size) {
        throw BadInput("logo must be exactly 156 bytes, not " + std::to_string(logo.size()));
    }
    // The real logo is a picture: 156 bytes of one value are a blank or
    // erased file, never a logo the console would accept.
    if (std::all_of(logo.begin(), logo.end(), [&](uint8_t b) { return b == logo[0]; })) {
        throw BadInput("logo is 156 bytes of " + hex(logo[0], 2) +
                       ", not a logo: copy the 156 bytes at offset 0x04 of a cartridge image you own");
    }
    parse_header(image);
    std::copy(logo.begin(), logo.end(), image.begin() + logo_offset);
    fix_complement(image);
    if (!parse_header(image).complement_valid()) throw BadInput("the complement check is wrong after the logo");
}

std::string describe(const Header &h) {
    std::string text;
    text += "entry:       ARM branch " + hex(h.entry_word, 8) + " to " + hex(h.entry_target, 8) + "\n";
    text += "title:       " + quoted(h.title) + "\n";
    text += "game code:   " + quoted(h.game_code) + "\n";
    text += "maker code:  " + quoted(h.maker_code) + "\n";
    text += "fixed byte:  " + hex(h.fixed, 2) + "\n";
    if (h.complement_valid()) {
        text += "complement:  " + hex(h.complement, 2) + " valid\n";
    } else {
        text += "complement:  invalid: expected " + hex(h.complement_expected, 2) + ", found " +
                hex(h.complement, 2) + "\n";
    }
    text += std::string("logo area:   ") + (h.logo_empty ? "empty" : "filled") + "\n";
    return text;
}

}  // namespace cartrun
