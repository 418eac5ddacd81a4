// What each command of the table does (options.cpp lists them with their
// options and help), what a run is asked for, and standard output as they
// all write it.
#pragma once

#include "arguments.hpp"
#include "cores/core.hpp"

#include <string>

namespace cartrun {

// What a run is asked for: the defaults of RunOptions for what was not
// given; --boot checked and made absolute, else boot.bin beside the
// running executable when it is there. Throws BadInput.
RunOptions run_options(const Arguments &arguments);

// `executable`'s folder's boot.bin if it is a regular file, else empty.
std::string boot_rom_beside(const std::string &executable);

// Each returns the exit code; bad input throws BadInput.
int run_command(const Arguments &arguments);
int compare_command(const Arguments &arguments);
int decode_command(const Arguments &arguments);
int header_command(const Arguments &arguments);

// Writes to standard output; the first failure is kept for flush_stdout.
void print(const std::string &text);
// Flushes standard output: 0 when everything printed reached it, else the
// first failure's errno.
int flush_stdout();

}  // namespace cartrun
