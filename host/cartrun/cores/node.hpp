// The JavaScript emulators: each runs under node as a separate process
// through the process module, driven by its script in the node folder
// (node/<name>.js, on node/driver.js) with its pinned npm package in
// node/node_modules; what the script prints is read by node_report.hpp.
#pragma once

#include "core.hpp"

#include <string>

namespace cartrun::node {

struct Emulator {
    const char *name;     // "gbajs": its driver is node/gbajs.js
    const char *package;  // "gbajs": the npm package it runs
};

// The folder of the drivers and their packages: options.node_folder, else
// the build's node/ (a link to host/cartrun/cores/node).
std::string folder(const RunOptions &options);

// Not installed without node, the driver or the package; not usable
// without a 16 KiB boot ROM file or when the driver does not say the
// package's version.
Probe probe(const Emulator &emulator, const RunOptions &options);

// Runs the image until it settles (the screen shows something and nothing
// on it or in the cursor and result block changes for quiet_frames
// frames) or `frames` frames pass; the screen, cursor, registers and block
// are read at the end. An emulator that throws is a run that did not
// settle, its message in the note. Throws BadInput when it cannot start.
Outcome run(const Emulator &emulator, const std::string &image, const RunOptions &options);

}  // namespace cartrun::node
