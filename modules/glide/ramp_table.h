// Ramp-time table of the smoother: ramp length in seconds by smoothing rate.
#pragma once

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
    float LookupPeriod(float volts) const;

private:
    float m_period_table[kPeriodTableSize];
};

}  // namespace glide
