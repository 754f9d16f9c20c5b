// The control mappings: the figures they promise, bit for bit the formulas
// recomputed in the test over the whole range of their inputs, and a finite
// value within range for every sample a host may send.
#include "modules/sieve/control_mapping.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "tests/modules/sieve/reference_sieve.h"

namespace {

using namespace sieve;
using namespace sieve_ref;

TEST(SieveMapping, ClipFigures) {
    struct Case {
        float x, lo, hi, want;
    };
    const Case cases[] = {
        {0.0f, 0.0001f, 0.999f, 0.000099987f},  // below: about lo
        {1.0f, 0.0001f, 0.999f, 0.99899995f},   // above: about hi
        {0.5f, 0.0001f, 0.999f, 0.5f},          // inside: x
        {13.75f, 20.0f, 44100.0f, 20.0f},
        {14080.0f, 20.0f, 44100.0f, 14080.0f},
        {0.0f, -6.0f, 2.4f, 0.0f},
        {-10.0f, -6.0f, 2.4f, -6.0f},
        {10.0f, -6.0f, 2.4f, 2.4f},
    };
    for (const Case& c : cases) {
        const float got = Clip(c.x, c.lo, c.hi);
        // The figures are quoted to five digits.
        EXPECT_NEAR(got, c.want, std::fabs(c.want) * 1e-5f) << c.x << " in " << c.lo << ".." << c.hi;
        EXPECT_EQ(got, RefClip(c.x, c.lo, c.hi)) << c.x;
    }
    // Rounding puts the low end of the q range just under 0.0001. The two
    // figures the definition quotes, to their last digit.
    EXPECT_LT(Clip(0.0f, 0.0001f, 0.999f), 0.0001f);
    EXPECT_NEAR(Clip(0.0f, 0.0001f, 0.999f), 0.000099987, 0.0000000005);
    EXPECT_EQ(Clip(1.0f, 0.0001f, 0.999f), 0.99899995f);
}

TEST(SieveMapping, ControlFigures) {
    EXPECT_EQ(CutToFrequency(0.0f, 44100.0f), 20.0f);  // 13.75 Hz, raised to 20
    EXPECT_EQ(CutToFrequency(0.5f, 44100.0f), 440.0f);
    EXPECT_EQ(CutToFrequency(0.6f, 44100.0f), 880.0f);  // one octave per volt
    EXPECT_EQ(CutToFrequency(1.0f, 44100.0f), 14080.0f);
    // About 10.65 V reaches half the rate at 44.1 kHz; the mapping itself
    // stops at the rate.
    EXPECT_LT(CutToFrequency(1.0645f, 44100.0f), 22050.0f);
    EXPECT_GT(CutToFrequency(1.065f, 44100.0f), 22050.0f);
    EXPECT_EQ(CutToFrequency(2.0f, 44100.0f), 44100.0f);
    EXPECT_EQ(CutToFrequency(2.0f, 8000.0f), 8000.0f);

    EXPECT_EQ(MapQ(0.5f), 0.5f);
    EXPECT_NEAR(MapQ(0.0f), 0.0001f, 1e-7f);
    EXPECT_NEAR(MapQ(1.0f), 0.999f, 1e-7f);
    EXPECT_EQ(MapBandwidth(0.5f), 2.0f);  // 5 V: 2 octaves
    EXPECT_NEAR(MapBandwidth(0.25f), 1.0f, 1e-6f);
    EXPECT_NEAR(MapBandwidth(1.0f), 3.996f, 1e-6f);

    EXPECT_EQ(MapGain(0.0f), 0.0f);
    EXPECT_NEAR(MapGain(0.1f), 2.0f, 1e-5f);  // 2 dB per volt
    EXPECT_NEAR(MapGain(0.6f), 12.0f, 1e-5f);
    EXPECT_NEAR(MapGain(-6.0f), -120.0f, 1e-4f);  // -60 V
    EXPECT_NEAR(MapGain(-100.0f), -120.0f, 1e-4f);
    EXPECT_NEAR(MapGain(2.4f), 48.0f, 1e-4f);  // 24 V
    EXPECT_NEAR(MapGain(100.0f), 48.0f, 1e-4f);
}

TEST(SieveMapping, MatchesTheFormulasOverTheirRange) {
    for (float v = -8.0f; v <= 8.0f; v += 0.00137f) {
        for (float rate : {8000.0f, 44100.0f, 192000.0f}) {
            ASSERT_TRUE(setest::SameSample(CutToHz(v, rate), CutToFrequency(v, rate))) << v << " " << rate;
        }
        ASSERT_EQ(MapQ(v), QToQ(v)) << v;
        ASSERT_EQ(MapBandwidth(v), QToBandwidth(v)) << v;
        ASSERT_EQ(MapGain(v), GainToDb(v)) << v;
        // Over 80 V either way the branch-free limit of Q and Gain stands as
        // it is: the fallback to the exact limit acts only far beyond.
        ASSERT_EQ(MapQ(v), BranchFreeClip(v, 0.0001f, 0.999f)) << v;
        ASSERT_EQ(MapGain(v), R(BranchFreeClip(v, -6.0f, 2.4f) * 20.0)) << v;
    }
}

TEST(SieveMapping, EveryControlSampleGivesAFiniteValueInRange) {
    // In range, at each bound, beyond, far beyond, the largest floats, the
    // infinities and not-a-number. "plain": the formulas' own value, which is
    // right there; otherwise the value the mapping must give instead (the
    // formulas give silence, a wrong value or not-a-number there).
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float kPlain = -1.0f;
    struct Row {
        float v;
        float cut_hz;  // at 44.1 kHz
        float q;
        float gain_db;
    };
    const Row rows[] = {
        {0.0f, kPlain, kPlain, kPlain},
        {0.5f, kPlain, kPlain, kPlain},
        {1.0f, kPlain, kPlain, kPlain},
        {-1.0f, kPlain, kPlain, kPlain},
        {1.065f, kPlain, kPlain, kPlain},  // Cut past half the rate
        {2.0f, kPlain, kPlain, kPlain},    // Cut at the rate
        {2.4f, 44100.0f, kPlain, kPlain},  // the Gain's top; Cut far beyond the rate
        {-6.0f, kPlain, kPlain, kPlain},   // the Gain's bottom
        {8.0f, 44100.0f, kPlain, kPlain},  // 80 V: Cut's power far beyond the rate
        {5.0f, 44100.0f, kPlain, kPlain},  // 50 V: silence from the formulas
        {10.0f, 44100.0f, kPlain, kPlain},
        {100.0f, 44100.0f, kPlain, kPlain},
        {1000.0f, 44100.0f, 0.999f, 48.0f},  // hertz typed into a volt pin
        {-3000.0f, 20.0f, 0.0001f, -120.0f},  // -3e4 V: q 0 from the formulas
        {1.0e7f, 44100.0f, 0.999f, 48.0f},  // the formulas give q 0.5 here
        {-1.0e7f, 20.0f, 0.0001f, -120.0f},
        {1.0e30f, 44100.0f, 0.999f, 48.0f},
        {FLT_MAX, 44100.0f, 0.999f, 48.0f},
        {-FLT_MAX, 20.0f, 0.0001f, -120.0f},
        {inf, 44100.0f, 0.999f, 48.0f},
        {-inf, 20.0f, 0.0001f, -120.0f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.v);
        const float cut = CutToFrequency(r.v, 44100.0f);
        const float q = MapQ(r.v);
        const float bandwidth = MapBandwidth(r.v);
        const float gain = MapGain(r.v);
        if (r.cut_hz == kPlain) {
            // Linux: the formulas to the bit; Windows' pow may differ by an ulp.
            EXPECT_TRUE(setest::SameSample(BranchFreeClip(R(R(std::pow(2.0, static_cast<double>(
                                                                          R(R(r.v * 10.0) - 5.0)))) *
                                                              440.0),
                                                            20.0f, 44100.0f),
                                           cut));
        } else {
            EXPECT_EQ(r.cut_hz, cut);
        }
        EXPECT_EQ(r.q == kPlain ? BranchFreeClip(r.v, 0.0001f, 0.999f) : r.q, q);
        EXPECT_EQ(r.q == kPlain ? R(BranchFreeClip(r.v, 0.0001f, 0.999f) * 4.0) : R(r.q * 4.0), bandwidth);
        EXPECT_EQ(r.gain_db == kPlain ? R(BranchFreeClip(r.v, -6.0f, 2.4f) * 20.0) : r.gain_db, gain);
        // Within range (up to the limit's own rounding), so every design is
        // finite.
        EXPECT_TRUE(cut >= 19.999f && cut <= 44100.01f) << cut;
        EXPECT_TRUE(q >= 0.0000999f && q <= 0.99901f) << q;
        EXPECT_TRUE(gain >= -120.001f && gain <= 48.001f) << gain;
    }
    // Not-a-number stays not-a-number: the module reads such a sample as no
    // change and never maps it.
    EXPECT_TRUE(std::isnan(CutToFrequency(nan, 44100.0f)));
    EXPECT_TRUE(std::isnan(MapQ(nan)));
    EXPECT_TRUE(std::isnan(MapBandwidth(nan)));
    EXPECT_TRUE(std::isnan(MapGain(nan)));
}

TEST(SieveMapping, FarOutsideItsRangeClipGivesTheBound) {
    // Where the branch-free arithmetic strays from x limited to [lo, hi] by
    // more than 2^-18 of the larger bound, the limit itself; nearer, the
    // arithmetic to the bit. Over magnitudes up to the largest float.
    const float ranges[][2] = {{0.0001f, 0.999f}, {-6.0f, 2.4f}, {20.0f, 44100.0f}, {20.0f, 192000.0f}};
    for (const auto& range : ranges) {
        const float lo = range[0], hi = range[1];
        for (float m = 1e-3f; m < FLT_MAX / 1.1f; m *= 1.1f) {
            for (float x : {m, -m, lo + m, hi - m}) {
                const float got = Clip(x, lo, hi);
                const float branch_free = BranchFreeClip(x, lo, hi);
                const float exact = ExactLimit(x, lo, hi);
                const double tolerance = std::ldexp(std::fmax(std::fabs(lo), std::fabs(hi)), -18);
                ASSERT_EQ(got, std::fabs(static_cast<double>(branch_free) - exact) <= tolerance ? branch_free : exact)
                    << x << " in " << lo << ".." << hi;
                ASSERT_LE(std::fabs(static_cast<double>(got) - exact), tolerance) << x;
            }
        }
    }
}

}  // namespace
