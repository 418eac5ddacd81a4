// What the command line asked for, as the parser (options.hpp) fills it
// and the commands (commands.hpp) read it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace cartrun {

// What was given; an option that was not given is empty or false.
struct Arguments {
    std::string command;  // run, compare, decode, header
    std::vector<std::string> positional;
    std::optional<int> frames;
    std::optional<double> timeout;
    std::optional<std::string> png, core, elf, boot, logo, output, map, block, save, log;
    std::optional<std::string> image;  // decode: the image that ran, by name
    // run: where to write the dumps a run on libmgba makes (what decode reads)
    std::optional<std::string> dump_map, dump_block, dump_save;
    std::optional<std::string> sheet;  // compare: the PNG of every core's screen
    // The expected result to write, or to hold the result against: run and
    // decode a file, compare a folder of IMAGE/CORE.json files.
    std::optional<std::string> record, expect;
    bool json = false, markdown = false, fix = false, in_place = false, help = false, version = false;
};

}  // namespace cartrun
