// Tests of the filter section: coefficients bit for bit against the formulas
// recomputed here, the responses the formulas promise, Tick and the output
// guard, the pole repair, the history guard, and stability at the top of the
// band.
#include "modules/sieve/biquad.h"
#include "modules/sieve/biquad_response.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "modules/sieve/history_guard.h"
#include "se_sdk/se_numeric.h"
#include "tests/modules/sieve/reference_sieve.h"

namespace {

using namespace sieve;

static_assert(std::is_trivial<BiquadState>::value && std::is_standard_layout<BiquadState>::value,
              "BiquadState is a plain record");
static_assert(sizeof(BiquadState) == 15 * sizeof(float), "fifteen floats, no padding");
static_assert(offsetof(BiquadState, a0) == 0 && offsetof(BiquadState, b0) == 12 &&
                  offsetof(BiquadState, x1) == 24 && offsetof(BiquadState, y1) == 32 &&
                  offsetof(BiquadState, nb0) == 40 && offsetof(BiquadState, na2) == 56,
              "field order a0 a1 a2 b0 b1 b2 x1 x2 y1 y2 nb0 nb1 nb2 na1 na2");

using namespace sieve_ref;

double Decibels(double magnitude) { return 20.0 * std::log10(magnitude); }

// Finite coefficients and both poles strictly inside the unit circle, judged
// on the float coefficients themselves.
bool StrictlyStable(const BiquadState& s) {
    const float coefficients[] = {s.a0, s.a1, s.a2, s.b0, s.b1, s.b2, s.nb0, s.nb1, s.nb2, s.na1, s.na2};
    for (float c : coefficients) {
        if (!std::isfinite(c)) return false;
    }
    const double a1 = s.na1;
    const double a2 = s.na2;
    return std::fabs(a2) < 1.0 && std::fabs(a1) < 1.0 + a2;
}

// ---------------------------------------------------------------------------
// Coefficients, bit for bit.

TEST(BiquadDesign, CoefficientsMatchTheFormulasStepByStep) {
    const Params cases[] = {
        {440.0f, 0.5f, 0.0f, 44100.0f},       {1000.0f, 1.0f, 12.0f, 44100.0f},
        {20.0f, 0.0001f, -120.0f, 44100.0f},  {14080.0f, 0.999f, 48.0f, 44100.0f},
        {123.456f, 0.25f, -7.5f, 48000.0f},   {3000.0f, 0.03f, 3.0f, 8000.0f},
        {60000.0f, 0.7f, -24.0f, 192000.0f},  {21900.0f, 0.1f, 6.0f, 44100.0f},
        {0.25f, 0.5f, 0.0f, 44100.0f},         // below 1 Hz
        {30000.0f, 0.5f, 12.0f, 44100.0f},     // above half the rate
        {1000.0f, 2.5f, 12.0f, 44100.0f},      // q, bandwidth and slope above their range
        {1000.0f, 5.0f, 12.0f, 44100.0f},      // bandwidth above 4
        {1000.0f, 0.00001f, 12.0f, 44100.0f},  // below the bandwidth and slope minimum
        {1000.0f, -1.0f, 12.0f, 44100.0f},     // negative: the bandwidth and slope minimum
    };
    for (int d = 0; d < kDesignCount; ++d) {
        for (const Params& p : cases) {
            const Design design = static_cast<Design>(d);
            // q below 0 (or 0) would make t infinite; the callers never pass it.
            if (p.q <= 0.00001f && !HasGain(design) && !IsBandPass(design)) {
                continue;
            }
            SCOPED_TRACE(Describe(design, p));
            ExpectSameCoefficients(Designed(design, p), Reference(design, p));
        }
    }
}

TEST(BiquadDesign, CoefficientsMatchTheFormulasOverRandomArguments) {
    // Single and double rounding agree most of the time; only many arguments
    // show a step rounded in the wrong place.
    Noise noise(2024);
    const float rates[] = {8000.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f};
    for (int d = 0; d < kDesignCount; ++d) {
        const Design design = static_cast<Design>(d);
        for (int i = 0; i < 3000; ++i) {
            const float rate = rates[i % 5];
            const float u = noise.Next(0.5f) + 0.5f;
            const Params p{R(20.0 * std::pow(rate / 40.0, u)), R(0.0001 + (noise.Next(0.5f) + 0.5f)),
                           noise.Next(60.0f), rate};
            const BiquadState got = Designed(design, p);
            const BiquadState want = Reference(design, p);
            ASSERT_SAME_FLOAT(got.a0, want.a0) << Describe(design, p);
            ASSERT_SAME_FLOAT(got.a1, want.a1) << Describe(design, p);
            ASSERT_SAME_FLOAT(got.a2, want.a2) << Describe(design, p);
            ASSERT_SAME_FLOAT(got.b0, want.b0) << Describe(design, p);
            ASSERT_SAME_FLOAT(got.b1, want.b1) << Describe(design, p);
            ASSERT_SAME_FLOAT(got.b2, want.b2) << Describe(design, p);
            ASSERT_SAME_FLOAT(got.nb0, want.nb0) << Describe(design, p);
            ASSERT_SAME_FLOAT(got.na1, want.na1) << Describe(design, p);
            ASSERT_SAME_FLOAT(got.na2, want.na2) << Describe(design, p);
        }
    }
}

TEST(BiquadDesign, LimitsFrequencySlopeAndBandwidth) {
    struct Same {
        Design design;
        Params given, as;
    };
    const Same cases[] = {
        {kLowPass, {0.5f, 0.5f, 0, 44100}, {1.0f, 0.5f, 0, 44100}},
        {kPeak, {-100.0f, 0.5f, 6, 44100}, {1.0f, 0.5f, 6, 44100}},
        {kHighPass, {30000.0f, 0.5f, 0, 44100}, {22050.0f, 0.5f, 0, 44100}},
        {kBandPassC0pk, {1.0e9f, 1.0f, 0, 48000}, {24000.0f, 1.0f, 0, 48000}},
        {kLowShelf, {1000.0f, 0.00001f, 12, 44100}, {1000.0f, 0.0001f, 12, 44100}},
        {kHighShelf, {1000.0f, 7.0f, 12, 44100}, {1000.0f, 1.0f, 12, 44100}},
        {kLowPass, {1000.0f, 3.0f, 0, 44100}, {1000.0f, 1.0f, 0, 44100}},
        {kBandPassCsg, {1000.0f, 9.0f, 0, 44100}, {1000.0f, 4.0f, 0, 44100}},
        {kBandPassCsg, {1000.0f, 0.0f, 0, 44100}, {1000.0f, 0.0001f, 0, 44100}},
        {kPeak, {1000.0f, 2.0f, 6, 44100}, {1000.0f, 1.0f, 6, 44100}},
    };
    for (const Same& c : cases) {
        SCOPED_TRACE(Describe(c.design, c.given));
        ExpectSameCoefficients(Designed(c.design, c.given), Designed(c.design, c.as));
    }
}

TEST(BiquadDesign, NormalisedFieldsAreRawOverA0) {
    Noise noise(7);
    for (int d = 0; d < kDesignCount; ++d) {
        for (int i = 0; i < 50; ++i) {
            const Params p{20.0f + 20000.0f * (noise.Next(0.5f) + 0.5f), 0.01f + (noise.Next(0.49f) + 0.5f),
                           noise.Next(48.0f), 44100.0f};
            const BiquadState s = Designed(static_cast<Design>(d), p);
            SCOPED_TRACE(Describe(static_cast<Design>(d), p));
            EXPECT_EQ(s.nb0, R(static_cast<double>(s.b0) / s.a0));
            EXPECT_EQ(s.nb1, R(static_cast<double>(s.b1) / s.a0));
            EXPECT_EQ(s.nb2, R(static_cast<double>(s.b2) / s.a0));
            EXPECT_EQ(s.na1, R(static_cast<double>(s.a1) / s.a0));
            EXPECT_EQ(s.na2, R(static_cast<double>(s.a2) / s.a0));
        }
    }
}

TEST(BiquadDesign, NormaliseDividesByA0) {
    BiquadState s{};
    s.a0 = 3.0f;
    s.a1 = 1.0f;
    s.a2 = -2.0f;
    s.b0 = 1.0f;
    s.b1 = 0.1f;
    s.b2 = 6.0f;
    Normalise(s);
    EXPECT_EQ(s.nb0, 1.0f / 3.0f);
    EXPECT_EQ(s.nb1, R(0.1f / 3.0));
    EXPECT_EQ(s.nb2, 2.0f);
    EXPECT_EQ(s.na1, 1.0f / 3.0f);
    EXPECT_EQ(s.na2, -2.0f / 3.0f);
}

// ---------------------------------------------------------------------------
// Responses.

struct ResponseCase {
    const char* name;
    Design design;
    Params params;
    double at_hz;
    double want_db;
    double tolerance_db;
};

class BiquadResponse : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(BiquadResponse, MatchesTheFigure) {
    const ResponseCase& c = GetParam();
    const BiquadState s = Designed(c.design, c.params);
    EXPECT_NEAR(Decibels(Response(s, c.at_hz, c.params.rate)), c.want_db, c.tolerance_db);
}

const Params kLp1{1000.0f, 1.0f, 0.0f, 44100.0f};
const Params kLpHalf{1000.0f, 0.5f, 0.0f, 44100.0f};
const Params kOctave{1000.0f, 1.0f, 0.0f, 44100.0f};
const Params kBoost{1000.0f, 1.0f, 12.0f, 44100.0f};

INSTANTIATE_TEST_SUITE_P(
    Figures, BiquadResponse,
    ::testing::Values(
        ResponseCase{"LowPassDc", kLowPass, kLp1, 0.0, 0.0, 1e-4},
        ResponseCase{"LowPassQ1AtF", kLowPass, kLp1, 1000.0, -12.04, 0.005},
        ResponseCase{"LowPassQHalfAtF", kLowPass, kLpHalf, 1000.0, -18.06, 0.005},
        ResponseCase{"HighPassQ1AtF", kHighPass, kLp1, 1000.0, -12.04, 0.005},
        ResponseCase{"HighPassNyquist", kHighPass, kLp1, 22050.0, 0.0, 1e-4},
        ResponseCase{"BandRejectDc", kBandReject, kLpHalf, 0.0, 0.0, 1e-4},
        ResponseCase{"BandRejectNyquist", kBandReject, kLpHalf, 22050.0, 0.0, 1e-4},
        ResponseCase{"BandPassC0pkAtF", kBandPassC0pk, kOctave, 1000.0, 0.0, 0.005},
        ResponseCase{"BandPassC0pkNarrowAtF", kBandPassC0pk, {5000.0f, 0.1f, 0, 48000}, 5000.0, 0.0, 0.005},
        ResponseCase{"BandPassCsgOctaveAtF", kBandPassCsg, kOctave, 1000.0, 3.0, 0.05},
        ResponseCase{"PeakAtF", kPeak, kBoost, 1000.0, 12.0, 0.005},
        ResponseCase{"PeakDc", kPeak, kBoost, 0.0, 0.0, 1e-3},
        ResponseCase{"PeakFarAbove", kPeak, kBoost, 20000.0, 0.0, 0.05},
        ResponseCase{"LowShelfDc", kLowShelf, kBoost, 0.0, 12.0, 0.005},
        ResponseCase{"LowShelfNyquist", kLowShelf, kBoost, 22050.0, 0.0, 0.005},
        ResponseCase{"LowShelfAtF", kLowShelf, kBoost, 1000.0, 6.0, 0.005},
        ResponseCase{"HighShelfDc", kHighShelf, kBoost, 0.0, 0.0, 0.005},
        ResponseCase{"HighShelfNyquist", kHighShelf, kBoost, 22050.0, 12.0, 0.005},
        ResponseCase{"HighShelfAtF", kHighShelf, kBoost, 1000.0, 6.0, 0.005}),
    [](const ::testing::TestParamInfo<ResponseCase>& info) { return info.param.name; });

TEST(BiquadMagnitude, LowPassAtQ1IsMinus12dBAtItsFrequencyMeasuredThroughTick) {
    // The definition's own figure, q / 4 = -12.04 dB, measured on a 1 kHz
    // cosine run through the section rather than read from the coefficients.
    constexpr double kRate = 44100.0;
    BiquadState s = Designed(kLowPass, {1000.0f, 1.0f, 0.0f, 44100.0f});
    ResetHistory(s);
    std::complex<double> sum = 0.0;
    const int settle = 4410, n = 44100;
    for (int i = 0; i < settle + n; ++i) {
        const double phase = 2.0 * 3.14159265358979323846 * 1000.0 * i / kRate;
        const float y = Tick(s, R(0.5 * std::cos(phase)));
        if (i >= settle) sum += static_cast<double>(y) * std::polar(1.0, -phase);
    }
    EXPECT_NEAR(Decibels(2.0 * std::abs(sum) / n / 0.5), -12.04, 0.005);
}

TEST(BiquadMagnitude, BandRejectNullsTheDesignFrequency) {
    for (float q : {0.0001f, 0.5f, 1.0f}) {
        const BiquadState s = Designed(kBandReject, {1000.0f, q, 0.0f, 44100.0f});
        EXPECT_LT(Response(s, 1000.0, 44100.0), 1e-3) << "q " << q;
    }
}

TEST(BiquadMagnitude, AllPassHasUnitMagnitudeEverywhere) {
    for (float q : {0.0001f, 0.5f, 1.0f}) {
        for (float f : {20.0f, 1000.0f, 15000.0f}) {
            const BiquadState s = Designed(kAllPass, {f, q, 0.0f, 44100.0f});
            for (double hz = 0.0; hz <= 22050.0; hz += 441.0) {
                EXPECT_NEAR(Response(s, hz, 44100.0), 1.0, 1e-5) << "f " << f << " q " << q << " at " << hz;
            }
        }
    }
}

TEST(BiquadMagnitude, ZeroDecibelGainPassesTheInputUnchanged) {
    const Design gain_designs[] = {kLowShelf, kPeak, kHighShelf};
    for (Design d : gain_designs) {
        for (float f : {30.0f, 1000.0f, 12000.0f}) {
            for (float q : {0.0001f, 0.3f, 1.0f}) {
                const Params p{f, q, 0.0f, 44100.0f};
                SCOPED_TRACE(Describe(d, p));
                BiquadState s = Designed(d, p);
                EXPECT_EQ(s.nb0, 1.0f);
                EXPECT_EQ(s.nb1, s.na1);
                EXPECT_EQ(s.nb2, s.na2);
                ResetHistory(s);
                Noise noise(3);
                for (int i = 0; i < 2000; ++i) {
                    const float x = noise.Next();
                    ASSERT_EQ(Tick(s, x), x) << "sample " << i;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Tick, history and the output guard.

TEST(BiquadTick, UnitSectionReturnsItsInput) {
    BiquadState s{};
    s.nb0 = 1.0f;
    ResetHistory(s);
    for (float x : {0.0f, 1.0f, -0.25f, 3.0e-30f, 1.0e20f}) EXPECT_EQ(Tick(s, x), x);
}

TEST(BiquadTick, SumsLeftToRightInDoubleAndRoundsOnce) {
    // Each row sets the five products nb2*x2, nb0*x, nb1*x1, -na1*y1, -na2*y2
    // (through x2, x, x1, y1, y2 with unit coefficients) so that any other
    // grouping, or rounding to float between the steps, gives another result.
    struct Case {
        float x2, x, x1, y1, y2, want;
    };
    const float tiny = std::ldexp(1.0f, -60);
    const float small = std::ldexp(1.0f, -30);
    const Case cases[] = {
        {1.0f, small, -1.0f, 0.0f, 0.0f, small},  // float steps would lose it
        {1.0f, tiny, -1.0f, 0.0f, 0.0f, 0.0f},    // (x2 + x1) first would keep it
        {tiny, 1.0f, -1.0f, 0.0f, 0.0f, 0.0f},    // (x + x1) first would keep it
        {0.0f, 1.0f, 0.0f, 1.0f, -tiny, tiny},    // (y1 + y2) first would lose it
        {0.0f, 3.0f, 0.0f, 2.0f, 4.0f, -3.0f},    // both feedback terms subtracted
    };
    for (const Case& c : cases) {
        BiquadState s{};
        s.nb2 = 1.0f;
        s.nb0 = 1.0f;
        s.nb1 = 1.0f;
        s.na1 = 1.0f;
        s.na2 = 1.0f;
        s.x2 = c.x2;
        s.x1 = c.x1;
        s.y1 = c.y1;
        s.y2 = c.y2;
        EXPECT_EQ(Tick(s, c.x), c.want) << c.x2 << " " << c.x << " " << c.x1 << " " << c.y1 << " " << c.y2;
    }
}

TEST(BiquadTick, MatchesTheStepSampleForSampleAndShiftsHistory) {
    for (int d = 0; d < kDesignCount; ++d) {
        const Params p{700.0f, 0.3f, 9.0f, 48000.0f};
        BiquadState s = Designed(static_cast<Design>(d), p);
        ResetHistory(s);
        BiquadState ref = s;
        Noise noise(11 + d);
        float previous_x = 0.0f;
        float previous_y = 0.0f;
        for (int i = 0; i < 4000; ++i) {
            const float x = noise.Next();
            const float y = Tick(s, x);
            ASSERT_SAME_FLOAT(y, ReferenceTick(ref, x)) << DesignName(d) << " sample " << i;
            ASSERT_EQ(s.x1, x);
            ASSERT_EQ(s.x2, previous_x);
            ASSERT_EQ(s.y1, y);
            ASSERT_EQ(s.y2, previous_y);
            previous_x = x;
            previous_y = y;
        }
    }
}

TEST(BiquadTick, ResetHistoryTouchesOnlyTheHistory) {
    BiquadState s = Designed(kPeak, {1000.0f, 0.5f, 6.0f, 44100.0f});
    const BiquadState designed = s;
    s.x1 = 1.0f;
    s.x2 = 2.0f;
    s.y1 = 3.0f;
    s.y2 = 4.0f;
    ResetHistory(s);
    EXPECT_EQ(s.x1, 0.0f);
    EXPECT_EQ(s.x2, 0.0f);
    EXPECT_EQ(s.y1, 0.0f);
    EXPECT_EQ(s.y2, 0.0f);
    ExpectSameCoefficients(s, designed);
}

TEST(BiquadTick, ADesignBetweenSamplesKeepsTheHistory) {
    BiquadState s = Designed(kLowPass, {440.0f, 0.5f, 0.0f, 44100.0f});
    ResetHistory(s);
    Noise noise(5);
    for (int i = 0; i < 100; ++i) Tick(s, noise.Next());
    const float x1 = s.x1, x2 = s.x2, y1 = s.y1, y2 = s.y2;
    for (int d = 0; d < kDesignCount; ++d) {
        RunDesign(static_cast<Design>(d), s, {3000.0f, 1.0f, 6.0f, 44100.0f});
        EXPECT_EQ(s.x1, x1);
        EXPECT_EQ(s.x2, x2);
        EXPECT_EQ(s.y1, y1);
        EXPECT_EQ(s.y2, y2);
    }
    // The next sample runs the new coefficients on the old history.
    BiquadState ref = Reference(kAllPass, {3000.0f, 1.0f, 6.0f, 44100.0f});
    ref.x1 = x1;
    ref.x2 = x2;
    ref.y1 = y1;
    ref.y2 = y2;
    EXPECT_SAME_FLOAT(Tick(s, 0.25f), ReferenceTick(ref, 0.25f));
}

// ---------------------------------------------------------------------------
// The history guard.

TEST(SieveHistoryGuard, ResetsOnlyWhenNotFinite) {
    // One history field at a time: not-a-number or either infinity in any
    // field starts all four again from zero; any finite value, the largest
    // float included, is left exactly as it was. The coefficients are never
    // touched.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const BiquadState designed = Designed(kPeak, {1000.0f, 0.5f, 6.0f, 44100.0f});
    for (int field = 0; field < 4; ++field) {
        struct Case {
            float value;
            bool reset;
        };
        const Case cases[] = {
            {nan, true},
            {-nan, true},
            {inf, true},
            {-inf, true},
            {std::numeric_limits<float>::max(), false},
            {-std::numeric_limits<float>::max(), false},
            {-0.5f, false},
            {std::numeric_limits<float>::denorm_min(), false},
            {-0.0f, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.value) + " in history field " + std::to_string(field));
            BiquadState s = designed;
            float* history[] = {&s.x1, &s.x2, &s.y1, &s.y2};
            s.x1 = 0.25f;
            s.x2 = -0.125f;
            s.y1 = 3.0f;
            s.y2 = -7.0f;
            *history[field] = c.value;
            const BiquadState before = s;
            HistoryGuard guard;
            guard.Open(44100.0f);
            guard.Learn(designed);
            EXPECT_EQ(c.reset, guard.Check(s));
            ExpectSameCoefficients(s, designed);
            if (c.reset) {
                for (const float* h : history) {
                    EXPECT_EQ(0.0f, *h);
                    EXPECT_FALSE(std::signbit(*h));
                }
                EXPECT_EQ(0.0, guard.peak());
            } else {
                EXPECT_EQ(0, std::memcmp(&s, &before, sizeof s));
            }
        }
    }
}

TEST(SieveHistoryGuard, ResponseBoundHoldsForEveryDesign) {
    // The impulse response of the float coefficients, run exactly (in
    // double): |h[0]| is the direct term and every later |h[k]| lies under
    // ring * decay^(k-1). Complex, real and nearly coinciding poles, narrow
    // and wide, near DC and near half the rate. Where the recursion's own
    // rounding does not matter the envelope is tight: within a factor of 2
    // of the response somewhere.
    struct Case {
        Design design;
        Params params;
        bool tight;
    };
    const Case cases[] = {
        {kBandPassCsg, {2000.0f, 0.0004f, 0.0f, 44100.0f}, true},
        {kBandPassC0pk, {20.0f, 4.0f, 0.0f, 8000.0f}, true},
        {kPeak, {1000.0f, 0.5f, 6.0f, 44100.0f}, true},
        {kPeak, {1000.0f, 1.0f, -120.0f, 44100.0f}, true},
        {kLowPass, {1000.0f, 1.0f, 0.0f, 44100.0f}, true},
        {kHighPass, {20.0f, 1.0f, 0.0f, 8000.0f}, true},
        {kBandReject, {5000.0f, 0.3f, 0.0f, 44100.0f}, true},
        {kAllPass, {22000.0f, 1.0f, 0.0f, 44100.0f}, true},
        {kLowShelf, {20.0f, 0.9f, 24.0f, 192000.0f}, false},  // poles all but coinciding
        {kHighShelf, {20.0f, 0.999f, -84.0f, 44100.0f}, false},
        {kHighShelf, {15000.0f, 0.0001f, 48.0f, 44100.0f}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(c.design, c.params));
        const BiquadState s = Designed(c.design, c.params);
        const ResponseBound bound = BoundResponse(s);
        EXPECT_EQ(bound.direct, std::fabs(static_cast<double>(s.nb0)));
        EXPECT_GE(bound.decay, PoleRadius(s));
        EXPECT_LE(bound.decay, 1.0);
        double x1 = 1.0, x2 = 0.0, y1 = s.nb0, y2 = 0.0, envelope = bound.ring, closest = 0.0;
        for (int k = 1; k < 200000 && envelope > 1e-280; ++k) {  // short of double underflow
            const double y = s.nb2 * x2 + s.nb1 * x1 - s.na1 * y1 - s.na2 * y2;
            x2 = x1;
            x1 = 0.0;
            y2 = y1;
            y1 = y;
            ASSERT_LE(std::fabs(y), envelope * (1.0 + 1e-9)) << "k " << k;
            closest = std::max(closest, std::fabs(y) / envelope);
            envelope *= bound.decay;
        }
        if (c.tight) {
            EXPECT_GT(closest, 0.5);
        }
    }
}

TEST(SieveHistoryGuard, ActsOnlyBeyondItsLimits) {
    // The limits, one sample at a time on a design with a peak gain of 2:
    // 2^14 times the recent input peak times 2; in silence, once two designs
    // have come in it, also 16 times the lowest peak of a whole twentieth of
    // a second of the silence. Up to a limit the sample and the history stay
    // as they are; beyond it y1 and y2 are scaled down together until y1 is
    // at the limit. A history that is not finite is left to Check.
    constexpr float kRate = 8000.0f;
    const BiquadState design = Designed(kPeak, {1000.0f, 0.5f, 6.0206f, kRate});
    ASSERT_NEAR(PeakGain(design), 2.0, 1e-4);
    struct Case {
        const char* what;
        float input;        // each sample before the last
        int32_t designs;    // designs that come before the last sample
        float y1, y2;       // the history the last Tick left
        float x_last;       // the last sample's input
        double limit;       // 0: no action
    };
    const double far = 16384.0 * 0.5 * PeakGain(design);
    const float below = R(far * 0.999), above = R(far * 1.001);
    const Case cases[] = {
        {"sounding, below the far limit", 0.5f, 2, below, -below, 0.5f, 0.0},
        {"sounding, beyond it", 0.5f, 0, above, -0.5f * above, 0.5f, far},
        {"silent without a design: any growth below it", 0.0f, 0, below, below, 0.0f, 0.0},
        {"silent after one design: the same", 0.0f, 1, below, below, 0.0f, 0.0},
        {"silent after two designs, within 16 times", 0.0f, 2, 15.9f, 1.0f, 0.0f, 0.0},
        {"silent after two designs, beyond 16 times", 0.0f, 2, 17.0f, 16.5f, 0.0f, 16.0},
        {"not finite", 0.5f, 0, std::numeric_limits<float>::infinity(), 1.0f, 0.5f, 0.0},
    };
    // A sounding sample, then a twentieth of a second (401 samples here) and
    // 9 more with the output at 1, then the case's last sample.
    const int32_t samples = static_cast<int32_t>(kRate / 20.0f) + 1 + 9;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HistoryGuard guard;
        guard.Open(kRate);
        guard.Learn(design);
        BiquadState s = design;
        ResetHistory(s);
        s.y1 = s.y2 = 1.0f;
        guard.Track(s, c.input > 0.0f ? c.input : 1.0f, 1.0f);
        for (int32_t i = 0; i < samples; ++i) {
            s.y1 = s.y2 = 1.0f;
            guard.Track(s, c.input, 1.0f);
            if (i >= samples - c.designs) guard.Learn(design);
        }
        s.y1 = c.y1;
        s.y2 = c.y2;
        const float out = guard.Track(s, c.x_last, c.y1);
        if (c.limit == 0.0) {
            EXPECT_EQ(out, c.y1);
            EXPECT_EQ(s.y1, c.y1);
            EXPECT_EQ(s.y2, c.y2);
        } else {
            const double factor = c.limit / c.y1;
            EXPECT_EQ(out, R(c.y1 * factor));
            EXPECT_EQ(s.y1, R(c.y1 * factor));
            EXPECT_EQ(s.y2, R(c.y2 * factor));
        }
    }
}

TEST(SieveHistoryGuard, AfterActingTheLimitFallsAndThenLetsGo) {
    // On a design with a peak gain of 2 and an input of 0.5: history beyond
    // 2^14 times 0.5 times 2 is scaled down to that; from there the limit
    // falls at least 60 dB per second (per sample exp(ln(1e-3) / rate), or
    // as fast as the design decays where that is faster) to 4 times
    // 0.5 times 2, holds there while the history presses against it, and
    // lets go once the history has stayed within it for a twentieth of a
    // second (401 samples here): then anything below the far limit passes.
    constexpr float kRate = 8000.0f;
    const BiquadState design = Designed(kPeak, {1000.0f, 0.5f, 6.0206f, kRate});
    HistoryGuard guard;
    guard.Open(kRate);
    guard.Learn(design);
    BiquadState s = design;
    ResetHistory(s);
    const double far = 16384.0 * 0.5 * PeakGain(design), floor = 4.0 * 0.5 * PeakGain(design);
    const double fade = std::min(std::exp(std::log(1e-3) / kRate), BoundResponse(design).decay);
    auto step = [&](float y) {
        s.y1 = y;
        s.y2 = y;
        return guard.Track(s, 0.5f, y);
    };
    EXPECT_EQ(step(R(2.0 * far)), R(2.0 * far * (far / R(2.0 * far))));
    const float next = R(far);
    EXPECT_EQ(step(next), R(next * (far * fade / next)));
    // Pressing against it: down to the floor within a second and a half.
    float out = 0.0f;
    for (int i = 0; i < 12000; ++i) out = step(R(3.0 * floor));
    EXPECT_NEAR(out, floor, 1e-4 * floor);
    // Within it for a twentieth of a second: let go.
    for (int i = 0; i < 401; ++i) EXPECT_EQ(step(R(0.5 * floor)), R(0.5 * floor));
    EXPECT_EQ(step(R(3.0 * floor)), R(3.0 * floor));
    EXPECT_EQ(step(R(0.9 * far)), R(0.9 * far));
}

// Runs `seconds` of `input` through a steady design, the guard looking after
// every sample and every stretch of `block`: answers how many samples it
// changed.
int32_t GuardActionsOnSteadyDesign(const BiquadState& design, float rate, float seconds, int32_t block,
                                   const std::function<float(int)>& input) {
    BiquadState s = design;
    ResetHistory(s);
    HistoryGuard guard;
    guard.Open(rate);
    guard.Learn(s);
    int32_t actions = 0;
    const int n = static_cast<int>(seconds * rate);
    for (int i = 0; i < n; ++i) {
        const float x = input(i);
        const float y = Tick(s, x);
        if (guard.Track(s, x, y) != y) ++actions;
        if ((i + 1) % block == 0 && guard.Check(s)) ++actions;
    }
    return actions;
}

TEST(SieveHistoryGuard, NeverActsOnASteadyDesign) {
    // The designs with the most gain and the longest memory the controls give,
    // driven with what draws the most out of them (a sine at the design
    // frequency, a square wave that matches the impulse response's sign best
    // at low frequencies, loud noise, an impulse and its tail), at the largest
    // input a host is expected to send (1e5, 1e6 V) and at a whisper.
    struct Case {
        Design design;
        Params params;
    };
    const Case cases[] = {
        {kBandPassCsg, {2000.0f, 0.000399948f, 0.0f, 44100.0f}},  // gain about 3600
        {kBandPassCsg, {20.0f, 0.000399948f, 0.0f, 192000.0f}},
        {kPeak, {20.0f, 0.000399948f, 48.0f, 44100.0f}},
        {kPeak, {1000.0f, 1.0f, -120.0f, 44100.0f}},
        {kLowShelf, {20.0f, 0.9f, 24.0f, 192000.0f}},  // repaired poles
        {kLowShelf, {20.0f, 1.0f, 48.0f, 44100.0f}},
        {kHighShelf, {20.0f, 0.999f, -84.0f, 44100.0f}},  // repaired poles
        {kHighShelf, {15000.0f, 0.0001f, 48.0f, 44100.0f}},
        {kLowPass, {20.0f, 0.0001f, 0.0f, 192000.0f}},
        {kLowPass, {22050.0f, 1.0f, 0.0f, 44100.0f}},
        {kHighPass, {20.0f, 1.0f, 0.0f, 8000.0f}},
        {kBandReject, {20.0f, 0.0004f, 0.0f, 192000.0f}},
        {kAllPass, {22000.0f, 1.0f, 0.0f, 44100.0f}},
        {kBandPassC0pk, {20.0f, 4.0f, 0.0f, 8000.0f}},
    };
    for (const Case& c : cases) {
        const double f0 = Designed(c.design, c.params).a1 == 0.0f ? 0.0 : c.params.freq;
        for (float level : {1e5f, 1.0f, 1e-15f}) {
            SCOPED_TRACE(Describe(c.design, c.params) + " level " + std::to_string(level));
            const BiquadState s = Designed(c.design, c.params);
            const float rate = c.params.rate;
            Noise noise(9);
            const int period = std::max(2, static_cast<int>(rate / 40.0f));  // 40 Hz square wave
            const std::function<float(int)> inputs[] = {
                [&](int i) { return R(level * std::sin(2.0 * 3.14159265358979323846 * f0 * i / rate)); },
                [&](int i) { return (i / (period / 2)) % 2 ? -level : level; },
                [&](int) { return level * 2.0f * noise.Next(); },
                [&](int i) { return i == 0 ? level : 0.0f; },
                [&](int i) { return i < 4410 ? level : 0.0f; },
            };
            for (const auto& input : inputs) {
                for (int32_t block : {1, 64}) {
                    EXPECT_EQ(0, GuardActionsOnSteadyDesign(s, rate, 2.0f, block, input)) << "block " << block;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Peak gain and pole radius.

TEST(BiquadPeakGain, IsTheLargestMagnitudeOfTheResponse) {
    // Against a sweep of |H|, denser near DC where the low designs peak.
    Noise noise(77);
    for (int d = 0; d < kDesignCount; ++d) {
        for (int i = 0; i < 60; ++i) {
            const float rate = i % 2 ? 44100.0f : 8000.0f;
            const Params p{R(20.0 * std::pow(rate / 40.0, noise.Next(0.5f) + 0.5f)),
                           R(0.001 + (noise.Next(0.5f) + 0.5f)), noise.Next(48.0f), rate};
            const BiquadState s = Designed(static_cast<Design>(d), p);
            // A coarse sweep, then a fine one around its largest point.
            auto at = [&](double k) { return rate / 2.0 * std::pow(k / 40000.0, 3.0); };
            double swept = 0.0;
            int best = 0;
            for (int k = 0; k <= 40000; ++k) {
                const double m = Response(s, at(k), rate);
                if (m > swept) {
                    swept = m;
                    best = k;
                }
            }
            for (double k = std::max(0, best - 1); k <= std::min(40000, best + 1); k += 0.001) {
                swept = std::max(swept, Response(s, at(k), rate));
            }
            SCOPED_TRACE(Describe(static_cast<Design>(d), p));
            const double gain = PeakGain(s);
            EXPECT_GE(gain, swept * (1.0 - 1e-6));
            EXPECT_LE(gain, swept * (1.0 + 1e-6));
        }
    }
    // Anchors: 1 for the all pass, 2 for a 6 dB peak, 1 for a low pass at q 1.
    EXPECT_NEAR(PeakGain(Designed(kAllPass, {1000.0f, 0.5f, 0.0f, 44100.0f})), 1.0, 1e-5);
    EXPECT_NEAR(PeakGain(Designed(kPeak, {1000.0f, 0.5f, 6.0206f, 44100.0f})), 2.0, 1e-4);
    EXPECT_NEAR(PeakGain(Designed(kLowPass, {1000.0f, 1.0f, 0.0f, 44100.0f})), 1.0, 1e-5);
}

TEST(BiquadPoleRadius, MatchesTheRootsOfTheDenominator) {
    for (const Params& p : {Params{1000.0f, 1.0f, 12.0f, 44100.0f}, Params{20.0f, 0.0001f, 0.0f, 44100.0f},
                            Params{15000.0f, 0.3f, -40.0f, 48000.0f}}) {
        for (int d = 0; d < kDesignCount; ++d) {
            const BiquadState s = Designed(d, p);
            const std::complex<double> disc(static_cast<double>(s.na1) * s.na1 - 4.0 * s.na2, 0.0);
            const double r1 = std::abs((-static_cast<double>(s.na1) + std::sqrt(disc)) / 2.0);
            const double r2 = std::abs((-static_cast<double>(s.na1) - std::sqrt(disc)) / 2.0);
            EXPECT_NEAR(PoleRadius(s), std::max(r1, r2), 1e-12) << Describe(d, p);
        }
    }
}

// ---------------------------------------------------------------------------
// The pole repair.

// The settings the controls reach where the formulas' rounding puts a pole on
// or outside the unit circle.
struct Unstable {
    const char* what;
    Design design;
    Params params;
};
const Unstable kUnstable[] = {
    {"low shelf +24 dB at 20 Hz, slope 0.9, 192 kHz", kLowShelf, {20.0f, 0.9f, 24.0f, 192000.0f}},
    {"high shelf -84 dB at 20 Hz, slope 0.999, 44.1 kHz", kHighShelf, {20.0f, 0.999f, -84.0f, 44100.0f}},
    {"high shelf -84 dB at 20 Hz, slope 0.999, 48 kHz", kHighShelf, {20.0f, 0.999f, -84.0f, 48000.0f}},
    {"high shelf -84 dB at 20 Hz, slope 0.999, 96 kHz", kHighShelf, {20.0f, 0.999f, -84.0f, 96000.0f}},
    {"high shelf -120 dB at 20 Hz, 192 kHz", kHighShelf, {20.0f, 0.999f, -120.0f, 192000.0f}},
    {"peak +48 dB, narrowest band at 20 Hz, 44.1 kHz", kPeak, {20.0f, 0.000399947f, 48.0f, 44100.0f}},
    {"low shelf -98 dB at the top, 8 kHz", kLowShelf, {4000.0f, 0.999f, -98.0f, 8000.0f}},
    {"low pass at 24 Hz, q 0.0001, 768 kHz", kLowPass, {24.0f, 0.0001f, 0.0f, 768000.0f}},
};

TEST(BiquadPoleRepair, BringsThePolesInsideAndKeepsTheNumerator) {
    int repaired = 0;
    for (const Unstable& u : kUnstable) {
        SCOPED_TRACE(u.what);
        const BiquadState plain = Unrepaired(u.design, u.params);
        const BiquadState s = Designed(u.design, u.params);
        if (RefPolesInside(plain.na1, plain.na2)) continue;  // a case the formulas got right here
        ++repaired;
        EXPECT_TRUE(RefPolesInside(s.na1, s.na2)) << "na1 " << s.na1 << " na2 " << s.na2;
        EXPECT_TRUE(PolesInside(s));
        ExpectSameCoefficients(s, Reference(u.design, u.params));
        // The raw coefficients as the formulas gave them; na1 and na2 a few
        // float steps nearer zero; the numerator too, unless the repaired
        // denominator puts the defined gain more than 1 % off.
        BiquadState repaired_only = plain;
        RefRepairPoles(repaired_only);
        if (!HasDefinedGain(u.design) || GainWithin(repaired_only, u.design, u.params, 0.01)) {
            EXPECT_EQ(s.nb0, plain.nb0);
            EXPECT_EQ(s.nb1, plain.nb1);
            EXPECT_EQ(s.nb2, plain.nb2);
        }
        EXPECT_EQ(s.a0, plain.a0);
        EXPECT_EQ(s.a1, plain.a1);
        EXPECT_EQ(s.a2, plain.a2);
        EXPECT_LE(setest::UlpDistance(s.na1, plain.na1) + setest::UlpDistance(s.na2, plain.na2), 4);
        EXPECT_LE(std::fabs(s.na1), std::fabs(plain.na1));
        EXPECT_LE(std::fabs(s.na2), std::fabs(plain.na2));
    }
    // On Linux all of them fail before the repair; Windows' maths library may
    // round one of them onto the right side.
    EXPECT_GE(repaired, static_cast<int>(sizeof kUnstable / sizeof kUnstable[0]) - 2);
}

TEST(BiquadPoleRepair, ARepairedSectionIsBoundedAndDecays) {
    // An impulse of 1 through each repaired design: the formulas' section
    // grows without bound (0.95 at 0.83 s, 420 at 1.5 s for the first), the
    // repaired one rings down.
    for (const Unstable& u : kUnstable) {
        SCOPED_TRACE(u.what);
        BiquadState s = Designed(u.design, u.params);
        ResetHistory(s);
        const int n = static_cast<int>(3.0f * u.params.rate);
        float early = 0.0f, late = 0.0f;
        for (int i = 0; i < n; ++i) {
            const float y = Tick(s, i == 0 ? 1.0f : 0.0f);
            ASSERT_TRUE(std::isfinite(y)) << "sample " << i;
            if (i < n / 3) early = std::max(early, std::fabs(y));
            if (i >= n - n / 3) late = std::max(late, std::fabs(y));
        }
        EXPECT_LT(early, 1e6f);
        EXPECT_LE(late, early);
    }
}

TEST(BiquadPoleRepair, ChangesNothingWhereTheFormulasAreStable) {
    // Every design over the whole range the controls reach (frequency from
    // 20 Hz past half the rate, every q, bandwidth and slope, gains from
    // -120 to +48 dB) at rates from 8 to 768 kHz: each section has both poles
    // inside, and wherever the formulas' own coefficients pass the test the
    // section is theirs to the bit. The repaired ones are counted: the region
    // is real, and small.
    const float rates[] = {8000.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f, 768000.0f};
    int64_t total = 0, repaired = 0;
    for (float rate : rates) {
        for (int d = 0; d < kDesignCount; ++d) {
            const Design design = static_cast<Design>(d);
            const int gains = HasGain(design) ? 28 : 0;
            for (int fi = 0; fi <= 120; ++fi) {
                const float f = R(20.0 * std::pow(rate / 20.0, fi / 120.0));  // to the full rate
                for (int qi = 0; qi <= 20; ++qi) {
                    const float q = IsBandPass(design) || design == kPeak || design == kBandReject
                                        ? R(0.0004 * std::pow(10000.0, qi / 20.0))   // to 4
                                        : R(0.0001 * std::pow(10000.0, qi / 20.0));  // to 1
                    for (int gi = 0; gi <= gains; ++gi) {
                        const Params p{f, q, R(-120.0 + 6.0 * gi), rate};
                        const BiquadState plain = Unrepaired(design, p);
                        const BiquadState s = Designed(design, p);
                        ++total;
                        ASSERT_TRUE(RefPolesInside(s.na1, s.na2)) << Describe(design, p);
                        if (RefPolesInside(plain.na1, plain.na2)) {
                            // The numerator may be the gain mend's; nothing else.
                            BiquadState denominator = s;
                            if (!GainWithin(plain, design, p, 0.01) && HasDefinedGain(design)) {
                                denominator.nb0 = plain.nb0;
                                denominator.nb1 = plain.nb1;
                                denominator.nb2 = plain.nb2;
                            }
                            ASSERT_EQ(0, std::memcmp(&denominator, &plain, sizeof s)) << Describe(design, p);
                        } else {
                            ++repaired;
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(repaired, 0);
    EXPECT_LT(repaired, total / 20);
}

TEST(BiquadOutputFlush, RewritesTinyValuesAndKeepsTheRest) {
    struct Case {
        float in, out;
    };
    const float smallest_subnormal = std::numeric_limits<float>::denorm_min();
    const Case cases[] = {
        {1e-30f, 0.0f},
        {-1e-30f, 0.0f},
        {smallest_subnormal, 0.0f},
        {-smallest_subnormal, 0.0f},
        {std::numeric_limits<float>::min(), 0.0f},
        {std::ldexp(1.0f, -85), 0.0f},
        {-0.0f, 0.0f},
        {0.5f, 0.5f},
        {-0.5f, -0.5f},
        {std::ldexp(1.0f, -34), std::ldexp(1.0f, -34)},
        {-std::ldexp(1.0f, -34), -std::ldexp(1.0f, -34)},
        {std::ldexp(1.0f, -83), std::ldexp(1.0f, -83)},
        {1.0e20f, 1.0e20f},
    };
    for (const Case& c : cases) {
        const float v = se::FlushByGuardRoundTrip(c.in);
        EXPECT_EQ(v, c.out) << "in " << c.in;
        EXPECT_EQ(std::signbit(v), std::signbit(c.out)) << "in " << c.in;  // +0, never -0
    }
    // Near zero the result is the nearest multiple of 2^-83 (the guard's own
    // step); from 2^-34 up every value passes unchanged.
    for (float v = 1e-25f; v < 1e-19f; v *= 1.37f) {
        const float w = se::FlushByGuardRoundTrip(v);
        const float steps = w / std::ldexp(1.0f, -83);
        EXPECT_EQ(steps, std::floor(steps)) << v;
        EXPECT_LE(std::fabs(w - v), std::ldexp(1.0f, -84)) << v;
    }
    for (float v = std::ldexp(1.0f, -34); v < 1e30f; v *= 1.37f) {
        ASSERT_EQ(se::FlushByGuardRoundTrip(-v), -v);
        ASSERT_EQ(se::FlushByGuardRoundTrip(v), v);
    }
}

// ---------------------------------------------------------------------------
// The defined gains.

double HalfUlp(float v) { return 0.5 * std::fabs(static_cast<double>(std::nextafter(v, INFINITY)) - v); }

TEST(BiquadGain, DefinedGainWithinOnePercentAndTheDefinitionsWhereItAlreadyIs) {
    // Every Mode with a defined gain (at DC, at half the rate for the high
    // pass), "Cut" 0 to 1 V, every "Q" and "Gain", 8 to 768 kHz: where the
    // definition's rounded design is within 1 % the section is its design to
    // the bit; elsewhere only the numerator changes and the gain comes within
    // 1 %, or, where the numerator's own float grid is coarser than that (deep
    // shelves and the narrowest notch at the bottom of the band at high
    // rates), within half a float step of each numerator term.
    const float rates[] = {8000.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f, 384000.0f, 768000.0f};
    int64_t kept = 0, mended = 0, grid_limited = 0;
    for (float rate : rates) {
        for (int d = 0; d < kDesignCount; ++d) {
            if (!HasDefinedGain(d)) continue;
            for (int ci = 0; ci <= 100; ++ci) {
                for (int qi = 0; qi <= 5; ++qi) {
                    for (int gi = 0; gi <= (HasGain(d) ? 14 : 0); ++gi) {
                        const float volts_q = 0.2f * qi, volts_gain = HasGain(d) ? -6.0f + 0.6f * gi : 0.0f;
                        const Params p{CutToHz(0.01f * ci, rate),
                                       d == kBandReject ? QToBandwidth(volts_q) : QToQ(volts_q),
                                       GainToDb(volts_gain), rate};
                        BiquadState before = Unrepaired(d, p);
                        RefRepairPoles(before);
                        const BiquadState s = Designed(d, p);
                        if (GainWithin(before, d, p, 0.01)) {
                            ++kept;
                            ASSERT_EQ(0, std::memcmp(&s, &before, sizeof s)) << Describe(d, p);
                            continue;
                        }
                        ++mended;
                        BiquadState numerator_only = s;
                        numerator_only.nb0 = before.nb0;
                        numerator_only.nb1 = before.nb1;
                        numerator_only.nb2 = before.nb2;
                        ASSERT_EQ(0, std::memcmp(&numerator_only, &before, sizeof s)) << Describe(d, p);
                        if (GainWithin(s, d, p, 0.01)) continue;
                        // Only the shelves and the band reject meet the grid.
                        ASSERT_TRUE(d == kLowShelf || d == kHighShelf || d == kBandReject) << Describe(d, p);
                        ++grid_limited;
                        const double z = DefinedGainSign(d);
                        const double aim = DefinedGain(d, p) * (1.0 + z * s.na1 + s.na2);
                        const double sum = static_cast<double>(s.nb0) + z * s.nb1 + s.nb2;
                        ASSERT_LE(std::fabs(sum - aim), HalfUlp(s.nb0) + HalfUlp(s.nb1) + HalfUlp(s.nb2))
                            << Describe(d, p);
                        // And never further off than the definition's own.
                        ASSERT_LE(std::fabs(sum - aim), std::fabs(GainAt(before, z) - DefinedGain(d, p)) *
                                                            (1.0 + z * s.na1 + s.na2) * (1.0 + 1e-9))
                            << Describe(d, p);
                    }
                }
            }
        }
    }
    EXPECT_GT(mended, 0);
    EXPECT_GT(kept, mended);
    EXPECT_LT(grid_limited, mended);
}

// ---------------------------------------------------------------------------
// The top of the band.

const float kRates[] = {8000.0f,  11025.0f, 16000.0f, 22050.0f,  32000.0f, 44100.0f,
                        48000.0f, 88200.0f, 96000.0f, 176400.0f, 192000.0f};

// q, bandwidth or slope values from the narrowest the controls give to the
// widest.
std::vector<float> WidthsFor(Design d) {
    if (IsBandPass(d)) return {0.000399948f, 0.004f, 0.04f, 0.4f, 1.0f, 2.0f, 3.996f, 4.0f};
    return {0.000099987f, 0.001f, 0.01f, 0.1f, 0.5f, 0.999f, 1.0f};
}

std::vector<float> GainsFor(Design d) {
    if (!HasGain(d)) return {0.0f};
    return {-120.0f, -84.0f, -60.0f, -24.0f, 0.0f, 12.0f, 48.0f};
}

TEST(BiquadTop, HalfTheRateAndAboveDesignAtTheTopAngle) {
    // At half the rate the angle is float 2*pi / 2, a little above pi, with a
    // negative sine: the formulas put a pole outside the circle in every
    // design. There, and above, the designs hold the angle 2^-8 below pi.
    for (float rate : {8000.0f, 44100.0f, 192000.0f}) {
        for (int d = 0; d < kDesignCount; ++d) {
            const Design design = static_cast<Design>(d);
            const Params at_half{rate / 2.0f, 0.5f, 12.0f, rate};
            const Params above{rate * 0.75f, 0.5f, 12.0f, rate};
            SCOPED_TRACE(Describe(design, at_half));
            EXPECT_FALSE(RefSound(PartDesign(design, at_half)));
            ExpectSameCoefficients(Designed(design, at_half), Reference(design, at_half));
            ExpectSameCoefficients(Designed(design, above), Designed(design, at_half));
            EXPECT_TRUE(StrictlyStable(Designed(design, at_half)));
            // The held design is the formulas' own at the top angle.
            BiquadState held = Formulas(design, at_half, true);
            RefRepairPoles(held);
            EXPECT_SAME_FLOAT(Designed(design, at_half).a1, held.a1);
            EXPECT_SAME_FLOAT(Designed(design, at_half).na2, held.na2);
        }
    }
}

// The raw coefficients, na1 and na2 of `s` are the definition's; its
// numerator is too, unless the definition's defined gain is more than 1 % off.
void ExpectThePartsDesign(int d, const Params& p, const BiquadState& s) {
    const BiquadState part = PartDesign(d, p);
    BiquadState want = part;
    if (HasDefinedGain(d) && !GainWithin(part, d, p, 0.01)) RefMendGain(d, p, want);
    ASSERT_EQ(0, std::memcmp(&s, &want, sizeof s)) << Describe(d, p);
}

TEST(BiquadTop, DesignsTheDefinitionKeepsStableAreItsOwn) {
    // Just below half the rate the formulas' poles sit a little inside the
    // circle (radius 0.99955 to 0.99995 at 44.1 kHz, "Cut" 10.6455 to 10.647 V,
    // 22.025 to 22.048 kHz): those designs are the definition's to the bit, in
    // every Mode that reaches there stably, and likewise near 48 kHz at 96 kHz.
    struct Case {
        float rate, from_hz, to_hz;
    };
    for (const Case& c : {Case{44100.0f, 22025.0f, 22048.0f}, Case{96000.0f, 47950.0f, 47998.0f}}) {
        int exact = 0;
        for (float f = c.from_hz; f <= c.to_hz; f += (c.to_hz - c.from_hz) / 40.0f) {
            for (Design d : {kLowPass, kHighPass, kBandReject, kAllPass, kHighShelf}) {
                const Params p{f, 0.5f, 6.0f, c.rate};
                SCOPED_TRACE(Describe(d, p));
                const BiquadState part = PartDesign(d, p);
                if (!RefSound(part)) continue;
                ++exact;
                EXPECT_LT(PoleRadius(part), 1.0);
                ExpectThePartsDesign(d, p, Designed(d, p));
            }
        }
        EXPECT_GT(exact, 150) << c.rate;
    }
}

TEST(BiquadTop, BandDesignsStayFiniteWhereSinhOverflows) {
    // k = B w c / sin w is in the thousands at the top angle: sinh overflows
    // and the bound, 2^20 (1 + cos w), takes its place.
    const float cs = R(std::cos(static_cast<double>(kTopAngle)));
    const float bound = BandBound(cs);
    const float amp = R(std::pow(10.0, static_cast<double>(R(12.0 / 40.0))));
    for (Design d : {kBandPassCsg, kBandPassC0pk, kPeak}) {
        const Params p{22050.0f, 4.0f, 12.0f, 44100.0f};
        const BiquadState s = Designed(d, p);
        SCOPED_TRACE(DesignName(d));
        EXPECT_TRUE(StrictlyStable(s));
        if (d == kPeak) {
            // The peak bounds alpha at bound * A, so that alpha / A is the bound.
            const float alpha = R(static_cast<double>(bound) * amp);
            EXPECT_EQ(s.a0, R(static_cast<double>(R(static_cast<double>(alpha) / amp)) + 1.0));
            EXPECT_EQ(s.b0, R(static_cast<double>(R(static_cast<double>(alpha) * amp)) + 1.0));
        } else {
            EXPECT_EQ(s.a0, R(static_cast<double>(bound) + 1.0));
        }
    }
    // Away from the top the bound is far above t: an octave-wide band pass
    // at 5 kHz has the plain t = sinh(k) sin w.
    const float w = R(5000.0 * 6.2831855f / 44100.0);
    const float sn = R(std::sin(static_cast<double>(w)));
    const float k = R(1.0 * w * 0.3465736f / sn);
    const float t = R(static_cast<double>(R(std::sinh(static_cast<double>(k)))) * sn);
    EXPECT_EQ(Designed(kBandPassC0pk, {5000.0f, 1.0f, 0.0f, 44100.0f}).b0, t);
}

TEST(BiquadTop, EveryDesignIsStableNearAndPastHalfTheRate) {
    // A frequency sweep from 15 % below half the rate to the full rate, dense
    // near the top, for every design, width, gain and rate: every section
    // stable, and wherever the definition's own design is, that design.
    int checked = 0, exact = 0;
    for (float rate : kRates) {
        const double half = rate / 2.0;
        std::vector<float> freqs;
        for (double rel = 0.15; rel > 1e-6; rel *= 0.985) freqs.push_back(R(half * (1.0 - rel)));
        for (float f = R(half), n = 0; n < 64; ++n, f = std::nextafter(f, 0.0f)) freqs.push_back(f);
        freqs.push_back(R(half * 1.01));
        freqs.push_back(rate);
        for (int d = 0; d < kDesignCount; ++d) {
            const Design design = static_cast<Design>(d);
            for (float q : WidthsFor(design)) {
                for (float g : GainsFor(design)) {
                    for (float f : freqs) {
                        const Params p{f, q, g, rate};
                        const BiquadState s = Designed(design, p);
                        ++checked;
                        ASSERT_TRUE(StrictlyStable(s))
                            << Describe(design, p) << " na1 " << s.na1 << " na2 " << s.na2;
                        // Stable as the definition has it: its own design.
                        if (RefSound(PartDesign(design, p))) {
                            ++exact;
                            ExpectThePartsDesign(design, p, s);
                            if (::testing::Test::HasFatalFailure()) return;
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(checked, 100000);
    EXPECT_GT(exact, checked / 2);
    EXPECT_LT(exact, checked);
}

TEST(BiquadTop, AMinuteAtTheTopStaysBounded) {
    // Noise through every design held at half the rate for one minute at
    // 44.1 kHz, at the narrowest q or bandwidth the controls give and at q 1
    // (where the sign of sin w alone decides nothing: q 1 low pass at the
    // exact half-rate angle with |sin w| overflows within seven seconds).
    constexpr float kRate = 44100.0f;
    constexpr int kSamples = 60 * 44100;
    for (int d = 0; d < kDesignCount; ++d) {
        const Design design = static_cast<Design>(d);
        const bool band = IsBandPass(design);
        for (float q : {band ? 0.000399948f : 0.000099987f, 1.0f}) {
            const Params p{kRate / 2.0f, q, 12.0f, kRate};
            SCOPED_TRACE(Describe(design, p));
            BiquadState s = Designed(design, p);
            ResetHistory(s);
            Noise noise(1);
            float first_second = 0.0f;
            float last_second = 0.0f;
            for (int i = 0; i < kSamples; ++i) {
                const float y = se::FlushByGuardRoundTrip(Tick(s, noise.Next()));
                ASSERT_TRUE(std::isfinite(y)) << "sample " << i;
                const float mag = std::fabs(y);
                if (i < 44100) first_second = std::fmax(first_second, mag);
                if (i >= kSamples - 44100) last_second = std::fmax(last_second, mag);
            }
            // Steady noise in, steady level out: no growth from the first second
            // to the last.
            EXPECT_LE(last_second, 2.0f * first_second + 1e-6f);
            EXPECT_LT(last_second, 100.0f);
        }
    }
}

}  // namespace
