// The filter's definition written out once more, step by step, for the
// tests to compare the section and the module with: the nine designs, the
// direct form I step, the output guard, the control mappings, and the
// module's per-stretch behaviour. Each named value is a float; every step's
// arithmetic is double, rounded once by R(). Written from the definition,
// not from the code under test, with this system's mends, each only where
// the formulas' own result is unsound: the angle held below pi and the band
// bound at the top of the band, the poles brought inside by float steps, the
// numerator mended where a defined gain is off by more than 1 %; the clip
// that falls back to the exact limit far outside its range, and history that
// is not finite started again.
#pragma once

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "modules/sieve/biquad.h"
#include "modules/sieve/sieve_pin_numbers.h"
#include "tests/support/float_compare.h"

// Bit for bit on Linux, a few ulps under Windows (see float_compare.h).
#define EXPECT_SAME_FLOAT(got, want) EXPECT_TRUE(::setest::SameSample((want), (got))) << #got " vs " #want
#define ASSERT_SAME_FLOAT(got, want) ASSERT_TRUE(::setest::SameSample((want), (got))) << #got " vs " #want

namespace sieve_ref {

using sieve::BiquadState;

inline float R(double v) { return static_cast<float>(v); }

// In Mode list order.
enum Design {
    kLowPass,
    kBandPassCsg,
    kBandPassC0pk,
    kBandReject,
    kHighPass,
    kLowShelf,
    kPeak,
    kHighShelf,
    kAllPass,
    kDesignCount
};
// Numbered on its own, as the definition lists them, so that a module whose
// Mode entries moved fails to build against it.
static_assert(int{kLowPass} == sieve::kModeLowPass && int{kBandPassCsg} == sieve::kModeBandPassCsg &&
                  int{kBandPassC0pk} == sieve::kModeBandPassC0pk && int{kBandReject} == sieve::kModeBandReject &&
                  int{kHighPass} == sieve::kModeHighPass && int{kLowShelf} == sieve::kModeLowShelf &&
                  int{kPeak} == sieve::kModePeak && int{kHighShelf} == sieve::kModeHighShelf &&
                  int{kAllPass} == sieve::kModeAllPass && int{kDesignCount} == sieve::kModeAllPass + 1,
              "the Mode list in the definition's order");

inline const char* DesignName(int d) {
    static const char* const names[kDesignCount] = {"LowPass",    "BandPassCsg", "BandPassC0pk",
                                                    "BandReject", "HighPass",    "LowShelf",
                                                    "Peak",       "HighShelf",   "AllPass"};
    return d >= 0 && d < kDesignCount ? names[d] : "none";
}

inline bool HasGain(int d) { return d == kLowShelf || d == kPeak || d == kHighShelf; }
inline bool IsBandPass(int d) { return d == kBandPassCsg || d == kBandPassC0pk; }

struct Params {
    float freq;
    float q;  // q, bandwidth or slope, as the design reads it
    float gain_db;
    float rate;
};

inline std::string Describe(int d, const Params& p) {
    return std::string(DesignName(d)) + " f " + std::to_string(p.freq) + " q " + std::to_string(p.q) +
           " gain " + std::to_string(p.gain_db) + " rate " + std::to_string(p.rate);
}

// The section's own designs, by Mode index.
inline void RunDesign(int d, BiquadState& s, const Params& p) {
    switch (d) {
    case kLowPass: sieve::DesignLowPass(s, p.freq, p.q, p.rate); break;
    case kBandPassCsg: sieve::DesignBandPassCsg(s, p.freq, p.q, p.rate); break;
    case kBandPassC0pk: sieve::DesignBandPassC0pk(s, p.freq, p.q, p.rate); break;
    case kBandReject: sieve::DesignBandReject(s, p.freq, p.q, p.rate); break;
    case kHighPass: sieve::DesignHighPass(s, p.freq, p.q, p.rate); break;
    case kLowShelf: sieve::DesignLowShelf(s, p.freq, p.gain_db, p.q, p.rate); break;
    case kPeak: sieve::DesignPeak(s, p.freq, p.gain_db, p.q, p.rate); break;
    case kHighShelf: sieve::DesignHighShelf(s, p.freq, p.gain_db, p.q, p.rate); break;
    case kAllPass: sieve::DesignAllPass(s, p.freq, p.q, p.rate); break;
    default: break;
    }
}

inline BiquadState Designed(int d, const Params& p) {
    BiquadState s{};
    RunDesign(d, s, p);
    return s;
}

// ---------------------------------------------------------------------------
// The designs.

inline float Limit(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The highest design angle (2^-8 below pi) and the band designs' bound on t,
// 2^20 times 1 + cos w: this system's answers to the top of the band.
constexpr float kTopAngle = 3.1376865f;
inline float BandBound(float cs) { return R((1.0 + cs) * 1048576.0); }

// Both poles of z^2 + a1 z + a2 within radius 1 - 2^-30 (the stability
// triangle of the polynomial in z / rho).
inline bool RefPolesInside(float na1, float na2) {
    const double rho = 1.0 - std::ldexp(1.0, -30);
    return std::fabs(static_cast<double>(na2)) < rho * rho &&
           std::fabs(static_cast<double>(na1)) * rho < rho * rho + na2;
}

// The repair: na2 (when the pair's radius is the fault) or na1 one float step
// towards zero at a time until both poles are inside.
inline void RefRepairPoles(BiquadState& r) {
    for (int step = 0; step < 64 && !RefPolesInside(r.na1, r.na2); ++step) {
        const double rho = 1.0 - std::ldexp(1.0, -30);
        if (!(std::fabs(static_cast<double>(r.na2)) < rho * rho)) {
            r.na2 = std::nextafter(r.na2, 0.0f);
        } else {
            r.na1 = std::nextafter(r.na1, 0.0f);
        }
    }
}

// The formulas alone, normalised; with `top`, the angle held at kTopAngle
// and the band terms bounded.
inline BiquadState Formulas(int d, const Params& p, bool top) {
    const float half = R(p.rate / 2.0);
    float f = p.freq;
    if (f < 1.0f) {
        f = 1.0f;
    } else if (f > half) {
        f = half;
    }
    float w = R(static_cast<double>(f) * 6.2831855f / p.rate);
    if (top && w > kTopAngle) w = kTopAngle;
    const float cs = R(std::cos(static_cast<double>(w)));
    const float sn = R(std::sin(static_cast<double>(w)));
    const float amp = R(std::pow(10.0, static_cast<double>(R(p.gain_db / 40.0))));

    BiquadState r{};
    switch (d) {
    case kLowPass:
    case kHighPass:
    case kBandReject:
    case kAllPass: {
        const float q = Limit(p.q, 0.0f, 1.0f);
        const float t = R((2.0 / q) * sn);
        r.a0 = R(t + 1.0);
        r.a1 = R(cs * -2.0);
        r.a2 = R(1.0 - t);
        if (d == kLowPass) {
            r.b1 = R(1.0 - cs);
            r.b0 = r.b2 = R(r.b1 / 2.0);
        } else if (d == kHighPass) {
            const float u = R(cs + 1.0);
            r.b0 = r.b2 = R(u / 2.0);
            r.b1 = -u;
        } else if (d == kBandReject) {
            r.b0 = r.b2 = 1.0f;
            r.b1 = r.a1;
        } else {
            r.b0 = r.a2;
            r.b1 = r.a1;
            r.b2 = r.a0;
        }
        break;
    }
    case kBandPassCsg:
    case kBandPassC0pk: {
        const float bw = Limit(p.q, 0.0001f, 4.0f);
        const float k = R(static_cast<double>(bw) * w * 0.3465736f / sn);
        float t = R(static_cast<double>(R(std::sinh(static_cast<double>(k)))) * sn);
        if (top && !(t <= BandBound(cs))) t = BandBound(cs);
        if (d == kBandPassCsg) {
            r.b0 = R(sn / 2.0);
            r.b1 = 0.0f;
            r.b2 = R(sn / -2.0);
        } else {
            r.b0 = t;
            r.b1 = 0.0f;
            r.b2 = -t;
        }
        r.a0 = R(t + 1.0);
        r.a1 = R(cs * -2.0);
        r.a2 = R(1.0 - t);
        break;
    }
    case kPeak: {
        const float bw = Limit(p.q, 0.0001f, 1.0f);
        const float k = R(static_cast<double>(bw) * w * 0.1732868f / sn);
        float alpha = R(static_cast<double>(R(std::sinh(static_cast<double>(k)))) * sn);
        const float limit = R(static_cast<double>(BandBound(cs)) * amp);
        if (top && !(alpha <= limit)) alpha = limit;
        const float alpha_a = R(static_cast<double>(alpha) * amp);
        const float alpha_d = R(static_cast<double>(alpha) / amp);
        r.b0 = R(alpha_a + 1.0);
        r.b1 = r.a1 = R(cs * -2.0);
        r.b2 = R(1.0 - alpha_a);
        r.a0 = R(alpha_d + 1.0);
        r.a2 = R(1.0 - alpha_d);
        break;
    }
    case kLowShelf:
    case kHighShelf: {
        const float slope = Limit(p.q, 0.0001f, 1.0f);
        const float m = R(amp - 1.0);
        const float beta = R(std::sqrt(static_cast<double>(
            R((static_cast<double>(amp) * amp + 1.0) / slope - static_cast<double>(m) * m))));
        const float bsn = R(static_cast<double>(beta) * sn);
        const float pp = R(amp + 1.0);
        const float pc = R(static_cast<double>(pp) * cs);
        const float mc = R(static_cast<double>(m) * cs);
        if (d == kLowShelf) {
            const float dd = R(static_cast<double>(pp) - mc);
            r.b0 = R((static_cast<double>(dd) + bsn) * amp);
            r.b1 = R((static_cast<double>(m) - pc) * amp * 2.0);
            r.b2 = R((static_cast<double>(dd) - bsn) * amp);
            const float e = R(static_cast<double>(mc) + pp);
            r.a0 = R(static_cast<double>(e) + bsn);
            r.a1 = R((static_cast<double>(pc) + m) * -2.0);
            r.a2 = R(static_cast<double>(e) - bsn);
        } else {
            const float dd = R(static_cast<double>(mc) + pp);
            r.b0 = R((static_cast<double>(dd) + bsn) * amp);
            r.b1 = R((static_cast<double>(pc) + m) * amp * -2.0);
            r.b2 = R((static_cast<double>(dd) - bsn) * amp);
            const float e = R(static_cast<double>(pp) - mc);
            r.a0 = R(static_cast<double>(e) + bsn);
            r.a1 = R((static_cast<double>(m) - pc) * 2.0);
            r.a2 = R(static_cast<double>(e) - bsn);
        }
        break;
    }
    default: break;
    }
    r.nb0 = R(static_cast<double>(r.b0) / r.a0);
    r.nb1 = R(static_cast<double>(r.b1) / r.a0);
    r.nb2 = R(static_cast<double>(r.b2) / r.a0);
    r.na1 = R(static_cast<double>(r.a1) / r.a0);
    r.na2 = R(static_cast<double>(r.a2) / r.a0);
    return r;
}

// The definition's own arithmetic, with no mend at all.
inline BiquadState PartDesign(int d, const Params& p) { return Formulas(d, p, false); }

// Every coefficient finite and both poles inside: the formulas' result stands.
inline bool RefSound(const BiquadState& r) {
    const float c[] = {r.a0, r.a1, r.a2, r.b0, r.b1, r.b2, r.nb0, r.nb1, r.nb2, r.na1, r.na2};
    for (float v : c) {
        if (!std::isfinite(v)) return false;
    }
    return RefPolesInside(r.na1, r.na2);
}

// Before the pole repair and the gain mend: the definition's design where it
// is sound, the top-of-band mend where it is not.
inline BiquadState Unrepaired(int d, const Params& p) {
    const BiquadState part = PartDesign(d, p);
    return RefSound(part) ? part : Formulas(d, p, true);
}

// The defined gains: at DC (z = 1) for the low pass, band reject, all pass and
// the shelves (A^2 for the low shelf, 1 elsewhere), at half the rate (z = -1)
// for the high pass; the band passes and the peak have none here.
inline bool HasDefinedGain(int d) { return !IsBandPass(d) && d != kPeak; }
inline double DefinedGainSign(int d) { return d == kHighPass ? -1.0 : 1.0; }
inline double DefinedGain(int d, const Params& p) {
    if (d != kLowShelf) return 1.0;
    const double amp = R(std::pow(10.0, static_cast<double>(R(p.gain_db / 40.0))));
    return amp * amp;
}
inline double GainAt(const BiquadState& r, double z) {
    const double num = static_cast<double>(r.nb0) + z * r.nb1 + r.nb2;
    const double den = 1.0 + z * r.na1 + r.na2;
    return num / den;
}
inline bool GainWithin(const BiquadState& r, int d, const Params& p, double tolerance) {
    const double want = DefinedGain(d, p);
    return std::fabs(GainAt(r, DefinedGainSign(d)) - want) <= tolerance * want;
}

// Where the defined gain is off by more than 1 %, the numerator recomputed
// from the rounded denominator.
inline void RefMendGain(int d, const Params& p, BiquadState& r) {
    if (!HasDefinedGain(d) || GainWithin(r, d, p, 0.01)) return;
    const double z = DefinedGainSign(d);
    const double den = 1.0 + z * r.na1 + r.na2;
    switch (d) {
    case kLowPass:
    case kHighPass:
        // b (1, 2z, 1): 4b is the denominator's value.
        r.nb0 = r.nb2 = R(den / 4.0);
        r.nb1 = R(2.0 * z * r.nb0);
        break;
    case kBandReject: {
        // nb1 = na1, nb0 + nb2 = 1 + na2.
        const double sum = 1.0 + static_cast<double>(r.na2);
        r.nb1 = r.na1;
        r.nb0 = R(sum / 2.0);
        r.nb2 = R(sum - r.nb0);
        break;
    }
    case kAllPass:
        r.nb0 = r.na2;
        r.nb1 = r.na1;
        r.nb2 = 1.0f;
        break;
    default: {
        // The shelves: the sum moved to its aim by (1, 2, 1) / 4, the rounding
        // taken up by nb1 and then nb0; only if that comes nearer.
        const double aim = DefinedGain(d, p) * den;
        BiquadState m = r;
        const double delta = aim - (static_cast<double>(r.nb0) + r.nb1 + r.nb2);
        m.nb0 = R(r.nb0 + delta / 4.0);
        m.nb2 = R(r.nb2 + delta / 4.0);
        m.nb1 = R(aim - m.nb0 - m.nb2);
        m.nb0 = R(m.nb0 + (aim - (static_cast<double>(m.nb0) + m.nb1 + m.nb2)));
        const double want = DefinedGain(d, p);
        if (std::fabs(GainAt(m, 1.0) - want) < std::fabs(GainAt(r, 1.0) - want)) r = m;
        break;
    }
    }
}

inline BiquadState Reference(int d, const Params& p) {
    BiquadState r = Unrepaired(d, p);
    RefRepairPoles(r);
    RefMendGain(d, p, r);
    return r;
}

// Copies the eleven coefficients of `from` into `to`, keeping its history.
inline void TakeCoefficients(BiquadState& to, const BiquadState& from) {
    const float x1 = to.x1, x2 = to.x2, y1 = to.y1, y2 = to.y2;
    to = from;
    to.x1 = x1;
    to.x2 = x2;
    to.y1 = y1;
    to.y2 = y2;
}

// ---------------------------------------------------------------------------
// Tick and the output guard.

inline float ReferenceTick(BiquadState& s, float x) {
    const double sum = static_cast<double>(s.nb2) * s.x2 + static_cast<double>(s.nb0) * x +
                       static_cast<double>(s.nb1) * s.x1 - static_cast<double>(s.na1) * s.y1 -
                       static_cast<double>(s.na2) * s.y2;
    const float y = R(sum);
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
}

inline float ReferenceFlush(float v) {
    const float up = R(static_cast<double>(v) + 1e-18f);
    return R(static_cast<double>(up) - 1e-18f);
}

// ---------------------------------------------------------------------------
// The control mappings.

// The branch-free limit alone.
inline float BranchFreeClip(float x, float lo, float hi) {
    const float d1 = R(std::fabs(static_cast<double>(R(static_cast<double>(x) - lo))));
    const float d2 = R(std::fabs(static_cast<double>(R(static_cast<double>(x) - hi))));
    const float u = R(static_cast<double>(lo) + hi + d1);
    const float v = R(static_cast<double>(u) - d2);
    return R(v * 0.5);
}

// The exact limit, not-a-number passing through.
inline float ExactLimit(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }

// The branch-free limit where it is within 2^-18 max(|lo|, |hi|) of the exact
// one, the exact one elsewhere.
inline float RefClip(float x, float lo, float hi) {
    const float branch_free = BranchFreeClip(x, lo, hi);
    const float exact = ExactLimit(x, lo, hi);
    const double tolerance = std::ldexp(std::fmax(std::fabs(lo), std::fabs(hi)), -18);
    return std::fabs(static_cast<double>(branch_free) - exact) <= tolerance ? branch_free : exact;
}

inline float CutToHz(float v, float rate) {
    const float e1 = R(v * 10.0);
    const float e = R(e1 - 5.0);
    const float p = R(std::pow(2.0, static_cast<double>(e)));
    return RefClip(R(p * 440.0), 20.0f, rate);
}

inline float QToQ(float v) { return RefClip(v, 0.0001f, 0.999f); }
inline float QToBandwidth(float v) { return R(RefClip(v, 0.0001f, 0.999f) * 4.0); }
inline float GainToDb(float v) { return R(RefClip(v, -6.0f, 2.4f) * 20.0); }

// Modes whose third design argument comes from the bandwidth mapping.
inline bool UsesBandwidth(int32_t mode) {
    return mode == kBandPassCsg || mode == kBandPassC0pk || mode == kBandReject || mode == kPeak;
}

// ---------------------------------------------------------------------------
// The module, one stretch at a time.

class ReferenceModule {
public:
    // As at open: the section designed as a 440 Hz low pass at q 0.5, history
    // zero, every last-seen value 0, no change pending.
    explicit ReferenceModule(float rate) : m_rate(rate) {
        m_freq = CutToHz(0.5f, rate);
        m_q = QToQ(0.5f);
        m_gain = GainToDb(0.0f);
        m_section = Reference(kLowPass, {m_freq, m_q, 0.0f, rate});
        m_section.x1 = m_section.x2 = m_section.y1 = m_section.y2 = 0.0f;
    }

    // One call of the process function over n samples.
    void Stretch(const float* in, const float* cut, const float* q, const float* gain, float* out,
                 int32_t n) {
        if (n <= 0) return;
        if (Differs(cut[0], m_last_cut)) {
            m_freq = CutToHz(cut[0], m_rate);
            m_last_cut = cut[0];
            ++m_changes;
        }
        if (Differs(q[0], m_last_q)) {
            m_last_q = q[0];
            ++m_changes;
            if (static_cast<uint32_t>(m_mode) <= 8)
                m_q = UsesBandwidth(m_mode) ? QToBandwidth(q[0]) : QToQ(q[0]);
        }
        if (Differs(gain[0], m_last_gain)) {
            m_gain = GainToDb(gain[0]);
            m_last_gain = gain[0];
            ++m_changes;
        }
        if (m_changes > 0) {
            if (static_cast<uint32_t>(m_mode) <= 8)
                TakeCoefficients(m_section, Reference(m_mode, {m_freq, m_q, m_gain, m_rate}));
            m_changes = 0;
        }
        for (int32_t k = 0; k < n; ++k) out[k] = ReferenceFlush(ReferenceTick(m_section, in[k]));
        // After the stretch, history that is not finite starts again from
        // zero. (The module's guard also restarts history far beyond what
        // its designs can give; the runs compared with this never come near.)
        const float h[] = {m_section.x1, m_section.x2, m_section.y1, m_section.y2};
        for (float v : h) {
            if (!std::isfinite(v)) {
                m_section.x1 = m_section.x2 = m_section.y1 = m_section.y2 = 0.0f;
                ++m_resets;
                break;
            }
        }
    }

    // How many stretches ended with the history started again.
    int32_t resets() const { return m_resets; }

    // A "Mode" update, with the three controls' samples at its clock.
    void ModeUpdate(int32_t value, float cut_now, float q_now, float gain_now) {
        m_mode = value & 0xFFFF;
        ++m_changes;
        m_last_cut = R(static_cast<double>(cut_now) + 0.1f);
        m_last_q = R(static_cast<double>(q_now) + 0.1f);
        m_last_gain = R(static_cast<double>(gain_now) + 0.1f);
    }

    const BiquadState& section() const { return m_section; }

private:
    // Unequal, with any not-a-number counting as equal.
    static bool Differs(float a, float b) { return a < b || a > b; }

    float m_rate;
    int32_t m_mode = 0;
    BiquadState m_section;
    float m_freq, m_q, m_gain;
    float m_last_cut = 0.0f, m_last_q = 0.0f, m_last_gain = 0.0f;
    int32_t m_changes = 0;
    int32_t m_resets = 0;
};

// Reproducible noise in [-amplitude, amplitude).
class Noise {
public:
    explicit Noise(uint32_t seed) : m_state(seed) {}
    float Next(float amplitude = 0.5f) {
        m_state = m_state * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int32_t>(m_state)) * (amplitude / 2147483648.0f);
    }

private:
    uint32_t m_state;
};

// Every design coefficient and normalised coefficient, sample-exact.
inline void ExpectSameCoefficients(const BiquadState& got, const BiquadState& want) {
    EXPECT_SAME_FLOAT(got.a0, want.a0);
    EXPECT_SAME_FLOAT(got.a1, want.a1);
    EXPECT_SAME_FLOAT(got.a2, want.a2);
    EXPECT_SAME_FLOAT(got.b0, want.b0);
    EXPECT_SAME_FLOAT(got.b1, want.b1);
    EXPECT_SAME_FLOAT(got.b2, want.b2);
    EXPECT_SAME_FLOAT(got.nb0, want.nb0);
    EXPECT_SAME_FLOAT(got.nb1, want.nb1);
    EXPECT_SAME_FLOAT(got.nb2, want.nb2);
    EXPECT_SAME_FLOAT(got.na1, want.na1);
    EXPECT_SAME_FLOAT(got.na2, want.na2);
}

}  // namespace sieve_ref
