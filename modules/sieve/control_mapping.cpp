#include "modules/sieve/control_mapping.h"

#include <cmath>

#include "modules/sieve/sieve_pin_numbers.h"
#include "se_sdk/se_numeric.h"

namespace sieve {
namespace {

inline float F(double v) { return static_cast<float>(v); }

// How far the branch-free limit may stray, relative to the larger bound:
// many times its rounding, far below anything a control resolves.
constexpr double kClipTolerance = 1.0 / 262144.0;

// "Gain"'s limits as samples (a sample is a tenth of the volts).
constexpr float kGainLow = static_cast<float>(kGainRange.low) / 10.0f;
constexpr float kGainHigh = static_cast<float>(kGainRange.high) / 10.0f;
static_assert(kGainLow == -6.0f && kGainHigh == 2.4f, "the limits the mapping has always used");

}  // namespace

float Clip(float x, float lo, float hi) {
    const float d1 = F(std::fabs(static_cast<double>(F(static_cast<double>(x) - lo))));
    const float d2 = F(std::fabs(static_cast<double>(F(static_cast<double>(x) - hi))));
    float u = F(static_cast<double>(lo) + hi + d1);
    u = F(static_cast<double>(u) - d2);
    const float branch_free = F(u * 0.5);
    // Not-a-number x keeps not-a-number here.
    const float limited = x < lo ? lo : (x > hi ? hi : x);
    const double tolerance = std::fmax(std::fabs(lo), std::fabs(hi)) * kClipTolerance;
    // A result that is not a number fails the comparison and is replaced too.
    return std::fabs(static_cast<double>(branch_free) - limited) <= tolerance ? branch_free : limited;
}

float CutToFrequency(float v, float rate) {
    float e = F(v * se::kVoltsPerUnit);  // volts
    e = F(e - 5.0);
    const float p = F(std::pow(2.0, static_cast<double>(e)));
    const float f = F(p * 440.0);
    return Clip(f, kLowestCutHz, rate);
}

float MapQ(float v) { return Clip(v, 0.0001f, 0.999f); }

float MapBandwidth(float v) { return F(Clip(v, 0.0001f, 0.999f) * 4.0); }

float MapGain(float v) { return F(Clip(v, kGainLow, kGainHigh) * 20.0); }

}  // namespace sieve
