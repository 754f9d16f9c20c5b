// The control mappings: the figures they promise, and bit for bit the
// formulas recomputed in the test over the whole range of their inputs.
#include "modules/sieve/control_mapping.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/modules/sieve/reference_sieve.h"

namespace {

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
    // Rounding puts the low end of the q range just under 0.0001.
    EXPECT_LT(Clip(0.0f, 0.0001f, 0.999f), 0.0001f);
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
    }
}

}  // namespace
