// One second-order filter section in direct form I and the nine coefficient
// designs of the multimode filter.
//
// Precision contract, shared by every function below: each named quantity is
// a float, rounded to nearest when it is formed; the arithmetic that forms it
// runs in double; an argument handed to cos, sin, sinh, sqrt or pow is rounded
// to float first and the function's result is rounded to float before further
// use. Outputs are therefore reproducible bit for bit on any IEEE platform
// whose maths library rounds those functions the same way. Build without
// floating-point contraction (-ffp-contract=off) and, on 32-bit x86, with SSE2
// arithmetic, or the roundings move.
//
// Standard library only; nothing here allocates or keeps shared state.
#pragma once

// The section: six raw coefficients as a design formed them, the history of
// direct form I, and the five coefficients divided by a0 that Tick runs on.
// A plain record with no behaviour of its own. Its owner creates it, calls
// ResetHistory once, then any design, then Tick per sample. A design replaces
// the coefficients only and may run between any two Ticks: the history carries
// over a change of frequency, q, gain or response type unchanged.
struct BiquadState {
    float a0, a1, a2;     // raw denominator, z^0 .. z^-2
    float b0, b1, b2;     // raw numerator, z^0 .. z^-2
    float x1, x2;         // input one and two samples back
    float y1, y2;         // output one and two samples back
    float nb0, nb1, nb2;  // b0/a0, b1/a0, b2/a0
    float na1, na2;       // a1/a0, a2/a0
};

// Zeroes x1, x2, y1, y2; touches nothing else. Called once after the record is
// created, before the first Tick.
void ResetHistory(BiquadState& s);

// The designs. Each writes the six raw and five normalised coefficients and
// leaves the history alone. Common arguments: freq in hertz, limited to
// [1, rate/2]; rate is the sample rate in hertz (positive); gain_db in
// decibels. q is limited to [0, 1] and callers pass at least 0.0001 (q = 0
// would make the damping term infinite). Bandwidths are in octaves, limited to
// [0.0001, 4] for the band passes and [0.0001, 1] for the peak; the shelf
// slope is limited to [0.0001, 1].
//
// Near half the sample rate the designs hold the angle 2^-8 rad below pi and
// the band designs bound their bandwidth term, so that there every design
// gives finite coefficients and poles strictly inside the unit circle (the
// reasons and the limits of that promise are in biquad.cpp). Elsewhere the
// designs are the plain formulas, rounding for rounding.
void DesignLowPass(BiquadState& s, float freq, float q, float rate);
void DesignBandPassCsg(BiquadState& s, float freq, float bandwidth, float rate);
void DesignBandPassC0pk(BiquadState& s, float freq, float bandwidth, float rate);
void DesignBandReject(BiquadState& s, float freq, float q, float rate);
void DesignHighPass(BiquadState& s, float freq, float q, float rate);
void DesignLowShelf(BiquadState& s, float freq, float gain_db, float slope, float rate);
void DesignPeak(BiquadState& s, float freq, float gain_db, float bandwidth, float rate);
void DesignHighShelf(BiquadState& s, float freq, float gain_db, float slope, float rate);
void DesignAllPass(BiquadState& s, float freq, float q, float rate);

// Divides b0, b1, b2, a1, a2 by a0 into the normalised fields, each quotient
// rounded to float. The last step of every design; exposed so that a caller
// that sets raw coefficients itself can complete them.
void Normalise(BiquadState& s);

// The largest history magnitude the section keeps, as a sample (1e11 V).
// Why so large: it must never touch a signal. Inputs in range are within 1
// (10 V); the loudest response the controls give is the constant-skirt band
// pass at its narrowest band, whose peak gain is about 3600, so even an
// input of 1e5 (1e6 V, far out of range) keeps the history within 5e8.
// Why it is needed: a fixed design is stable, so history beyond the bound
// means either that a non-finite value came in ("Input" not finite, or a
// control whose mapping turned infinity into not-a-number) or that the
// coefficients changed so fast (controls moving at audio rate) that direct
// form I, stable for each design alone, grew across the redesigns. Why once
// per stretch is enough: within one stretch the design is fixed, and from
// the bound to the float range (3.4e38) lie 28 orders of magnitude, far more
// than a stable design's transient growth can take up, so the history is
// still finite when the owner looks at it.
constexpr float kHistoryBound = 1e10f;

// Called by the section's owner once after each stretch of Ticks: if any of
// x1, x2, y1, y2 is not finite or exceeds kHistoryBound in magnitude, zeroes
// the history as ResetHistory does, so that the next stretch starts clean.
// Otherwise leaves the record alone, so that in normal operation it changes
// no sample. Touches only the history; returns whether it reset it.
bool GuardHistory(BiquadState& s);

// One step of direct form I for input x: returns
//   nb2*x2 + nb0*x + nb1*x1 - na1*y1 - na2*y2
// summed left to right in double and rounded once to float, then shifts the
// history. Reads only the normalised coefficients and the history. Inline,
// so that a caller's per-sample loop can keep the record in registers.
inline float Tick(BiquadState& s, float x) {
    double acc = static_cast<double>(s.nb2) * s.x2;
    acc += static_cast<double>(s.nb0) * x;
    acc += static_cast<double>(s.nb1) * s.x1;
    acc -= static_cast<double>(s.na1) * s.y1;
    acc -= static_cast<double>(s.na2) * s.y2;
    const float y = static_cast<float>(acc);
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
}

// The output guard's offset: 1e-18 as a float (1.0000000458e-18).
constexpr float kDenormalGuard = 1e-18f;

// Output guard, applied to the sample written out (never to the history):
// adds then subtracts kDenormalGuard, each step rounded to float. Magnitudes
// below 2^-84 (subnormals included) become +0, magnitudes from 2^-34 up pass
// unchanged, values between are quantised to multiples of 2^-83.
inline void FlushDenormal(float& v) {
    v = static_cast<float>(static_cast<double>(v) + kDenormalGuard);
    v = static_cast<float>(static_cast<double>(v) - kDenormalGuard);
}
