/*
 * Finds symbol values in a 32-bit little-endian ELF file by walking its section headers.
 * all_symbols() reads the whole file and collects each named entry; symbols() leaves out names
 * starting with '$', while thumb_at() uses just the mapping symbols among them to tell Thumb from
 * ARM code. Nothing is cached, so each query reads the file again.
 */
#include "symbols.hpp"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace elf {

namespace {

// memcpy because `at` may be unaligned; the bytes are taken in host order, which suits a
// little-endian host.
uint32_t u32(const std::vector<char> &b, size_t at) {
    if (at + 4 > b.size()) throw std::runtime_error("ELF file truncated");
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

uint16_t u16(const std::vector<char> &b, size_t at) {
    if (at + 2 > b.size()) throw std::runtime_error("ELF file truncated");
    uint16_t v;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}

}  // namespace

namespace {

// Every named symbol, mapping symbols included.
std::multimap<std::string, uint32_t> all_symbols(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 52 bytes is the size of the ELF header, so the fixed offsets below lie inside it.
    if (b.size() < 52 || std::memcmp(b.data(), "\x7f" "ELF\x01\x01", 6) != 0)
        throw std::runtime_error(path + " is not a 32-bit little-endian ELF file");
    uint32_t shoff = u32(b, 32);
    uint16_t shentsize = u16(b, 46), shnum = u16(b, 48);
    std::multimap<std::string, uint32_t> result;
    for (uint32_t i = 0; i < shnum; ++i) {
        size_t sh = shoff + static_cast<size_t>(i) * shentsize;
        if (u32(b, sh + 4) != 2) continue;  // SHT_SYMTAB
        uint32_t offset = u32(b, sh + 16), size = u32(b, sh + 20), link = u32(b, sh + 24);
        uint32_t entsize = u32(b, sh + 36);
        size_t strsh = shoff + static_cast<size_t>(link) * shentsize;
        uint32_t stroff = u32(b, strsh + 16), strsize = u32(b, strsh + 20);
        // An entry size of 0 would keep the loop from advancing. The string table is checked here
        // because names are read through a bare pointer.
        if (entsize < 16 || static_cast<size_t>(stroff) + strsize > b.size())
            throw std::runtime_error(path + ": bad symbol table");
        for (uint32_t at = offset; at + entsize <= offset + size; at += entsize) {
            uint32_t name = u32(b, at);
            if (name == 0 || name >= strsize) continue;
            const char *text = b.data() + stroff + name;
            // Stops at the end of the table even if the last name has no terminator.
            std::string s(text, strnlen(text, strsize - name));
            if (!s.empty()) result.emplace(s, u32(b, at + 4));
        }
    }
    return result;
}

}  // namespace

std::multimap<std::string, uint32_t> symbols(const std::string &path) {
    std::multimap<std::string, uint32_t> named;
    // name[0] exists, as all_symbols() drops empty names.
    for (const auto &[name, value] : all_symbols(path))
        if (name[0] != '$') named.emplace(name, value);
    return named;
}

// Nothing is returned for data or when no mapping symbol precedes the address. With $a at 0x100
// and $t at 0x120, 0x110 gives false and 0x120 true.
std::optional<bool> thumb_at(const std::string &path, uint32_t address) {
    // The closest mapping symbol at or below the address says what follows.
    std::optional<std::pair<uint32_t, char>> best;
    for (const auto &[name, value] : all_symbols(path)) {
        if (name.size() < 2 || name[0] != '$' || (name[1] != 't' && name[1] != 'a' && name[1] != 'd')) continue;
        // Accepts "$t" and "$t.12" but not "$tx".
        if (name.size() > 2 && name[2] != '.') continue;
        if (value <= address && (!best || value >= best->first)) best = std::make_pair(value, name[1]);
    }
    if (!best || best->second == 'd') return std::nullopt;
    return best->second == 't';
}

std::optional<uint32_t> address(const std::string &path, const std::string &name) {
    auto all = symbols(path);
    auto it = all.find(name);
    if (it == all.end()) return std::nullopt;
    // A Thumb function's value has bit 0 set: 0x08000101 becomes 0x08000100.
    return it->second & ~1u;
}

}  // namespace elf
