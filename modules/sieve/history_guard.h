// Keeps the section's history sound where the filter's own arithmetic is
// plainly wrong, and leaves it exactly alone everywhere else. A control step
// hands the new design the old history; that transient, however loud, is the
// filter's behaviour and never touched. The guard acts on history far above
// anything the module makes of its input, on output that grows in a silence
// once two or more designs have come in it, and on history that is not
// finite. Where it acts it scales y1 and y2 down to its limit, so the output
// bends instead of jumping, then lets the limit fall at least 60 dB per
// second until the history has settled (docs/t-sieve-design-notes.md has the
// measurements).
//
// Standard library only (with the output flush of se_sdk/se_numeric.h). The
// owner calls Open at open, Learn after every design, Run over every stretch
// (or Track after every Tick, writing out what it answers), and Check after
// every stretch.
#pragma once

#include <cmath>
#include <cstdint>

#include "modules/sieve/biquad.h"
#include "se_sdk/se_numeric.h"

namespace sieve {

// History beyond this many times the recent input peak times the larger of
// 1 and the design's peak gain is not a transient of a step: 2^14, 84 dB.
// Random steps of every control ring up to 2^13; steps that compound go on
// to 2^22 and beyond.
constexpr double kFarFactor = 16384.0;

// After an action, the limit falls to this many times the recent input peak
// times the design's peak gain (12 dB above what a steady design gives).
constexpr double kSettleFactor = 4.0;

// In silence with designs coming, the tail may grow this much (24 dB) above
// its lowest level before the guard takes it for growth from nothing.
constexpr double kSilentGrowth = 16.0;

// A bound on the impulse response from the normalised coefficients:
// |h[0]| = direct and |h[k]| <= ring * decay^(k-1) for k >= 1, float rounding
// included. The guard takes its decay.
struct ResponseBound {
    double direct;  // |nb0|
    double ring;    // 1e30 where no finite bound is known (a double pole)
    double decay;   // the larger pole radius, or slower; within [1/2, 1]
};
ResponseBound BoundResponse(const BiquadState& s);

class HistoryGuard {
public:
    // At open: the length of the silence's early window and the slowest the
    // input peak may fade (60 dB per second) come from the rate.
    void Open(float rate);

    // A design just replaced the coefficients: takes its peak gain and decay,
    // and counts it if it came in a silence.
    void Learn(const BiquadState& s);

    // One sample: x went in and the Tick that just ran made y (now s.y1).
    // Answers the sample to write out: y, or, where the guard acts, y1 after
    // y1 and y2 are scaled down to the limit.
    float Track(BiquadState& s, float x, float y) {
        const double level = Level(x);
        const double held = m_peak * m_peak_decay;
        m_peak = level > held ? level : held;
        return Decide(s, level, std::fabs(static_cast<double>(y)), y);
    }

    // A stretch of n samples: Tick, Track and the output flush per sample,
    // out[k] from in[k], element by element (in and out may be one buffer).
    // The common sample runs on locals kept in registers; the rest goes
    // through Decide as Track does.
    void Run(BiquadState& section, const float* in, float* out, int32_t n) {
        BiquadState s = section;
        Locals l = Load();
        const double peak_decay = m_peak_decay;
        const double far = kFarFactor * m_gain;
        const int32_t window = m_window;
        for (int32_t k = 0; k < n; ++k) {
            const float x = in[k];
            float y = Tick(s, x);
            const double level = Level(x);
            const double held = l.peak * peak_decay;
            l.peak = level > held ? level : held;
            const double ay = std::fabs(static_cast<double>(y));
            const bool within = l.plain && !(ay > far * l.peak);
            if (within && level > kSilent) {
                l.silent = false;
            } else if (within && l.silent && !l.armed) {
                // A silence with no designs to watch: only its windows kept.
                if (ay > l.window_peak && ay <= kLargest) l.window_peak = ay;
                if (++l.count == window) {
                    if (l.window_peak < l.lowest) l.lowest = l.window_peak;
                    l.window_peak = 0.0;
                    l.count = 0;
                }
            } else {
                // Through a copy, so the loop's section stays in registers.
                Store(l);
                BiquadState t = s;
                y = Decide(t, level, ay, y);
                s.y1 = t.y1;
                s.y2 = t.y2;
                l = Load();
            }
            out[k] = se::FlushByGuardRoundTrip(y);
        }
        Store(l);
        section.x1 = s.x1;
        section.x2 = s.x2;
        section.y1 = s.y1;
        section.y2 = s.y2;
    }

    // After a stretch: if x1, x2, y1 or y2 is not finite, zeroes the history
    // as ResetHistory does, forgets the input seen and answers true;
    // otherwise leaves the record alone and answers false.
    bool Check(BiquadState& s);

    // Forgets the input and the silence seen so far.
    void Restart();

    double peak() const { return m_peak; }
    double limit_gain() const { return m_gain; }

private:
    static constexpr double kLargest = 3.4028234663852886e38;  // FLT_MAX
    // Input below this is silence.
    static constexpr double kSilent = 1e-20;
    // Fading levels below this are dropped before they become subnormal.
    static constexpr double kNegligible = 1e-40;

    // |x|, with not-a-number and infinity adding nothing.
    static double Level(float x) {
        const double ax = std::fabs(static_cast<double>(x));
        return ax <= kLargest ? ax : 0.0;
    }
    // The sample's limits and, where y is beyond them, the action; answers
    // the sample to write out. m_peak already holds this sample.
    float Decide(BiquadState& s, double level, double ay, float y);

    // What Run keeps in registers between two Decides.
    struct Locals {
        double peak;
        bool plain;  // no falling limit in force
        bool silent;
        bool armed;  // two designs or more in the silence
        int32_t count;
        double window_peak;
        double lowest;
    };
    Locals Load() const {
        return {m_peak, !m_recovering, m_silent, m_silent_designs >= 2, m_count, m_window_peak, m_lowest};
    }
    void Store(const Locals& l) {
        m_peak = l.peak;
        m_silent = l.silent;
        m_count = l.count;
        m_window_peak = l.window_peak;
        m_lowest = l.lowest;
    }

    // One silent sample whose output is ay, with the far limit `far`:
    // answers the limit in force.
    double Silence(double ay, double far);
    // One sample after an action: the falling limit, if lower than `limit`.
    double Recovery(double limit);
    // Scales y1 and y2 by `factor` and holds the falling limit from `limit`.
    float Act(BiquadState& s, double factor, double limit);

    int32_t m_window = 2205;         // samples in a twentieth of a second
    double m_fade = 0.99984;         // 60 dB per second, per sample
    double m_gain = 1.0;             // the larger of 1 and the design's peak gain
    double m_decay = 0.5;            // the design's slowest decay, per sample
    double m_peak_decay = 0.99984;   // the slower of m_decay and m_fade
    double m_peak = 0.0;             // recent input peak, fading at m_peak_decay
    // The silence: its windows, their lowest peak so far, the designs that
    // came in it, and, once its output has grown too far, the falling ceiling.
    bool m_silent = false;
    int32_t m_count = 0;
    int32_t m_silent_designs = 0;
    double m_window_peak = 0.0;
    double m_lowest = 0.0;
    double m_ceiling = 0.0;
    bool m_growing = false;
    // After an action: the falling limit and the samples it has stayed at
    // its floor with nothing to do.
    bool m_recovering = false;
    double m_fall_limit = 0.0;
    int32_t m_settled = 0;
};

}  // namespace sieve
