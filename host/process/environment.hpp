// What a child finds: its program on PATH, and an environment whose HOME,
// XDG folders and TMPDIR point into its private folder.
#pragma once

#include <string>
#include <vector>

namespace process {

// The full path of `program` (as is when it has a '/'), looked up on PATH;
// empty when there is no such executable file.
std::string find_program(const std::string &program);

// This process's environment as a child's: HOME, XDG_CONFIG_HOME,
// XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME and TMPDIR point into
// `home` unless `set` gives them; the NAME=value entries of `set` replace
// or add to the inherited ones; the names in `unset` are removed.
std::vector<std::string> child_environment(const std::string &home, const std::vector<std::string> &set,
                                           const std::vector<std::string> &unset);

}  // namespace process
