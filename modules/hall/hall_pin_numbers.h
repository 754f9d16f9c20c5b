// TB-Hall's pins and "Mode" values, as the module describes them: the one
// list of pin numbers that the module, its tests, the benchmarks and the
// tools use. Standard library only, so that code outside the deliverable
// (which does not build the base layer) can name the pins too.
#pragma once

#include <cstdint>

namespace hall {

// As DescribeModule reports them; the pin table names the module by these (the trailing blank is part of it).
inline constexpr char kModuleName[] = "TB-Hall";
inline constexpr char kUniqueId[] = "Tessamoor SE Reverb ";

// The pins, numbered in the order DescribePin reports them.
enum Pin : std::int32_t {
    kLeftInPin = 0,  // "L In (mono)": also feeds the right channel while "R In" is unconnected
    kRightInPin,     // "R In"
    kLeftOutPin,     // "L Out"
    kRightOutPin,    // "R Out"
    kGatePin,        // "Gate": on while above 0
    kSizePin,        // "Size"
    kWidthPin,       // "Width"
    kDampPin,        // "Damp"
    kMixPin,         // "Mix"
    kModePin,        // "Mode": a list, Mode below
    kPinCount
};

// "Mode" values; any other value acts as Normal.
enum Mode : std::int32_t { kModeNormal = 0, kModeFreeze = 1, kModeGated = 2 };

}  // namespace hall
