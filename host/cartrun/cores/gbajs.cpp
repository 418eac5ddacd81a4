/*
 * Ties the shared node runner to one emulator: probe and run hand it the same descriptor, and the
 * table entry pairs them with the capability bits.
 */
#include "gbajs.hpp"

#include "node.hpp"

namespace cartrun::gbajs {

namespace {

const node::Emulator emulator{"gbajs", "gbajs", true};

Probe probe(const RunOptions &options) { return node::probe(emulator, options); }
Outcome run(const std::string &image, const RunOptions &options) { return node::run(emulator, image, options); }

}  // namespace

const Core core = {"gbajs", "gbajs", probe, run, counts_frames | needs_boot_rom | reads_memory | gives_pixels};

}  // namespace cartrun::gbajs
