// libFuzzer target: arbitrary bytes as a cartridge image through header
// parsing, description, complement fixing and logo copying.
#include "input/files.hpp"
#include "input/header.hpp"

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> image(data, data + size);
    try {
        cartrun::Header header = cartrun::parse_header(image);
        cartrun::describe(header);
        cartrun::fix_complement(image);
        if (!cartrun::parse_header(image).complement_valid()) std::abort();
        std::vector<uint8_t> logo(image.begin() + 0x04, image.begin() + 0x04 + cartrun::logo_size);
        std::reverse(logo.begin(), logo.end());
        cartrun::set_logo(image, logo);
        if (!cartrun::parse_header(image).complement_valid()) std::abort();
    } catch (const cartrun::BadInput &) {
    }
    return 0;
}
