/*
 * Turns a driver's printed lines into a Report. Each line is split at its first space into a key
 * and a value, and one chain of conditions both recognises the key and applies its rules, so a bad
 * value, a forbidden repeat and an unknown key all end in the same BadInput.
 */
#include "node_report.hpp"

#include "input/files.hpp"
#include "text/lines.hpp"

#include <climits>

namespace cartrun::node {

namespace {

bool number(const std::string &text, uint32_t &value) {
    // Nine digits at most keep the value within 32 bits and stoul from throwing; signs and spaces
    // are refused.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = static_cast<uint32_t>(std::stoul(text));
    return true;
}

bool hex_bytes(const std::string &text, std::vector<uint8_t> &bytes) {
    // Two digits make a byte: "0aff" gives 0x0a, 0xff. Empty text passes with no bytes, so callers
    // that need some must check.
    if (text.size() % 2) return false;
    bytes.resize(text.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        uint32_t byte = 0;
        if (!read_hex(text, 2 * i, 2, byte)) return false;
        bytes[i] = static_cast<uint8_t>(byte);
    }
    return true;
}

}  // namespace

Report parse_report(const std::string &out) {
    Report report;
    size_t at = 0;
    int number_of_line = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) break;  // a line still being written
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        ++number_of_line;
        const size_t space = line.find(' ');
        // Without a space this takes the whole line, as for "end".
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        // It always throws, so code after a call sees only good values.
        auto refuse = [&] {
            throw BadInput("line " + std::to_string(number_of_line) + " is not of the driver's form: " + last_line(line));
        };
        if (report.ended) refuse();
        uint32_t n = 0;
        if (key == "version" && !value.empty()) {
            report.version = value;
        } else if (key == "frame" && number(value, n) && n > report.last_frame) {
            // "frame 0" is refused, as the count starts at 0 and must rise.
            report.last_frame = n;
        } else if (key == "stopped" && !report.stopped) {
            report.stopped = value;
        } else if (key == "frames" && number(value, n)) {
            report.frames = n;
        } else if (key == "settled" && (value == "-" || (number(value, n) && n > 0))) {
            // "settled 0" is refused above, which leaves 0 free to mean not settled.
            report.settled = value == "-" ? 0 : n;
        } else if (key == "memory") {
            uint32_t address = 0;
            std::vector<uint8_t> bytes;
            if (value.size() < 10 || value[8] != ' ' || !read_hex(value, 0, 8, address) ||
                !hex_bytes(value.substr(9), bytes) || bytes.empty()) {
                refuse();
            }
            // A repeated address replaces the earlier bytes.
            report.memory[address] = std::move(bytes);
        } else if (key == "screen") {
            std::vector<uint8_t> bytes;
            // Six digits a pixel: 240 x 160 needs exactly 230400.
            if (value.size() != 6u * screen::width * screen::height || !hex_bytes(value, bytes)) refuse();
            screen::Picture picture{screen::width, screen::height, std::vector<uint32_t>(bytes.size() / 3)};
            for (size_t i = 0; i < picture.rgb.size(); ++i) {
                // Bytes 12 34 56 become 0x123456.
                picture.rgb[i] = static_cast<uint32_t>(bytes[3 * i]) << 16 | bytes[3 * i + 1] << 8 | bytes[3 * i + 2];
            }
            report.screen = std::move(picture);
        } else if (key == "save" && !report.keeps_save) {
            // Set before the value is looked at, so "save -" is remembered and a second save line
            // refused.
            report.keeps_save = true;
            if (value != "-") {
                std::vector<uint8_t> bytes;
                if (!hex_bytes(value, bytes) || bytes.empty()) refuse();
                report.save = std::move(bytes);
            }
        } else if (key == "log" && !report.logged) {
            std::vector<uint8_t> bytes;
            // An empty value is a blank log line.
            if (!hex_bytes(value, bytes)) refuse();
            report.log.emplace_back(bytes.begin(), bytes.end());
        } else if (key == "logged" && !report.logged && number(value, n) && n >= report.log.size()) {
            // The count may exceed the lines sent but not fall short: after 3 lines, 5 passes and
            // 2 does not.
            report.logged = n;
        } else if (key == "end" && value.empty()) {
            report.ended = true;
        } else {
            refuse();
        }
    }
    return report;
}

}  // namespace cartrun::node
