// What a node driver (node/driver.js) prints about its run: one item a
// line, "frame N" now and then (each N greater than the last), then the
// end state and "end".
#pragma once

#include "input/screen_text.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cartrun::node {

struct Report {
    std::string version;            // "version V", the answer to --version
    uint32_t last_frame = 0;        // the last "frame N": frames run at least
    std::optional<std::string> stopped;  // "stopped MESSAGE": the emulator threw
    bool ended = false;             // "end" came, after everything below
    uint32_t frames = 0;            // "frames N"
    uint32_t settled = 0;           // "settled N": first unchanged frame; 0 for "settled -"
    std::map<uint32_t, std::vector<uint8_t>> memory;  // "memory ADDRESS HEX"
    std::optional<screen::Picture> screen;            // "screen HEX", 240 x 160 RGB
    // "save HEX", or "save -" from an emulator that keeps a save and has
    // none; nothing from one that keeps none.
    bool keeps_save = false;
    std::optional<std::vector<uint8_t>> save;
    std::vector<std::string> log;    // "log HEX": the debug print's lines, in order
    std::optional<uint32_t> logged;  // "logged N", after them: it has a log, of N lines
};

// Reads a driver's standard output as far as it goes. Throws BadInput
// naming the first line that is not of this form.
Report parse_report(const std::string &out);

}  // namespace cartrun::node
