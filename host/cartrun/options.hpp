// cartrun's command line: one table of commands and options, from which
// both the parser and the --help text are made.
#pragma once

#include "cores/core.hpp"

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
    std::optional<std::string> png, core, elf, boot, logo, output, map, block, save;
    // run: where to write the dumps a run on libmgba makes (what decode reads)
    std::optional<std::string> dump_map, dump_block, dump_save;
    std::optional<std::string> sheet;  // compare: the PNG of every core's screen
    // The expected result to write, or to hold the result against: run and
    // decode a file, compare a folder of IMAGE/CORE.json files.
    std::optional<std::string> record, expect;
    bool json = false, markdown = false, fix = false, in_place = false, help = false;
};

struct Option {
    const char *name;       // "--frames"
    const char *value;      // "N"; nullptr for a flag
    unsigned commands;      // bits of the commands it applies to
    std::string help;       // for --help, may span lines
    void (*set)(Arguments &arguments, const std::string &value);
};

struct Command {
    const char *name;     // "run"
    unsigned bit;
    const char *operand;  // "IMAGE"
    std::string help;     // for --help, may span lines
    int (*handler)(const Arguments &arguments);  // commands.hpp: the exit code
};

const std::vector<Command> &commands();
const std::vector<Option> &options();

// Reads the command line (without argv[0]). The whole line is read even
// past a mistake, so that `json` says whether --json was asked for; the
// first mistake is then returned in `error`.
Arguments parse_arguments(const std::vector<std::string> &args, std::optional<std::string> &error);

// The --help text.
std::string usage();

// What a run is asked for: the defaults of RunOptions for what was not
// given; --boot checked and made absolute, else boot.bin beside the
// running executable when it is there. Throws BadInput.
RunOptions run_options(const Arguments &arguments);

// `executable`'s folder's boot.bin if it is a regular file, else empty.
std::string boot_rom_beside(const std::string &executable);

// Value checks, shared with the tests: a whole number of frames from 1 to
// 1000000, and seconds from 0.5 to 3600; digits only (seconds may have a
// fraction), no sign, no blanks. Throw BadInput.
int parse_frames(const std::string &text);
double parse_seconds(const std::string &text);

}  // namespace cartrun
