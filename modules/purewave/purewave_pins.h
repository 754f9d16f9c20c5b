// What Purewave's pins mean: descriptions, and the reading of "Pitch" in
// hertz (and as a note) on either of the "Freq Scale" scales, computed
// through the oscillator's own pitch mapping. Read by the tools and the LV2
// bridge, never by the deliverable.
#pragma once

#include "modules/pin_meanings/pin_meaning.h"

namespace purewave_pins {

// The table; built on first use, lives as long as the program.
const pinmeaning::ModuleMeaning& Table();

}  // namespace purewave_pins
