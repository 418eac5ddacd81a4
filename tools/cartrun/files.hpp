// Whole-file reads with the checks every input gets, and writes that
// replace an existing file only once the new one is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace cartrun {

// Input the tool refuses: a one-line message for stderr, exit code 3.
class BadInput : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The bytes of a regular, non-empty file of at most `max_size` bytes.
// `what` names the file in messages ("image", "logo", ...). Throws BadInput.
std::vector<uint8_t> read_file(const std::string &path, size_t max_size, const std::string &what);

// Writes `bytes` to a temporary file next to `path`, then renames it over
// `path`. On any failure the temporary is removed, `path` is left as it
// was, and BadInput is thrown. A new file gets mode 0666 less the umask; a
// replaced one keeps its mode.
void write_file_atomic(const std::string &path, const std::vector<uint8_t> &bytes);

}  // namespace cartrun
