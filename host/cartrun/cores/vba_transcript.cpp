/*
 * Builds the command list fed to VisualBoyAdvance's debugger and turns the text printed back into
 * a Result. The two halves must agree: script sends the token three times, and parse_output uses
 * the answers to cut the output into a stop line, a first read and a second read. Both reads go
 * through read_dumps, which sorts lines by shape and rejects a read that lacks a wanted value.
 * Comparing the reads shows whether the image moved on in between. Starting the emulator and
 * judging where it stopped are left to run_debugger.
 */
#include "vba_transcript.hpp"

#include "controller/block.hpp"
#include "forms/block.hpp"
#include "hardware/gba.hpp"
#include "text/lines.hpp"

#include <map>
#include <random>
#include <sstream>
#include <tuple>

namespace cartrun::vba {

namespace {

// The debugger prints 256 bytes per dump command, 16 per line.
constexpr uint32_t dump_bytes = 256;

// One past the last block. script dumps from the cursor up to here in one sweep, which covers all
// three blocks only while they lie in the order asserted below.
constexpr uint32_t blocks_end = dispatch::block_address + dispatch::block_size;
static_assert(cursor_address < forms::block_address && forms::block_address < controller::block_address &&
              controller::block_address < dispatch::block_address);

// One line of an mb/mh/mw dump: "AAAAAAAA" then 16 bytes as 16, 8 or 4
// space-separated groups of 2, 4 or 8 digits, then a space and the ASCII
// column. `width` is the digits per group.
bool parse_dump_line(const std::string &line, uint32_t &address, size_t &width,
                     std::vector<uint32_t> &values) {
    if (!read_hex(line, 0, 8, address) || line.size() < 10 || line[8] != ' ') return false;
    size_t end = 9;
    while (end < line.size() && hex_digit(line[end]) >= 0) ++end;
    // The first group sets the width for the whole line: with 4 digits after the address, end is
    // 13, width 4 and count 32 / 4 = 8 values.
    width = end - 9;
    if (width != 2 && width != 4 && width != 8) return false;
    size_t count = 32 / width;
    values.clear();
    size_t pos = 9;
    for (size_t i = 0; i < count; ++i) {
        uint32_t v;
        if (!read_hex(line, pos, width, v)) return false;
        pos += width;
        // The last group needs its space too, so a line cut off inside the dump is refused, not
        // half read.
        if (pos >= line.size() || line[pos] != ' ') return false;
        ++pos;
        values.push_back(v);
    }
    return true;
}

// "IE       = 0001" as printed by "io misc".
bool parse_register_line(const std::string &line, std::string &name, uint32_t &value) {
    size_t eq = line.find(" = ");
    if (eq == std::string::npos || eq == 0) return false;
    // For "IE       = 0001", eq is 8, the name ends at the first space as "IE", pos is 11 and 4
    // digits remain. More than 8 digits would not fit the 32-bit value.
    name = line.substr(0, line.find(' '));
    size_t pos = eq + 3;
    size_t digits = line.size() - pos;
    if (digits == 0 || digits > 8) return false;
    return read_hex(line, pos, digits, value);
}

// Prompts carry no line break, so several can pile up in front of one answer; all of them go, or
// the address would not be found at column 0.
std::string strip_prompts(std::string line) {
    static const std::string prompt = "debugger> ";
    while (line.compare(0, prompt.size(), prompt) == 0) line.erase(0, prompt.size());
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// The dumps and registers in `section`, into r; false with r.message
// saying what is missing.
bool read_dumps(const std::string &section, Result &r) {
    // Values are collected by address first and looked up afterwards, so the order of the dumps
    // does not matter, surplus bytes are ignored, and a later line for the same address wins.
    std::map<uint32_t, uint16_t> halfwords;
    std::map<uint32_t, uint8_t> bytes;
    std::map<std::string, uint32_t> registers;
    std::istringstream lines(section);
    std::vector<uint32_t> values;
    std::string line;
    while (std::getline(lines, line)) {
        line = strip_prompts(line);
        uint32_t address;
        size_t width;
        if (parse_dump_line(line, address, width, values)) {
            for (size_t i = 0; i < values.size(); ++i) {
                if (width == 4) halfwords[address + 2 * i] = static_cast<uint16_t>(values[i]);
                if (width == 2) bytes[address + i] = static_cast<uint8_t>(values[i]);
            }
            continue;
        }
        std::string name;
        uint32_t value;
        if (parse_register_line(line, name, value)) registers[name] = value;
    }

    // The blocks below are appended to, so r must come in with them empty; parse_output passes a
    // fresh Result for each read. On false, r may be partly filled.
    r.map.assign(map_columns * map_rows, 0);
    for (size_t i = 0; i < r.map.size(); ++i) {
        uint32_t address = map_address + 2 * static_cast<uint32_t>(i);
        auto found = halfwords.find(address);
        if (found == halfwords.end()) {
            r.message = "the debugger output has no tile map entry at 0x" + address_text(address);
            return false;
        }
        r.map[i] = found->second;
    }
    for (uint32_t i = 0; i < 2; ++i) {
        auto found = bytes.find(cursor_address + i);
        if (found == bytes.end()) {
            r.message = "the debugger output has no byte at 0x" + address_text(cursor_address + i);
            return false;
        }
        (i == 0 ? r.cursor_column : r.cursor_row) = found->second;
    }
    // The tuples hold pointers to r's members, so the copies made by the loop still fill r itself.
    for (auto [block, address, size] : {std::tuple{&r.block, forms::block_address, forms::block_size},
                                        std::tuple{&r.controller_block, controller::block_address,
                                                   controller::block_size},
                                        std::tuple{&r.dispatch_block, dispatch::block_address, dispatch::block_size}}) {
        for (uint32_t i = 0; i < size; ++i) {
            auto found = bytes.find(address + i);
            if (found == bytes.end()) {
                r.message = "the debugger output has no byte at 0x" + address_text(address + i);
                return false;
            }
            block->push_back(found->second);
        }
    }
    auto display = halfwords.find(hw::dispcnt::address);
    if (display == halfwords.end()) {
        r.message = "the debugger output has no DISPCNT at 0x" + address_text(hw::dispcnt::address);
        return false;
    }
    r.dispcnt = display->second;
    for (const char *name : {"IE", "IF", "IME"}) {
        auto found = registers.find(name);
        if (found == registers.end()) {
            r.message = std::string("the debugger output has no ") + name + " register";
            return false;
        }
    }
    r.ie = static_cast<uint16_t>(registers["IE"]);
    r.if_ = static_cast<uint16_t>(registers["IF"]);
    r.ime = static_cast<uint16_t>(registers["IME"]);
    return true;
}

}  // namespace

const char *to_string(Result::Status status) {
    switch (status) {
    case Result::Status::ok: return "ok";
    case Result::Status::no_breakpoint: return "no_breakpoint";
    case Result::Status::interrupted: return "interrupted";
    case Result::Status::not_installed: return "not_installed";
    case Result::Status::setup_failed: return "setup_failed";
    case Result::Status::failed: return "failed";
    }
    return "?";
}

std::string address_text(uint32_t address) { return hex(address, 8, Hex::lower); }

std::string script(uint32_t breakpoint, bool thumb, const std::string &token) {
    std::string reads;
    const uint32_t map_bytes = map_columns * map_rows * 2;
    // Dumps come in whole 256-byte steps, so the last may run past the map; read_dumps looks up
    // just the entries it needs.
    for (uint32_t offset = 0; offset < map_bytes; offset += dump_bytes)
        reads += "mh " + address_text(map_address + offset) + "\n";
    // The cursor and the result blocks lie in the first bytes of work RAM.
    for (uint32_t at = cursor_address; at < blocks_end; at += dump_bytes) reads += "mb " + address_text(at) + "\n";
    reads += "mh " + address_text(hw::dispcnt::address) + "\n";
    reads += "io misc\n";
    // The first token marks the stop, the second closes the first read, and the third marks the
    // end of the settle_steps instructions. The breakpoint is deleted before stepping on, and the
    // same reads are then repeated so that the two can be compared.
    return std::string(thumb ? "bt " : "ba ") + address_text(breakpoint) + "\nc\n" + token + "\n" + reads + token +
           "\nbd 0\nn " + std::to_string(settle_steps) + "\n" + token + "\n" + reads + "q\ny\n";
}

std::string new_token() {
    std::random_device random;
    std::string token = "cartrun-";
    for (int i = 0; i < 4; ++i) token += address_text(random());
    return token;
}

Result parse_output(const std::string &text, const std::string &token) {
    Result r;
    // Before the debugger's answer to the token, the image was running and
    // may have printed anything (SWI 0xFF); after it, only the debugger did.
    const std::string answer = "Unrecognized command " + token + ".";
    // An empty token would match a general complaint of the debugger, so it counts as no answer.
    const size_t answered = token.empty() ? std::string::npos : text.find(answer);
    if (answered == std::string::npos) {
        r.status = Result::Status::no_breakpoint;
        r.message = "the debugger did not answer after a breakpoint";
        return r;
    }
    // The line just before the answer is the debugger's stop line: the image
    // ran no more once the debugger stopped it, at a breakpoint or its key.
    r.status = Result::Status::failed;
    const size_t stop_end = text.rfind('\n', answered);
    // With line breaks at 40 and 90 before the answer, the stop line is the 49 characters from 41.
    // If it is the first line, rfind gives npos, and adding 1 wraps to 0.
    const size_t stop_start = stop_end == std::string::npos || stop_end == 0 ? 0 : text.rfind('\n', stop_end - 1) + 1;
    // "AAAAAAAA  <code> <instruction>"
    std::string line = strip_prompts(text.substr(stop_start, stop_end - stop_start));
    // The hex check must come first: compare throws when the line is shorter than 8 characters.
    if (!read_hex(line, 0, 8, r.stop_address) || line.compare(8, 2, "  ") != 0) {
        r.message = "the debugger output has no stop address before its answer";
        return r;
    }

    // Without a second answer the first read runs to the end of the text, so a run cut short can
    // still give a full report.
    const size_t reads_end = text.find(answer, answered + answer.size());
    if (!read_dumps(text.substr(answered, reads_end == std::string::npos ? std::string::npos : reads_end - answered), r))
        return r;
    // After the second answer the image ran again; after the third only the debugger printed.
    const size_t later = reads_end == std::string::npos ? reads_end : text.find(answer, reads_end + answer.size());
    Result again;
    // A missing or incomplete second read does not fail the result: the first read stands, and
    // later_message says why there was no comparison.
    if (later == std::string::npos) {
        r.later_message = "the debugger did not answer after its " + std::to_string(settle_steps) + " instructions";
    } else if (!read_dumps(text.substr(later), again)) {
        r.later_message = again.message + " after " + std::to_string(settle_steps) + " instructions";
    } else {
        // DISPCNT and the interrupt registers are left out of the comparison, so a change in them
        // alone still counts as unchanged.
        r.unchanged_later = again.map == r.map && again.cursor_column == r.cursor_column &&
                            again.cursor_row == r.cursor_row && again.block == r.block &&
                            again.controller_block == r.controller_block && again.dispatch_block == r.dispatch_block;
    }
    // Here ok means that the first read was complete; run_debugger compares stop_address with the
    // breakpoint and turns ok into interrupted when they differ.
    r.status = Result::Status::ok;
    r.message = "stopped at 0x" + address_text(r.stop_address);
    return r;
}

std::string parse_version(const std::string &text) {
    static const std::string key = "VisualBoyAdvance version ";
    size_t at = text.find(key);
    if (at == std::string::npos) return "";
    // In "VisualBoyAdvance version 1.8.0 [SDL]" the key is 25 characters, so at is 25, end is 30
    // and the result is "1.8.0". With no blank after it, the rest of the text is taken.
    at += key.size();
    size_t end = text.find_first_of(" \t\r\n", at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace cartrun::vba
