// One second-order filter section in direct form I and the nine coefficient
// designs of the multimode filter. Every named quantity is a float rounded
// once from double arithmetic (see rounded.h), so outputs are reproducible
// bit for bit; build without contraction and, on 32-bit x86, with SSE2.
// Standard library only; nothing here allocates or keeps shared state.
#pragma once

namespace sieve {

// Six raw coefficients as a design formed them, the history, and the five
// coefficients divided by a0 that Tick runs on. The owner calls ResetHistory
// once, then any design, then Tick per sample. A design replaces only the
// coefficients and may run between any two Ticks: the history carries over.
struct BiquadState {
    float a0, a1, a2;     // raw denominator, z^0 .. z^-2
    float b0, b1, b2;     // raw numerator, z^0 .. z^-2
    float x1, x2;         // input one and two samples back
    float y1, y2;         // output one and two samples back
    float nb0, nb1, nb2;  // b0/a0, b1/a0, b2/a0
    float na1, na2;       // a1/a0, a2/a0
};

// Zeroes x1, x2, y1, y2; touches nothing else.
void ResetHistory(BiquadState& s);

// The designs. Each writes the six raw and five normalised coefficients and
// leaves the history alone. freq in hertz, limited to [1, rate/2]; rate in
// hertz (positive); gain_db in decibels. q is limited to [0, 1], callers pass
// at least 0.0001. Bandwidths in octaves, limited to [0.0001, 4] for the band
// passes and [0.0001, 1] for the peak; the shelf slope to [0.0001, 1]. The
// band reject reads its bandwidth as q, limited to [0, 1]: like the peak, it
// designs every bandwidth above 1 (a "Q" above 2.5 V) as 1.
//
// Three mends act only where the plain formulas give a section that is
// plainly wrong; everywhere else the designs are the formulas, rounding for
// rounding:
//  - coefficients not finite, or a pole on or outside the circle near half
//    the rate: designed again with the angle held 2^-8 rad below pi and the
//    band term bounded;
//  - a normalised pole still on or outside radius 1 - 2^-30: na1, na2 move
//    towards zero by the fewest float steps that bring both inside (they are
//    then no longer a1 / a0, a2 / a0; the raw fields keep the formula's);
//  - the defined gain (at DC: 1 for the low pass, band reject, all pass and
//    high shelf, A^2 for the low shelf; 1 at half the rate for the high
//    pass) off by more than 1 %: the numerator is recomputed from the rounded
//    denominator, and nb0 .. nb2 then differ from b0 / a0 .. b2 / a0.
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
// rounded to float; for a caller that sets raw coefficients itself. The pole
// repair is not part of it.
void Normalise(BiquadState& s);

// Whether both poles of z^2 + na1 z + na2 lie within radius 1 - 2^-30, in
// double on the float coefficients. Every design's result passes.
bool PolesInside(const BiquadState& s);

// The largest magnitude of the response, from the normalised coefficients;
// 1e30 where the denominator vanishes on the circle or is not finite.
double PeakGain(const BiquadState& s);

// The largest pole radius of the normalised coefficients, in double.
double PoleRadius(const BiquadState& s);

// One step for input x: nb2*x2 + nb0*x + nb1*x1 - na1*y1 - na2*y2, summed
// left to right in double and rounded once, then shifts the history. Inline,
// so that a caller's loop can keep the record in registers.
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
