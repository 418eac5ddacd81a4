// Reads the PNG frames of the QuickTime movie mednafen records.
#include "mednafen_movie.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace cartrun::mednafen {

namespace {

// Cuts a QuickTime movie into its PNG frames while the movie is still being written. feed()
// appends new bytes to pending_, header() walks the atoms up to 'mdat', and frame() then takes out
// one PNG at a time, as state_ moves from header to frames to ended. offset_ is the file position
// of the first byte in pending_, so the two must change together. A step that lacks bytes returns
// false and leaves its place for the next feed(). An atom size still 0 sets unwritten_, after
// which this reader takes nothing more and the movie has to be read again with a new one.
const uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The casts come before the shifts because a first byte of 0x80 or more would otherwise be shifted
// into the sign bit of an int. Bytes 00 00 00 0D give 13.
uint32_t be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

bool printable_type(const uint8_t *p) {
    return std::all_of(p, p + 4, [](uint8_t c) { return c >= 0x20 && c < 0x7F; });
}

bool letters(const uint8_t *p) {
    return std::all_of(p, p + 4, [](uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

bool is_type(const uint8_t *p, const char *type) { return std::memcmp(p, type, 4) == 0; }

}  // namespace

// Returns false so that a caller can report and leave in one statement. The first failure is
// final, since feed() ignores data once the state is ended.
bool PngFrames::fail(const std::string &why) {
    error_ = why;
    state_ = State::ended;
    pending_.clear();
    return false;
}

bool PngFrames::header() {
    // The body of a skipped atom may be longer than what has arrived, so skip_ carries the rest
    // over to later calls.
    if (skip_ > 0) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(skip_, pending_.size()));
        pending_.erase(pending_.begin(), pending_.begin() + n);
        offset_ += n;
        skip_ -= n;
        if (skip_ > 0) return false;
    }
    if (pending_.size() < 8) return false;
    const uint8_t *p = pending_.data();
    uint64_t size = be32(p);
    size_t header_size = 8;
    // A 32-bit size of 1 means that the real size follows the type as 64 bits, which makes the
    // header 16 bytes long.
    if (size == 1) {
        if (pending_.size() < 16) return false;
        size = static_cast<uint64_t>(be32(p + 8)) << 32 | be32(p + 12);
        header_size = 16;
    }
    const std::string at = " at byte " + std::to_string(offset_);
    if (!printable_type(p + 4)) return fail("not a QuickTime movie: no atom" + at);
    const std::string type(reinterpret_cast<const char *>(p + 4), 4);
    if (offset_ == 0 && type != "ftyp") return fail("not a QuickTime movie: it does not start with 'ftyp'");
    // The size includes the header and offset_ still points at the atom's start, so an 'mdat' at
    // byte 40 with size 1000 ends at 1040. With size 0 data_end_ is left alone; frame() takes
    // UINT64_MAX to mean that the end is not known.
    if (type == "mdat") {
        // Written as 0 (or as 1 with a 64-bit 0) while the recording runs.
        if (size >= header_size) data_end_ = offset_ + size;
        else if (size != 0) return fail("movie data of " + std::to_string(size) + " bytes" + at);
        state_ = State::frames;
    } else if (type == "ftyp" || type == "wide" || type == "free" || type == "skip") {
        // Without a size there is no telling where the next atom starts. This is kept apart from
        // fail() because the size may yet be filled in.
        if (size == 0) {
            unwritten_ = "atom '" + type + "' of 0 bytes" + at;
            return false;
        }
        if (size < header_size || size > max_atom) {
            return fail("atom '" + type + "' of " + std::to_string(size) + " bytes" + at);
        }
        skip_ = size - header_size;
    } else {
        return fail("atom '" + type + "' before the movie data" + at);
    }
    pending_.erase(pending_.begin(), pending_.begin() + header_size);
    offset_ += header_size;
    return true;
}

bool PngFrames::frame(std::vector<uint8_t> &png) {
    if (offset_ >= data_end_) {
        state_ = State::ended;
        return false;
    }
    const std::string at = "frame at byte " + std::to_string(offset_) + ": ";
    // checked_ counts the bytes of the current PNG already verified, so a frame that arrives in
    // pieces does not have its finished chunks checked again.
    if (checked_ == 0) {
        if (pending_.size() < 8) return false;
        if (std::memcmp(pending_.data(), png_signature, 8) != 0) {
            // The frames end where the next atom ('moov') begins.
            if (data_end_ == UINT64_MAX && printable_type(pending_.data() + 4)) {
                state_ = State::ended;
                return false;
            }
            return fail(at + "no PNG signature");
        }
        checked_ = 8;
    }
    for (;;) {
        if (pending_.size() < checked_ + 8) return false;
        const uint8_t *chunk = pending_.data() + checked_;
        const uint32_t length = be32(chunk);
        if (length > 0x7FFFFFFF) return fail(at + "chunk length " + std::to_string(length));
        if (!letters(chunk + 4)) return fail(at + "chunk of no type");
        if (checked_ == 8 && (!is_type(chunk + 4, "IHDR") || length != 13)) return fail(at + "no IHDR chunk first");
        // A chunk is 4 bytes of length, 4 of type, the data and 4 of CRC. The 13-byte IHDR after
        // the signature thus ends at 8 + 12 + 13 = 33.
        const size_t end = checked_ + 12 + static_cast<size_t>(length);
        // Both limits are tested before waiting for the chunk's data, so an absurd length fails at
        // once instead of letting pending_ grow.
        if (end > max_frame) return fail(at + "larger than " + std::to_string(max_frame) + " bytes");
        if (data_end_ != UINT64_MAX && offset_ + end > data_end_) return fail(at + "runs past the movie data");
        if (pending_.size() < end) return false;
        // The CRC covers type and data but not the length field, hence the start at chunk + 4 and
        // the count of 4 + length.
        uLong crc = crc32(0L, chunk + 4, static_cast<uInt>(4 + length));
        if (crc != be32(chunk + 8 + length)) return fail(at + "bad CRC");
        const bool last = is_type(chunk + 4, "IEND");
        checked_ = end;
        if (!last) continue;
        if (length != 0) return fail(at + "IEND with data");
        png.assign(pending_.begin(), pending_.begin() + end);
        pending_.erase(pending_.begin(), pending_.begin() + end);
        offset_ += end;
        checked_ = 0;
        return true;
    }
}

std::vector<std::vector<uint8_t>> PngFrames::feed(const uint8_t *data, size_t size) {
    std::vector<std::vector<uint8_t>> frames;
    if (state_ == State::ended) return frames;
    if (!unwritten_.empty()) return frames;
    pending_.insert(pending_.end(), data, data + size);
    // One call may pass several atoms; the loop ends when 'mdat' is reached, bytes run out or the
    // header is refused. Frames in the same data are then taken below.
    while (state_ == State::header && header()) {
    }
    std::vector<uint8_t> png;
    while (state_ == State::frames && frame(png)) frames.push_back(std::move(png));
    if (state_ == State::ended) pending_.clear();
    return frames;
}

// Feeds the file in one piece. Frames completed before an error are still returned, and a PNG cut
// off at the end of the file is left out without being an error.
std::vector<std::vector<uint8_t>> png_frames(const std::vector<uint8_t> &file, std::string *error) {
    PngFrames reader;
    std::vector<std::vector<uint8_t>> frames = reader.feed(file.data(), file.size());
    if (error) *error = reader.error();
    return frames;
}

}  // namespace cartrun::mednafen
