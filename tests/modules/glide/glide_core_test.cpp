#include "modules/glide/glide_core.h"
#include "modules/glide/ramp_table.h"
#include "tests/modules/glide/glide_reference.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace {

using glide::GlideCore;

using glide_ref::Ramp;
using glide_ref::Volts;

void Append(std::vector<float>& to, const std::vector<float>& more) { to.insert(to.end(), more.begin(), more.end()); }

// Comparing bit patterns tells +0.0 from -0.0, which == treats as equal; memcpy reads them without
// breaking the aliasing rules.
uint32_t Bits(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// What the smoother may write for a value: subnormals and both zeros become
// +0.0, everything else stays as it is.
float Written(float v) {
    // Infinities, NaN and normal values, FLT_MIN included, fall through unchanged.
    const int kind = std::fpclassify(v);
    return kind == FP_SUBNORMAL || kind == FP_ZERO ? 0.0f : v;
}

class GlideCoreTest : public ::testing::Test {
protected:
    void Open(float samples_per_second) { m_core->Init(samples_per_second); }

    // The rate vector must be at least as long as the input, because only the input's size is
    // passed on as the count.
    std::vector<float> Run(const std::vector<float>& input, const std::vector<float>& rate)
    {
        std::vector<float> out(input.size());
        m_core->Process(input.data(), rate.data(), out.data(), static_cast<int32_t>(input.size()));
        return out;
    }

    // Process() over block splits and in-place buffers against Tick().
    void ExpectProcessMatchesTick(float samples_per_second);

    // Equality is exact, with no tolerance, but +0.0 and -0.0 count as equal; tests that care
    // about the sign of zero compare Bits() instead. A size mismatch leaves this helper only, not
    // the calling test.
    static void ExpectSamples(const std::vector<float>& expected, const std::vector<float>& actual)
    {
        ASSERT_EQ(expected.size(), actual.size());
        for (size_t k = 0; k < expected.size(); ++k) {
            EXPECT_EQ(expected[k], actual[k]) << "sample " << k;
        }
    }

    std::unique_ptr<GlideCore> m_core = std::make_unique<GlideCore>();
};

TEST_F(GlideCoreTest, InitClearsTheRampAndKeepsTheRate) {
    Open(44100.0f);
    m_core->Tick(0.7f, Volts(1));
    // Proves a ramp is really running, so the zeros checked after the second Open() come from
    // Init() and not from an idle core.
    ASSERT_GT(m_core->Remaining(), 0);
    Open(48000.0f);
    EXPECT_EQ(0, m_core->Remaining());
    EXPECT_EQ(0.0f, m_core->Start());
    EXPECT_EQ(0.0f, m_core->Target());
    EXPECT_EQ(0.0f, m_core->Current());
    EXPECT_EQ(0.0f, m_core->StepSize());
    EXPECT_EQ(48000.0f, m_core->SamplesPerSecond());
}

TEST_F(GlideCoreTest, FirstRampRisesFromZeroThenHoldsTheInputExactly) {
    Open(44100.0f);
    const std::vector<float> out = Run(std::vector<float>(300, 0.3f), std::vector<float>(300, Volts(1)));

    std::vector<float> expected = Ramp(0.0f, 0.3f, 50);
    // From sample 51 on, each new ramp runs from 0.3f to 0.3f with a step of zero, so the output
    // stays exactly on the input.
    while (expected.size() < out.size()) {
        expected.push_back(0.3f);
    }
    ExpectSamples(expected, out);
    EXPECT_NEAR(0.006f, out[1] - out[0], 1e-8);
    // Fifty float additions may miss 0.3f by a rounding error, hence the tolerance; sample 51
    // starts from the stored target and must be exact.
    EXPECT_NEAR(0.3f, out[50], 1e-6);
    EXPECT_EQ(0.3f, out[51]);
}

// n is the number of steps still to go right after the sample that starts the ramp.
struct LengthCase {
    float samples_per_second;
    float rate;
    int32_t n;
};

constexpr float kInf = std::numeric_limits<float>::infinity();

const LengthCase kLengthCases[] = {
    {44100.0f, Volts(0.00001), 100},
    {44100.0f, std::numeric_limits<float>::denorm_min(), 100},
    {44100.0f, FLT_MIN / 2, 100},  // subnormal rates read where 0 does
    {44100.0f, FLT_MIN, 100},
    {44100.0f, Volts(1), 50},
    {44100.0f, Volts(2), 25},
    {44100.0f, Volts(3), 12},
    {44100.0f, Volts(4), 6},
    {44100.0f, Volts(5), 3},
    {44100.0f, Volts(5.068), 3},
    {44100.0f, Volts(5.069), 2},
    {44100.0f, Volts(5.653), 2},
    {44100.0f, Volts(5.654), 1},
    {44100.0f, Volts(6.653), 1},
    {44100.0f, Volts(6.654), 0},
    {44100.0f, Volts(10), 0},
    {44100.0f, Volts(10.001), 0},
    {44100.0f, std::numeric_limits<float>::max(), 0},
    {44100.0f, kInf, 0},
    {48000.0f, Volts(1), 54},
    {48000.0f, Volts(6.775), 1},
    {48000.0f, Volts(6.776), 0},
    {96000.0f, Volts(1), 109},
    {96000.0f, Volts(7.775), 1},
    {96000.0f, Volts(7.776), 0},
};

TEST_F(GlideCoreTest, RateSelectsTheRampLength) {
    for (const LengthCase& c : kLengthCases) {
        Open(c.samples_per_second);
        EXPECT_EQ(0.0f, m_core->Tick(1.0f, c.rate));
        EXPECT_EQ(c.n, m_core->Remaining()) << "rate " << c.rate << " at " << c.samples_per_second << " Hz";
        // The ramp ends on the target after n steps; the next sample starts
        // the following ramp from the target itself.
        float last = 0.0f;
        for (int32_t k = 0; k < c.n; ++k) {
            last = m_core->Tick(1.0f, c.rate);
        }
        EXPECT_EQ(0, m_core->Remaining());
        // With n = 0 the loop takes no step and last is still 0, so there is no end value to
        // check.
        if (c.n > 0) {
            EXPECT_NEAR(1.0f, last, 1e-5);
        }
        EXPECT_EQ(1.0f, m_core->Tick(1.0f, c.rate));
    }
}

TEST_F(GlideCoreTest, InputStepInMidRampWaitsForTheNextRamp) {
    Open(44100.0f);
    const float a = 0.5f;
    const float b = -0.2f;
    std::vector<float> input(45, b);
    std::fill(input.begin(), input.begin() + 5, a);

    // At 3 V a ramp takes 12 steps: 0 -> a unchanged by the step at sample 5,
    // then a -> b starting at sample 13, reaching b at sample 26 exactly.
    std::vector<float> expected = Ramp(0.0f, a, 12);
    Append(expected, Ramp(a, b, 12));
    // Ramps cover samples 0 to 12 and 13 to 25; from 26 on the start and target are both b.
    while (expected.size() < input.size()) {
        expected.push_back(b);
    }
    ExpectSamples(expected, Run(input, std::vector<float>(input.size(), Volts(3))));
}

TEST_F(GlideCoreTest, RateNotAboveZeroPassesTheInputAndHoldsTheRamp) {
    // NaN belongs here because it is not greater than zero, although it is not below or equal to
    // it either.
    const float bypass_rates[] = {0.0f, -0.0f, Volts(-5), -kInf, std::numeric_limits<float>::quiet_NaN()};
    for (float bypass : bypass_rates) {
        Open(44100.0f);
        // Ten samples into the 50-step ramp 0 -> 0.3, seven bypassed samples
        // with other input, then the ramp carries on where it stood.
        std::vector<float> input(30, 0.3f);
        std::vector<float> rate(30, Volts(1));
        for (size_t k = 10; k < 17; ++k) {
            // Runs from 0.8 down to 0.74, well away from the ramp, so a held ramp value cannot
            // pass for the bypassed input.
            input[k] = 0.9f - 0.01f * static_cast<float>(k);
            rate[k] = bypass;
        }
        const std::vector<float> ramp = Ramp(0.0f, 0.3f, 50);
        std::vector<float> expected(ramp.begin(), ramp.begin() + 10);
        expected.insert(expected.end(), input.begin() + 10, input.begin() + 17);
        // Ten ramp samples, seven bypassed and thirteen more ramp samples make up the 30; ramp
        // sample 10 comes right after the bypass, with none skipped.
        expected.insert(expected.end(), ramp.begin() + 10, ramp.begin() + 23);
        SCOPED_TRACE(testing::Message() << "bypass rate " << bypass);
        ExpectSamples(expected, Run(input, rate));
        // 23 samples belong to the ramp, and the first of them only starts it, so 22 steps are
        // done and 28 remain.
        EXPECT_EQ(50 - 22, m_core->Remaining());
    }
}

TEST_F(GlideCoreTest, BypassBeforeTheFirstRampKeepsTheZeroStart) {
    Open(44100.0f);
    const std::vector<float> out = Run({0.4f, 0.6f, 0.8f}, {0.0f, -1.0f, Volts(1)});
    // The third sample starts the first ramp and writes 0, not the 0.6 last sent out: bypassed
    // samples never become a ramp start.
    ExpectSamples({0.4f, 0.6f, 0.0f}, out);
    EXPECT_EQ(0.8f, m_core->Target());
}

TEST_F(GlideCoreTest, ZeroLengthRampsDelayTheInputByOneSample) {
    const LengthCase cases[] = {{44100.0f, Volts(6.654), 0}, {44100.0f, Volts(10), 0}, {96000.0f, Volts(7.776), 0}};
    for (const LengthCase& c : cases) {
        Open(c.samples_per_second);
        std::vector<float> input;
        for (int k = 0; k < 20; ++k) {
            input.push_back(std::sin(0.7 * k) * 0.8);
        }
        std::vector<float> expected{0.0f};
        // Every sample starts a new ramp and writes the target set by the one before, so the last
        // input is still waiting in the core and is left out here.
        expected.insert(expected.end(), input.begin(), input.end() - 1);
        ExpectSamples(expected, Run(input, std::vector<float>(input.size(), c.rate)));
        EXPECT_EQ(0.0f, m_core->StepSize());
        EXPECT_EQ(0, m_core->Remaining());
    }
}

// Process() takes every rate from DelayRate() up as a ramp of 0 steps
// without working the ramp length out; the boundary must be exact.
TEST_F(GlideCoreTest, DelayRateIsTheFirstRateWithRampsOfZeroSteps) {
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    const float kTiny = std::numeric_limits<float>::denorm_min();
    struct DelayCase {
        float samples_per_second;
        float near_volts;  // about where the boundary lies; NaN: no boundary
    };
    const DelayCase cases[] = {
        {8000.0f, 4.2f},     {44100.0f, 6.654f}, {48000.0f, 6.776f}, {96000.0f, 7.776f},
        {192000.0f, 8.776f}, {448000.0f, 9.99f}, {1.0e6f, kNaN},     {kInf, kNaN},
        {0.0f, 0.0f},        {-48000.0f, 0.0f},  {kNaN, 0.0f},
    };
    for (const DelayCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.samples_per_second << " Hz");
        Open(c.samples_per_second);
        const float delay = m_core->DelayRate();
        if (std::isnan(c.near_volts)) {
            EXPECT_TRUE(std::isnan(delay));
            EXPECT_LT(0, m_core->StepsAtRate(kInf));
            continue;
        }
        if (c.near_volts == 0.0f) {
            // Every ramp has 0 steps: the boundary is the smallest positive rate.
            EXPECT_EQ(Bits(kTiny), Bits(delay));
            continue;
        }
        EXPECT_NEAR(c.near_volts, delay * 10.0f, 0.01f);
        EXPECT_EQ(0, m_core->StepsAtRate(delay));
        EXPECT_LT(0, m_core->StepsAtRate(std::nextafter(delay, 0.0f)));
        // Rates on both sides, near and far, agree with the boundary.
        float below = delay;
        float above = delay;
        for (int k = 0; k < 2000; ++k) {
            below = std::nextafter(below, 0.0f);
            above = std::nextafter(above, kInf);
            ASSERT_LT(0, m_core->StepsAtRate(below)) << below;
            ASSERT_EQ(0, m_core->StepsAtRate(above)) << above;
        }
        for (const float factor : {0.5f, 0.9f, 0.999f}) EXPECT_LT(0, m_core->StepsAtRate(delay * factor));
        for (const float factor : {1.001f, 1.1f, 2.0f, 1e30f}) EXPECT_EQ(0, m_core->StepsAtRate(delay * factor));
        EXPECT_EQ(0, m_core->StepsAtRate(kInf));
    }
}

