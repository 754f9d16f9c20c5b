#include "modules/sieve/biquad.h"

#include <cfloat>
#include <cmath>

#include "modules/sieve/rounded.h"

namespace sieve {
namespace {

// 2*pi and the two bandwidth constants as float literals: the designs are
// defined on these exact single-precision values.
constexpr float kTwoPi = 6.2831855f;
constexpr float kHalfLn2 = 0.3465736f;     // ln 2 / 2, band passes
constexpr float kQuarterLn2 = 0.1732868f;  // ln 2 / 4, peak

// The angle the top-of-band mend holds: 2^-8 rad below pi, that is 0.124 %
// below half the sample rate (22022.6 Hz at 44.1 kHz). Taken only where the
// formulas at their own angle give coefficients that are not finite or a
// pole on or outside the circle; everywhere else they run as written, up to
// half the rate itself.
//
// Why this angle: at exactly half the rate w is kTwoPi / 2, a little
// above pi, so sin w is about -8.7e-8 and every damping term changes sign,
// putting a pole outside the unit circle. Within about 7e-4 rad of pi, cos w
// is -1 or within a few ulps of it, the exact stability margin (proportional
// to 1 + cos w) is no larger than the rounding of the normalised
// coefficients, and how a1/a0 and a2/a0 happen to round decides whether a
// pole lands inside. At 2^-8 rad below pi, 1 + cos w is about 7.6e-6, and the
// smallest margin of any design there (low pass at q 0.0001) is several
// times the rounding, so the held design is always stable.
//
// The same kind of rounding-limited margin remains at the very bottom of the
// band (w below about 2e-3, where cos w rounds to within a few ulps of 1) and
// for the low shelf at cuts below about -72 dB within the top half percent
// of the band; a frequency hold cannot help there without changing audible
// responses, so the pole repair below takes care of those.
constexpr float kTopAngle = 3.1376865f;

// Bound on the band designs' t (band passes) and on alpha / A (peak), as a
// multiple of 1 + cos w, part of the same mend. Near half the rate k = B w c / sin w grows without
// bound and t = sinh(k) sin w with it: the coefficients overflow to infinity,
// and well before that a2/a0 rounds to -1 and a pole sits on or outside the
// circle. With t <= (1 + cos w) * 2^20 the margin 1 - na1 + na2 =
// 2 (1 + cos w) / (1 + t) stays at 2^-19 or more, far above the coefficients'
// rounding, and every coefficient is finite. The bound takes over a little
// before the plain formula fails (for a 4-octave band pass from 10 % below
// half the rate, where the formula fails from 7.8 %; for a tenth of an octave
// from 0.37 % and 0.26 %), so where it is taken, the response lies on the
// way to its wide-band limit: C0PK towards a flat pass, CSG towards silence,
// the peak towards its full gain across the band.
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

// The band designs' t = sinh(k) * sn with k = B * w * c / sn. sinh may
// overflow to infinity here; BoundBandTerm takes care of that.
inline Rounded BandTerm(float bandwidth, float c, const Angle& a) {
    const Rounded k = Rounded(bandwidth) * a.w * c / a.sn;
    return Sinh(k) * a.sn;
}

// The largest t the band designs may use at this angle (see kBandBound).
inline Rounded BandLimit(const Angle& a) { return (1.0 + a.cs) * kBandBound; }

// An infinite t (sinh overflowed) fails the comparison and is bounded too.
inline Rounded BoundBandTerm(Rounded t, Rounded limit) { return t <= limit ? t : limit; }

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

// The pole repair (see biquad.h).
//
// The test: both roots of z^2 + a1 z + a2 lie within radius rho when
// |a2| < rho^2 and |a1| rho < rho^2 + a2 (the stability triangle of the
// polynomial scaled by rho). rho = 1 - 2^-30: far above the error of the test's
// own double arithmetic (about 1e-15), and below the distance from the circle
// of every design whose rounded coefficients are stable (2^-28 or more at
// rates up to 768 kHz), so a design that is stable as rounded passes as it is.
constexpr double kPoleRadius = 1.0 - 1.0 / 1073741824.0;  // 1 - 2^-30

// Why float steps rather than a pole radius to aim at: where designs fail,
// the poles sit within about 1e-3 of z = 1 or z = -1, and there the float
// grid of na1 and na2 cannot place a pole finer than about 1e-4 (1 + na1 + na2
// is a multiple of 2^-24, and it is the product of the two poles' distances
// from z = 1), which is about as far inside as the exact formula has its
// poles there. So the repair takes the nearest grid point inside: one step in
// nearly every failing design, at most six over the whole control range at
// rates up to 768 kHz. Stepping na2 towards zero shrinks the radius of a
// complex pair; stepping na1 towards zero moves a real pole off the circle at
// +1 or -1.
constexpr int kMaxRepairSteps = 64;

inline bool Inside(double a1, double a2) {
    const double rr = kPoleRadius * kPoleRadius;
    return std::fabs(a2) < rr && std::fabs(a1) * kPoleRadius < rr + a2;
}

// Brings na1, na2 inside if they are not; leaves them alone if they are.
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
    // Not reached by any design with finite arguments; for a broken sample
    // rate (not finite, or 0) the section falls back to its numerator alone.
    if (!Inside(s.na1, s.na2)) {
        s.na1 = 0.0f;
        s.na2 = 0.0f;
    }
}

// Finite coefficients with both poles within the repair's radius: a result
// of the formulas that stands as it is.
bool Sound(const BiquadState& s) {
    const float coefficients[] = {s.a0, s.a1, s.a2, s.b0, s.b1, s.b2, s.nb0, s.nb1, s.nb2, s.na1, s.na2};
    for (float c : coefficients) {
        if (!(std::fabs(c) <= FLT_MAX)) return false;  // not-a-number included
    }
    return Inside(s.na1, s.na2);
}

// The defined-gain mend. Near DC at high rates 1 - cos w is a few ulps of 1,
// and the rounding of a0, a2 and of the normalised coefficients is a large
// part of 1 + na1 + na2, the denominator at DC: the low pass at 20 Hz has a
// DC gain of 1.0037 at 48 kHz, 1.54 at 192 kHz and 0 at 768 kHz as rounded.
// Near half the rate the same holds for 1 - na1 + na2 and the high pass.
// Where the rounded design misses the gain it defines there (at DC: 1 for
// the low pass, band reject, all pass and high shelf, A^2 for the low
// shelf; at half the rate 1 for the high pass) by more than 1 %, the
// numerator is recomputed from the rounded denominator with the least change
// that restores it; within 1 % nothing changes. The denominator, and so the
// poles, stay as they are; the raw fields keep what the formulas gave.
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

// Shelves: delta (1, 2 sign, 1) / 4 added to the numerator moves its sum at
// z = sign by delta and leaves it alone at z = -sign, where the shelves have
// their other defined gain; nb1 then takes up what the rounding of nb0 and
// nb2 left, and nb0 what the rounding of nb1 left, so that the sum is as near
// the aim as the floats allow. Where the numerator's terms are far larger
// than the sum (deep shelves at the bottom of the band at high rates) that
// float grid is coarser than 1 % of the aim; the mend comes as near as the
// grid allows there, and is kept only where it comes nearer.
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

// |P(e^jw)|^2 for P(z^-1) = p0 + p1 z^-1 + p2 z^-2 as a quadratic in
// s = sin^2(w/2) (0 at DC, 1 at half the rate): k0 + k1 s + k2 s^2, with
// k0 = (p0 + p1 + p2)^2, k1 = -4 ((p0 + p1 + p2)(p0 + p2) - (p0 - p2)^2) and
// k2 = 16 p0 p2. Written through the sum at DC so that it keeps its
// precision where the designs near DC make it small.
struct Quadratic {
    double k0, k1, k2;
    double At(double s) const { return k0 + s * (k1 + s * k2); }
};

inline Quadratic SquaredMagnitude(double p0, double p1, double p2) {
    const double sum = p0 + p1 + p2;
    const double outer = p0 - p2;
    return {sum * sum, -4.0 * (sum * (p0 + p2) - outer * outer), 16.0 * p0 * p2};
}

// Each design builds its coefficients from an angle and a flag that bounds
// the band term, then normalises. Design() below runs it once as the
// formulas stand and, only where that result is not finite or has a pole
// on or outside the circle, once more with the top-of-band mends.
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
    // The bandwidth is read as q, so everything above 1 designs as 1.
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

Rounded BandPassTerm(const Angle& a, float bandwidth, bool bounded) {
    const Rounded t = BandTerm(Limit(bandwidth, 0.0001f, 4.0f), kHalfLn2, a);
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
// mends (angle held, band term bounded) and the pole repair only where it is
// not.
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
