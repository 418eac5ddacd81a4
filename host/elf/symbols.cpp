#include "symbols.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace elf {

namespace {

constexpr size_t max_file_size = 256u << 20;  // a cartridge's ELF with all its debug information
constexpr size_t header_size = 52;           // Elf32_Ehdr
constexpr size_t section_size = 40;          // Elf32_Shdr
constexpr size_t symbol_size = 16;           // Elf32_Sym
constexpr uint32_t sht_symtab = 2, sht_strtab = 3;

uint32_t u32(const std::vector<char> &b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

uint16_t u16(const std::vector<char> &b, size_t at) {
    uint16_t v;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// The bytes of a regular file of a sane size; no device, FIFO or
// directory (which could grow, block or have no bytes).
std::vector<char> read_file(const std::string &path) {
    if (path.empty()) throw std::runtime_error("empty ELF file name");
    Descriptor file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file.fd < 0) throw std::runtime_error("cannot open ELF file " + path + ": " + std::strerror(errno));
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) throw std::runtime_error("cannot read ELF file " + path + ": " + std::strerror(errno));
    if (S_ISDIR(info.st_mode)) throw std::runtime_error("ELF file " + path + " is a directory");
    if (!S_ISREG(info.st_mode)) throw std::runtime_error("ELF file " + path + " is not a regular file");
    if (static_cast<uint64_t>(info.st_size) > max_file_size) {
        throw std::runtime_error("ELF file " + path + " is too large: " + std::to_string(info.st_size) +
                                 " bytes, at most " + std::to_string(max_file_size));
    }
    std::vector<char> bytes(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::read(file.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error("cannot read ELF file " + path + ": " + std::strerror(errno));
        if (n == 0) throw std::runtime_error("ELF file " + path + " shrank while being read");
        done += static_cast<size_t>(n);
    }
    return bytes;
}

// A file's symbol table: the file and, for each named symbol, its name
// (pointing into the file's string table) and value.
struct Table {
    std::vector<char> bytes;
    std::vector<std::pair<std::string_view, uint32_t>> entries;
};

// Every named symbol, mapping symbols included. Each count and offset is
// checked against the file's size before it is used, so memory stays a
// small multiple of the file.
Table all_symbols(const std::string &path) {
    Table table;
    table.bytes = read_file(path);
    const std::vector<char> &b = table.bytes;
    auto bad = [&](const char *what) { return std::runtime_error(path + ": " + what); };
    if (b.size() < header_size || std::memcmp(b.data(), "\x7f" "ELF\x01\x01", 6) != 0)
        throw std::runtime_error(path + " is not a 32-bit little-endian ELF file");
    uint64_t shoff = u32(b, 32);
    uint64_t shentsize = u16(b, 46), shnum = u16(b, 48);
    if (shnum == 0) return table;
    if (shentsize != section_size) throw bad("bad section header size");
    if (shoff > b.size() || shnum * section_size > b.size() - shoff) throw bad("section headers past the end of the file");
    auto in_file = [&](uint64_t offset, uint64_t size) { return offset <= b.size() && size <= b.size() - offset; };
    bool seen = false;
    for (uint64_t i = 0; i < shnum; ++i) {
        size_t sh = shoff + i * section_size;
        if (u32(b, sh + 4) != sht_symtab) continue;
        if (seen) throw bad("more than one symbol table");
        seen = true;
        uint64_t offset = u32(b, sh + 16), size = u32(b, sh + 20), link = u32(b, sh + 24);
        uint64_t entsize = u32(b, sh + 36);
        if (entsize != symbol_size || !in_file(offset, size) || link >= shnum)
            throw bad("bad symbol table");
        size_t strsh = shoff + link * section_size;
        uint64_t stroff = u32(b, strsh + 16), strsize = u32(b, strsh + 20);
        if (u32(b, strsh + 4) != sht_strtab || !in_file(stroff, strsize)) throw bad("bad string table");
        std::string_view strings(b.data() + stroff, strsize);
        table.entries.reserve(size / symbol_size);
        for (uint64_t at = offset; at + symbol_size <= offset + size; at += symbol_size) {
            uint32_t name = u32(b, at);
            if (name == 0 || name >= strsize) continue;
            std::string_view text = strings.substr(name);
            text = text.substr(0, text.find('\0'));
            if (!text.empty()) table.entries.emplace_back(text, u32(b, at + 4));
        }
    }
    return table;
}

}  // namespace

std::multimap<std::string, uint32_t> symbols(const std::string &path) {
    Table table = all_symbols(path);
    // Names may share bytes of the string table; copies past a few times
    // the file's size come from a crafted file, not a linker.
    size_t copied = 0;
    std::multimap<std::string, uint32_t> named;
    for (const auto &[name, value] : table.entries) {
        if (name[0] == '$') continue;
        copied += name.size();
        if (copied > 4 * table.bytes.size()) throw std::runtime_error(path + ": symbol names overlap too much");
        named.emplace(name, value);
    }
    return named;
}

std::optional<bool> thumb_at(const std::string &path, uint32_t address) {
    // The closest mapping symbol at or below the address says what follows.
    std::optional<std::pair<uint32_t, char>> best;
    for (const auto &[name, value] : all_symbols(path).entries) {
        if (name.size() < 2 || name[0] != '$' || (name[1] != 't' && name[1] != 'a' && name[1] != 'd')) continue;
        if (name.size() > 2 && name[2] != '.') continue;
        if (value <= address && (!best || value >= best->first)) best = std::make_pair(value, name[1]);
    }
    if (!best || best->second == 'd') return std::nullopt;
    return best->second == 't';
}

std::optional<uint32_t> address(const std::string &path, const std::string &name) {
    // The first of that name in the table; mapping symbols are no answer.
    if (name.empty() || name[0] == '$') return std::nullopt;
    for (const auto &[symbol, value] : all_symbols(path).entries) {
        if (symbol == name) return value & ~1u;
    }
    return std::nullopt;
}

}  // namespace elf