// Process() takes the steps of a ramp start from the rate ranges found at
// Init() whenever the rate lies in the last start's range: each range must
// hold exactly the rates with its steps, its ends included, the rates just
// outside excluded.
TEST_F(GlideCoreTest, RateRangesHoldExactlyTheRatesWithTheirSteps) {
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    for (const float samples_per_second : {8000.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f, 768000.0f,
                                           3.0e6f, 0.0f, kNaN, kInf}) {
        SCOPED_TRACE(::testing::Message() << samples_per_second << " Hz");
        Open(samples_per_second);
        int32_t ranges = 0;
        for (int32_t n = 0; n <= GlideCore::kRangedSteps; ++n) {
            const GlideCore::RateRange range = m_core->RatesWithSteps(n);
            if (std::isnan(range.low)) {
                ASSERT_TRUE(std::isnan(range.high)) << n << " steps";
                continue;
            }
            ++ranges;
            ASSERT_LE(range.low, range.high) << n << " steps";
            ASSERT_EQ(n, m_core->StepsAtRate(range.low)) << n << " steps";
            ASSERT_EQ(n, m_core->StepsAtRate(range.high)) << n << " steps";
            const float below = std::nextafter(range.low, 0.0f);
            if (below > 0.0f) {
                ASSERT_LT(n, m_core->StepsAtRate(below)) << n << " steps";
            }
            if (range.high < kInf) {
                ASSERT_GT(n, m_core->StepsAtRate(std::nextafter(range.high, kInf))) << n << " steps";
            }
            // Between the ends, a spread of rates agrees.
            for (int i = 1; i < 16; ++i) {
                const float r = range.low + (range.high - range.low) * (static_cast<float>(i) / 16.0f);
                ASSERT_EQ(n, m_core->StepsAtRate(r)) << n << " steps at " << r;
            }
        }
        // The steps a rate has, from its range where it has one.
        for (const float r : {std::numeric_limits<float>::denorm_min(), Volts(0.5), Volts(3), Volts(5), Volts(6),
                              Volts(9), kInf}) {
            const int32_t n = m_core->StepsAtRate(r);
            if (n > GlideCore::kRangedSteps) continue;
            const GlideCore::RateRange range = m_core->RatesWithSteps(n);
            EXPECT_TRUE(range.low <= r && r <= range.high) << r;
        }
        const bool all_one_length = !(samples_per_second > 0.0f) || std::isinf(samples_per_second);
        if (all_one_length) {
            EXPECT_EQ(samples_per_second > 0.0f ? 0 : 1, ranges);
        } else {
            EXPECT_LT(0, ranges);
        }
        const float delay = m_core->DelayRate();
        EXPECT_EQ(Bits(m_core->RatesWithSteps(0).low), Bits(delay));
    }
}

