// kit/USAGE, the text installed beside cartrun: every image, and every road
// decode reads, with each block where the image keeps it.
#include "controller/block.hpp"
#include "forms/block.hpp"
#include "judge/verdict.hpp"
#include "options.hpp"
#include "text/lines.hpp"
#include "tool.hpp"

#include <gtest/gtest.h>

namespace {

std::string usage_text() {
    std::vector<uint8_t> bytes = tool::read(std::string(SOURCE_DIR) + "/kit/USAGE");
    return std::string(bytes.begin(), bytes.end());
}

TEST(Usage, NamesEveryImageAndRoad) {
    const std::string text = usage_text();
    size_t names = text.find("IMAGE is ");
    ASSERT_NE(names, std::string::npos);
    const std::string listed = text.substr(names, text.find("(a file", names) - names);
    std::string all = cartrun::image_names() + ", ";
    for (size_t at = 0; at < all.size(); at = all.find(", ", at) + 2) {
        const std::string name = all.substr(at, all.find(", ", at) - at);
        EXPECT_NE(listed.find(name), std::string::npos) << name;
        EXPECT_NE(text.find(name + ".gba"), std::string::npos) << name;
    }
    // Each road of decode: an option naming a file to read.
    for (const cartrun::Option &o : cartrun::options()) {
        if (!(o.commands & 4) || !o.value || std::string(o.value) != "FILE") continue;
        EXPECT_NE(text.find("cartrun decode --image "), std::string::npos);
        EXPECT_NE(text.find(std::string(" ") + o.name + " "), std::string::npos) << o.name;
    }
    // The images that keep a result block, each with its place.
    struct Block {
        const char *image;
        uint32_t address, size;
    };
    const Block blocks[] = {{"forms", forms::block_address, forms::block_size},
                            {"controller", controller::block_address, controller::block_size}};
    size_t keeping = 0;
    for (size_t at = 0; at < all.size(); at = all.find(", ", at) + 2)
        keeping += cartrun::keeps_results(cartrun::image_named(all.substr(at, all.find(", ", at) - at)));
    EXPECT_EQ(keeping, std::size(blocks)) << "an image keeps a block that USAGE does not place";
    for (const Block &b : blocks) {
        EXPECT_NE(text.find(std::string(b.image) + ": its result block, " + std::to_string(b.size) + " bytes from " +
                            cartrun::hex(b.address, 8)),
                  std::string::npos)
            << b.image;
    }
    for (const std::string &line : tool::lines(text)) EXPECT_LE(line.size(), 80u) << line;
}

}  // namespace
