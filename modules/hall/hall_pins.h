// What TB-Hall's pins mean: descriptions, and the readings of "Size" (comb
// feedback and the decay time it gives), "Width", "Damp" and "Mix" (wet
// share, wet and dry levels in decibels), computed through the reverb
// model's own setters. Read by the tools and the LV2 bridge, never by the
// deliverable.
#pragma once

#include "modules/pin_meanings/pin_meaning.h"

namespace hall_pins {

// The table; built on first use, lives as long as the program.
const pinmeaning::ModuleMeaning& Table();

}  // namespace hall_pins