// A rate that moves at every sample, within one ramp length's rates and
// across to the next, just inside and just outside each range: every ramp
// start must take the steps of its own rate, sample for sample as the
// definition goes (the steps worked out from the table-free ramp time).
TEST_F(GlideCoreTest, ProcessFollowsTheDefinitionWhileTheRateMovesAtEverySample) {
    for (const float samples_per_second : {44100.0f, 8000.0f, 96000.0f}) {
        SCOPED_TRACE(::testing::Message() << samples_per_second << " Hz");
        Open(samples_per_second);
        std::vector<float> rates;
        for (const int32_t n : {1, 2, 3, 4, 5, 7, 8, 9, 12, 50, 100, GlideCore::kRangedSteps}) {
            const GlideCore::RateRange range = m_core->RatesWithSteps(n);
            if (std::isnan(range.low)) continue;
            for (const float r : {range.low, range.high, std::nextafter(range.low, 0.0f),
                                  std::nextafter(range.high, kInf), (range.low + range.high) / 2}) {
                rates.push_back(r);
            }
        }
        rates.push_back(m_core->DelayRate());
        ASSERT_LT(20u, rates.size());
        uint32_t seed = 777;
        auto next = [&seed](uint32_t below) {
            seed = seed * 1664525u + 1013904223u;
            return (seed >> 8) % below;
        };
        const size_t total = 20000;
        std::vector<float> input(total);
        std::vector<float> rate(total);
        for (size_t k = 0; k < total; ++k) {
            input[k] = static_cast<float>(next(2001)) / 1000.0f - 1.0f;
            // Now and then a bypass or a stretch at one rate; mostly a new
            // rate near the last one's range at every sample.
            const uint32_t what = next(100);
            rate[k] = what < 3 ? 0.0f : what < 8 && k > 0 ? rate[k - 1] : rates[next(static_cast<uint32_t>(rates.size()))];
        }
        // The definition, sample by sample.
        std::vector<float> expected(total);
        int32_t remaining = 0;
        float target = 0.0f;
        float current = 0.0f;
        float step = 0.0f;
        for (size_t k = 0; k < total; ++k) {
            if (!(rate[k] > 0.0f)) {
                expected[k] = Written(input[k]);
            } else if (remaining > 0) {
                --remaining;
                current = static_cast<float>(static_cast<double>(current) + static_cast<double>(step));
                expected[k] = Written(current);
            } else {
                const float start = target;
                target = input[k];
                const int32_t n =
                    glide::RampSteps(static_cast<float>(static_cast<double>(rate[k]) * 10.0), samples_per_second);
                step = n == 0 ? 0.0f
                              : static_cast<float>((static_cast<double>(target) - static_cast<double>(start)) / n);
                remaining = n;
                current = start;
                expected[k] = Written(start);
            }
        }
        std::vector<float> out(total);
        for (size_t at = 0; at < total;) {
            const int32_t n = std::min<int32_t>(1 + static_cast<int32_t>(next(300)), static_cast<int32_t>(total - at));
            m_core->Process(input.data() + at, rate.data() + at, out.data() + at, n);
            at += static_cast<size_t>(n);
        }
        for (size_t k = 0; k < total; ++k) {
            ASSERT_EQ(Bits(expected[k]), Bits(out[k])) << "sample " << k << ", rate " << rate[k];
        }
        EXPECT_EQ(remaining, m_core->Remaining());
        EXPECT_EQ(Bits(current), Bits(m_core->Current()));
    }
}

