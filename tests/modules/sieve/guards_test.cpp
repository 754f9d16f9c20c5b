// T-Sieve's guards, one row each: the design mends (the angle held at the
// top of the band, the band term bounded, the pole repair, the defined-gain
// mend) against the formulas alone, the history guard and the output flush
// (the section's stretch as the module runs it) against plain Ticks, and
// the control limit's fallback against its branch-free arithmetic.
// Each fixture past a line is one the plain arithmetic gets wrong; each twin
// lies just inside it and must come out exactly as the plain arithmetic has it.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "modules/sieve/biquad.h"
#include "modules/sieve/control_mapping.h"
#include "modules/sieve/history_guard.h"
#include "se_sdk/se_numeric.h"
#include "tests/modules/sieve/reference_sieve.h"
#include "tests/support/guard_table.h"

namespace {

using namespace sieve_ref;
using setest::GuardRow;
using setest::GuardRun;
using sieve::HistoryGuard;

// ---------------------------------------------------------------------------
// The designs: the eleven coefficients, as the section has them and as the
// formulas alone give them.

std::vector<double> Coefficients(const BiquadState& s) {
    return {s.a0, s.a1, s.a2, s.b0, s.b1, s.b2, s.nb0, s.nb1, s.nb2, s.na1, s.na2};
}

// Mended: the reference's design, every mend in.
GuardRun Designs(int design, const Params& p) {
    return {Coefficients(Designed(design, p)), Coefficients(PartDesign(design, p)), Coefficients(Reference(design, p))};
}

// A coefficient that is not finite, or a pole on or outside the unit circle.
std::string Unsound(const std::vector<double>& c) {
    for (double v : c) {
        if (!std::isfinite(v)) return "a coefficient is " + setest::Text(v);
    }
    const double na1 = c[9], na2 = c[10];
    if (!(std::fabs(na2) < 1.0 && std::fabs(na1) < 1.0 + na2))
        return "a pole on or outside the circle: na1 " + setest::Text(na1) + " na2 " + setest::Text(na2);
    return "";
}

// The low pass's gain at DC more than 1 % off 1.
std::string DcGainOff(const std::vector<double>& c) {
    const double gain = (c[6] + c[7] + c[8]) / (1.0 + c[9] + c[10]);
    return std::fabs(gain - 1.0) <= 0.01 ? "" : "gain at DC " + setest::Text(gain);
}

// ---------------------------------------------------------------------------
// The section's stretch: Run (Tick, history guard, output flush) and Check
// after it, as the module calls them. The plain arithmetic is Tick and the
// flush (Tick alone in the flush's own row), with, where asked, history
// that is not finite after a stretch started again as Check has it.

struct Section {
    BiquadState s;
    HistoryGuard guard;
    bool guarded;
    bool flush = true;     // in the plain arithmetic
    bool restart = false;  // in the plain arithmetic
    std::vector<double> out;

