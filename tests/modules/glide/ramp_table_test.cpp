#include "modules/glide/ramp_table.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "tests/support/float_compare.h"

namespace {

using glide::kPeriodTableSize;
using glide::RampTimeTable;

constexpr int32_t kLast = kPeriodTableSize - 1;

// Entry i recomputed step by step: exponent rounded to float, power of two in
// double rounded to float, 440 times that inverted in double.
float ExpectedEntry(int32_t i) {
    const float exponent = static_cast<float>((i - 5) / 1000.0);
    const float power = static_cast<float>(std::pow(2.0, static_cast<double>(exponent)));
    return static_cast<float>(1.0 / (440.0 * static_cast<double>(power)));
}

// The interpolated read at index i with fraction frac.
float Interpolated(const RampTimeTable& table, int32_t i, float frac) {
    const double lower = table.Entry(i);
    const double upper = table.Entry(std::min(i + 1, kLast));
    return static_cast<float>(lower + (upper - lower) * static_cast<double>(frac));
}

class RampTimeTableTest : public ::testing::Test {
protected:
    void SetUp() override { m_table->Fill(); }
    std::unique_ptr<RampTimeTable> m_table = std::make_unique<RampTimeTable>();
};

TEST_F(RampTimeTableTest, EveryEntryFollowsTheRoundedFormula) {
    for (int32_t i = 0; i < kPeriodTableSize && !HasFailure(); ++i) {
        EXPECT_TRUE(setest::SameSample(ExpectedEntry(i), m_table->Entry(i))) << "entry " << i;
        EXPECT_TRUE(setest::SameSample(ExpectedEntry(i), glide::PeriodTableEntry(i))) << "entry " << i;
    }
}

TEST_F(RampTimeTableTest, OffsetIsTakenFromTheEntryNumberAndEachThousandIsAnOctave) {
    EXPECT_TRUE(setest::SameSample(static_cast<float>(1.0 / 440.0), m_table->Entry(5)));
    EXPECT_NEAR(2.2806e-3, m_table->Entry(0), 1e-7);
    EXPECT_NEAR(71.32e-6, m_table->Entry(4999), 1e-8);
    EXPECT_NEAR(2.2287e-6, m_table->Entry(kLast), 1e-10);
    for (int32_t i = 0; i + 1000 < kPeriodTableSize; ++i) {
        ASSERT_NEAR(0.5, m_table->Entry(i + 1000) / m_table->Entry(i), 1e-6) << "entry " << i;
    }
    for (int32_t i = 0; i < kLast; ++i) {
        ASSERT_LT(m_table->Entry(i + 1), m_table->Entry(i)) << "entry " << i;
    }
}

// How a case's expected value is found: one entry alone, the lookup formula
// worked through in the test, or the end point below entry 0.
enum class Expect { Entry, Formula, FirstEnd };

struct LookupCase {
    const char* what;
    float volts;
    Expect expect;
    int32_t entry;  // for Expect::Entry
};

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kMax = std::numeric_limits<float>::max();

const LookupCase kLookupCases[] = {
    {"1 V reads entry 999 alone", 1.0f, Expect::Entry, 999},
    {"5 V reads entry 4999 alone", 5.0f, Expect::Entry, 4999},
    {"halfway between two entries", 0.0015f, Expect::Formula, 0},
    {"below 1 mV extrapolates past entry 0", 0.0005f, Expect::Formula, 0},
    {"smallest rate that still moves a off -1", 1e-10f, Expect::Formula, 0},
    {"just below 10 V", 9.9995f, Expect::Formula, 0},
    {"between the last entry and 10.001 V", 10.0005f, Expect::Formula, 0},
    {"exactly 10 V", 10.0f, Expect::Entry, kLast},
    {"10.001 V", 10.001f, Expect::Entry, kLast},
    {"11 V", 11.0f, Expect::Entry, kLast},
    {"a megavolt", 1e6f, Expect::Entry, kLast},
    {"2^31 volts", 2147483648.0f, Expect::Entry, kLast},
    {"largest float", kMax, Expect::Entry, kLast},
    {"plus infinity", kInf, Expect::Entry, kLast},
    {"not a number", std::numeric_limits<float>::quiet_NaN(), Expect::Entry, kLast},
    {"rate too small to move a off -1", 2.9e-11f, Expect::FirstEnd, 0},
    {"1e-30 V", 1e-30f, Expect::FirstEnd, 0},
    {"smallest normal float", std::numeric_limits<float>::min(), Expect::FirstEnd, 0},
    {"smallest subnormal float", std::numeric_limits<float>::denorm_min(), Expect::FirstEnd, 0},
    {"zero", 0.0f, Expect::FirstEnd, 0},
    {"minus zero", -0.0f, Expect::FirstEnd, 0},
    {"minus one volt", -1.0f, Expect::FirstEnd, 0},
    {"lowest float", -kMax, Expect::FirstEnd, 0},
    {"minus infinity", -kInf, Expect::FirstEnd, 0},
};

TEST_F(RampTimeTableTest, LookupInterpolatesAndHoldsAtBothEnds) {
    for (const LookupCase& c : kLookupCases) {
        float expected = 0.0f;
        switch (c.expect) {
        case Expect::Formula: {
            const float a = static_cast<float>(static_cast<double>(c.volts) * 1000.0 - 1.0);
            const auto i = static_cast<int32_t>(a);
            ASSERT_GE(i, 0) << c.what;
            ASSERT_LE(i, kLast) << c.what;
            expected = Interpolated(*m_table, i, static_cast<float>(a - static_cast<double>(i)));
            break;
        }
        case Expect::Entry:
            expected = m_table->Entry(c.entry);
            break;
        case Expect::FirstEnd:
            // The end point of the extrapolation below entry 0 (a == -1).
            expected = Interpolated(*m_table, 0, -1.0f);
            break;
        }
        EXPECT_TRUE(setest::SameSample(expected, m_table->LookupPeriod(c.volts))) << c.what;
    }
}

TEST_F(RampTimeTableTest, LookupIsContinuousAcrossTheLowerGuard) {
    // The guarded end point and the smallest rates above it lie one float
    // step of a apart on the extrapolated line: no jump at the guard.
    const float at_end = m_table->LookupPeriod(0.0f);
    const float above = m_table->LookupPeriod(1e-10f);
    EXPECT_GE(at_end, above);
    EXPECT_NEAR(at_end, above, 1e-9);
    EXPECT_GT(at_end, m_table->Entry(0));
}

}  // namespace

