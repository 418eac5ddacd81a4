/*
 * Runs the program under test as a child process and builds the files and pictures its tests feed
 * it. A run is forked, bounded by resource limits, drained through two pipes and reaped, and comes
 * back as one Result. Pictures go the other way: they are drawn on or recoloured in memory, packed
 * row by row into a PNG layout and handed to libpng. A failed pipe, fork or PNG write is thrown as
 * std::runtime_error, while the child's own failure is just data in its Result.
 */
#include "tool.hpp"

#include "../../console/font.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tool {

Result cartrun(const std::vector<std::string> &args, long file_size_limit) {
    Limits limits;
    limits.file_size = file_size_limit;
    return cartrun(args, limits);
}

Result cartrun(const std::vector<std::string> &args, const Limits &limits) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> all = {CARTRUN};
    all.insert(all.end(), args.begin(), args.end());
    // execv needs a null-terminated array of mutable pointers. They point into the strings of
    // `all`, which must stay unchanged until the exec.
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        // Zero is a real limit here, unlike for memory and seconds below: the child then cannot
        // write a single byte to a file.
        if (limits.file_size >= 0) {
            // An ignored signal stays ignored across execv, so a write past the limit fails with
            // EFBIG instead of killing the child.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {static_cast<rlim_t>(limits.file_size), static_cast<rlim_t>(limits.file_size)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (limits.memory > 0) {
            struct rlimit limit = {static_cast<rlim_t>(limits.memory), static_cast<rlim_t>(limits.memory)};
            setrlimit(RLIMIT_AS, &limit);
        }
        if (limits.seconds > 0) alarm(limits.seconds);  // kept across execv
        execv(CARTRUN, argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers inherited
        // from the parent, and 127 ends up in Result::code.
        _exit(127);
    }
    // The parent must drop its write ends, or the reads below would never see end of file and the
    // loop would not finish.
    close(out[1]);
    close(err[1]);
    Result result;
    // Both pipes are watched together: reading one to its end first could deadlock with a child
    // blocked on the other, full one.
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *sink[2] = {&result.out, &result.err};
    int open_fds = 2;
    while (open_fds > 0) {
        // A poll interrupted by a signal is simply tried again.
        if (poll(fds, 2, -1) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            // poll skips a retired slot, whose fd is -1. POLLHUP has to count as readable, since
            // end of file can arrive without POLLIN.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            // The `::` picks the system call; a plain `read` would find tool::read.
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sink[i]->append(buffer, static_cast<size_t>(n));
            } else {
                // End of file and a read error both retire the pipe; the loop ends when both are
                // gone.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    // Reaped only after both pipes are drained, so the child cannot be stuck writing. wait4 also
    // gives the usage of this one child.
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    result.peak_kib = usage.ru_maxrss;
    if (WIFSIGNALED(status)) {
        result.signalled = true;
        // The shell's numbering: SIGALRM, 14, gives 142. `signalled` tells that from a child that
        // exits with 142 by itself.
        result.code = 128 + WTERMSIG(status);
    } else {
        result.code = WEXITSTATUS(status);
    }
    return result;
}

// A final newline adds no line but an inner blank one counts: "a\n\nb\n" gives "a", "" and "b",
// and empty text gives no lines.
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

Scratch::Scratch() {
    const char *base = std::getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/cartrun_test.XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable, terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = name.data();
}

// FTW_DEPTH visits a directory after its contents, so it is empty when removed; FTW_PHYS removes
// symbolic links rather than following them. A failed removal returns nonzero, which stops the
// walk.
Scratch::~Scratch() {
    nftw(
        dir_.c_str(), [](const char *path, const struct stat *, int, struct FTW *) { return ::remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

// Sorted because readdir promises no order, so tests can compare with a literal list.
// Subdirectories are listed by name but not entered.
std::vector<std::string> Scratch::entries() const {
    std::vector<std::string> names;
    DIR *d = opendir(dir_.c_str());
    if (!d) return names;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<uint8_t> read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces what the file held. A failed open also ends in the throw, because writing to an
// unopened stream leaves it failed.
void write(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

void write(const std::string &path, const std::string &text) {
    write(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string image_path(const std::string &name) { return std::string(IMAGE_DIR) + "/" + name; }

// The results become parts of test names, so they must stay letters, digits and underscores.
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

// libpng requires that an error handler does not return; the jump lands at the setjmp in encode.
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
    // The colour must be in the palette; write_png ensures that by collecting the colours of the
    // whole picture first.
    auto index = [&](uint32_t c) {
        return static_cast<uint8_t>(std::find(palette.begin(), palette.end(), c) - palette.begin());
    };
    // One bit per pixel, rounded up to whole bytes: 100 pixels take 13. These rows start at zero
    // and get bits set, while the other formats append.
    if (format == Format::gray1 || format == Format::palette1) row.assign((p.width + 7) / 8, 0);
    for (int x = 0; x < p.width; ++x) {
        uint32_t c = p.rgb[static_cast<size_t>(y) * p.width + x];
        switch (format) {
        case Format::rgb8:
        case Format::interlaced: row.insert(row.end(), {r(c), g(c), b(c)}); break;
        case Format::rgba8: row.insert(row.end(), {r(c), g(c), b(c), 0xFF}); break;
        case Format::rgba8_half: row.insert(row.end(), {r(c), g(c), b(c), 0x80}); break;
        // Doubling the byte widens it exactly: 0xF8 becomes 0xF8F8 and 0xFF becomes 0xFFFF, full
        // scale in both depths.
        case Format::rgb16: row.insert(row.end(), {r(c), r(c), g(c), g(c), b(c), b(c)}); break;
        case Format::rgba16: row.insert(row.end(), {r(c), r(c), g(c), g(c), b(c), b(c), 0xFF, 0xFF}); break;
        case Format::gray8: row.push_back(r(c)); break;
        case Format::gray_alpha8: row.insert(row.end(), {r(c), 0xFF}); break;
        case Format::gray1:
            // PNG puts the leftmost pixel in the highest bit: x = 10 sets 0x20 in byte 1.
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

// Borrows the palette and row pointers from write_png, whose vectors must outlive the encode call.
struct Layout {
    int width, height, depth, color;
    bool interlaced;
    const std::vector<png_color> *colours;
    png_bytep *rows;
};

// The libpng calls, in a function of their own so that no local is live
// across libpng's longjmp.
bool encode(FILE *file, png_structp png, png_infop info, const Layout &l) {
    // Zero on the first pass, nonzero when `fail` jumps back. The caller frees everything in both
    // cases.
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, l.width, l.height, l.depth, l.color, l.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!l.colours->empty()) png_set_PLTE(png, info, l.colours->data(), static_cast<int>(l.colours->size()));
    png_write_info(png, info);
    // Rows are passed whole even when interlaced: png_write_image makes the Adam7 passes itself.
    png_write_image(png, l.rows);
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

void write_png(const std::string &path, const screen::Picture &picture, Format format) {
    std::vector<uint32_t> palette;
    if (format == Format::palette1 || format == Format::palette8) {
        // Colours are numbered by first appearance, so the top left pixel has index 0. The size
        // check comes before the file is opened, so a refused picture leaves an existing file
        // alone.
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
    default: break;
    }
    std::vector<std::vector<uint8_t>> rows;
    for (int y = 0; y < picture.height; ++y) rows.push_back(pack_row(picture, y, format, palette));
    // These point into the buffers of `rows`, which must stay as they are until encode returns.
    std::vector<png_bytep> pointers;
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
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    // Thrown only once the libpng structures and the file are released.
    if (!ok) throw std::runtime_error("cannot encode " + path);
}

// Enlarges by repeating pixels. `to` needs at least as many entries as `from`, `scale` must be
// positive, and empty lists change no colour.
screen::Picture transform(const screen::Picture &picture, int scale, const std::vector<uint32_t> &from,
                          const std::vector<uint32_t> &to) {
    screen::Picture out{picture.width * scale, picture.height * scale, {}};
    out.rgb.resize(static_cast<size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            // Integer division finds the source pixel: at scale 3, output columns 6 to 8 all read
            // column 2.
            uint32_t c = picture.rgb[static_cast<size_t>(y / scale) * picture.width + x / scale];
            for (size_t i = 0; i < from.size(); ++i) {
                if (c == from[i]) {
                    c = to[i];
                    // Stopping at the first match lets two colours be swapped without the second
                    // pair undoing the first.
                    break;
                }
            }
            out.rgb[static_cast<size_t>(y) * out.width + x] = c;
        }
    }
    return out;
}

// Cells are 8 x 8 pixels, so row 2, column 15 starts at x = 120, y = 16. Nothing is clipped: the
// text must fit the picture and its characters must start at 0x20.
void draw(screen::Picture &picture, int row, int column, const std::string &text, uint32_t ink, uint32_t paper) {
    for (size_t i = 0; i < text.size(); ++i) {
        int glyph = static_cast<unsigned char>(text[i]) - 0x20;
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                // Bit 0 is the leftmost pixel, the reverse of PNG's bit order.
                bool on = (font_tiles[glyph * 8 + y] >> x) & 1;
                size_t at = static_cast<size_t>(row * 8 + y) * picture.width + (column + static_cast<int>(i)) * 8 + x;
                picture.rgb[at] = on ? ink : paper;
            }
        }
    }
}

}  // namespace tool
