// T-Sieve's name, pins, "Mode" entries and the "Gain" range, as the module
// describes them: the one list that the module, its control mapping and its
// pin table use. Standard library only, so that code which does not build
// the base layer can name them too.
#pragma once

#include <cstdint>

namespace sieve {

// As DescribeModule reports them; the pin table names the module by these.
inline constexpr char kModuleName[] = "T-Sieve";
inline constexpr char kUniqueId[] = "Tessamoor Biquad Multimode";

// The pins, numbered in the order DescribePin reports them.
enum Pin : std::int32_t {
    kInput = 0,  // "Input": float stream
    kCut,        // "Cut": float stream, 1 V per octave
    kQ,          // "Q": float stream, q, bandwidth or shelf slope by Mode
    kGain,       // "Gain": float stream, 2 dB per volt
    kOutput,     // "Output"
    kMode,       // "Mode": a list, Mode below
    kPinCount
};

// "Mode" entries, in list order; the module designs nothing for any other.
enum Mode : std::int32_t {
    kModeLowPass = 0,
    kModeBandPassCsg,
    kModeBandPassC0pk,
    kModeBandReject,
    kModeHighPass,
    kModeLowShelf,
    kModePeak,
    kModeHighShelf,
    kModeAllPass,
};

// "Gain" in volts: the module limits it to this range (-120 dB to 48 dB).
struct GainVolts {
    int low;
    int high;
};
inline constexpr GainVolts kGainRange{-60, 24};

}  // namespace sieve
