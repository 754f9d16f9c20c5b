#include "modules/purewave/sine_oscillator.h"

#include <cmath>

namespace {
constexpr double kTwoPi = 6.283185307179586;
}

void SineOscillator::Init(float sample_rate) {
    m_last_pitch = -999.0f;
    m_sample_period = 1.0 / static_cast<double>(sample_rate);
    m_y1 = 0.0;
    m_first_run = true;
}

double SineOscillator::PitchToFrequency(float pitch, int32_t freq_scale) {
    const double p = static_cast<double>(pitch);
    if (freq_scale == kVoltPerOctave) return 440.0 * std::pow(2.0, 10.0 * p - 5.0);
    return 10000.0 * p;
}

void SineOscillator::Retune(float pitch, int32_t freq_scale) {
    m_freq = PitchToFrequency(pitch, freq_scale);
    m_last_pitch = pitch;
    m_omega = (kTwoPi * m_sample_period) * m_freq;
    m_coef = 2.0 * std::cos(m_omega);
    if (m_first_run) {
        m_y1 = 0.0;
        m_y2 = -std::sin(m_omega);
        m_first_run = false;
        return;
    }
    // Rounding lets the amplitude drift a little past 1; the arcsine's
    // argument is held in range so the state can never become NaN.
    const double y = m_y1 > 1.0 ? 1.0 : (m_y1 < -1.0 ? -1.0 : m_y1);
    const double theta = std::atan2(y, std::sqrt(1.0 - y * y));
    const double d = m_y2 - m_y1;
    // The sign of d (its sign bit, so -0 counts as negative) says whether
    // the wave is falling or rising; the new previous sample keeps that way.
    const double s = std::copysign(std::fabs(m_omega), d);
    m_y2 = std::sin(theta + s);
}

void SineOscillator::Process(const float* pitch, float* out, int32_t frames, int32_t freq_scale) {
    for (int32_t k = 0; k < frames; ++k) {
        const float p = pitch[k];
        if (p != m_last_pitch && !std::isnan(p)) Retune(p, freq_scale);
        const double t = m_coef * m_y1 - m_y2;
        m_y2 = m_y1;
        m_y1 = t;
        out[k] = static_cast<float>(0.5 * t);
    }
}
