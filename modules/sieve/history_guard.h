// Keeps the section's history within reach of what its recent designs can
// give for the input seen recently, so that the output recovers from a
// non-finite input and stays bounded while the controls move at audio rate.
//
// Why it is needed: each design is stable, but direct form I redesigned at
// every sample or every few samples can grow without bound across the
// redesigns (its state, made by one design, is taken up by the next with a
// transient gain above 1), and a non-finite input leaves the history
// non-finite for good. Neither happens under a steady or slowly changing
// design, which the guard therefore never touches.
//
// The bound: what the design could make of the input actually seen, not of
// the loudest input at its most favourable frequency. From the coefficients,
// |h[0]| and an envelope ring * r^(k-1) of the impulse response (r the pole
// radius) give |y[n]| <= |h[0]| |x[n]| + sum of ring r^(k-1) |x[n-k]|, a
// running sum per sample. A peak gain times |input| is far looser for a
// narrow band: a short burst puts into its history a small part of what a
// steady sine at its centre would, and the history pumped up by a moving
// design after the burst stays hidden under the peak gain for a long time.
// The envelope follows that sum, holds its peaks while decaying at the
// sum's own rate (so that it also covers the transients a slowly moving
// design adds), and allows for the float rounding of the recursion where
// that rounding slows the decay. Under any steady or slowly changing design
// the history stays within a small multiple of the envelope; the guard
// restarts it from zero beyond kGuardFactor times, or when it is not finite.
//
// Standard library only. The owner calls Learn after every design, Track for
// every input sample, and Check after every stretch; Restart starts afresh.
#pragma once

#include <cmath>

#include "modules/sieve/biquad.h"

namespace sieve {

// History beyond this many times the envelope is not a signal any design
// made from the input. A slowly swept shelf in direct form reaches about 25
// times (the step of each redesign rings through poles near z = 1).
constexpr double kGuardFactor = 64.0;

// A bound on the section's impulse response from its normalised
// coefficients: |h[0]| = direct and |h[k]| <= ring * decay^(k-1) for k >= 1.
// So under this design held steady, for any input,
//   |y[n]| <= direct * |x[n]| + sum over k >= 1 of ring * decay^(k-1) * |x[n-k]|,
// which the history guard keeps as its envelope.
struct ResponseBound {
    double direct;  // |nb0|
    double ring;    // 1e30 where no finite bound is known (a double pole)
    double decay;   // the larger pole radius, or slower; within [1/2, 1]
};
ResponseBound BoundResponse(const BiquadState& s);

class HistoryGuard {
public:
    // A design just replaced the coefficients: takes its response bound. The
    // envelope carries over, so a tail of the earlier design is covered too.
    void Learn(const BiquadState& s);

    // One input sample, after its Tick. Not-a-number and infinity add nothing
    // (the history they make is caught as not finite).
    void Track(float x) {
        const double magnitude = std::fabs(static_cast<double>(x));
        const double level = magnitude <= kLargest ? magnitude : 0.0;
        const double ring = m_ring * m_decay + m_ring_gain * m_last;
        // Below the floor the sum no longer matters; dropped, it never
        // becomes subnormal and slow.
        m_ring = ring > kFloor ? ring : 0.0;
        m_last = level;
        const double bound = m_direct * level + m_ring;
        const double held = m_envelope * m_decay;
        m_previous = m_envelope;
        m_envelope = bound > held ? bound : (held > kFloor ? held : kFloor);
    }

    // After a stretch of Ticks: if x1 or x2 is not finite, or y1 or y2 is
    // not finite or beyond kGuardFactor times the envelope at its sample,
    // zeroes the history as ResetHistory does, restarts the envelope and
    // answers true; otherwise leaves the record alone and answers false.
    bool Check(BiquadState& s);

    // Forgets the input seen so far (at open, and after a reset).
    void Restart() {
        m_ring = 0.0;
        m_last = 0.0;
        m_envelope = kFloor;
        m_previous = kFloor;
    }

    double envelope() const { return m_envelope; }

private:
    // The envelope never falls below this (history this small is never
    // restarted), so that it never becomes subnormal and slow.
    static constexpr double kFloor = 1e-20;
    static constexpr double kLargest = 3.4028234663852886e38;  // FLT_MAX

    double m_direct = 1.0;
    double m_ring_gain = 1.0;
    double m_decay = 0.5;
    double m_ring = 0.0;         // the sum over k >= 1
    double m_last = 0.0;         // |x| of the last sample tracked
    double m_envelope = kFloor;  // bounds y1
    double m_previous = kFloor;  // the envelope one sample earlier: bounds y2
};

}  // namespace sieve
