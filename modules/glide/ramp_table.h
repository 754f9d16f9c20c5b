// Ramp-time table of the smoother: ramp length in seconds by smoothing rate,
// and the mapping from a rate in volts to a ramp time, also usable without a
// table (tools describing the "Smooth Rate" pin include this header and link
// glide_core; nothing here knows of pins or the host).
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace glide {

// Number of entries; one entry per millivolt of rate, ten volts in all.
constexpr int32_t kPeriodTableSize = 10000;

// Ramp time in seconds held by entry `index` (0 <= index < kPeriodTableSize):
// 1 / (440 * 2^((index - 5) / 1000)). The exponent is rounded to a float, the
// power of two is taken in double and rounded to a float, and the product with
// 440 is inverted in double and rounded once more when stored. Pure function;
// any index gives a finite result, but only table indexes are meaningful.
float PeriodTableEntry(int32_t index);

// Where a rate of `volts` reads the table: entries i and j, weighted by frac.
//   a = volts * 1000 - 1 (float), i = a truncated toward zero,
//   frac = a - i (float), j = min(i + 1, last).
// Entry i therefore belongs to (i + 1) / 1000 volts, and rates between 0 and
// 0.001 V extrapolate slightly beyond entry 0 (frac negative).
//
// Guards at both ends, so that no input reaches an out-of-range index or an
// undefined float-to-integer conversion:
//   - a at or above the last index (10 V and up, +inf, and NaN) reads the last
//     entry alone (i = j = last, frac 0); exactly 10 V gives the same point;
//   - a below -1 (negative rates, -inf) is taken as -1, and an index of -1
//     (a == -1, reached by any positive rate too small to move a off -1 once
//     rounded, subnormals included) reads entry 0 with frac -1: the
//     extrapolation carries on to its end point without reading entry -1.
struct TablePoint {
    int32_t i;
    int32_t j;
    float frac;
};
TablePoint LocateRate(float volts);

// The interpolated read: lower + (upper - lower) * frac in double, rounded
// to a float.
float Interpolate(float lower, float upper, float frac);

// Ramp time in seconds for a "Smooth Rate" of `volts`, computed from the two
// entries it lies between: the same bits as RampTimeTable::LookupPeriod()
// on a filled table, for any input. Runs the power function twice, so it
// is meant for tools and set-up, not for the audio path.
float RampTimeSeconds(float volts);

// RampTimeSeconds() in milliseconds (the float times 1000 in double).
double RampTimeMilliseconds(float volts);

// Number of steps of a ramp lasting `seconds` at `samples_per_second`: the
// exact product of the two floats truncated toward zero. A product that is
// not a number or below 0 gives 0 and one beyond the int32 range gives
// INT32_MAX, so no sample rate turns into an undefined conversion.
int32_t StepCount(float seconds, float samples_per_second);

// The steps a ramp started at a rate of `volts` takes at `samples_per_second`:
// StepCount(RampTimeSeconds(volts), samples_per_second). Each ramp occupies
// one sample more than its steps.
int32_t RampSteps(float volts, float samples_per_second);

// The table itself, a plain array so that its owner can hold it by value
// (about 40 kB) and no allocation is ever needed.
//
// Lifecycle: the owner calls Fill() when it opens (the entries do not depend
// on the sample rate, but filling there keeps all set-up in one place); the
// entries are undefined before the first Fill(). LookupPeriod() may then be
// called from the audio path: it allocates nothing and never reads outside
// the array, whatever rate it is given.
class RampTimeTable {
public:
    // Computes all entries with PeriodTableEntry(). Runs the power function
    // kPeriodTableSize times, so it belongs in set-up, not in processing.
    void Fill();

    // Entry `index`, which must lie in [0, kPeriodTableSize).
    float Entry(int32_t index) const { return m_period_table[index]; }

    // Ramp time in seconds for a rate of `volts`: the entries LocateRate()
    // names, interpolated. Inline because every ramp start calls it; out of
    // line, the 32-bit calling convention would also carry the float result
    // through the x87 stack.
    float LookupPeriod(float volts) const {
        const TablePoint p = LocateRate(volts);
        return Interpolate(m_period_table[p.i], m_period_table[p.j], p.frac);
    }

private:
    float m_period_table[kPeriodTableSize];
};

inline TablePoint LocateRate(float volts) {
    constexpr int32_t kLast = kPeriodTableSize - 1;
    float a = static_cast<float>(static_cast<double>(volts) * 1000.0 - 1.0);

    // Written as a negated comparison so that NaN takes this branch as well:
    // NaN and everything from the last index up would otherwise truncate to
    // an index past the table, or to no integer at all.
    if (!(a < static_cast<float>(kLast))) {
        return TablePoint{kLast, kLast, 0.0f};
    }
    // Below -1 only negative rates remain; clamping keeps the truncation in
    // range and makes them read like the smallest positive rates.
    a = std::max(a, -1.0f);

    // a now lies in [-1, kLast), so the conversion is defined. Only a == -1
    // truncates to -1; that index is raised to 0 while frac keeps a - i.
    const int32_t i = std::max(static_cast<int32_t>(a), int32_t{0});
    const float frac = static_cast<float>(static_cast<double>(a) - i);
    return TablePoint{i, std::min(i + 1, kLast), frac};
}

inline float Interpolate(float lower, float upper, float frac) {
    // With frac 0 (the top guard) this is lower exactly: the entries are
    // finite, so (upper - lower) * 0 adds +0.
    const double l = lower;
    const double u = upper;
    return static_cast<float>(l + (u - l) * static_cast<double>(frac));
}

inline int32_t StepCount(float seconds, float samples_per_second) {
    // Two floats multiply exactly in double, so this is the exact product.
    const double samples = static_cast<double>(seconds) * static_cast<double>(samples_per_second);
    constexpr double kMax = static_cast<double>(std::numeric_limits<int32_t>::max());
    if (!(samples >= 0.0)) {
        return 0;
    }
    if (samples >= kMax) {
        return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(samples);
}

}  // namespace glide
