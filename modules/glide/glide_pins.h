// What T-Glide's pins mean: descriptions, and the reading of "Smooth Rate"
// as a ramp time (from the smoother's own ramp-time table) and the ramp
// length in samples it gives at the sample rate. Read by the tools and the
// LV2 bridge, never by the deliverable.
#pragma once

#include "modules/pin_meanings/pin_meaning.h"

namespace glide_pins {

// The table; built on first use, lives as long as the program.
const pinmeaning::ModuleMeaning& Table();

}  // namespace glide_pins