    Section(const BiquadState& design, float rate, bool with_guard) : s(design), guarded(with_guard) {
        ResetHistory(s);
        guard.Open(rate);
        guard.Learn(s);
    }
    void Stretch(const std::vector<float>& in) {
        std::vector<float> y(in.size());
        if (guarded) {
            guard.Run(s, in.data(), y.data(), static_cast<int32_t>(in.size()));
            guard.Check(s);
        } else {
            for (size_t k = 0; k < in.size(); ++k) {
                const float t = sieve::Tick(s, in[k]);
                y[k] = flush ? se::FlushByGuardRoundTrip(t) : t;
            }
            const float history[] = {s.x1, s.x2, s.y1, s.y2};
            for (float h : history) {
                if (restart && !std::isfinite(h)) ResetHistory(s);
            }
        }
        out.insert(out.end(), y.begin(), y.end());
    }
    // A design came (the same one again): the guard learns of it.
    void Redesign() {
        if (guarded) guard.Learn(s);
    }
};

std::vector<float> Constant(size_t n, float v) { return std::vector<float>(n, v); }

std::vector<float> NoiseOf(size_t n, uint32_t seed) {
    Noise noise(seed);
    std::vector<float> v(n);
    for (float& x : v) x = noise.Next();
    return v;
}

// The largest float `v` in [lo, hi] for which `sound(v)` holds: where a
// fixture's plain arithmetic starts to go wrong. Not a number unless sound
// at lo and not at hi.
template <typename Sound>
float Line(float lo, float hi, Sound sound) {
    if (!sound(lo) || sound(hi)) return std::numeric_limits<float>::quiet_NaN();
    for (int i = 0; i < 200 && std::nextafter(lo, hi) != hi; ++i) {
        const float mid = R(0.5 * (static_cast<double>(lo) + hi));
        if (mid == lo || mid == hi) break;
        (sound(mid) ? lo : hi) = mid;
    }
    return lo;
}

// A float's rounding: the guard scales to its limit, which the written float
// may exceed by half an ulp.
constexpr double kRounding = 1.0 + 1.0 / 8388608.0;  // 1 + 2^-23

// Far history: a peak of gain 2 at 8 kHz, 0.5 in throughout; after 256
// samples the history is thrown to `level` (y1 = y2), as a jump between two
// distant designs leaves it. The limit: 2^14 times the input's peak times
// the design's peak gain.
const BiquadState kGainTwo = Designed(kPeak, {1000.0f, 0.5f, 6.0206f, 8000.0f});
const double kFarLimit = 16384.0 * 0.5 * std::fmax(1.0, sieve::PeakGain(kGainTwo));

std::vector<double> FarFixture(float level, bool guarded) {
    Section section(kGainTwo, 8000.0f, guarded);
    section.Stretch(Constant(256, 0.5f));
    section.s.y1 = level;
    section.s.y2 = level;
    section.Stretch(Constant(512, 0.5f));
    return section.out;
}

std::string BeyondFar(const std::vector<double>& out) {
    for (size_t k = 0; k < out.size(); ++k) {
        if (!(std::fabs(out[k]) <= kFarLimit * kRounding))
            return "sample " + std::to_string(k) + " at " + setest::Text(out[k]) + ", beyond " +
                   setest::Text(kFarLimit);
    }
    return "";
}

float FarLine() {
    static const float line = Line(1.0f, 1e9f, [](float level) { return BeyondFar(FarFixture(level, false)).empty(); });
    return line;
}

// Growth in silence: the narrowest constant-skirt band pass at 2 kHz, 44.1
// kHz, rings on after a burst of noise (its level falls some 8 % per
// twentieth of a second). Three whole twentieths of silence, two designs,
// then the history grows by `factor` at once, as fast redesigns can make it:
// the limit is 16 times the lowest peak of a whole twentieth of the silence.
const BiquadState kRinging = Designed(kBandPassCsg, {2000.0f, 0.0004f, 0.0f, 44100.0f});
constexpr size_t kBurst = 2205, kWindow = 2206;  // a twentieth of a second, as the guard counts it

std::vector<double> SilenceFixture(float factor, bool guarded) {
    Section section(kRinging, 44100.0f, guarded);
    section.Stretch(NoiseOf(kBurst, 3));
    section.Stretch(Constant(3 * kWindow, 0.0f));
    section.Redesign();
    section.Redesign();
    section.s.y1 = R(static_cast<double>(section.s.y1) * factor);
    section.s.y2 = R(static_cast<double>(section.s.y2) * factor);
    section.Stretch(Constant(3 * kWindow, 0.0f));
    return section.out;
}

std::string GrowsInSilence(const std::vector<double>& out) {
    double lowest = 1e300;
    for (size_t w = 0; w < 3; ++w) {
        double peak = 0.0;
        for (size_t k = kBurst + w * kWindow; k < kBurst + (w + 1) * kWindow; ++k)
            peak = std::fmax(peak, std::fabs(out[k]));
        lowest = std::fmin(lowest, peak);
    }
    for (size_t k = kBurst + 3 * kWindow; k < out.size(); ++k) {
        if (!(std::fabs(out[k]) <= 16.0 * lowest * kRounding))
            return "sample " + std::to_string(k) + " at " + setest::Text(out[k]) + ", 16 times the silence's lowest " +
                   setest::Text(lowest) + " is " + setest::Text(16.0 * lowest);
    }
    return "";
}

float SilenceLine() {
    static const float line =
        Line(1.0f, 1000.0f, [](float factor) { return GrowsInSilence(SilenceFixture(factor, false)).empty(); });
    return line;
}

// A non-finite input at sample 500 of noise, in stretches of 64; from the
// next stretch on the output must be finite.
std::vector<double> NonFiniteFixture(float bad, bool guarded, bool restart = false) {
    Section section(Designed(kLowPass, {1000.0f, 0.5f, 0.0f, 44100.0f}), 44100.0f, guarded);
    section.restart = restart;
    std::vector<float> in = NoiseOf(2048, 7);
    in[500] = bad;
    for (size_t k = 0; k < in.size(); k += 64) section.Stretch(std::vector<float>(in.begin() + k, in.begin() + k + 64));
    return section.out;
}

std::string NotFiniteAfterTheStretch(const std::vector<double>& out) {
    for (size_t k = 576; k < out.size(); ++k) {
        if (!std::isfinite(out[k])) return "sample " + std::to_string(k) + " is " + setest::Text(out[k]);
    }
    return "";
}

// The unit section (nb0 1, the rest 0) writes its input: the flush alone
// decides what goes out.
std::vector<double> FlushFixture(const std::vector<float>& in, bool guarded, bool flush = false) {
    BiquadState unit{};
    unit.nb0 = 1.0f;
    Section section(unit, 44100.0f, guarded);
    section.flush = flush;
    section.Stretch(in);
    return section.out;
}

std::string Subnormal(const std::vector<double>& out) {
    for (size_t k = 0; k < out.size(); ++k) {
        if (std::fpclassify(static_cast<float>(out[k])) == FP_SUBNORMAL)
            return "sample " + std::to_string(k) + " is subnormal: " + setest::Text(out[k]);
    }
    return "";
}

// The control limit on q's range, each x beside what comes of it: the
// module's Clip, the branch-free arithmetic alone, and the reference's clip.
constexpr float kQLow = 0.0001f, kQHigh = 0.999f;

GuardRun Clipped(const std::vector<float>& xs) {
    GuardRun run;
    for (float x : xs) {
        const float guarded = sieve::Clip(x, kQLow, kQHigh), plain = BranchFreeClip(x, kQLow, kQHigh),
                    mended = RefClip(x, kQLow, kQHigh);
        run.guarded.insert(run.guarded.end(), {x, guarded});
        run.plain.insert(run.plain.end(), {x, plain});
        run.mended.insert(run.mended.end(), {x, mended});
    }
    return run;
}

// A limit further than 2^-18 of the larger bound from x limited to the range.
std::string OffTheRange(const std::vector<double>& pairs) {
    const double tolerance = std::ldexp(static_cast<double>(kQHigh), -18);
    for (size_t k = 0; k + 1 < pairs.size(); k += 2) {
        const double x = pairs[k], exact = x < kQLow ? kQLow : (x > kQHigh ? kQHigh : x);
        if (!(std::fabs(pairs[k + 1] - exact) <= tolerance))
            return setest::Text(x) + " limited to " + setest::Text(pairs[k + 1]);
    }
    return "";
}

const float kDenormMin = std::numeric_limits<float>::denorm_min();
const float kTwoTo34 = std::ldexp(1.0f, -34);

const GuardRow kGuards[] = {
    {"TopAngle", "low pass at exactly half the rate, 44.1 kHz (sin w below 0)", "the same at 22025 Hz",
     [](bool past) {
         return Designs(kLowPass, {past ? 22050.0f : 22025.0f, 0.5f, 0.0f, 44100.0f});
     },
     Unsound},
    {"BandBound", "4-octave band pass 5 % below half the rate: a2 / a0 rounds to -1, a pole on the circle",
     "the same 15 % below",
     [](bool past) {
         return Designs(kBandPassC0pk, {past ? 20947.5f : 18742.5f, 4.0f, 0.0f, 44100.0f});
     },
     Unsound},
    {"PoleRepair", "peak +48 dB at 20 Hz, 44.1 kHz, the narrowest band (0.0004 octave): a pole pair on the circle",
     "a band of 0.001 octave (radius 1 - 3e-8)",
     [](bool past) {
         return Designs(kPeak, {20.0f, past ? 0.000399947f : 0.001f, 48.0f, 44100.0f});
     },
     Unsound},
    {"DefinedGain", "low pass at 20 Hz, q 0.5, 192 kHz", "the same at 48 kHz",
     [](bool past) {
         return Designs(kLowPass, {20.0f, 0.5f, 0.0f, past ? 192000.0f : 48000.0f});
     },
     DcGainOff},
    {"FarHistory", "history thrown 1 % past where the plain section first leaves 2^14 times input times gain",
     "1 % short of it",
     [](bool past) {
         const float level = R(FarLine() * (past ? 1.01 : 0.99));
         return GuardRun{FarFixture(level, true), FarFixture(level, false)};
     },
     BeyondFar},
    {"GrowthInSilence", "after two designs in the silence, its tail grown 1 % past 16 times its lowest",
     "grown 1 % short of it",
     [](bool past) {
         const float factor = R(SilenceLine() * (past ? 1.01 : 0.99));
         return GuardRun{SilenceFixture(factor, true), SilenceFixture(factor, false)};
     },
     GrowsInSilence},
    {"NonFiniteHistory", "not-a-number on the input for one sample", "1e30 there",
     [](bool past) {
         const float bad = past ? std::numeric_limits<float>::quiet_NaN() : 1e30f;
         return GuardRun{NonFiniteFixture(bad, true), NonFiniteFixture(bad, false), NonFiniteFixture(bad, false, true)};
     },
     NotFiniteAfterTheStretch},
    {"ClipFallback", "controls of +-1e30 and +-infinity: the branch-free limit loses the range",
     "controls of +-4 and within the range: it stays within 2^-18 of it",
     [](bool past) {
         const float inf = std::numeric_limits<float>::infinity();
         return Clipped(past ? std::vector<float>{1e30f, -1e30f, inf, -inf}
                             : std::vector<float>{4.0f, -4.0f, 0.5f, 1.5f, kQLow, kQHigh});
     },
     OffTheRange},
    {"OutputFlush", "subnormal samples through the unit section", "samples of 2^-34 and up",
     [](bool past) {
         const std::vector<float> in = past ? std::vector<float>{kDenormMin, -kDenormMin, FLT_MIN / 2.0f,
                                                                 -FLT_MIN / 3.0f, std::nextafter(FLT_MIN, 0.0f)}
                                            : std::vector<float>{kTwoTo34, -kTwoTo34, 0.5f, -1e20f, FLT_MAX};
         return GuardRun{FlushFixture(in, true), FlushFixture(in, false), FlushFixture(in, false, true)};
     },
     Subnormal},
};

class SieveGuards : public ::testing::TestWithParam<GuardRow> {};

TEST_P(SieveGuards, CatchesItsFaultAndLeavesItsTwinAlone) { setest::ExpectGuardRow(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Table, SieveGuards, ::testing::ValuesIn(kGuards), setest::GuardRowName);

}  // namespace
