#include "modules/sieve/biquad.h"

#include <cfloat>
#include <cmath>

#include "modules/sieve/rounded.h"

namespace sieve {
namespace {

// The designs are defined on these exact float values.
constexpr float kTwoPi = 6.2831855f;
constexpr float kHalfLn2 = 0.3465736f;     // ln 2 / 2, band passes
constexpr float kQuarterLn2 = 0.1732868f;  // ln 2 / 4, peak

// The angle the top-of-band mend holds, 2^-8 rad below pi (0.124 % below half
// the rate): there every design is stable as rounded, while nearer pi the
// rounding decides whether a pole lands inside (docs/t-sieve-design-notes.md).
constexpr float kTopAngle = 3.1376865f;

// The same mend bounds the band term t (and alpha / A of the peak) to
// (1 + cos w) * 2^20: the margin 1 - na1 + na2 stays at 2^-19 or more and the
// coefficients finite, where sinh would overflow near half the rate.
constexpr double kBandBound = 1048576.0;  // 2^20

inline float Limit(float v, float lo, float hi) {
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

// The angle every design starts from.
struct Angle {
    Rounded w;   // radians per sample, in (0, kTwoPi / 2]
    Rounded cs;  // cos w
    Rounded sn;  // sin w; a tiny negative number at exactly half the rate
};

// The frequency limited to [1, rate / 2] and its angle; with `held`, the
// angle no higher than kTopAngle.
Angle DesignAngle(float freq, float rate, bool held) {
    const float half = Rounded(rate / 2.0);
    if (freq < 1.0f) {
        freq = 1.0f;
    } else if (freq > half) {
        freq = half;
    }
    Angle a;
    a.w = Rounded(freq) * kTwoPi / rate;
    if (held && a.w > kTopAngle) a.w = kTopAngle;
    a.cs = Cos(a.w);
    a.sn = Sin(a.w);
    return a;
}

inline Rounded Damping(float q, Rounded sn) { return 2.0 / Limit(q, 0.0f, 1.0f) * sn; }

// a0 = t + 1, a1 = -2 cs, a2 = 1 - t: the denominator shared by the designs
// that have a damping or bandwidth term t.
inline void SetDenominator(BiquadState& s, Rounded t, Rounded cs) {
    s.a0 = t + 1.0;
    s.a1 = cs * -2.0;
    s.a2 = 1.0 - t;
}

// t = sinh(k) sn with k = B w c / sn; sinh may overflow to infinity here.
inline Rounded BandTerm(float bandwidth, float c, const Angle& a) {
    const Rounded k = Rounded(bandwidth) * a.w * c / a.sn;
    return Sinh(k) * a.sn;
}

inline Rounded BandLimit(const Angle& a) { return (1.0 + a.cs) * kBandBound; }

// An infinite t (sinh overflowed) fails the comparison and is bounded too.
inline float BoundBandTerm(float t, float limit) { return t <= limit ? t : limit; }

inline Rounded ShelfAmplitude(float gain_db) { return Pow(10.0f, gain_db / 40.0); }

// The quantities both shelves share.
struct Shelf {
    Rounded amp;  // A
    Rounded m;    // A - 1
    Rounded p;    // A + 1
    Rounded pc;   // p * cs
    Rounded mc;   // m * cs
    Rounded bsn;  // beta * sn
};

Shelf ShelfTerms(float gain_db, float slope, const Angle& a) {
    Shelf sh;
    sh.amp = ShelfAmplitude(gain_db);
    slope = Limit(slope, 0.0001f, 1.0f);
    sh.m = sh.amp - 1.0;
    const Rounded beta = Sqrt((sh.amp * sh.amp + 1.0) / slope - sh.m * sh.m);
    sh.bsn = beta * a.sn;
    sh.p = sh.amp + 1.0;
    sh.pc = sh.p * a.cs;
    sh.mc = sh.m * a.cs;
    return sh;
}

// The pole repair's radius: far above the error of the test's own arithmetic
// and below the margin of every design that is stable as rounded (2^-28 or
// more up to 768 kHz), so such a design passes as it is.
constexpr double kPoleRadius = 1.0 - 1.0 / 1073741824.0;  // 1 - 2^-30

// Where designs fail, the float grid of na1, na2 cannot place a pole finer
// than the formula's own distance from the circle, so the repair steps to the
// nearest grid point inside: one step nearly always, six at most.
constexpr int kMaxRepairSteps = 64;

// Both roots of z^2 + a1 z + a2 within radius rho: the stability triangle of
// the polynomial scaled by rho.
inline bool Inside(double a1, double a2) {
    const double rr = kPoleRadius * kPoleRadius;
    return std::fabs(a2) < rr && std::fabs(a1) * kPoleRadius < rr + a2;
}

// Steps na2 towards zero to shrink a complex pair, na1 to move a real pole
// off +1 or -1; leaves a section that is inside alone.
void RepairPoles(BiquadState& s) {
    for (int step = 0; step < kMaxRepairSteps; ++step) {
        const double a2 = s.na2;
        if (Inside(s.na1, a2)) return;
        if (!(std::fabs(a2) < kPoleRadius * kPoleRadius)) {
            s.na2 = std::nextafter(s.na2, 0.0f);
        } else {
            s.na1 = std::nextafter(s.na1, 0.0f);
        }
    }
    // Only after a broken sample rate: the numerator alone.
    if (!Inside(s.na1, s.na2)) {
        s.na1 = 0.0f;
        s.na2 = 0.0f;
    }
}

// Finite coefficients with both poles inside: the formulas' result stands.
bool Sound(const BiquadState& s) {
    const float coefficients[] = {s.a0, s.a1, s.a2, s.b0, s.b1, s.b2, s.nb0, s.nb1, s.nb2, s.na1, s.na2};
    for (float c : coefficients) {
        if (!(std::fabs(c) <= FLT_MAX)) return false;  // not-a-number included
    }
    return Inside(s.na1, s.na2);
}

// The defined-gain mend acts where the rounding of a design near DC (or, for
// the high pass, near half the rate) puts its defined gain more than 1 % off:
// the low pass at 20 Hz gives 1.54 at DC at 192 kHz as rounded. It recomputes
// the numerator from the rounded denominator; the poles stay.
constexpr double kGainTolerance = 0.01;

// p0 + p1 z^-1 + p2 z^-2 at z = 1 (sign 1) or z = -1 (sign -1), in double.
inline double Sum(double p0, double p1, double p2, double sign) { return p0 + sign * p1 + p2; }
inline double Numerator(const BiquadState& s, double sign) { return Sum(s.nb0, s.nb1, s.nb2, sign); }
inline double Denominator(const BiquadState& s, double sign) { return Sum(1.0, s.na1, s.na2, sign); }

inline double GainError(const BiquadState& s, double sign, double want) {
    return std::fabs(Numerator(s, sign) / Denominator(s, sign) - want);
}

inline bool GainOff(const BiquadState& s, double sign, double want) {
    return !(GainError(s, sign, want) <= kGainTolerance * want);
}

// Low and high pass: the numerator b (1, 2 sign, 1) whose sum at z = sign
// is the denominator's there.
void MendPass(BiquadState& s, double sign) {
    if (!GainOff(s, sign, 1.0)) return;
    s.nb0 = Denominator(s, sign) / 4.0;
    s.nb2 = s.nb0;
    s.nb1 = 2.0 * sign * s.nb0;
}

inline void MendLowPass(BiquadState& s) { MendPass(s, 1.0); }
inline void MendHighPass(BiquadState& s) { MendPass(s, -1.0); }

// Band reject: the zeros keep the poles' angle (nb1 = na1) and nb0 + nb2 =
// 1 + na2 exactly, which makes the gain 1 at DC and at half the rate both.
void MendBandReject(BiquadState& s) {
    if (!GainOff(s, 1.0, 1.0)) return;
    const double sum = 1.0 + s.na2;
    s.nb1 = s.na1;
    s.nb0 = sum / 2.0;
    s.nb2 = sum - s.nb0;  // exact: both on the grid of na2
}

// All pass: the numerator the rounded denominator's mirror, magnitude 1 at
// every frequency. Off only where the pole repair moved the denominator.
void MendAllPass(BiquadState& s) {
    if (!GainOff(s, 1.0, 1.0)) return;
    s.nb0 = s.na2;
    s.nb1 = s.na1;
    s.nb2 = 1.0f;
}

// Shelves: delta (1, 2 sign, 1) / 4 moves the numerator's sum at z = sign by
// delta and leaves the other defined gain alone; nb1, then nb0, take up the
// rounding. Kept only where it comes nearer (the grid may be coarser than 1 %).
void MendGainAt(BiquadState& s, double sign, double want) {
    if (!GainOff(s, sign, want)) return;
    BiquadState mended = s;
    const double aim = want * Denominator(s, sign);
    const double delta = aim - Numerator(s, sign);
    mended.nb0 = s.nb0 + delta / 4.0;
    mended.nb2 = s.nb2 + delta / 4.0;
    mended.nb1 = sign * (aim - mended.nb0 - mended.nb2);
    mended.nb0 = mended.nb0 + (aim - Numerator(mended, sign));
    if (GainError(mended, sign, want) < GainError(s, sign, want)) s = mended;
}

// |P(e^jw)|^2 as a quadratic in s = sin^2(w/2), written through the sum at
// DC so that it keeps its precision where the designs make that sum small.
struct Quadratic {
    double k0, k1, k2;
    double At(double s) const { return k0 + s * (k1 + s * k2); }
};

inline Quadratic SquaredMagnitude(double p0, double p1, double p2) {
    const double sum = p0 + p1 + p2;
    const double outer = p0 - p2;
    return {sum * sum, -4.0 * (sum * (p0 + p2) - outer * outer), 16.0 * p0 * p2};
}

// The builds: coefficients from an angle and whether to bound the band term.
void BuildLowPass(BiquadState& s, const Angle& a, float q, bool) {
    const Rounded t = Damping(q, a.sn);
    s.b1 = 1.0 - a.cs;
    s.b0 = s.b1 / 2.0;
    s.b2 = s.b0;
    SetDenominator(s, t, a.cs);
}

void BuildHighPass(BiquadState& s, const Angle& a, float q, bool) {
    const Rounded t = Damping(q, a.sn);
    const Rounded u = a.cs + 1.0;
    s.b0 = u / 2.0;
    s.b2 = s.b0;
    s.b1 = -u;
    SetDenominator(s, t, a.cs);
}

void BuildBandReject(BiquadState& s, const Angle& a, float bandwidth, bool) {
    const Rounded t = Damping(bandwidth, a.sn);
    s.b0 = 1.0f;
    s.b2 = 1.0f;
    SetDenominator(s, t, a.cs);
    s.b1 = s.a1;
}

void BuildAllPass(BiquadState& s, const Angle& a, float q, bool) {
    const Rounded t = Damping(q, a.sn);
    SetDenominator(s, t, a.cs);
    s.b0 = s.a2;
    s.b1 = s.a1;
    s.b2 = s.a0;
}

inline float BandPassTerm(const Angle& a, float bandwidth, bool bounded) {
    const float t = BandTerm(Limit(bandwidth, 0.0001f, 4.0f), kHalfLn2, a);
    return bounded ? BoundBandTerm(t, BandLimit(a)) : t;
}

void BuildBandPassCsg(BiquadState& s, const Angle& a, float bandwidth, bool bounded) {
    const Rounded t = BandPassTerm(a, bandwidth, bounded);
    s.b0 = a.sn / 2.0;
    s.b1 = 0.0f;
    s.b2 = a.sn / -2.0;
    SetDenominator(s, t, a.cs);
}

void BuildBandPassC0pk(BiquadState& s, const Angle& a, float bandwidth, bool bounded) {
    const Rounded t = BandPassTerm(a, bandwidth, bounded);
    s.b0 = t;
    s.b1 = 0.0f;
    s.b2 = -t;
    SetDenominator(s, t, a.cs);
}

void BuildPeak(BiquadState& s, const Angle& a, float gain_db, float bandwidth, bool bounded) {
    const Rounded amp = ShelfAmplitude(gain_db);
    Rounded alpha = BandTerm(Limit(bandwidth, 0.0001f, 1.0f), kQuarterLn2, a);
    // The peak's poles depend on alpha / A, so its bound scales with A.
    if (bounded) alpha = BoundBandTerm(alpha, BandLimit(a) * amp);
    const Rounded alpha_a = alpha * amp;
    const Rounded alpha_d = alpha / amp;
    s.b0 = alpha_a + 1.0;
    s.b1 = a.cs * -2.0;
    s.a1 = s.b1;
    s.b2 = 1.0 - alpha_a;
    s.a0 = alpha_d + 1.0;
    s.a2 = 1.0 - alpha_d;
}

void BuildLowShelf(BiquadState& s, const Angle& a, float gain_db, float slope, bool) {
    const Shelf sh = ShelfTerms(gain_db, slope, a);
    const Rounded d = sh.p - sh.mc;
    s.b0 = (d + sh.bsn) * sh.amp;
    s.b1 = (sh.m - sh.pc) * sh.amp * 2.0;
    s.b2 = (d - sh.bsn) * sh.amp;
    const Rounded e = sh.mc + sh.p;
    s.a0 = e + sh.bsn;
    s.a1 = (sh.pc + sh.m) * -2.0;
    s.a2 = e - sh.bsn;
}

void BuildHighShelf(BiquadState& s, const Angle& a, float gain_db, float slope, bool) {
    const Shelf sh = ShelfTerms(gain_db, slope, a);
    const Rounded d = sh.mc + sh.p;
    s.b0 = (d + sh.bsn) * sh.amp;
    s.b1 = (sh.pc + sh.m) * sh.amp * -2.0;
    s.b2 = (d - sh.bsn) * sh.amp;
    const Rounded e = sh.p - sh.mc;
    s.a0 = e + sh.bsn;
    s.a1 = (sh.m - sh.pc) * 2.0;
    s.a2 = e - sh.bsn;
}

// The formulas as they stand where their result is sound; the top-of-band
// mends and the pole repair only where it is not.
template <typename Build>
void Design(BiquadState& s, float freq, float rate, Build build) {
    build(s, DesignAngle(freq, rate, false), false);
    Normalise(s);
    if (Sound(s)) return;
    build(s, DesignAngle(freq, rate, true), true);
    Normalise(s);
    RepairPoles(s);
}

}  // namespace

void ResetHistory(BiquadState& s) {
    s.x1 = 0.0f;
    s.x2 = 0.0f;
    s.y1 = 0.0f;
    s.y2 = 0.0f;
}

void Normalise(BiquadState& s) {
    const double a0 = s.a0;
    s.nb0 = s.b0 / a0;
    s.nb1 = s.b1 / a0;
    s.nb2 = s.b2 / a0;
    s.na1 = s.a1 / a0;
    s.na2 = s.a2 / a0;
}

bool PolesInside(const BiquadState& s) { return Inside(s.na1, s.na2); }

double PoleRadius(const BiquadState& s) {
    const double a1 = s.na1;
    const double a2 = s.na2;
    const double disc = a1 * a1 - 4.0 * a2;
    if (disc < 0.0) return std::sqrt(a2);
    return (std::fabs(a1) + std::sqrt(disc)) / 2.0;
}

double PeakGain(const BiquadState& s) {
    constexpr double kUnbounded = 1e30;
    const Quadratic n = SquaredMagnitude(s.nb0, s.nb1, s.nb2);
    const Quadratic d = SquaredMagnitude(1.0, s.na1, s.na2);
    // The ratio's extremes inside (0, 1) are the roots of
    // (n2 d1 - n1 d2) s^2 + 2 (n2 d0 - n0 d2) s + (n1 d0 - n0 d1).
    const double qa = n.k2 * d.k1 - n.k1 * d.k2;
    const double qb = 2.0 * (n.k2 * d.k0 - n.k0 * d.k2);
    const double qc = n.k1 * d.k0 - n.k0 * d.k1;
    double candidates[4] = {0.0, 1.0, -1.0, -1.0};  // -1: no root there
    if (qa != 0.0) {
        const double disc = qb * qb - 4.0 * qa * qc;
        if (disc >= 0.0) {
            // The form without cancellation: both roots from one quotient.
            const double half = -0.5 * (qb + std::copysign(std::sqrt(disc), qb));
            candidates[2] = half / qa;
            if (half != 0.0) candidates[3] = qc / half;
        }
    } else if (qb != 0.0) {
        candidates[2] = -qc / qb;
    }
    double peak = 0.0;
    for (double x : candidates) {
        if (!(x >= 0.0 && x <= 1.0)) continue;
        const double den = d.At(x);
        if (!(den > 0.0)) return kUnbounded;
        const double ratio = n.At(x) / den;
        if (ratio > peak) peak = ratio;
    }
    const double gain = std::sqrt(peak);
    return gain < kUnbounded ? gain : kUnbounded;  // not-a-number included
}

void DesignLowPass(BiquadState& s, float freq, float q, float rate) {
    Design(s, freq, rate, [q](BiquadState& r, const Angle& a, bool b) { BuildLowPass(r, a, q, b); });
    MendLowPass(s);
}

void DesignHighPass(BiquadState& s, float freq, float q, float rate) {
    Design(s, freq, rate, [q](BiquadState& r, const Angle& a, bool b) { BuildHighPass(r, a, q, b); });
    MendHighPass(s);
}

void DesignBandReject(BiquadState& s, float freq, float bandwidth, float rate) {
    Design(s, freq, rate,
           [bandwidth](BiquadState& r, const Angle& a, bool b) { BuildBandReject(r, a, bandwidth, b); });
    MendBandReject(s);
}

void DesignAllPass(BiquadState& s, float freq, float q, float rate) {
    Design(s, freq, rate, [q](BiquadState& r, const Angle& a, bool b) { BuildAllPass(r, a, q, b); });
    MendAllPass(s);
}

void DesignBandPassCsg(BiquadState& s, float freq, float bandwidth, float rate) {
    Design(s, freq, rate,
           [bandwidth](BiquadState& r, const Angle& a, bool b) { BuildBandPassCsg(r, a, bandwidth, b); });
}

void DesignBandPassC0pk(BiquadState& s, float freq, float bandwidth, float rate) {
    Design(s, freq, rate,
           [bandwidth](BiquadState& r, const Angle& a, bool b) { BuildBandPassC0pk(r, a, bandwidth, b); });
}

void DesignPeak(BiquadState& s, float freq, float gain_db, float bandwidth, float rate) {
    Design(s, freq, rate, [gain_db, bandwidth](BiquadState& r, const Angle& a, bool b) {
        BuildPeak(r, a, gain_db, bandwidth, b);
    });
}

void DesignLowShelf(BiquadState& s, float freq, float gain_db, float slope, float rate) {
    Design(s, freq, rate, [gain_db, slope](BiquadState& r, const Angle& a, bool b) {
        BuildLowShelf(r, a, gain_db, slope, b);
    });
    const double amp = ShelfAmplitude(gain_db);
    MendGainAt(s, 1.0, amp * amp);
}

void DesignHighShelf(BiquadState& s, float freq, float gain_db, float slope, float rate) {
    Design(s, freq, rate, [gain_db, slope](BiquadState& r, const Angle& a, bool b) {
        BuildHighShelf(r, a, gain_db, slope, b);
    });
    MendGainAt(s, 1.0, 1.0);
}

}  // namespace sieve
