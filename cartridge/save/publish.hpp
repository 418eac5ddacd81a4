// The roads a finished report takes besides the screen: the result block
// into save RAM (record.hpp), each report line into mGBA's debug log.
// Called only once the screen and the block are complete.
#pragma once

#include <stdint.h>

namespace results {

// Copies the `size`-byte block (a whole number of words) into save RAM
// behind the record header of `image`, a byte at a time; the checksum last.
void save(uint32_t image, const volatile uint32_t *block, uint32_t size);

// Turns the debug print on, then sends one line a call.
void log_open();
void log(const char *line);

}  // namespace results
