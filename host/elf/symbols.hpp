// Symbol addresses from a 32-bit little-endian ELF file (the cartridge's).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace elf {

// Every named symbol of the file's symbol table, by name (ARM mapping
// symbols such as $t and $d left out). Throws std::runtime_error.
std::multimap<std::string, uint32_t> symbols(const std::string &path);

// The address of `name` with the Thumb bit cleared, if there is one.
std::optional<uint32_t> address(const std::string &path, const std::string &name);

// Whether the code at `address` is Thumb, from the ARM mapping symbols
// ($t, $a) of the file; empty when no code mapping covers it.
std::optional<bool> thumb_at(const std::string &path, uint32_t address);

}  // namespace elf
