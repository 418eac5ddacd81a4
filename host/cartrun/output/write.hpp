// Writes that replace an existing file only once the new one is complete,
// and the refusal to write over an input.
#pragma once

#include "text/exits.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace cartrun {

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

// Throws BadInput if `output` is where standard output goes (/dev/stdout,
// /dev/fd/1, or the file or pipe it was sent to), which carries `report`.
void refuse_standard_output(const std::string &output, const std::string &report);

}  // namespace cartrun