TEST_F(GlideCoreTest, ProcessWritesNothingForEmptyCountsAndMayWorkInPlace) {
    Open(44100.0f);
    float buffer[4] = {0.25f, 0.25f, 0.25f, 0.25f};
    const float rate[4] = {Volts(9), Volts(9), Volts(9), Volts(9)};
    m_core->Process(buffer, rate, buffer, 0);
    m_core->Process(buffer, rate, buffer, -3);
    EXPECT_EQ(0.25f, buffer[0]);
    // A target still at 0 shows that the empty and negative counts did not start a ramp either.
    EXPECT_EQ(0.0f, m_core->Target());

    m_core->Process(buffer, rate, buffer, 4);
    // Sample 0 overwrites its own input with 0, so the 0.25 at sample 1 appears only if the input
    // was read before the output was written.
    ExpectSamples({0.0f, 0.25f, 0.25f, 0.25f}, std::vector<float>(buffer, buffer + 4));
}

TEST_F(GlideCoreTest, RampLengthStaysDefinedForAnySampleRate) {
    struct RateCase {
        float samples_per_second;
        int32_t n;
    };
    // Converting a float outside the int32_t range is undefined in C++, so lengths that are not a
    // positive number must give 0 and huge ones the largest int32_t.
    const RateCase cases[] = {
        {0.0f, 0},
        {-44100.0f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::max(), std::numeric_limits<int32_t>::max()},
        {kInf, std::numeric_limits<int32_t>::max()},
    };
    for (const RateCase& c : cases) {
        Open(c.samples_per_second);
        m_core->Tick(1.0f, Volts(1));
        EXPECT_EQ(c.n, m_core->Remaining()) << "at " << c.samples_per_second << " Hz";
    }
}

