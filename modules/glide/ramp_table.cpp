/*
 * Evaluates one ramp-time curve two ways, stored ahead for lookups or computed on demand, sharing
 * the entry function so both agree bit for bit.
 */
#include "modules/glide/ramp_table.h"

#include <cmath>

namespace glide {

float PeriodTableEntry(int32_t index) {
    // The offset of 5 is taken from the entry number, not from the volts.
    const float exponent = static_cast<float>(static_cast<double>(index - 5) / 1000.0);
    const float power_of_two = static_cast<float>(std::pow(2.0, static_cast<double>(exponent)));
    // Entry 5 has exponent 0, giving 1/440 s, about 2.27 ms; entry 1005 gives half that.
    return static_cast<float>(1.0 / (440.0 * static_cast<double>(power_of_two)));
}

void RampTimeTable::Fill() {
    for (int32_t i = 0; i < kPeriodTableSize; ++i) {
        m_period_table[i] = PeriodTableEntry(i);
    }
}

float RampTimeSeconds(float volts) {
    const TablePoint p = LocateRate(volts);
    return Interpolate(PeriodTableEntry(p.i), PeriodTableEntry(p.j), p.frac);
}

double RampTimeMilliseconds(float volts) {
    return static_cast<double>(RampTimeSeconds(volts)) * 1000.0;
}

int32_t RampSteps(float volts, float samples_per_second) {
    // At 0.006 V and 44100 Hz, 1/440 s spans 100.2 samples, hence 100 steps.
    return StepCount(RampTimeSeconds(volts), samples_per_second);
}

}  // namespace glide
