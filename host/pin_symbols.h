// The LV2 symbols of a module's pins: the one derivation the LV2 bridge
// names its ports by and the tools accept as a pin's name (--set cut=7,
// smooth_rate=20ms), so a name read off a plug-in's port works everywhere.
#pragma once

#include <string>
#include <vector>

#include "host/instance.h"

namespace sehost {

// Whether a pin gets an LV2 port and so a symbol: Stream, List, Bool and
// Int pins do; the types that carry nothing (1 to 3) do not.
bool HasPort(const PinDescription& pin);

// A valid LV2 symbol for a pin name: lower case, every run of other
// characters one '_', none at the ends, a leading '_' before a digit,
// "pin" for a name with no letter or digit; "_2", "_3", ... when `taken`
// has it already.
std::string MakeSymbol(const std::string& name, const std::vector<std::string>& taken);

// The symbol of each of `pins` (as a module describes them, in pin order),
// made in that order; "" for a pin without a port.
std::vector<std::string> PinSymbols(const std::vector<PinDescription>& pins);

}  // namespace sehost
