// A byte string read as a sequence of host requests to one module: sample
// rate and block size, open, pin updates with stamps, statuses and values
// (some in the past or for pins outside the table), process calls with sizes,
// offsets and input samples (any float, NaN and infinity included), resume
// with clock jumps, connection changes, queries, unknown opcodes, other event
// types, and close followed by a new instance. Every byte string is a valid
// script: a short one ends early, and the work per script is bounded.
//
// The fuzz targets run it on arbitrary bytes; the test suite replays the
// seed corpus and any input that once crashed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "se_sdk/se_plug.h"

namespace sefuzz {

// Drives modules made by `factory` through the host library as `data` says.
// Any crash, sanitizer report or hang is the module's (or the base layer's).
void RunRequestScript(ModuleFactory factory, const uint8_t* data, size_t size);

}  // namespace sefuzz
