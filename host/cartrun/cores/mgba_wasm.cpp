/*
 * Offers one JavaScript emulator as a Core by tying its description to the shared node probe and
 * run; the false means no boot ROM file is asked for.
 */
#include "mgba_wasm.hpp"

#include "node.hpp"

namespace cartrun::mgba_wasm {

namespace {

const node::Emulator emulator{"mgba-wasm", "@thenick775/mgba-wasm", false};

Probe probe(const RunOptions &options) { return node::probe(emulator, options); }
Outcome run(const std::string &image, const RunOptions &options) { return node::run(emulator, image, options); }

}  // namespace

const Core core = {"mgba-wasm", "mgba-wasm", probe, run,
                   counts_frames | reads_memory | gives_pixels | gives_save | gives_log};

}  // namespace cartrun::mgba_wasm
