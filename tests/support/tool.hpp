// Helpers for the cartrun tests: run the tool as a child process, a
// scratch directory, small files, and screenshots drawn with the font.
#pragma once

#include "controller/block.hpp"
#include "judge/forms.hpp"
#include "input/files.hpp"
#include "input/json_value.hpp"
#include "input/screen_text.hpp"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace tool {

struct Result {
    int code = -1;          // exit status, or 128 + signal; -1 when killed at the deadline
    bool signalled = false;
    std::string out, err;
    long peak_kib = 0;  // the child's largest resident set (ru_maxrss)
};

// How the tool is run: bounds (a negative or zero value is no bound), its
// environment and where its standard output goes.
struct Limits {
    // The tool cannot write files past this many bytes (RLIMIT_FSIZE,
    // SIGXFSZ ignored), so its writes fail midway.
    long file_size = -1;
    long memory = -1;      // bytes of address space (RLIMIT_AS)
    long descriptors = -1;  // open files (RLIMIT_NOFILE)
    // Processes and threads of its user (RLIMIT_NPROC); root is not bound,
    // so this goes with `user`.
    long processes = -1;
    long user = -1, group = -1;  // run as this user and group (from root)
    unsigned seconds = 0;  // the run's deadline (0: 300 s); a hang then ends with code -1
    std::vector<std::string> environment;  // NAME=value, set over the test's own (TMPDIR too)
    std::string stdout_path;               // standard output to this file, not captured
    // Asked about every 20 ms while the tool runs, with its pid; true ends
    // the wait (the tool is stopped if it still runs).
    std::function<bool(pid_t)> watch;
};

// Runs the cartrun binary (CARTRUN) with `args` through the process module:
// stdin from /dev/null, a private HOME and working folder, a deadline.
Result cartrun(const std::vector<std::string> &args, long file_size_limit = -1);
Result cartrun(const std::vector<std::string> &args, const Limits &limits);

// cartrun `args` (a run or compare judged on what the cores showed, not on
// its deadline); when a core ran out of time (its verdict "stopped after"
// or "(timeout"), which is a loaded machine's, once more with three times
// the --timeout, said on standard output.
Result cartrun_with_room(const std::vector<std::string> &args, const Limits &limits = {});

// The lines of `text`, without their newlines.
std::vector<std::string> lines(const std::string &text);
bool starts_with(const std::string &text, const std::string &prefix);
using cartrun::le32;
// `v` in upper-case hex, `digits` wide with leading zeros.
std::string hex(uint32_t v, int digits);
// A fake's shell script `script` ("#!/bin/sh\n" first) with $FAKE_MARK set
// to `mark`: an emulator's environment holds nothing the test sets.
std::string marking(const std::string &script, const std::string &mark);
// A regular expression that matches `text` as it is, except that each
// "{s}" in it stands for a measured time as messages show it ("1.3 s").
std::string with_seconds(const std::string &text);

// A run judged only once it got past some point before its deadline (an
// X server's start, a first frame): `attempt(seconds)` runs it; when
// `short_of_time(result)` says the deadline came first, which is a loaded
// machine's, it runs once more with three times the seconds, said on
// standard output. `seconds` is left at what the result had.
template <typename Attempt, typename ShortOfTime>
auto with_room(int &seconds, const std::string &what, Attempt attempt, ShortOfTime short_of_time) {
    auto result = attempt(seconds);
    if (short_of_time(result)) {
        std::cout << what << " ran out of time on a loaded machine; once more with " << 3 * seconds << " s\n";
        seconds *= 3;
        result = attempt(seconds);
    }
    return result;
}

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

// The names in a folder, sorted; empty if it cannot be read.
std::vector<std::string> entries(const std::string &dir);

// Writes an executable script, e.g. a stand-in emulator for a test PATH.
void program(const std::string &path, const std::string &script);
// "PATH=DIR:" and the test's own PATH, for How::environment.
std::string path_with(const std::string &dir);

std::vector<uint8_t> read(const std::string &path);
void write(const std::string &path, const std::vector<uint8_t> &bytes);
void write(const std::string &path, const std::string &text);
std::string image_path(const std::string &name);  // in IMAGE_DIR
// The images dist/FILES lists ("forms.gba"), in its order.
std::vector<std::string> published_images();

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

namespace tool {

// The tool's JSON read back by the input layer's strict reader (RFC 8259:
// one value, valid UTF-8, no raw control character in a string); strings
// decoded to UTF-8, numbers and booleans as written.
using Json = cartrun::JsonValue;

// Parses `text` (one trailing newline allowed); throws std::runtime_error
// saying where it stops being JSON.
Json parse_json(const std::string &text);

// The text of a JSON member that is a string or a number, "null" for null,
// "(missing)" when there is none.
std::string member(const Json &object, const std::string &key);

// A column of compare's table: where it starts and ends in each line (end
// npos for the last).
struct Column {
    size_t start, end;
};
// The columns of a table whose header line holds `heads` in order, found
// by their text; fewer when one is missing.
std::vector<Column> columns_of(const std::string &header, const std::vector<std::string> &heads);
// The text of `line` in column `c`, trailing blanks removed.
std::string cell(const std::string &line, const Column &c);

}  // namespace tool

namespace tool {

// PNG pieces for hand-made files: a big-endian word, a chunk with its CRC,
// and the signature with the IHDR of an 8-bit RGB picture of that size.
void png_put32(std::vector<uint8_t> &out, uint32_t value);
void png_chunk(std::vector<uint8_t> &out, const char *type, const std::vector<uint8_t> &data);
std::vector<uint8_t> png_start(uint32_t width, uint32_t height);

// True once `pid` is gone, or a zombie waiting for whoever adopted it;
// false if it still runs after 2 s.
bool gone(pid_t pid);

// A user id that no process on the machine has (real, effective, saved or
// file system), different at each call and in each test process: for a
// child whose processes are limited (RLIMIT_NPROC counts all of its user's,
// machine-wide), so that it meets only its own.
long unused_user();

// The forms report as libmgba 0.10.1 shows it (trimmed rows).
extern const std::vector<std::string> forms_screen;

// Checks a core's forms rows: "before" in every row, each row's "after",
// and what the two byte stores (rows 5 and 6) did.
void expect_forms_rows(const cartrun::RowVerdict &verdict, uint32_t before, const std::vector<uint32_t> &after,
                       const std::string &row5, const std::string &row6);

}  // namespace tool

namespace tool {

// Row n (0 to 15) of the controller report as the image draws it, padded
// to 30 columns: the label, "before" (blank for controller::none) and the
// value read (row 16: eight digits).
std::string controller_line(int n, uint32_t before, uint32_t value);

}  // namespace tool

namespace tool {

// 32 KiB of save RAM (0xFF past the record) holding `block` in a save
// record of image `image` (save::image_forms, ...), its checksum right.
std::vector<uint8_t> save_record(uint32_t image, const std::vector<uint8_t> &block);

// The tile map, the result block of `block_size` bytes at `block_address`
// (none when 0) and save RAM after a libmgba run of `image` (in IMAGE_DIR)
// of ten frames; each image run once per process.
struct Memory {
    std::vector<uint8_t> map, block, sram;
};
const Memory &libmgba_memory(const std::string &image, uint32_t block_address, uint32_t block_size);

}  // namespace tool
