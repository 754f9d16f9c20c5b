#include "modules/glide/ramp_table.h"

#include <algorithm>
#include <cmath>

namespace glide {

float PeriodTableEntry(int32_t index) {
    // The offset of 5 is taken from the entry number, not from the volts.
    const float exponent = static_cast<float>(static_cast<double>(index - 5) / 1000.0);
    const float power_of_two = static_cast<float>(std::pow(2.0, static_cast<double>(exponent)));
    return static_cast<float>(1.0 / (440.0 * static_cast<double>(power_of_two)));
}

void RampTimeTable::Fill() {
    for (int32_t i = 0; i < kPeriodTableSize; ++i) {
        m_period_table[i] = PeriodTableEntry(i);
    }
}

float RampTimeTable::LookupPeriod(float volts) const {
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
