/*
 * Probing and running are both left to the shared node code, told by one descriptor which emulator
 * is meant; the table entry adds title and capabilities.
 */
#include "iodine.hpp"

#include "node.hpp"

namespace cartrun::iodine {

namespace {

const node::Emulator emulator{"iodine", "iodine-gba", true};

Probe probe(const RunOptions &options) { return node::probe(emulator, options); }
Outcome run(const std::string &image, const RunOptions &options) { return node::run(emulator, image, options); }

}  // namespace

const Core core = {"iodine", "IodineGBA", probe, run, counts_frames | needs_boot_rom | reads_memory | gives_pixels};

}  // namespace cartrun::iodine
