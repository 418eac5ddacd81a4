// What each command of the table does (options.cpp lists them with their
// options and help), and standard output as they all write it.
#pragma once

#include "options.hpp"

#include <string>

namespace cartrun {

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
