// A save file: the image's save RAM as a flash cartridge or an emulator
// writes it (.sav), holding the result block behind the save record's
// header (save/record.hpp). The header is checked before anything is judged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cartrun {

// The save file sizes read whole: 32 KiB and 64 KiB of save RAM, and the
// 128 KiB of a flash-sized file. Each may carry a footer of up to
// max_save_footer bytes (an emulator's clock data), skipped. A file of
// exactly one record's bytes (header and block) is read too.
constexpr size_t save_sizes[] = {0x8000, 0x10000, 0x20000};
constexpr size_t max_save_footer = 64;
constexpr size_t max_save_file = 0x20000 + max_save_footer;

// Frames from reset, counted as a front end's run-one-frame loop counts
// on libmgba, after which each image's record is in save RAM.
constexpr int forms_save_frame = 3;
constexpr int controller_save_frame = 4;

struct SaveRecord {
    // Save RAM all one byte (0x00 or 0xFF): no record was ever written.
    std::optional<uint8_t> blank;
    uint32_t image = 0;          // save::image_forms, save::image_controller
    std::vector<uint8_t> block;  // the payload: the image's result block
    std::string ignored;         // what of the file was not read, when anything: "the 16 bytes after ..."
};

// What blank save RAM says: "no save record: save RAM is blank (all 0xFF)...".
std::string blank_save(uint8_t fill);

// Why a save file is empty, for the verdict: when the images write their
// record and what they need for it.
std::string empty_save();

// The record, or blank save RAM. Throws BadInput, with what is wrong, for a size that is none of the
// above, a record cut short, a magic word that is not the record's (with a
// hint when it reads byte-swapped), an unknown layout version or image, a
// length that is not that image's block size, or a checksum that does not
// match the bytes.
SaveRecord parse_save(const std::vector<uint8_t> &bytes);

}  // namespace cartrun