// The mapping the tools use reads no table, yet gives the table's bits.
TEST_F(RampTimeTableTest, TableFreeRampTimeMatchesTheLookup) {
    for (const LookupCase& c : kLookupCases) {
        EXPECT_TRUE(setest::SameSample(m_table->LookupPeriod(c.volts), glide::RampTimeSeconds(c.volts))) << c.what;
    }
    for (int32_t mv = -20; mv <= 10020; mv += 7) {
        const float volts = static_cast<float>(mv) / 1000.0f + 0.0003f;
        ASSERT_TRUE(setest::SameSample(m_table->LookupPeriod(volts), glide::RampTimeSeconds(volts))) << volts << " V";
    }
}

// Ramp times and lengths as the definition lists them, independently of
// the formulas above: one octave per volt from 2.2727 ms (1/440 s) at 6 mV.
TEST(RampTime, ReadsAsListed) {
    EXPECT_NEAR(1000.0 / 440.0, glide::RampTimeMilliseconds(0.006f), 1e-6);
    EXPECT_NEAR(1.1411, glide::RampTimeMilliseconds(1.0f), 1e-4);
    EXPECT_NEAR(0.07132, glide::RampTimeMilliseconds(5.0f), 1e-5);
    EXPECT_NEAR(2.2287e-3, glide::RampTimeMilliseconds(10.0f), 1e-7);
    struct Length {
        float volts;
        float samples_per_second;
        int32_t steps;
    };
    const Length lengths[] = {
        {0.0001f, 44100.0f, 100}, {1.0f, 44100.0f, 50},  {2.0f, 44100.0f, 25},   {3.0f, 44100.0f, 12},
        {4.0f, 44100.0f, 6},      {5.0f, 44100.0f, 3},   {5.069f, 44100.0f, 2},  {5.654f, 44100.0f, 1},
        {6.653f, 44100.0f, 1},    {6.654f, 44100.0f, 0}, {10.0f, 44100.0f, 0},   {6.775f, 48000.0f, 1},
        {6.776f, 48000.0f, 0},    {7.775f, 96000.0f, 1}, {7.776f, 96000.0f, 0},
    };
    for (const Length& l : lengths) {
        EXPECT_EQ(l.steps, glide::RampSteps(l.volts, l.samples_per_second)) << l.volts << " V at " << l.samples_per_second;
    }
}