// Ramps between +-FLT_MIN pass through the subnormal range: 50 steps of
// (-2 FLT_MIN) / 50 stop 16 units of the last place short of the target.
TEST_F(GlideCoreTest, SubnormalRampValuesAreWrittenAsZeroWhileTheStateKeepsThem) {
    Open(44100.0f);
    std::vector<float> input(51 * 4);
    // Each level lasts 51 samples, exactly one ramp of 50 steps, so every ramp start meets the
    // opposite level.
    for (size_t k = 0; k < input.size(); ++k) input[k] = (k / 51) % 2 == 0 ? FLT_MIN : -FLT_MIN;
    std::vector<float> raw = Ramp(0.0f, FLT_MIN, 50);
    Append(raw, Ramp(FLT_MIN, -FLT_MIN, 50));
    Append(raw, Ramp(-FLT_MIN, FLT_MIN, 50));
    Append(raw, Ramp(FLT_MIN, -FLT_MIN, 50));
    ASSERT_EQ(FP_SUBNORMAL, std::fpclassify(raw[101]));  // the case is not vacuous

    // Up to sample 101 the state holds the subnormal itself; the next ramp
    // then starts from the exact target, not from the flushed output.
    const std::vector<float> rate(input.size(), Volts(1));
    std::vector<float> out(input.size());
    // Stopping after sample 101, the last of the second ramp, lets the state be read while it
    // holds the subnormal value.
    m_core->Process(input.data(), rate.data(), out.data(), 102);
    EXPECT_EQ(Bits(raw[101]), Bits(m_core->Current()));
    EXPECT_EQ(-FLT_MIN, m_core->Target());
    m_core->Process(input.data() + 102, rate.data() + 102, out.data() + 102, static_cast<int32_t>(input.size()) - 102);
    EXPECT_EQ(-FLT_MIN, out[102]);
    for (size_t k = 0; k < out.size(); ++k) {
        ASSERT_EQ(Bits(Written(raw[k])), Bits(out[k])) << "sample " << k << ", ramp value " << raw[k];
    }
}

