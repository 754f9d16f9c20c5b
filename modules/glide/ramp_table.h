// Ramp-time table of the smoother: ramp length in seconds by smoothing rate.
#pragma once

#include <algorithm>
#include <cstdint>

namespace glide {

// Number of entries; one entry per millivolt of rate, ten volts in all.
constexpr int32_t kPeriodTableSize = 10000;

// Ramp time in seconds held by entry `index` (0 <= index < kPeriodTableSize):
// 1 / (440 * 2^((index - 5) / 1000)). The exponent is rounded to a float, the
// power of two is taken in double and rounded to a float, and the product with
// 440 is inverted in double and rounded once more when stored. Pure function;
// any index gives a finite result, but only table indexes are meaningful.
float PeriodTableEntry(int32_t index);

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

    // Ramp time in seconds for a rate of `volts`, read between two entries:
    //   a = volts * 1000 - 1 (float), i = a truncated toward zero,
    //   frac = a - i (float), j = min(i + 1, last),
    //   result = entry[i] + (entry[j] - entry[i]) * frac (float).
    // Entry i therefore belongs to (i + 1) / 1000 volts, and rates between 0
    // and 0.001 V extrapolate slightly beyond entry 0 (frac negative).
    //
    // Guards at both ends, so that no input reaches an out-of-range index or
    // an undefined float-to-integer conversion:
    //   - a at or above the last index (10 V and up, +inf, and NaN) returns
    //     the last entry; exactly 10 V gives frac 0 and hence the same value;
    //   - a below -1 (negative rates, -inf) is taken as -1, and an index of -1
    //     (a == -1, reached by any positive rate too small to move a off -1
    //     once rounded, subnormals included) reads entry 0 with frac -1: the
    //     extrapolation carries on to its end point without reading entry -1.
    // Inline because every ramp start calls it; out of line, the 32-bit
    // calling convention would also carry the float result through the x87
    // stack.
    float LookupPeriod(float volts) const;

private:
    float m_period_table[kPeriodTableSize];
};

inline float RampTimeTable::LookupPeriod(float volts) const {
    constexpr int32_t kLast = kPeriodTableSize - 1;
    float a = static_cast<float>(static_cast<double>(volts) * 1000.0 - 1.0);

    // Written as a negated comparison so that NaN takes this branch as well:
    // NaN and everything from the last index up would otherwise truncate to
    // an index past the table, or to no integer at all.
    if (!(a < static_cast<float>(kLast))) {
        return m_period_table[kLast];
    }
    // Below -1 only negative rates remain; clamping keeps the truncation in
    // range and makes them read like the smallest positive rates.
    a = std::max(a, -1.0f);

    // a now lies in [-1, kLast), so the conversion is defined. Only a == -1
    // truncates to -1; that index is raised to 0 while frac keeps a - i.
    const int32_t i = std::max(static_cast<int32_t>(a), int32_t{0});
    const float frac = static_cast<float>(static_cast<double>(a) - i);
    const int32_t j = std::min(i + 1, kLast);

    const double lower = m_period_table[i];
    const double upper = m_period_table[j];
    return static_cast<float>(lower + (upper - lower) * static_cast<double>(frac));
}

}  // namespace glide
