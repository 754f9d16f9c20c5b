#include "modules/purewave/sine_oscillator.h"

#include <cmath>

#include "se_sdk/se_numeric.h"

namespace purewave {
namespace {
constexpr double kTwoPi = 6.283185307179586;
constexpr double kHertzPerVolt = 1000.0;  // on the 1 V/kHz scale
}  // namespace

double PitchToFrequency(float pitch, int32_t freq_scale) {
    const double p = static_cast<double>(pitch);
    if (freq_scale == kVoltPerOctave) return 440.0 * std::pow(2.0, se::kVoltsPerUnit * p - 5.0);
    return (kHertzPerVolt * se::kVoltsPerUnit) * p;
}

void SineOscillator::Init(float sample_rate) {
    m_last_pitch = -999.0f;
    m_sample_period = 1.0 / static_cast<double>(sample_rate);
    m_y1 = 0.0;
    m_first_run = true;
}

bool SineOscillator::Retune(float pitch, int32_t freq_scale, double y1, double y2) {
    m_y1 = y1;
    m_y2 = y2;
    // A pitch whose frequency overflows (an infinite pitch, or +/-1e6 V on
    // the octave scale) would leave cos and sin of infinity, not a number,
    // in the state for good; like a NaN pitch it leaves the wave as it is.
    const double freq = PitchToFrequency(pitch, freq_scale);
    if (!std::isfinite(freq)) return false;
    m_freq = freq;
    m_last_pitch = pitch;
    m_omega = (kTwoPi * m_sample_period) * m_freq;
    m_coef = 2.0 * std::cos(m_omega);
    if (m_first_run) {
        m_y1 = 0.0;
        m_y2 = -std::sin(m_omega);
        m_first_run = false;
        return true;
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
    return true;
}

void SineOscillator::Process(const float* pitch, float* out, int32_t frames, int32_t freq_scale) {
    // The recursion runs on local copies, so the steady-pitch loop keeps its
    // state in registers. The pair goes to the members only inside Retune()
    // and after the loop: were the loop itself to store y1 and y2 side by
    // side, the compiler's block vectoriser would keep the two packed in one
    // register throughout and put two shuffles into the recursion's chain
    // of dependent operations (a quarter more time per sample on 32-bit x86).
    // The retune is marked unlikely so that the compiler places it out of
    // the way and the steady-pitch loop stays one short run of code, whose
    // speed then does not hinge on where the linker happens to put it.
    double y1 = m_y1, y2 = m_y2, coef = m_coef;
    float last_pitch = m_last_pitch;
    for (int32_t k = 0; k < frames; ++k) {
        const float p = pitch[k];
        if (__builtin_expect(p != last_pitch && !std::isnan(p), 0)) {
            // A retune keeps the newest sample and replaces the one before.
            // y1 is 0 at the first retune after Init() unless pitch samples
            // equal to the start value ran the recursion on the state a
            // previous open left behind; it carries on as it is either way.
            if (Retune(p, freq_scale, y1, y2)) {
                y2 = m_y2;
                coef = m_coef;
            }
            last_pitch = m_last_pitch;
        }
        const double t = coef * y1 - y2;
        y2 = y1;
        y1 = t;
        out[k] = se::FlushBelowFltMin(static_cast<float>(0.5 * t));
    }
    m_y1 = y1;
    m_y2 = y2;
}

}  // namespace purewave
