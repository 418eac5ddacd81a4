// What a child finds: its program on PATH, and an environment of its own:
// HOME, XDG folders and TMPDIR in its private folder, and of this
// process's environment only what finding and loading programs needs.
#pragma once

#include <string>
#include <vector>

namespace process {

// The full path of `program` (as is when it has a '/'), looked up on PATH;
// empty when there is no such executable file.
std::string find_program(const std::string &program);

// A child's environment: PATH and LD_LIBRARY_PATH as this process has
// them, nothing else of its environment (no user settings for node, libuv,
// SDL, MAME, the desktop or its session bus reach a child); HOME,
// XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME and
// TMPDIR point into `home` unless `set` gives them; the NAME=value entries
// of `set` replace or add to these; the names in `unset` are removed.
std::vector<std::string> child_environment(const std::string &home, const std::vector<std::string> &set,
                                           const std::vector<std::string> &unset);

}  // namespace process
