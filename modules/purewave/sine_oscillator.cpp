#include "modules/purewave/sine_oscillator.h"

#include <cmath>

#include "se_sdk/se_numeric.h"

namespace purewave {
namespace {
constexpr double kTwoPi = 6.283185307179586;
constexpr double kHertzPerVolt = 1000.0;  // on the 1 V/kHz scale

// What a retune may take for rounding: above it, the new pair would no longer
// lie on the unit sine. A phase step from 2^22 rad on has an ulp of 2^-30 or
// more, so theta + s keeps theta no closer than that (at a far out-of-range
// pitch not at all); |y1| that far past 1 is no longer drift from rounding.
constexpr double kRoundingDrift = 0x1p-30;
constexpr double kLargestSummedStep = 0x1p22;

// sin(theta + s) for the large step s whose cosine is `c`, with sin(theta) = y
// and cos(theta) = sqrt(1 - y^2): the angle sum on the step reduced modulo
// 2 pi, which sin and cos of s do exactly. The sine of the step is taken from
// c itself, (1 - c)(1 + c) rounded less than 1 - c^2, so the pair lies on the
// unit sine of the recursion that c drives; only its sign comes from sin(s).
double SineOfSumWithLargeStep(double y, double c, double s) {
    const double sin_s = std::copysign(std::sqrt((1.0 - c) * (1.0 + c)), std::sin(s));
    return y * c + std::sqrt(1.0 - y * y) * sin_s;
}
}  // namespace

double PitchToFrequency(float pitch, int32_t freq_scale) {
    const double p = static_cast<double>(pitch);
    if (freq_scale == kVoltPerOctave) return 440.0 * std::pow(2.0, se::kVoltsPerUnit * p - 5.0);
    return (kHertzPerVolt * se::kVoltsPerUnit) * p;
}

void SineOscillator::Init(float sample_rate) {
    // Everything as constructed, so a reopened module starts as a new one
    // (a first pitch equal to the start value gives silence, not the last
    // open's wave).
    *this = SineOscillator();
    m_sample_period = 1.0 / static_cast<double>(sample_rate);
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
    // argument is held in range so the state can never become NaN. Past
    // rounding drift (a state that grew) the pair is rebuilt from the held
    // value, so that it lies on the unit sine again.
    const double y = m_y1 > 1.0 ? 1.0 : (m_y1 < -1.0 ? -1.0 : m_y1);
    const double theta = std::atan2(y, std::sqrt(1.0 - y * y));
    const double d = m_y2 - m_y1;
    // The sign of d (its sign bit, so -0 counts as negative) says whether
    // the wave is falling or rising; the new previous sample keeps that way.
    const double s = std::copysign(std::fabs(m_omega), d);
    if (std::fabs(m_y1) > 1.0 + kRoundingDrift) m_y1 = y;
    m_y2 = std::fabs(s) < kLargestSummedStep ? std::sin(theta + s) : SineOfSumWithLargeStep(y, 0.5 * m_coef, s);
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
            // A retune keeps the newest sample (unless it has grown past the
            // unit sine) and replaces the one before.
            if (Retune(p, freq_scale, y1, y2)) {
                y1 = m_y1;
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
