// What @TITLE@'s pins mean to a person: descriptions, and the reading of
// "Level" in decibels through the core's own gain. Read by the tools and
// the LV2 bridge, never by the deliverable.
#pragma once

#include "modules/pin_meanings/pin_meaning.h"

namespace @NAME@_pins {

// The table; built on first use, lives as long as the program.
const pinmeaning::ModuleMeaning& Table();

}  // namespace @NAME@_pins