// A ramp from just above -2^-105 by steps of 2^-105 lands at 2^-128, a
// subnormal: the step is too fine for the values to stay whole multiples of
// FLT_MIN, so each must be flushed as it goes out. With steps of 2^-103 and
// more from such a start the values keep clear of the subnormal range.
TEST_F(GlideCoreTest, RampsOfTinyStepsWriteTheirSubnormalValuesAsZero) {
    const float start = -0x1p-105f + 0x1p-128f;
    const float target = 49 * 0x1p-105f;  // (target - start) / 50 rounds to 2^-105
    ASSERT_EQ(0x1p-105f, static_cast<float>((static_cast<double>(target) - static_cast<double>(start)) / 50));
    for (const int32_t block : {64, 200}) {
        Open(44100.0f);
        std::vector<float> input(200, target);
        std::fill(input.begin(), input.begin() + 51, start);
        const std::vector<float> rate(input.size(), Volts(1));  // 50 steps
        std::vector<float> out(input.size());
        for (size_t at = 0; at < input.size(); at += static_cast<size_t>(block)) {
            const int32_t n = std::min<int32_t>(block, static_cast<int32_t>(input.size() - at));
            m_core->Process(input.data() + at, rate.data() + at, out.data() + at, n);
        }
        std::vector<float> raw = Ramp(0.0f, start, 50);
        Append(raw, Ramp(start, target, 50));
        ASSERT_EQ(FP_SUBNORMAL, std::fpclassify(raw[52]));  // 2^-128
        for (size_t k = 0; k < raw.size(); ++k) {
            ASSERT_EQ(Bits(Written(raw[k])), Bits(out[k])) << "sample " << k << ", ramp value " << raw[k];
        }
    }
}

TEST_F(GlideCoreTest, BypassWritesSubnormalsAndNegativeZeroAsZero) {
    const float kDenormMin = std::numeric_limits<float>::denorm_min();
    const float inputs[] = {kDenormMin, -kDenormMin, FLT_MIN / 2, -FLT_MIN * 0.999f, -0.0f, 0.0f,
                            FLT_MIN, -FLT_MIN, 0.25f, -kInf, kInf};
    for (float x : inputs) {
        Open(44100.0f);
        // Both samples bypass, one at a zero rate and one at a negative rate; the Tick() call
        // below covers the single-sample path.
        const std::vector<float> out = Run({x, x}, {0.0f, -1.0f});
        EXPECT_EQ(Bits(Written(x)), Bits(out[0])) << x;
        EXPECT_EQ(Bits(Written(x)), Bits(out[1])) << x;
        EXPECT_EQ(Bits(Written(x)), Bits(m_core->Tick(x, 0.0f))) << x;
    }
    Open(44100.0f);
    EXPECT_TRUE(std::isnan(Run({std::numeric_limits<float>::quiet_NaN()}, {0.0f})[0]));
}

