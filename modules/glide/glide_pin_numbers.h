// T-Glide's pin numbers, as the module describes its pins: the one list
// that the module, its tests, the benchmarks and the tools use. Standard
// library only, so that code which does not build the base layer can name
// the pins too.
#pragma once

#include <cstdint>

namespace glide {

// As DescribeModule reports them; the pin table names the module by these.
inline constexpr char kModuleName[] = "T-Glide";
inline constexpr char kUniqueId[] = "Tessamoor Smoother";

// The pins, numbered in the order DescribePin reports them.
enum Pin : std::int32_t {
    kInputPin = 0,   // "Input": the stepped signal, any units
    kSmoothRatePin,  // "Smooth Rate": volts select the ramp length; 0 V or below, or unconnected, bypasses
    kOutputPin,      // "Output"
    kPinCount
};

}  // namespace glide
