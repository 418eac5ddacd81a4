// What each command of the table does (options.cpp lists them with their
// options and help), what a run is asked for, and standard output as they
// all write it.
#pragma once

#include "arguments.hpp"
#include "cores/core.hpp"

#include <string>

namespace cartrun {

// What a run is asked for: the defaults of RunOptions for what was not
// given; --boot checked and made absolute, else the boot.bin found for the
// running executable; the node cores' folder found for it. Throws BadInput.
RunOptions run_options(const Arguments &arguments);

// Where `name` (a regular file, or a folder) lies for the cartrun at
// `executable`: beside it, as in a build tree, else where the install puts
// it (CARTRUN_DATA, from the executable's folder: ../share/cartrun); empty
// when neither is there.
std::string found_beside(const std::string &executable, const std::string &name, bool folder);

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
