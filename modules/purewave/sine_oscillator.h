// A sine oscillator built on the second-order recursion
//     y[n] = 2 cos(w) y[n-1] - y[n-2],
// kept in double precision and retuned in place whenever the pitch input
// changes, so the wave carries on from the phase and direction it has reached.
// Standard library only (and the base layer's numeric conventions, which are
// too); the module maps its pins onto Process. Tools that describe the pitch
// pin include this header and link purewave_core for PitchToFrequency().
#pragma once

#include <cstdint>

namespace purewave {

// Pitch scales, as the "Freq Scale" list numbers them; any value other than
// kVoltPerOctave selects 1 V/kHz.
constexpr int32_t kVoltPerOctave = 0;
constexpr int32_t kVoltPerKilohertz = 1;

// Frequency in Hz of a pitch sample (1.0 stands for 10 V) on a scale:
//   kVoltPerOctave: 440 * 2^(10 p - 5), so 5 V is 440 Hz and each volt an
//                   octave (the exponent formed in double from the float);
//   otherwise:      10000 p, 1000 Hz per volt with no offset.
// Neither scale clamps: a negative pitch on 1 V/kHz gives a negative
// frequency, and a large one on either scale may overflow to infinity.
double PitchToFrequency(float pitch, int32_t freq_scale);

class SineOscillator {
public:
    // Called at open: takes the sample period from the single-precision rate
    // and arranges for the first pitch sample to retune (and start at phase
    // 0). Every other member goes back to its start value, so that a reopened
    // oscillator is a new one.
    void Init(float sample_rate);

    // Runs `frames` samples: reads pitch[k], retunes when it differs from the
    // pitch of the last retune (a NaN pitch, or one whose frequency is not
    // finite, never does), writes out[k] = half the unit sine, a subnormal
    // result written as +0. `freq_scale` is read only at a retune. Nothing
    // happens for frames <= 0.
    void Process(const float* pitch, float* out, int32_t frames, int32_t freq_scale);

    double frequency() const { return m_freq; }
    double omega() const { return m_omega; }
    double y1() const { return m_y1; }
    double y2() const { return m_y2; }
    float last_pitch() const { return m_last_pitch; }

private:
    // Retunes to `pitch` from the recursion's current pair (y1, y2), which
    // Process() holds in locals: stores the pair, then the new frequency,
    // step and coefficient, and in m_y2 the sample one new step before y1
    // (in m_y1 too when y1 had grown past the unit sine). False, with only
    // the pair stored, when the pitch's frequency is not finite.
    bool Retune(float pitch, int32_t freq_scale, double y1, double y2);

    float m_last_pitch = -999.0f;  // -9990 V: no usable signal carries it
    double m_y1 = 0.0;             // newest sample of the unit sine
    double m_y2 = 0.0;             // the one before; 0 gives silence until a retune
    double m_omega = 0.0;          // phase step per sample, radians
    double m_coef = 0.0;           // 2 cos(m_omega); 0 gives silence until a retune
    double m_freq = 0.0;           // Hz
    double m_sample_period = 1.0 / 44100.0;
    bool m_first_run = true;
};

}  // namespace purewave
