// libFuzzer target: arbitrary bytes through PNG loading, text decoding and
// the verdict, as `cartrun decode` does.
#include "input/files.hpp"
#include "input/png_io.hpp"
#include "output/json.hpp"
#include "output/text.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    try {
        screen::Picture picture = cartrun::load_png(bytes);
        cartrun::Outcome outcome;
        outcome.source = "png";
        outcome.rows = screen::decode(picture, cartrun::scale_of(picture));
        cartrun::Verdict verdict = cartrun::judge(outcome);
        cartrun::text_report(outcome, verdict);
        cartrun::json_report(outcome, verdict, "fuzz.png");
    } catch (const cartrun::BadInput &) {
    }
    return 0;
}
