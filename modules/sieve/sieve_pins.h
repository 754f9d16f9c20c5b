// What T-Sieve's pins mean: descriptions, and the real-unit readings of
// "Cut" (hertz), "Q" (q, shelf slope or bandwidth in octaves, by "Mode") and
// "Gain" (decibels), computed through the filter's own control mappings.
// Read by the tools and the LV2 bridge, never by the deliverable.
#pragma once

#include "modules/pin_meanings/pin_meaning.h"

namespace sieve_pins {

// The table; built on first use, lives as long as the program.
const pinmeaning::ModuleMeaning& Table();

}  // namespace sieve_pins
