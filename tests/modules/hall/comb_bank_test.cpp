#include "modules/hall/comb_bank.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/modules/hall/reference_reverb.h"

namespace {

using hall_test::TestNoise;

std::uint32_t Bits(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

constexpr int kCombs = kCombBankChannelCombs;

// Sixteen combs with lines of their own, given the same lengths, contents
// and gains in both copies a test compares.
struct CombSet {
    std::vector<float> lines[2][kCombs];
    CombFilter combs[2][kCombs];  // [0] left, [1] right

    CombSet(const std::int32_t (&lengths)[2][kCombs], float feedback, float damping, float scale,
            unsigned seed) {
        TestNoise noise(seed);
        // Values the flushes must catch, scattered among the noise.
        const float special[] = {-0.0f, std::numeric_limits<float>::denorm_min(),
                                 -std::nextafter(FLT_MIN, 0.0f), FLT_MIN, -FLT_MIN * 1.5f};
        for (int side = 0; side < 2; ++side) {
            for (int i = 0; i < kCombs; ++i) {
                std::vector<float>& line = lines[side][i];
                line.resize(static_cast<std::size_t>(lengths[side][i]));
                for (float& v : line) {
                    v = noise.Unit() < 0.15 ? special[noise.NextBits() % 5] : noise.Next(scale);
                }
                CombFilter& c = combs[side][i];
                c.SetBuffer(line.data(), lengths[side][i]);
                c.SetFeedback(feedback);
                c.SetDamping(damping);
            }
        }
    }
    CombSet(const CombSet&) = delete;
    CombSet& operator=(const CombSet&) = delete;

    // One sample of every comb through Tick, summed as the model sums them.
    void Tick(float x, float& sum_left, float& sum_right) {
        sum_left = 0.0f;
        sum_right = 0.0f;
        for (int i = 0; i < kCombs; ++i) {
            sum_left += combs[0][i].Tick(x);
            sum_right += combs[1][i].Tick(x);
        }
    }
};

::testing::AssertionResult SameCombs(const CombSet& bank, const CombSet& ticked) {
    for (int side = 0; side < 2; ++side) {
        for (int i = 0; i < kCombs; ++i) {
            const CombFilter& a = bank.combs[side][i];
            const CombFilter& b = ticked.combs[side][i];
            if (a.Position() != b.Position() || Bits(a.FilterState()) != Bits(b.FilterState()))
                return ::testing::AssertionFailure()
                       << "side " << side << " comb " << i << ": position " << a.Position() << "/"
                       << b.Position() << ", state " << a.FilterState() << "/" << b.FilterState();
            for (std::int32_t k = 0; k < a.Length(); ++k) {
                if (Bits(a.Buffer()[k]) != Bits(b.Buffer()[k]))
                    return ::testing::AssertionFailure()
                           << "side " << side << " comb " << i << " sample " << k;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

struct BankCase {
    const char* name;
    std::int32_t lengths[2][kCombs];
    std::int32_t lead_in;  // samples ticked on both copies first, to place the positions
    float feedback, damping;
    float scale;  // of the lines' noise and of the input
};

// The bank runs four samples at a time between wraps and one at a time
// near them. Short lines wrap every few samples, so spans shorter than four
// and every offset of a wrap within a group of four occur; the network's own
// lines, placed just before their wraps, do the same at full length. Counts
// are odd and uneven, several to one Load as in the model.
TEST(CombBankTest, MatchesCombTicksNearWrapsAndAtOddCounts) {
    const BankCase cases[] = {
        {"short lines",
         {{1, 3, 4, 5, 7, 8, 11, 13}, {2, 6, 9, 10, 12, 16, 17, 23}},
         0,
         0.84f,
         0.2f,
         0.8f},
        {"short lines, frozen", {{2, 3, 5, 7, 11, 13, 17, 19}, {1, 4, 6, 8, 9, 10, 12, 14}}, 5,
         1.0f, 0.0f, 0.8f},
        // Lowpass states that fall below the normal range, where their flush
        // decides what is written back.
        {"short lines at the bottom of the normal range",
         {{3, 4, 5, 6, 7, 8, 9, 10}, {11, 12, 13, 14, 15, 16, 17, 18}},
         2,
         0.84f,
         0.5f,
         4.0f * FLT_MIN},
        {"network lines near their wraps",
         {{1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617},
          {1139, 1211, 1300, 1379, 1445, 1514, 1580, 1640}},
         1113,
         0.98f,
         0.9f,
         0.8f},
    };
    for (const BankCase& c : cases) {
        SCOPED_TRACE(c.name);
        CombSet bank(c.lengths, c.feedback, c.damping, c.scale, 40);
        CombSet ticked(c.lengths, c.feedback, c.damping, c.scale, 40);
        TestNoise noise(41);
        float left, right;
        for (std::int32_t k = 0; k < c.lead_in; ++k) {
            const float x = noise.Next(c.scale);
            bank.Tick(x, left, right);
            ticked.Tick(x, left, right);
        }
        ASSERT_TRUE(SameCombs(bank, ticked));

        std::int64_t done = 0;
        for (int round = 0; round < 150; ++round) {
            CombBank combs;
            combs.Load(bank.combs[0], bank.combs[1]);
            const int runs = 1 + static_cast<int>(noise.NextBits() % 3);
            for (int r = 0; r < runs; ++r) {
                // 1, 3, 5, 7 first, then odd counts up to 79.
                const int half = round < 20 ? round % 4 : static_cast<int>(noise.NextBits() % 40);
                const std::int32_t count = 1 + 2 * half;
                std::vector<float> x(static_cast<std::size_t>(count));
                for (float& v : x) {
                    v = noise.Unit() < 0.05 ? std::numeric_limits<float>::denorm_min()
                                            : noise.Next(c.scale);
                }
                std::vector<float> sum_left(x.size(), 9.0f), sum_right(x.size(), 9.0f);
                combs.Run(x.data(), sum_left.data(), sum_right.data(), count);
                for (std::int32_t k = 0; k < count; ++k) {
                    ticked.Tick(x[static_cast<std::size_t>(k)], left, right);
                    ASSERT_EQ(Bits(left), Bits(sum_left[static_cast<std::size_t>(k)]))
                        << "round " << round << " run " << r << " sample " << k;
                    ASSERT_EQ(Bits(right), Bits(sum_right[static_cast<std::size_t>(k)]))
                        << "round " << round << " run " << r << " sample " << k;
                }
                done += count;
            }
            combs.Store(bank.combs[0], bank.combs[1]);
            ASSERT_TRUE(SameCombs(bank, ticked)) << "round " << round;
        }
        EXPECT_GT(done, 3000);
    }
}

}  // namespace
