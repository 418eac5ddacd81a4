/*
 * Finds the save record in a save file's bytes and hands back its payload, or reports that save
 * RAM is blank. parse_save first works out from the file size how many bytes are save RAM, then
 * looks for blank memory, and only then checks the header word by word, ending with the checksum
 * over header and payload. The `known` table supplies the block sizes for both the size test and
 * the length test. Failures throw BadInput, while blank memory is a normal return, which
 * blank_save can put into words.
 */
#include "save_file.hpp"

#include "files.hpp"
#include "controller/block.hpp"
#include "forms/block.hpp"
#include "text/lines.hpp"
#include "save/record.hpp"

#include <algorithm>

namespace cartrun {

namespace {

std::string hex8(uint32_t v) { return hex(v, 8); }

// Swaps the byte order, so 0x11223344 becomes 0x44332211.
uint32_t reversed(uint32_t v) { return __builtin_bswap32(v); }

// The block size of each image that writes a record, and of its earlier
// layout still read (0 for none).
struct Known {
    uint32_t image;
    const char *name;
    uint32_t block_size;
    // Test for 0 before comparing with it, or a record of length 0 would pass as an earlier
    // layout.
    uint32_t earlier;
};
// The order matters: the size message in parse_save takes known[1] to be the controller image.
constexpr Known known[] = {{save::image_forms, "forms", forms::block_size, 0},
                           {save::image_controller, "controller", controller::block_size, controller::block_size_v1}};

}  // namespace

std::string blank_save(uint8_t fill) {
    return std::string("no save record: save RAM is blank (all ") + (fill ? "0xFF" : "0x00") +
           "): the image never got to save, or the emulator kept no save RAM";
}

// The numbers come from the header's constants, so the text follows them: frames 3 and 4, and
// 0x8000 / 1024 = 32 KiB. parse_save reports an empty file as cut short, so a caller wanting this
// text must test for emptiness itself.
std::string empty_save() {
    return "no save record: the save file is empty. The forms image has written its record once " +
           std::to_string(forms_save_frame) + " frames have run from reset, the controller image once " +
           std::to_string(controller_save_frame) + ": end the run later; and each needs " +
           std::to_string(save_sizes[0] / 1024) + " KiB of SRAM, which the marker " + save::marker +
           " in its ROM asks for: an emulator that gave it none writes nothing";
}

SaveRecord parse_save(const std::vector<uint8_t> &bytes) {
    const size_t shortest = save::header_size + forms::block_size;  // the smallest block
    if (bytes.size() < shortest) {
        throw BadInput("save record cut short: " + std::to_string(bytes.size()) + " bytes, a record is " +
                       std::to_string(shortest));
    }
    auto record_size = [](const Known &k) { return save::header_size + k.block_size; };
    // A file of exactly one record, in a current or earlier layout, is taken whole and has no
    // footer.
    const bool exact = std::any_of(std::begin(known), std::end(known), [&](const Known &k) {
        return bytes.size() == record_size(k) || (k.earlier && bytes.size() == save::header_size + k.earlier);
    });
    // Save RAM's bytes: the file without its footer.
    size_t ram = exact ? bytes.size() : 0;
    // The size comparison comes first because the subtraction is unsigned and would wrap. A file
    // of 32784 bytes is 32768 plus a footer of 16; one of 32833 leaves 65, over the limit, and
    // matches no size.
    for (size_t size : save_sizes) {
        if (!ram && bytes.size() >= size && bytes.size() - size <= max_save_footer) ram = size;
    }
    if (!ram) {
        throw BadInput("a save file is " + std::to_string(save_sizes[0]) + ", " + std::to_string(save_sizes[1]) +
                       " or " + std::to_string(save_sizes[2]) + " bytes (save RAM, or a flash-sized file), each with up to " +
                       std::to_string(max_save_footer) + " bytes of footer, or a record's bytes (" +
                       std::to_string(shortest) + " the forms image's, " + std::to_string(record_size(known[1])) +
                       " the controller image's), not " + std::to_string(bytes.size()));
    }
    SaveRecord record;
    if (bytes.size() > ram) {
        record.ignored = "the " + std::to_string(bytes.size() - ram) + " bytes after " + std::to_string(ram / 1024) +
                         " KiB skipped, a footer such as an emulator's clock data";
    }
    // The footer stays out of the blank test, so clock data behind untouched save RAM does not
    // hide that it is blank.
    const auto end = bytes.begin() + static_cast<std::ptrdiff_t>(ram);
    for (uint8_t blank : {uint8_t(0x00), uint8_t(0xFF)}) {
        if (std::all_of(bytes.begin(), end, [&](uint8_t b) { return b == blank; })) {
            // Returns before the magic test, which would throw. The image stays 0 and the block
            // empty, so callers must look at `blank` first.
            record.blank = blank;
            return record;
        }
    }
    const uint32_t magic = le32(bytes, save::magic_offset);
    if (magic != save::magic) {
        throw BadInput("not a save record: its magic word reads " + hex8(magic) + ", expected " + hex8(save::magic) +
                       (reversed(magic) == save::magic ? ": it reads as byte-swapped, keep save RAM's bytes in order"
                                                       : ""));
    }
    // This is the version of the record around the block; the block's own version word is left to
    // read_block.
    const uint32_t version = le32(bytes, save::version_offset);
    if (version != save::version) {
        throw BadInput("save record of layout version " + std::to_string(version) + ", this cartrun reads " +
                       std::to_string(save::version));
    }
    record.image = le32(bytes, save::image_offset);
    const Known *image = std::find_if(std::begin(known), std::end(known), [&](const Known &k) { return k.image == record.image; });
    if (image == std::end(known)) {
        throw BadInput("save record of image " + std::to_string(record.image) + ", not one this cartrun knows");
    }
    const uint32_t length = le32(bytes, save::length_offset);
    // From here the length is one of the table's sizes, so the sums and loops below work with a
    // known bound.
    if (length != image->block_size && (image->earlier == 0 || length != image->earlier)) {
        throw BadInput("save record of " + std::to_string(length) + " bytes, the " + image->name + " image's block is " +
                       std::to_string(image->block_size));
    }
    // The first size test only covers the smallest record: a file of the forms record's size whose
    // header names the controller image gets this far and would be read past its end.
    if (bytes.size() < save::header_size + length) {
        throw BadInput("save record cut short: " + std::to_string(bytes.size()) + " bytes, the " + image->name +
                       " image's record is " + std::to_string(save::header_size + length));
    }
    // One running sum covers the header up to the checksum word, then the payload. The checksum
    // word is left out, as it cannot include itself.
    uint32_t sum = save::checksum_start;
    for (uint32_t i = 0; i < save::checksum_offset; ++i) sum = save::checksum_step(sum, bytes[i]);
    for (uint32_t i = 0; i < length; ++i) sum = save::checksum_step(sum, bytes[save::header_size + i]);
    const uint32_t stored = le32(bytes, save::checksum_offset);
    if (stored != sum) {
        throw BadInput("save record damaged: its checksum reads " + hex8(stored) + ", its bytes give " + hex8(sum));
    }
    // The copy drops header and footer. Its size equals the length word, which lets a caller tell
    // a controller block of the current layout from an earlier one.
    record.block.assign(bytes.begin() + save::header_size, bytes.begin() + save::header_size + length);
    return record;
}

}  // namespace cartrun
