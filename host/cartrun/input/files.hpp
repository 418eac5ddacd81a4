// Whole-file reads with the checks every input gets.
#pragma once

#include "text/exits.hpp"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cartrun {

// The bytes of a regular, non-empty file of at most `max_size` bytes.
// `what` names the file in messages ("image", "logo", ...). Throws BadInput.
std::vector<uint8_t> read_file(const std::string &path, size_t max_size, const std::string &what);

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// The little-endian 32-bit word at `at` of `bytes` (at + 4 <= size).
inline uint32_t le32(const std::vector<uint8_t> &bytes, size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

}  // namespace cartrun
