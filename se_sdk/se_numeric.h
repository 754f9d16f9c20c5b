// Numeric conventions every deliverable shares: the volts scale of a signal,
// the ways a module keeps subnormal values out of what it writes, and a
// float's bit pattern.
//
// Standard library only, so that the DSP cores, which include nothing else of
// the base layer, and the tools can use it too. Each flush is the exact
// arithmetic a module's output is defined by. The guard round trip gives
// other bits near zero than the two tests; those two give the same bits for
// every input and differ in the code a compiler makes of them in a loop.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace se {

// A signal sample s stands for s * kVoltsPerUnit volts (1.0 is 10 V).
constexpr double kVoltsPerUnit = 10.0;

// The IEEE-754 bits of a float and the float of given bits, copied, never
// converted (a NaN keeps its payload).
inline std::uint32_t ToBits(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}
inline float FromBits(std::uint32_t bits) {
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Exponent-mask test: +0.0 when v is a zero (either sign) or a subnormal, v
// itself otherwise (infinities and NaN pass). Looks at the bits only, so it
// gives the same result whatever the FPU's flush modes are.
inline float FlushZeroOrSubnormal(float v) { return (ToBits(v) & 0x7F800000u) == 0 ? 0.0f : v; }

// Magnitude test: +0.0 when |v| < FLT_MIN (zeros of either sign and the
// subnormals), v itself otherwise. One compare and a mask, which a compiler
// vectorises where it keeps the bit test scalar.
inline float FlushBelowFltMin(float v) { return std::fabs(v) < FLT_MIN ? 0.0f : v; }

// The guard offset of FlushByGuardRoundTrip: 1e-18 as a float (1.0000000458e-18).
constexpr float kFlushGuard = 1e-18f;

// Guard round trip: adds then subtracts kFlushGuard, each step rounded to
// float. Magnitudes below 2^-84 (subnormals included) become +0, magnitudes
// from 2^-34 up pass unchanged, values between are quantised to multiples
// of 2^-83.
inline float FlushByGuardRoundTrip(float v) {
    v = static_cast<float>(static_cast<double>(v) + kFlushGuard);
    return static_cast<float>(static_cast<double>(v) - kFlushGuard);
}

}  // namespace se
