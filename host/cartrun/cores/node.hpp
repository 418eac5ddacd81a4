// The JavaScript emulators: each runs under node as a separate process
// through the process module, driven by its script in the node folder
// (node/<name>.js, on node/driver.js) with its pinned npm package in
// node/node_modules; what the script prints is read by node_report.hpp.
// The script reads the cursor, the interrupt registers, both result blocks
// and the tile map from the emulator's memory, and the save and the debug
// print's lines where the emulator keeps them.
#pragma once

#include "core.hpp"

#include <string>

namespace cartrun::node {

struct Emulator {
    const char *name;     // "gbajs": its driver is node/gbajs.js
    const char *package;  // "gbajs": the npm package it runs
    bool boot_rom;        // it starts from a 16 KiB boot ROM file
};

// The folder of the drivers and their packages: options.node_folder, else
// the build's node/ (a link to host/cartrun/cores/node).
std::string folder(const RunOptions &options);

// Not installed without node, the driver or the package; not usable
// without a 16 KiB boot ROM file (for an emulator that starts from one) or
// when the driver does not say the package's version.
Probe probe(const Emulator &emulator, const RunOptions &options);

// Runs the image until it settles (the screen shows something and nothing
// on it, in the cursor, the result blocks or the save changes for
// quiet_frames frames) or `frames` frames pass; everything is read at the
// end. An emulator that throws is a run that did not
// settle, its message in the note. Throws BadInput when it cannot start.
Outcome run(const Emulator &emulator, const std::string &image, const RunOptions &options);

}  // namespace cartrun::node
