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
// The bound: an envelope that follows max(1, peak gain of the design) times
// |input| and otherwise decays per sample by the square root of the design's
// largest pole radius (at least 1/2): slower than anything the design itself
// leaves ringing, so that a tail never outlives its envelope. Under a steady
// design the history stays within a few times the envelope; the guard
// restarts it from zero beyond kGuardFactor times, or when it is not finite.
//
// Standard library only. The owner calls Learn after every design, Track for
// every input sample, and Check after every stretch; Restart starts afresh.
#pragma once

#include "modules/sieve/biquad.h"

namespace sieve {

// History beyond this many times the envelope is not a signal any design
// made from the input.
constexpr double kGuardFactor = 64.0;

class HistoryGuard {
public:
    // A design just replaced the coefficients: takes its gain and decay. The
    // envelope carries over, so a tail of the earlier design is covered too.
    void Learn(const BiquadState& s);

    // One input sample, before or after its Tick. Not-a-number counts as
    // silence (the history it makes is caught as not finite).
    void Track(float x) {
        const float magnitude = x < 0.0f ? -x : x;
        const float level = magnitude > kFloor ? magnitude : kFloor;
        const float driven = level * m_gain;
        const float decayed = m_envelope * m_decay;
        m_envelope = driven > decayed ? driven : decayed;
    }

    // After a stretch of Ticks: if any of x1, x2, y1, y2 is not finite or
    // beyond kGuardFactor times the envelope, zeroes the history as
    // ResetHistory does and restarts the envelope, and answers true;
    // otherwise leaves the record alone and answers false.
    bool Check(BiquadState& s);

    // Forgets the input seen so far (at open, and after a reset).
    void Restart() { m_envelope = kFloor; }

    float envelope() const { return m_envelope; }

private:
    // The envelope never falls below this (history this small is never
    // restarted), so that it never becomes subnormal and slow.
    static constexpr float kFloor = 1e-20f;

    float m_gain = 1.0f;
    float m_decay = 0.5f;
    float m_envelope = kFloor;
};

}  // namespace sieve
