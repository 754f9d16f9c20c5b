// Purewave's pin numbers, as the module describes its pins: the one list
// that the module, its tests, the benchmarks and the tools use. Standard
// library only, so that code which does not build the base layer can name
// the pins too.
#pragma once

#include <cstdint>

namespace purewave {

// As DescribeModule reports them; the pin table names the module by these.
inline constexpr char kModuleName[] = "Purewave";
inline constexpr char kUniqueId[] = "brannick Purewave";

// The pins, numbered in the order DescribePin reports them.
enum Pin : std::int32_t {
    kPitchPin = 0,   // "Pitch": 1 V/octave (5 V = 440 Hz) or 1 V/kHz
    kSignalOutPin,   // "Signal Out"
    kFreqScalePin,   // "Freq Scale": a list, kVoltPerOctave or kVoltPerKilohertz (sine_oscillator.h)
    kPinCount
};

}  // namespace purewave
