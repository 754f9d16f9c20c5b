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

namespace sieve {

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
// slope is limited to [0.0001, 1]. The band reject takes the bandwidth the
// module maps from "Q" and reads it as its q, limited to [0, 1]: like the
// peak, it ignores every bandwidth above 1 (a "Q" above 2.5 V).
//
// Three mends, each acting only where the plain formulas give a section that
// is plainly wrong, so that everywhere else the designs are the formulas,
// rounding for rounding:
//  - Where the formulas' coefficients are not finite or have a pole on or
//    outside the circle near half the sample rate, the design is made again
//    with the angle held 2^-8 rad below pi and the band designs' bandwidth
//    term bounded (biquad.cpp says why).
//  - After the coefficients are normalised, both poles of na1, na2 (as the
//    floats they are) must lie within radius 1 - 2^-30. Where the rounding
//    of a design put a pole on or outside the unit circle (low frequencies at
//    high rates, the strongest boosts and cuts of the shelves, narrow peaks at
//    low frequencies), na1 and na2 move towards zero by the fewest float steps
//    that bring both poles inside. In that region na1 and na2 are no longer
//    a1 / a0 and a2 / a0: the raw fields keep what the formula gave.
//  - Where the rounded design's defined gain (at DC: 1 for the low pass, band
//    reject, all pass and high shelf, A^2 for the low shelf; 1 at half the
//    rate for the high pass) is off by more than 1 %, the numerator is
//    recomputed from the rounded denominator (biquad.cpp: MendPass and the
//    others); nb0, nb1, nb2 then differ from b0 / a0 .. b2 / a0.
void DesignLowPass(BiquadState& s, float freq, float q, float rate);
void DesignBandPassCsg(BiquadState& s, float freq, float bandwidth, float rate);
void DesignBandPassC0pk(BiquadState& s, float freq, float bandwidth, float rate);
void DesignBandReject(BiquadState& s, float freq, float bandwidth, float rate);
void DesignHighPass(BiquadState& s, float freq, float q, float rate);
void DesignLowShelf(BiquadState& s, float freq, float gain_db, float slope, float rate);
void DesignPeak(BiquadState& s, float freq, float gain_db, float bandwidth, float rate);
void DesignHighShelf(BiquadState& s, float freq, float gain_db, float slope, float rate);
void DesignAllPass(BiquadState& s, float freq, float q, float rate);

// Divides b0, b1, b2, a1, a2 by a0 into the normalised fields, each quotient
// rounded to float. A step of every design; exposed so that a caller that
// sets raw coefficients itself can complete them (the pole repair above is
// not part of it).
void Normalise(BiquadState& s);

// Whether both poles of z^2 + na1 z + na2 lie within radius 1 - 2^-30, judged
// in double on the float coefficients. Every design's result passes.
bool PolesInside(const BiquadState& s);

// The largest magnitude of the section's frequency response, from the
// normalised coefficients (exact up to double rounding; 1e30 for a section
// whose denominator vanishes on the unit circle or is not finite).
double PeakGain(const BiquadState& s);

// The largest pole radius of the normalised coefficients, in double.
double PoleRadius(const BiquadState& s);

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

}  // namespace sieve
