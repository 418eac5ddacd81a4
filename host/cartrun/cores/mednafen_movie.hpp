// The frames of a QuickTime movie as mednafen records it with the PNG
// codec and no sound: a 'ftyp' atom, then 'mdat' holding one complete PNG
// file per frame, back to back, then (once the recording is closed) 'moov'.
// Read while the file still grows, so a frame counts only once its IEND
// chunk is there and every chunk's CRC is right.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cartrun::mednafen {

constexpr size_t max_atom = 1u << 20;    // a header atom before the movie data
constexpr size_t max_frame = 64u << 20;  // one PNG frame

class PngFrames {
public:
    // Takes the file's next bytes, in order, and returns the frames they
    // complete. Once the frames end (another atom follows them, the movie
    // data ends, or the bytes are not such a movie) nothing more comes.
    std::vector<std::vector<uint8_t>> feed(const uint8_t *data, size_t size);
    // Why the bytes are not such a movie; empty while they are.
    const std::string &error() const { return error_; }
    // mednafen writes a header atom with a size of 0, then goes back to
    // write its size: a reader that came in between met that 0 here (the
    // atom, and where), and must read the file again from its start.
    const std::string &unwritten() const { return unwritten_; }

private:
    enum class State { header, frames, ended };
    bool fail(const std::string &why);
    bool header();                           // false: needs more bytes or failed
    bool frame(std::vector<uint8_t> &png);   // false: needs more bytes, ended or failed

    State state_ = State::header;
    std::vector<uint8_t> pending_;  // bytes from file offset `offset_` not used yet
    uint64_t offset_ = 0;
    uint64_t skip_ = 0;             // bytes of a header atom still to pass over
    uint64_t data_end_ = UINT64_MAX;  // end of the movie data, when its size is written
    size_t checked_ = 0;            // bytes of the pending frame already checked
    std::string error_, unwritten_;
};

// Every complete frame of `file`, with the error (if any) that ended them.
std::vector<std::vector<uint8_t>> png_frames(const std::vector<uint8_t> &file, std::string *error = nullptr);

}  // namespace cartrun::mednafen
