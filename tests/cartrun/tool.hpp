// Helpers for the cartrun tests: run the tool as a child process, a
// scratch directory, small files, and screenshots drawn with the font.
#pragma once

#include "screen_text.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tool {

struct Result {
    int code = -1;          // exit status, or 128 + signal
    bool signalled = false;
    std::string out, err;
    long peak_kib = 0;  // the child's largest resident set (ru_maxrss)
};

// Runs the cartrun binary (CARTRUN) with `args`, stdin from /dev/null.
// With `file_size_limit` >= 0 the tool cannot write files past that many
// bytes (RLIMIT_FSIZE, SIGXFSZ ignored): its writes fail midway.
Result cartrun(const std::vector<std::string> &args, long file_size_limit = -1);

// Bounds on a run of the tool; a negative or zero value is no bound.
struct Limits {
    long file_size = -1;   // RLIMIT_FSIZE, as above
    long memory = -1;      // bytes of address space (RLIMIT_AS)
    unsigned seconds = 0;  // SIGALRM after this long: a hang ends as a signal
};
Result cartrun(const std::vector<std::string> &args, const Limits &limits);

// The lines of `text`, without their newlines.
std::vector<std::string> lines(const std::string &text);

// A fresh directory, removed with everything in it on destruction.
class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    const std::string &dir() const { return dir_; }
    std::vector<std::string> entries() const;  // names, sorted

private:
    std::string dir_;
};

std::vector<uint8_t> read(const std::string &path);
void write(const std::string &path, const std::vector<uint8_t> &bytes);
void write(const std::string &path, const std::string &text);
std::string image_path(const std::string &name);  // in IMAGE_DIR

// PNG layouts a screenshot may come in.
enum class Format { rgb8, rgba8, rgba8_half, rgb16, rgba16, gray8, gray1, gray_alpha8, palette1, palette8, interlaced };
const char *to_string(Format format);
// Writes the picture in `format`; gray formats take the red channel.
void write_png(const std::string &path, const screen::Picture &picture, Format format);

// The picture scaled up `scale` times, with colour `from[i]` drawn as `to[i]`.
screen::Picture transform(const screen::Picture &picture, int scale, const std::vector<uint32_t> &from,
                          const std::vector<uint32_t> &to);
// Draws `text` with the font into row `row` from column `column` of a
// 240 x 160 picture: set bits in `ink`, the rest in `paper`.
void draw(screen::Picture &picture, int row, int column, const std::string &text, uint32_t ink, uint32_t paper);

}  // namespace tool
