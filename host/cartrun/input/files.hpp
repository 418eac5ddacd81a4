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

// The little-endian 32-bit word at `at` of `bytes` (at + 4 <= size).
inline uint32_t le32(const std::vector<uint8_t> &bytes, size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

// Where a replacing write keeps the new contents until they are complete.
enum class Temporary {
    unnamed,  // an O_TMPFILE file, linked in at the end; named where the file system has none
    named,    // always a hidden ".cartrun.XXXXXX" file beside the target
};

// Writes `bytes` to `path`. A symbolic link is followed to its final
// target, which is replaced by renaming a complete temporary file from
// its own directory over it; an existing device or FIFO is written to
// directly; a directory is refused. A named temporary is removed on any
// failure and, in a process that installed process::install_cleanup(), by
// the cleanup on a signal. On failure the target is left as it was and BadInput
// is thrown. A new file gets mode 0666 less the umask; a replaced one
// keeps its mode without the set-user-ID and set-group-ID bits.
void write_file_atomic(const std::string &path, const std::vector<uint8_t> &bytes,
                       Temporary temporary = Temporary::unnamed);

// Throws BadInput if `output` exists and is the same file as any of
// `inputs` (same device and inode, whatever the path or link). Empty
// names in `inputs` are skipped.
void refuse_same_file(const std::string &output, const std::vector<std::string> &inputs);

}  // namespace cartrun