// Process() runs the block as stretches (bypass, steps, starts) and may work
// out a ramp start ahead of the steps before it; whatever the split, outputs
// and state must be those of Tick() sample by sample, bit for bit.
TEST_F(GlideCoreTest, ProcessMatchesTickWhateverTheStretchesAndTheBlocks) {
    for (const float samples_per_second : {44100.0f, 8000.0f, 192000.0f}) {
        SCOPED_TRACE(::testing::Message() << samples_per_second << " Hz");
        ExpectProcessMatchesTick(samples_per_second);
    }
}

void GlideCoreTest::ExpectProcessMatchesTick(float samples_per_second) {
    // Among them tiny ones about 2^-103, where a ramp's values stop being
    // whole multiples of FLT_MIN (below it steps and starts may leave values
    // in the subnormal range, which must be written as 0).
    const float levels[] = {0.3f, -0.7f, FLT_MIN, -FLT_MIN, std::numeric_limits<float>::denorm_min(),
                            -1e-39f, 0.0f, -0.0f, 0.9f, 1e-30f, 0.31f, -0.29f, 1e-3f,
                            0x1p-103f, -0x1p-103f, 0x1.8p-101f, -0x1.4p-98f, 0x1p-97f, 5 * FLT_MIN, -0x1.2p-110f};
    // The rates include both sides of the delay boundary (ramps of 0 steps
    // from DelayRate() up, 1 step just below it).
    Open(samples_per_second);
    const float delay = m_core->DelayRate();
    const float rates[] = {Volts(1), Volts(3), Volts(5.7), Volts(7), Volts(0.00001), 0.0f, -0.1f,
                           std::numeric_limits<float>::quiet_NaN(), delay, std::nextafter(delay, 0.0f),
                           Volts(0.3), kInf};
    // Stretches of held input and of held rate, of pseudo-random lengths.
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t below) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % below;
    };
    const size_t total = 6000;
    std::vector<float> input(total);
    std::vector<float> rate(total);
    for (size_t k = 0; k < total;) {
        const size_t length = 1 + next(70);
        const float level = levels[next(std::size(levels))];
        for (size_t i = k; i < k + length && i < total; ++i) input[i] = level;
        k += length;
    }
    for (size_t k = 0; k < total;) {
        const size_t length = 1 + next(120);
        const float r = rates[next(std::size(rates))];
        for (size_t i = k; i < k + length && i < total; ++i) rate[i] = r;
        k += length;
    }
    const int32_t blocks[] = {64, 1, 2, 7, 0, 51, 52, 13, 100, 3, 200};

    enum class Into { Separate, Input, Rate };
    for (Into into : {Into::Separate, Into::Input, Into::Rate}) {
        SCOPED_TRACE(::testing::Message() << "output buffer " << static_cast<int>(into));
        auto reference = std::make_unique<GlideCore>();
        reference->Init(samples_per_second);
        Open(samples_per_second);
        size_t at = 0;
        for (size_t b = 0; at < total; ++b) {
            const int32_t n = std::min<int32_t>(blocks[b % std::size(blocks)], static_cast<int32_t>(total - at));
            std::vector<float> in(input.begin() + at, input.begin() + at + n);
            std::vector<float> r(rate.begin() + at, rate.begin() + at + n);
            std::vector<float> separate(static_cast<size_t>(n));
            float* out = into == Into::Input ? in.data() : into == Into::Rate ? r.data() : separate.data();
            m_core->Process(in.data(), r.data(), out, n);
            for (int32_t k = 0; k < n; ++k) {
                const float expected = reference->Tick(input[at + k], rate[at + k]);
                ASSERT_EQ(Bits(expected), Bits(out[k])) << "sample " << at + k;
            }
            ASSERT_EQ(reference->Remaining(), m_core->Remaining()) << "after sample " << at + n;
            ASSERT_EQ(Bits(reference->Start()), Bits(m_core->Start()));
            ASSERT_EQ(Bits(reference->Target()), Bits(m_core->Target()));
            ASSERT_EQ(Bits(reference->Current()), Bits(m_core->Current()));
            ASSERT_EQ(Bits(reference->StepSize()), Bits(m_core->StepSize()));
            at += static_cast<size_t>(n);
        }
    }
}

}  // namespace
