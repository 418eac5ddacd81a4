// cartrun's command line: one table of commands and options, from which
// both the parser and the --help text are made.
#pragma once

#include "arguments.hpp"

#include <optional>
#include <string>
#include <vector>

namespace cartrun {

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
// The --version line: "cartrun 1.0.0".
std::string version_line();

// Value checks, shared with the tests: a whole number of frames from 1 to
// 1000000, and seconds from 0.5 to 3600; digits only (seconds may have a
// fraction), no sign, no blanks. Throw BadInput.
int parse_frames(const std::string &text);
double parse_seconds(const std::string &text);

}  // namespace cartrun
