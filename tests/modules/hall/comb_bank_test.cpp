#include "modules/hall/comb_bank.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "modules/hall/comb_filter.h"
#include "tests/modules/hall/reference_reverb.h"

namespace {

using namespace hall;
using hall_test::TestNoise;

std::uint32_t Bits(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

constexpr int kCombs = CombBank::kChannelCombs;

// The bank over one copy of the comb lines, sixteen scalar combs over
// another, both copies filled alike with noise and the values the flushes
// must catch.
struct Twins {
    std::vector<float> bank_lines, comb_lines;
    CombBank bank;
    CombFilter combs[2][kCombs];  // [0] left, [1] right

    Twins(float scale, unsigned seed)
        : bank_lines(Noise(scale, seed)), comb_lines(bank_lines), bank(bank_lines.data()) {
        for (int side = 0; side < 2; ++side)
            for (int i = 0; i < kCombs; ++i)
                combs[side][i].SetBuffer(comb_lines.data() + CombOffset(side, i),
                                         CombLength(side, i));
    }
    Twins(const Twins&) = delete;
    Twins& operator=(const Twins&) = delete;

    static std::vector<float> Noise(float scale, unsigned seed) {
        TestNoise noise(seed);
        const float special[] = {-0.0f, std::numeric_limits<float>::denorm_min(),
                                 -std::nextafter(FLT_MIN, 0.0f), FLT_MIN, -FLT_MIN * 1.5f};
        std::vector<float> lines(static_cast<std::size_t>(kReverbCombSamples));
        for (float& v : lines)
            v = noise.Unit() < 0.15 ? special[noise.NextBits() % 5] : noise.Next(scale);
        return lines;
    }

    void SetGains(float feedback, float damping) {
        bank.SetGains(feedback, damping);
        for (auto& side : combs) {
            for (CombFilter& c : side) {
                c.SetFeedback(feedback);
                c.SetDamping(damping);
            }
        }
    }

    // One sample of every scalar comb, summed as the network sums them.
    void Tick(float x, float& sum_left, float& sum_right) {
        sum_left = 0.0f;
        sum_right = 0.0f;
        for (int i = 0; i < kCombs; ++i) {
            sum_left += combs[0][i].Tick(x);
            sum_right += combs[1][i].Tick(x);
        }
    }

    ::testing::AssertionResult Same() const {
        if (bank.Feedback() != combs[0][0].Feedback() ||
            bank.StateWeight() != combs[0][0].StateWeight() ||
            bank.InputWeight() != combs[0][0].InputWeight())
            return ::testing::AssertionFailure() << "gains";
        for (int side = 0; side < 2; ++side) {
            for (int i = 0; i < kCombs; ++i) {
                const CombFilter& c = combs[side][i];
                if (bank.Position(side, i) != c.Position() ||
                    Bits(bank.State(side, i)) != Bits(c.FilterState()))
                    return ::testing::AssertionFailure()
                           << "side " << side << " comb " << i << ": position "
                           << bank.Position(side, i) << "/" << c.Position() << ", state "
                           << bank.State(side, i) << "/" << c.FilterState();
            }
        }
        for (std::size_t k = 0; k < bank_lines.size(); ++k) {
            if (Bits(bank_lines[k]) != Bits(comb_lines[k]))
                return ::testing::AssertionFailure() << "line sample " << k;
        }
        return ::testing::AssertionSuccess();
    }
};

struct BankCase {
    const char* name;
    float feedback, damping;
    float scale;  // of the lines' noise and of the input
};

// The bank runs four samples at a time between wraps and one at a time near
// them and at the ends of a call. Its sixteen lines wrap at different times,
// so over a long run of uneven calls every offset of a wrap within a group of
// four, and spans between two combs' wraps shorter than four, occur. Gains
// change between calls as the model changes them. Both paths (SSE2 and,
// where the processor has it, AVX2) are held to the scalar combs.
class CombBankTest : public ::testing::TestWithParam<bool> {};

TEST_P(CombBankTest, MatchesSixteenScalarCombsSampleForSample) {
    if (GetParam() && !CombBank::WideVectorsAvailable()) GTEST_SKIP() << "no AVX2 here";
    const BankCase cases[] = {
        {"running", 0.84f, 0.2f, 0.8f},
        {"frozen", 1.0f, 0.0f, 0.8f},
        {"long and dark", 0.98f, 0.9f, 0.8f},
        // Lowpass states that fall below the normal range, where their flush
        // decides what is written back.
        {"at the bottom of the normal range", 0.84f, 0.5f, 4.0f * FLT_MIN},
    };
    for (const BankCase& c : cases) {
        SCOPED_TRACE(c.name);
        Twins twins(c.scale, 40);
        twins.bank.UseWideVectors(GetParam());
        ASSERT_EQ(GetParam(), twins.bank.UsesWideVectors());
        twins.SetGains(c.feedback, c.damping);
        ASSERT_TRUE(twins.Same());
        TestNoise noise(41);
        float left, right;
        std::int64_t done = 0;
        for (int call = 0; done < 60000; ++call) {
            if (call % 50 == 49) {
                twins.SetGains(static_cast<float>(c.feedback - noise.Unit() * 0.1),
                               static_cast<float>(c.damping * noise.Unit()));
            }
            // 1 to 7 first, then counts up to 300.
            const std::int32_t count = call < 40 ? 1 + call % 7
                                                 : 1 + static_cast<std::int32_t>(noise.NextBits() % 300);
            std::vector<float> x(static_cast<std::size_t>(count));
            for (float& v : x) {
                v = noise.Unit() < 0.05 ? std::numeric_limits<float>::denorm_min()
                                        : noise.Next(c.scale);
            }
            std::vector<float> sum_left(x.size(), 9.0f), sum_right(x.size(), 9.0f);
            twins.bank.Run(x.data(), sum_left.data(), sum_right.data(), count);
            for (std::int32_t k = 0; k < count; ++k) {
                twins.Tick(x[static_cast<std::size_t>(k)], left, right);
                ASSERT_EQ(Bits(left), Bits(sum_left[static_cast<std::size_t>(k)]))
                    << "call " << call << " sample " << k;
                ASSERT_EQ(Bits(right), Bits(sum_right[static_cast<std::size_t>(k)]))
                    << "call " << call << " sample " << k;
            }
            if (call % 25 == 0) {
                ASSERT_TRUE(twins.Same()) << "call " << call;
            }
            done += count;
        }
        EXPECT_TRUE(twins.Same());
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, CombBankTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Avx2" : "Sse2";
                         });

TEST(CombBank, ClearLinesKeepsStatesAndResetStartsAgain) {
    Twins twins(0.5f, 42);
    twins.SetGains(0.84f, 0.2f);
    std::vector<float> x(3000, 0.25f), left(3000), right(3000);
    twins.bank.Run(x.data(), left.data(), right.data(), 3000);
    ASSERT_NE(0.0f, twins.bank.State(1, 7));
    const float state = twins.bank.State(1, 7);
    const std::int32_t position = twins.bank.Position(1, 7);

    twins.bank.ClearLines();
    for (float v : twins.bank_lines) ASSERT_EQ(0.0f, v);
    EXPECT_EQ(state, twins.bank.State(1, 7));
    EXPECT_EQ(position, twins.bank.Position(1, 7));
    EXPECT_TRUE(twins.bank.StatesFinite());

    x[10] = std::numeric_limits<float>::infinity();
    twins.bank.Run(x.data(), left.data(), right.data(), 3000);
    EXPECT_FALSE(twins.bank.StatesFinite());
    twins.bank.Reset();
    EXPECT_TRUE(twins.bank.StatesFinite());
    EXPECT_EQ(0.84f, twins.bank.Feedback());  // gains stay
    for (int side = 0; side < 2; ++side) {
        for (int i = 0; i < kCombs; ++i) {
            EXPECT_EQ(0u, Bits(twins.bank.State(side, i)));
            EXPECT_EQ(0, twins.bank.Position(side, i));
        }
    }
    for (float v : twins.bank_lines) ASSERT_EQ(0u, Bits(v));
}

}  // namespace
