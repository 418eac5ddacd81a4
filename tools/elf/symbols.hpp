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

}  // namespace elf
