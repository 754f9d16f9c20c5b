#include "modules/glide/glide_core.h"

#include <cstdint>
#include <limits>

namespace glide {

void GlideCore::Init(float samples_per_second) {
    m_remaining = 0;
    m_start = 0.0f;
    m_target = 0.0f;
    m_current = 0.0f;
    m_step = 0.0f;
    m_samples_per_second = samples_per_second;
    m_table.Fill();
}

int32_t GlideCore::RampLength(float seconds) const {
    // Two floats multiply exactly in double, so this is the exact product.
    const double samples = static_cast<double>(seconds) * static_cast<double>(m_samples_per_second);
    constexpr double kMax = static_cast<double>(std::numeric_limits<int32_t>::max());
    if (!(samples >= 0.0)) {
        return 0;
    }
    if (samples >= kMax) {
        return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(samples);
}

float GlideCore::StartRamp(float input, float rate) {
    // Starting from the previous target, not from m_current, keeps the
    // rounding of the float additions from carrying over into the next ramp.
    m_start = m_target;
    m_target = input;
    const float volts = static_cast<float>(static_cast<double>(rate) * 10.0);
    const int32_t n = RampLength(LookupPeriod(volts));
    // With n == 0 the step is never applied; 0 avoids dividing by zero.
    m_step = n == 0 ? 0.0f
                    : static_cast<float>((static_cast<double>(m_target) - static_cast<double>(m_start)) / n);
    m_remaining = n;
    m_current = m_start;
    return m_start;
}

float GlideCore::Tick(float input, float rate) {
    // Negated so that NaN bypasses as well.
    if (!(rate > 0.0f)) {
        return input;
    }
    if (m_remaining > 0) {
        --m_remaining;
        m_current = static_cast<float>(static_cast<double>(m_current) + static_cast<double>(m_step));
        return m_current;
    }
    return StartRamp(input, rate);
}

void GlideCore::Process(const float* input, const float* rate, float* output, int32_t count) {
    for (int32_t k = 0; k < count; ++k) {
        output[k] = Tick(input[k], rate[k]);
    }
}

}  // namespace glide
