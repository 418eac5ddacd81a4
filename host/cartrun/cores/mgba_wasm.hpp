// mgba-wasm 2.5.1 (npm @thenick775/mgba-wasm), a WebAssembly build of
// mGBA's development code, under node without a boot ROM: see node.hpp and
// node/mgba-wasm.js.
#pragma once

#include "core.hpp"

namespace cartrun::mgba_wasm {

extern const Core core;

}  // namespace cartrun::mgba_wasm
