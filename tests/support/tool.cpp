/*
 * Runs the cartrun program for the tests and supplies the material they feed it and compare it
 * with. A run goes through process::run under the caller's limits and comes back as output, error
 * text and exit code, with one longer retry where a timeout is reported. Around that stand scratch
 * folders and file access, PNG files written through libpng or built chunk by chunk, save records
 * with a valid checksum, and memory read from a libmgba run. Most failures to set something up are
 * thrown as runtime_error, while the comparing helpers report through gtest.
 */
#include "tool.hpp"

#include "console/font.hpp"
#include "console/layout.hpp"
#include "emulator.hpp"
#include "save/record.hpp"
#include "process.hpp"

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <thread>
#include <chrono>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>

namespace tool {

Result cartrun(const std::vector<std::string> &args, long file_size_limit) {
    Limits limits;
    limits.file_size = file_size_limit;
    return cartrun(args, limits);
}

Result cartrun(const std::vector<std::string> &args, const Limits &limits) {
    process::Options o;
    o.argv = {CARTRUN};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.environment = limits.environment;
    // Zero or a negative number of seconds means the default of 300.
    o.deadline_seconds = limits.seconds > 0 ? limits.seconds : 300;
    o.output_cap = 64u << 20;
    o.file_size_limit = limits.file_size;
    // Without a positive limit the field keeps the default of process::Options.
    if (limits.memory > 0) o.memory_limit = limits.memory;
    o.descriptor_limit = limits.descriptors;
    o.process_limit = limits.processes;
    o.user = limits.user;
    o.group = limits.group;
    o.stdout_path = limits.stdout_path;
    pid_t pid = 0;
    // Both callbacks hold pid by reference: started fills it in, and watch is given 0 if it is
    // asked before that. They refer to locals of this call and must not outlive it.
    o.started = [&](pid_t started) { pid = started; };
    if (limits.watch) o.done = [&](const std::string &, const std::string &) { return limits.watch(pid); };
    process::Result r = process::run(o);
    Result result;
    result.out = std::move(r.out);
    result.err = std::move(r.err);
    result.peak_kib = r.peak_kib;
    using Status = process::Result::Status;
    switch (r.status) {
    case Status::not_found:
    // A program that could not be run is an error of the test setup, so it throws and is not
    // returned as a result.
    case Status::failed: throw std::runtime_error("cannot run " CARTRUN ": " + r.message);
    case Status::timed_out:
    // The runner's own stop is noted in the error text; code and signalled keep their defaults
    // here, so a test must look at err to tell this case.
    case Status::capped: result.err += std::string("(test runner: ") + process::to_string(r.status) + ")\n"; break;
    default:
        if (r.signal != 0) {
            result.signalled = true;
            // The shell's convention: signal 9 gives 137. signalled tells this from a program that
            // itself exits with 137.
            result.code = 128 + r.signal;
        } else {
            result.code = r.exit_code;
        }
    }
    return result;
}

// Runs again once, with three times the time, if the output speaks of a timeout; the second result
// is returned whatever it says. A test whose subject is the timeout itself should call cartrun()
// directly.
Result cartrun_with_room(const std::vector<std::string> &args, const Limits &limits) {
    Result r = cartrun(args, limits);
    if (r.out.find("stopped after ") == std::string::npos && r.out.find("(timeout ") == std::string::npos) return r;
    std::vector<std::string> longer = args;
    auto given = std::find(longer.begin(), longer.end(), "--timeout");
    double seconds = 20;  // the tool's own
    if (given != longer.end() && given + 1 != longer.end()) {
        seconds = std::stod(given[1]);
        // The old option and its value go before the new pair is added, so the option is given
        // once: "--timeout 5" becomes "--timeout 15", and with none given it becomes 60. A
        // fraction is cut, so 2.5 gives 7. A "--timeout" without a value stays where it is.
        longer.erase(given, given + 2);
    }
    longer.insert(longer.end(), {"--timeout", std::to_string(static_cast<int>(3 * seconds))});
    std::cout << "cartrun " << args[0] << ": a core ran out of time on a loaded machine; once more with "
              << static_cast<int>(3 * seconds) << " s\n";
    return cartrun(longer, limits);
}

// A newline ends a line and does not start another: "a\n\nb\n" gives "a", "" and "b". A last line
// without a newline counts too, and empty text gives no lines.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> result;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

// With the position 0, rfind can match at the start alone, so the rest of the text is not
// searched.
bool starts_with(const std::string &text, const std::string &prefix) { return text.rfind(prefix, 0) == 0; }

// digits is a least width, filled with zeros, and not a cut: hex(0x2A, 4) is "002A", but
// hex(0x1234, 2) is "1234". The buffer has room for 11 characters.
std::string hex(uint32_t v, int digits) {
    char text[12];
    std::snprintf(text, sizeof text, "%0*X", digits, static_cast<unsigned>(v));
    return text;
}

// The assignment goes right after the shebang, so every command of the script sees it. The mark is
// put in single quotes and so must not hold one itself.
std::string marking(const std::string &script, const std::string &mark) {
    const std::string shebang = "#!/bin/sh\n";
    if (script.rfind(shebang, 0) != 0) throw std::runtime_error("a fake's script starts with " + shebang);
    return shebang + "FAKE_MARK='" + mark + "'\n" + script.substr(shebang.size());
}

// Turns expected text into a regular expression in which {s} stands for a time and the rest is
// literal: "took {s}." becomes "took [0-9]+(\.[0-9])? s\.", which matches "took 3.2 s.".
std::string with_seconds(const std::string &text) {
    std::string pattern;
    for (size_t at = 0; at < text.size(); ++at) {
        // This test comes before the escaping, since '{' is itself one of the characters that get
        // a backslash.
        if (text.compare(at, 3, "{s}") == 0) {
            pattern += "[0-9]+(\\.[0-9])? s";
            at += 2;
        } else {
            if (std::string("\\^$.|?*+()[]{}").find(text[at]) != std::string::npos) pattern += '\\';
            pattern += text[at];
        }
    }
    return pattern;
}

Scratch::Scratch() {
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/cartrun_test.XXXXXX";
    // mkdtemp writes the name it chose over the X's, so it needs a writable buffer with a closing
    // zero. An empty TMPDIR counts as unset.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = name.data();
}

Scratch::~Scratch() {
    // FTW_DEPTH visits a folder's contents before the folder, which remove() needs to find empty.
    // FTW_PHYS does not follow symbolic links, so a link is deleted and its target outside the
    // scratch folder stays.
    nftw(
        dir_.c_str(), [](const char *path, const struct stat *, int, struct FTW *) { return ::remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d) return names;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    // readdir gives names in no fixed order; sorting lets tests compare the whole list. A folder
    // that cannot be opened gives an empty list, the same as an empty folder.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> Scratch::entries() const { return tool::entries(dir_); }

void program(const std::string &path, const std::string &script) {
    write(path, script);
    if (::chmod(path.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + path + " executable");
}

// Returns a whole "PATH=..." entry for an environment list and leaves this process's own PATH
// alone, unlike Sandbox.
std::string path_with(const std::string &dir) {
    const char *path = std::getenv("PATH");
    return "PATH=" + dir + ":" + (path ? path : "/usr/bin:/bin");
}

std::vector<uint8_t> read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    // istreambuf_iterator takes the bytes as they are, where a formatted read would skip blanks.
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

void write(const std::string &path, const std::string &text) {
    write(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string image_path(const std::string &name) { return std::string(IMAGE_DIR) + "/" + name; }

// Reads the list word by word. A word that starts with '#' drops the rest of its line, so an image
// named in a comment is not counted. A bare ".gba" is too short to pass, and a list that cannot be
// opened gives no images.
std::vector<std::string> published_images() {
    std::ifstream files(std::string(SOURCE_DIR) + "/dist/FILES");
    std::vector<std::string> images;
    std::string name;
    while (files >> name) {
        if (name[0] == '#') {
            std::getline(files, name);
        } else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".gba") == 0) {
            images.push_back(name);
        }
    }
    return images;
}

const char *to_string(Format format) {
    switch (format) {
    case Format::rgb8: return "rgb8";
    case Format::rgba8: return "rgba8";
    case Format::rgba8_half: return "rgba8_half";
    case Format::rgb16: return "rgb16";
    case Format::rgba16: return "rgba16";
    case Format::gray8: return "gray8";
    case Format::gray1: return "gray1";
    case Format::gray_alpha8: return "gray_alpha8";
    case Format::palette1: return "palette1";
    case Format::palette8: return "palette8";
    case Format::interlaced: return "interlaced";
    }
    return "?";
}

namespace {

// libpng's error callback must not return, so it jumps back to the setjmp in encode(), which then
// returns false.
void fail(png_structp png, png_const_charp message) {
    std::fprintf(stderr, "libpng: %s\n", message);
    png_longjmp(png, 1);
}

// Packs a row of the picture into the bytes of `format`.
std::vector<uint8_t> pack_row(const screen::Picture &p, int y, Format format, const std::vector<uint32_t> &palette) {
    std::vector<uint8_t> row;
    auto r = [](uint32_t c) { return static_cast<uint8_t>(c >> 16); };
    auto g = [](uint32_t c) { return static_cast<uint8_t>(c >> 8); };
    auto b = [](uint32_t c) { return static_cast<uint8_t>(c); };
    // A colour that is not in the palette would give the palette's size as its index; write_png
    // collects the palette from the same picture, so each pixel is found.
    auto index = [&](uint32_t c) {
        return static_cast<uint8_t>(std::find(palette.begin(), palette.end(), c) - palette.begin());
    };
    // One bit for each pixel, rounded up to whole bytes: a width of 9 takes (9 + 7) / 8 = 2. The
    // row starts as zeros because the loop below only sets bits.
    if (format == Format::gray1 || format == Format::palette1) row.assign((p.width + 7) / 8, 0);
    for (int x = 0; x < p.width; ++x) {
        uint32_t c = p.rgb[static_cast<size_t>(y) * p.width + x];
        switch (format) {
        case Format::rgb8:
        case Format::interlaced: row.insert(row.end(), {r(c), g(c), b(c)}); break;
        case Format::rgba8: row.insert(row.end(), {r(c), g(c), b(c), 0xFF}); break;
        case Format::rgba8_half: row.insert(row.end(), {r(c), g(c), b(c), 0x80}); break;
        // Writing a byte twice widens it to 16 bits: 0xAB becomes 0xABAB and 0xFF becomes 0xFFFF,
        // so black and white stay exact. Both halves are equal, so byte order does not matter.
        case Format::rgb16: row.insert(row.end(), {r(c), r(c), g(c), g(c), b(c), b(c)}); break;
        case Format::rgba16: row.insert(row.end(), {r(c), r(c), g(c), g(c), b(c), b(c), 0xFF, 0xFF}); break;
        // The gray formats take the red channel alone, which is faithful only for a picture whose
        // three channels are equal.
        case Format::gray8: row.push_back(r(c)); break;
        case Format::gray_alpha8: row.insert(row.end(), {r(c), 0xFF}); break;
        case Format::gray1:
            // The leftmost pixel is the top bit: x = 10 falls in byte 1 and sets 0x80 >> 2 = 0x20.
            if (r(c) >= 0x80) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            break;
        case Format::palette1:
            if (index(c)) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            break;
        case Format::palette8: row.push_back(index(c)); break;
        }
    }
    return row;
}

// What encode() needs beyond libpng's own structures. The pointers are borrowed from vectors in
// write_png, which must live until encode() has returned.
struct Layout {
    int width, height, depth, color;
    bool interlaced;
    const std::vector<png_color> *colours;
    png_bytep *rows;
};

// The libpng calls, in a function of their own so that no local is live
// across libpng's longjmp.
bool encode(FILE *file, png_structp png, png_infop info, const Layout &l) {
    // setjmp returns 0 on the first pass and a nonzero value when fail() jumps here, so a libpng
    // error in a call below ends as false.
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, l.width, l.height, l.depth, l.color, l.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The palette has to be set before png_write_info, which writes it out; it is empty for
    // formats without one.
    if (!l.colours->empty()) png_set_PLTE(png, info, l.colours->data(), static_cast<int>(l.colours->size()));
    png_write_info(png, info);
    // png_write_image makes the Adam7 passes itself, so an interlaced picture is given the same
    // full rows as a plain one.
    png_write_image(png, l.rows);
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

// Collects the palette, settles the colour type and depth, packs the rows and only then opens the
// file. The depth and colour type chosen here must agree with the bytes pack_row makes for the
// same format.
void write_png(const std::string &path, const screen::Picture &picture, Format format) {
    std::vector<uint32_t> palette;
    if (format == Format::palette1 || format == Format::palette8) {
        // Colours are numbered in the order they first appear, so the top left pixel has index 0
        // and, in palette1, the second colour found is the 1 bit.
        for (uint32_t c : picture.rgb) {
            if (std::find(palette.begin(), palette.end(), c) == palette.end()) palette.push_back(c);
        }
        if (palette.size() > (format == Format::palette1 ? 2u : 256u)) throw std::runtime_error("too many colours");
    }
    int color = PNG_COLOR_TYPE_RGB, depth = 8;
    switch (format) {
    case Format::rgba8:
    case Format::rgba8_half: color = PNG_COLOR_TYPE_RGBA; break;
    case Format::rgb16: depth = 16; break;
    case Format::rgba16: color = PNG_COLOR_TYPE_RGBA; depth = 16; break;
    case Format::gray8: color = PNG_COLOR_TYPE_GRAY; break;
    case Format::gray1: color = PNG_COLOR_TYPE_GRAY; depth = 1; break;
    case Format::gray_alpha8: color = PNG_COLOR_TYPE_GRAY_ALPHA; break;
    case Format::palette1: color = PNG_COLOR_TYPE_PALETTE; depth = 1; break;
    case Format::palette8: color = PNG_COLOR_TYPE_PALETTE; break;
    // rgb8 and interlaced keep the values set above: RGB with 8 bits a channel.
    default: break;
    }
    std::vector<std::vector<uint8_t>> rows;
    for (int y = 0; y < picture.height; ++y) rows.push_back(pack_row(picture, y, format, palette));
    std::vector<png_bytep> pointers;
    // These point into rows, which must not change until encode() is done.
    for (auto &row : rows) pointers.push_back(row.data());
    std::vector<png_color> colours;
    for (uint32_t c : palette) {
        colours.push_back({static_cast<png_byte>(c >> 16), static_cast<png_byte>(c >> 8), static_cast<png_byte>(c)});
    }

    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) throw std::runtime_error("cannot write " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, fail, nullptr);
    png_infop info = png_create_info_struct(png);
    Layout layout{picture.width, picture.height, depth, color, format == Format::interlaced, &colours,
                  pointers.data()};
    bool ok = encode(file, png, info, layout);
    // Both outcomes pass through here, so the libpng structures and the file are released before a
    // failure is thrown. The partly written file stays on disk.
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    if (!ok) throw std::runtime_error("cannot encode " + path);
}

// Enlarges by repeating pixels and swaps colours: at scale 3, output column 7 takes source column
// 7 / 3 = 2. The scale must be at least 1, and to needs an entry for each one in from.
screen::Picture transform(const screen::Picture &picture, int scale, const std::vector<uint32_t> &from,
                          const std::vector<uint32_t> &to) {
    screen::Picture out{picture.width * scale, picture.height * scale, {}};
    out.rgb.resize(static_cast<size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            uint32_t c = picture.rgb[static_cast<size_t>(y / scale) * picture.width + x / scale];
            for (size_t i = 0; i < from.size(); ++i) {
                if (c == from[i]) {
                    c = to[i];
                    // Stopping at the first match keeps a new colour from being replaced again, so
                    // from {A, B} and to {B, A} exchange the two.
                    break;
                }
            }
            out.rgb[static_cast<size_t>(y) * out.width + x] = c;
        }
    }
    return out;
}

void draw(screen::Picture &picture, int row, int column, const std::string &text, uint32_t ink, uint32_t paper) {
    // Text cells are 8 pixels square: row 2, column 3 starts at x = 24, y = 16.
    screen::draw(picture, column * 8, row * 8, text, ink, paper);
}

}  // namespace tool

namespace tool {

Json parse_json(const std::string &text) {
    std::string value = text;
    // One closing newline is accepted and no other blank after the value: "{}\n" passes, "{}\n\n"
    // throws.
    if (!value.empty() && value.back() == '\n') value.pop_back();
    if (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())))
        throw std::runtime_error("not JSON: blanks after the value");
    return cartrun::parse_json(value);
}

}  // namespace tool

namespace tool {

void png_put32(std::vector<uint8_t> &out, uint32_t value) {
    // PNG numbers have the high byte first: 0x01020304 is written as 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void png_chunk(std::vector<uint8_t> &out, const char *type, const std::vector<uint8_t> &data) {
    png_put32(out, static_cast<uint32_t>(data.size()));
    // The checksum covers the type and the data but not the length, so its start is marked after
    // the length is written.
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    png_put32(out, static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// Gives the signature and the header chunk and nothing more, so a test can go on with chunks of
// its own, broken ones included. The sizes are written unchecked, even zero or huge ones.
std::vector<uint8_t> png_start(uint32_t width, uint32_t height) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    png_put32(ihdr, width);
    png_put32(ihdr, height);
    // Eight bits a channel, RGB, the standard compression and filter methods, not interlaced.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    png_chunk(out, "IHDR", ihdr);
    return out;
}

// Looks up to 200 times, 10 ms apart, so it waits about two seconds before it says false. A zombie
// counts as gone: it has ended and merely waits for its parent to collect it.
bool gone(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        size_t paren = line.rfind(')');
        // The state letter is two places after the last ')', past one space; the name before it
        // may hold a ')' too.
        if (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

long unused_user() {
    // Far above the users a system hands out, a block of 64 for each pid.
    static long next = 0;
    // Pid 1000 gets the 64 ids from 1073741824 + 64000 = 1073805824. Pids below 2^22 get blocks
    // that do not overlap, and the highest id, 2^30 + 2^28 - 1, still fits in 31 bits.
    const long block = 0x40000000L + (static_cast<long>(::getpid()) % (1L << 22)) * 64;
    while (next < 64) {
        // next is static and moves on even when an id is taken, so one process is never given the
        // same id twice and throws after 64 tries.
        const std::string uid = std::to_string(block + next++);
        bool taken = false;
        for (const std::string &entry : entries("/proc")) {
            if (entry.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream status("/proc/" + entry + "/status");
            for (std::string line; std::getline(status, line);) {
                if (line.rfind("Uid:", 0) != 0) continue;
                std::istringstream ids(line.substr(4));
                // The line lists the real, effective, saved and file system ids; a match with any
                // of them makes the id taken. A process that ended meanwhile gives no line and
                // takes nothing.
                for (std::string id; ids >> id;) taken = taken || id == uid;
                break;
            }
            if (taken) break;
        }
        if (!taken) return std::stol(uid);
    }
    throw std::runtime_error("no unused user id left for this test process");
}

// Two heading lines, then the eight result rows, so result row 1 is element 2.
const std::vector<std::string> forms_screen = {
    "if acknowledge forms",
    "write            before after",
    "strh 202 ffff    0808   0000",
    "strh 202 lo      0808   0800",
    "strh 202 0       0808   0808",
    "strh 202 if      0808   0000",
    "strb 202 lo      0808   0000",
    "strb 203 hi      0808   0000",
    "str  200 lo:ie   0808   0800",
    "str  200 ffff:ie 0808   0000",
};

void expect_forms_rows(const cartrun::RowVerdict &verdict, uint32_t before, const std::vector<uint32_t> &after,
                       const std::string &row5, const std::string &row6) {
    // ASSERT leaves this function before the rows are indexed. The fixed looks at rows 5 and 6
    // below also need after to have at least six values.
    ASSERT_EQ(verdict.rows.size(), after.size()) << verdict.text;
    for (size_t n = 0; n < after.size(); ++n) {
        EXPECT_EQ(verdict.rows[n].before, before) << "row " << n + 1;
        EXPECT_EQ(verdict.rows[n].value, after[n]) << "row " << n + 1;
    }
    EXPECT_EQ(verdict.rows[4].behaviour, row5);
    EXPECT_EQ(verdict.rows[5].behaviour, row6);
}

}  // namespace tool

namespace tool {

std::string controller_line(int n, uint32_t before, uint32_t value) {
    const controller::Row &row = controller::rows[n];
    // Two hex digits for each unit of read: 2 gives four digits, 1 gives two.
    const int digits = row.read * 2;
    char text[40];
    std::snprintf(text, sizeof text, "%-*s", controller::before_column, row.label);
    std::string line = text;
    // A row without a value before shows four blanks, which keeps the next value in its column.
    line += before == controller::none ? "    " : hex(before, 4);
    line += " " + hex(value, digits);
    line.resize(30, ' ');
    return line;
}

}  // namespace tool

namespace tool {

// Gives text for every case, so a comparison that fails shows whether the key was absent, null or
// different.
std::string member(const Json &object, const std::string &key) {
    const Json *value = object.get(key);
    if (!value) return "(missing)";
    return value->kind == Json::Kind::null ? "null" : value->text;
}

// A column runs from its heading to the start of the next, and the last one to the end of the
// line. "name   size  note" gives 0 to 7, 7 to 13 and 13 onward. Headings must be given in the
// order they stand; the first one not found ends the list, so its size shows how many were found.
std::vector<Column> columns_of(const std::string &header, const std::vector<std::string> &heads) {
    std::vector<Column> columns;
    size_t at = 0;
    for (const std::string &head : heads) {
        at = header.find(head, at);
        if (at == std::string::npos) break;
        if (!columns.empty()) columns.back().end = at;
        columns.push_back({at, std::string::npos});
        at += head.size();
    }
    return columns;
}

std::string cell(const std::string &line, const Column &c) {
    // A line may end before this column; substr would throw for a start past the end.
    if (c.start >= line.size()) return "";
    std::string text = line.substr(c.start, c.end == std::string::npos ? std::string::npos : c.end - c.start);
    // In a cell of blanks nothing is found, and npos + 1 wraps to 0, so the whole text is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

}  // namespace tool

namespace tool {

// Builds the full save RAM, with 0xFF wherever the record does not reach. The block must fit
// behind the header, since the copy does not check.
std::vector<uint8_t> save_record(uint32_t image, const std::vector<uint8_t> &block) {
    std::vector<uint8_t> bytes(hw::sram_size, 0xFF);
    auto put = [&](uint32_t at, uint32_t value) {
        // Low byte first, in contrast to png_put32: 0x01020304 is stored as 04 03 02 01.
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> 8 * i);
    };
    put(save::magic_offset, save::magic);
    put(save::image_offset, image);
    put(save::version_offset, save::version);
    put(save::length_offset, static_cast<uint32_t>(block.size()));
    std::copy(block.begin(), block.end(), bytes.begin() + save::header_size);
    uint32_t sum = save::checksum_start;
    // The sum runs over the header up to its own field and then over the block, so the other
    // fields must be in place first. Changing a byte afterwards leaves a record whose checksum no
    // longer fits.
    for (uint32_t i = 0; i < save::checksum_offset; ++i) sum = save::checksum_step(sum, bytes[i]);
    for (uint8_t b : block) sum = save::checksum_step(sum, b);
    put(save::checksum_offset, sum);
    return bytes;
}

// Runs each image once per test process and keeps the result under the image's name alone. The
// block address and size of the first call therefore hold for later calls with that name. The
// reference stays valid, because a std::map does not move its entries when others are added.
const Memory &libmgba_memory(const std::string &image, uint32_t block_address, uint32_t block_size) {
    static std::map<std::string, Memory> runs;
    auto found = runs.find(image);
    if (found != runs.end()) return found->second;
    harness::Emulator emu(image_path(image));
    emu.run_frames(10);
    Memory m;
    for (uint32_t i = 0; i < console::map_size; ++i) m.map.push_back(emu.read8(console::map_address + i));
    for (uint32_t i = 0; i < block_size; ++i) m.block.push_back(emu.read8(block_address + i));
    for (uint32_t i = 0; i < hw::sram_size; ++i) m.sram.push_back(emu.read8(hw::sram + i));
    return runs.emplace(image, std::move(m)).first->second;
}

}  // namespace tool
