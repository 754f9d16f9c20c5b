/*
 * Checks the reverb model in two ways: by properties that can be worked out by hand, such as
 * delays, gains and stored samples, and by exact comparison with the plain reference network.
 * Small helpers build stereo buffers, run the model over them and gather its delay lines with
 * their lengths in one common order. Values are compared by bit pattern where the sign of zero or
 * a NaN matters. The noise is seeded, so a failure repeats with the same data. Several tests
 * depend on the shortest comb being 1116 samples on the left and 1139 on the right.
 */
#include "modules/hall/reverb_model.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "modules/hall/comb_filter.h"
#include "modules/hall/sse2_lanes.h"
#include "se_sdk/se_numeric.h"
#include "tests/modules/hall/reference_reverb.h"

namespace {

using namespace hall;
using hall_test::RefReverb;
using hall_test::TestNoise;

// Float comparison treats -0.0 and 0.0 as equal and NaN as unequal to itself; comparing the bits
// tells the zeros apart and lets a NaN match. Copying through memcpy avoids reading a float
// through an integer pointer.
std::uint32_t Bits(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

const float kDenormMin = std::numeric_limits<float>::denorm_min();
// One step from FLT_MIN towards zero, so this value and FLT_MIN sit on either side of the flush
// limit.
const float kLargestSubnormal = std::nextafter(FLT_MIN, 0.0f);

struct Stereo {
    std::vector<float> left, right;
    explicit Stereo(std::size_t n, float fill = 0.0f) : left(n, fill), right(n, fill) {}
};

// The count comes from in.left alone, so the other three buffers must be at least that long.
void RunModel(ReverbModel& model, const Stereo& in, Stereo& out) {
    model.Process(in.left.data(), in.right.data(), out.left.data(), out.right.data(),
                  static_cast<std::int32_t>(in.left.size()), 1);
}

// Left and right are drawn in turn from one sequence, so the channels differ, while the same seed
// and amplitude repeat the same samples.
Stereo Noise(std::size_t n, unsigned seed, float amplitude = 0.5f) {
    TestNoise noise(seed);
    Stereo s(n);
    for (std::size_t k = 0; k < n; ++k) {
        s.left[k] = noise.Next(amplitude);
        s.right[k] = noise.Next(amplitude);
    }
    return s;
}

// The order, left before right for each comb and then for each allpass, must stay the same as in
// AllLengths, because callers pair the two results by index.
std::vector<const float*> AllLines(const ReverbModel& m) {
    std::vector<const float*> lines;
    for (int i = 0; i < kReverbCombCount; ++i) {
        lines.push_back(m.Combs().Line(0, i));
        lines.push_back(m.Combs().Line(1, i));
    }
    for (int j = 0; j < kReverbAllpassCount; ++j) {
        lines.push_back(m.AllpassLeft(j).Buffer());
        lines.push_back(m.AllpassRight(j).Buffer());
    }
    return lines;
}

std::vector<std::int32_t> AllLengths(const ReverbModel& m) {
    std::vector<std::int32_t> lengths;
    for (int i = 0; i < kReverbCombCount; ++i) {
        lengths.push_back(CombLength(0, i));
        lengths.push_back(CombLength(1, i));
    }
    for (int j = 0; j < kReverbAllpassCount; ++j) {
        lengths.push_back(m.AllpassLeft(j).Length());
        lengths.push_back(m.AllpassRight(j).Length());
    }
    return lengths;
}

// The comparison is by value, so a stored -0.0 passes as zero and a NaN counts as not empty.
bool AllDelayMemoryZero(const ReverbModel& m) {
    const std::vector<const float*> lines = AllLines(m);
    const std::vector<std::int32_t> lengths = AllLengths(m);
    for (std::size_t l = 0; l < lines.size(); ++l)
        for (std::int32_t k = 0; k < lengths[l]; ++k)
            if (lines[l][k] != 0.0f) return false;
    return true;
}

TEST(ReverbModelTest, ConstructsWithDefaultsAndTuning) {
    ReverbModel m;
    // Only the final result is rounded to float, which is why the getters can be tested for
    // equality below; the 0.84 check just confirms the rough size.
    const float room = static_cast<float>(0.5 * double(0.28f) + double(0.7f));
    EXPECT_NEAR(room, 0.84f, 1e-7f);
    EXPECT_EQ(m.WetLevel(), 1.0f);
    EXPECT_EQ(m.RoomSize(), room);
    EXPECT_EQ(m.RoomFeedback(), room);
    EXPECT_EQ(m.DryLevel(), 0.0f);
    // Halving a float of this size is exact, so 0.5f * 0.4f needs no tolerance.
    EXPECT_EQ(m.Damping(), 0.5f * 0.4f);
    EXPECT_EQ(m.CombDamping(), 0.5f * 0.4f);
    EXPECT_EQ(m.Width(), 1.0f);
    EXPECT_EQ(m.WetDirect(), 1.0f);
    EXPECT_EQ(m.WetCross(), 0.0f);
    EXPECT_EQ(m.InputGain(), 0.015f);
    EXPECT_FALSE(m.IsFrozen());

    const std::int32_t comb[] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
    const std::int32_t allpass[] = {556, 441, 341, 225};
    for (int i = 0; i < 8; ++i) {
        for (int side = 0; side < 2; ++side) {
            EXPECT_EQ(m.Combs().State(side, i), 0.0f);
            EXPECT_EQ(m.Combs().Position(side, i), 0);
        }
        EXPECT_EQ(CombLength(0, i), comb[i]);
        EXPECT_EQ(CombLength(1, i), comb[i] + 23);
    }
    EXPECT_EQ(m.Combs().Feedback(), room);
    EXPECT_EQ(m.Combs().StateWeight(), 0.5f * 0.4f);
    EXPECT_EQ(m.Combs().InputWeight(), static_cast<float>(1.0 - double(0.5f * 0.4f)));
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(m.AllpassLeft(j).Length(), allpass[j]);
        EXPECT_EQ(m.AllpassRight(j).Length(), allpass[j] + 23);
        EXPECT_EQ(m.AllpassLeft(j).Feedback(), 0.5f);
        EXPECT_EQ(m.AllpassRight(j).Feedback(), 0.5f);
    }
    EXPECT_TRUE(AllDelayMemoryZero(m));
}

// The lines are the model's own memory, one after another in the order comb 1
// left, comb 1 right, ..., allpass 4 right, 25,450 samples in all.
TEST(ReverbModelTest, DelayMemoryLiesInsideTheModelInTuningOrder) {
    ReverbModel m;
    const std::vector<const float*> lines = AllLines(m);
    const std::vector<std::int32_t> lengths = AllLengths(m);
    const char* begin = reinterpret_cast<const char*>(&m);
    const char* end = begin + sizeof m;
    std::int32_t total = 0;
    for (std::size_t l = 0; l < lines.size(); ++l) {
        total += lengths[l];
        const char* first = reinterpret_cast<const char*>(lines[l]);
        const char* last = reinterpret_cast<const char*>(lines[l] + lengths[l]);
        EXPECT_GE(first, begin);
        EXPECT_LE(last, end);
        if (l + 1 < lines.size()) {
            // Each line has to begin where the previous one ends, which rules out padding between
            // filters as well as a changed order.
            EXPECT_EQ(lines[l] + lengths[l], lines[l + 1]);
        }
    }
    // The eight left combs hold 11,024 samples and the four left allpasses 1,563. Twice that sum
    // is 25,174, and 23 extra samples in each of the 12 right lines add 276.
    EXPECT_EQ(total, 25450);
    // Owns nothing on the heap: nothing for a destructor to release.
    EXPECT_TRUE(std::is_trivially_destructible<ReverbModel>::value);
}

TEST(ReverbModelTest, SilentInputGivesExactZerosAfterConstruction) {
    ReverbModel m;
    // 5000 samples exceed the longest comb, 1617 + 23 = 1640, so every comb line is read back at
    // least once. The fill of 7 exposes any output sample that was not written.
    const Stereo in(5000);
    Stereo out(5000, 7.0f);
    RunModel(m, in, out);
    for (std::size_t k = 0; k < 5000; ++k) {
        ASSERT_EQ(Bits(out.left[k]), 0u) << k;
        ASSERT_EQ(Bits(out.right[k]), 0u) << k;
    }
}

TEST(ReverbModelTest, NonPositiveCountLeavesOutputsUntouched) {
    for (std::int32_t count : {0, -1, -1024}) {
        ReverbModel m;
        // A dry argument of 0.5 becomes a gain of 1, so a sample processed by mistake would
        // replace the 3 with 0.25.
        m.SetDryLevel(0.5f);
        const Stereo in(4, 0.25f);
        Stereo out(4, 3.0f);
        m.Process(in.left.data(), in.right.data(), out.left.data(), out.right.data(), count, 1);
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_EQ(out.left[k], 3.0f) << count;
            EXPECT_EQ(out.right[k], 3.0f) << count;
        }
    }
}

// Each sample's inputs are read before its outputs are written, so the
// outputs may overwrite the inputs.
TEST(ReverbModelTest, OutputsMayShareTheInputBuffers) {
    ReverbModel separate, in_place;
    separate.SetDryLevel(0.5f);
    in_place.SetDryLevel(0.5f);
    // The dry gain of 1 set above makes the inputs reach the outputs directly, so an input
    // overwritten too early would change the result.
    const Stereo in = Noise(3000, 11);
    Stereo out(3000);
    RunModel(separate, in, out);
    Stereo shared = in;
    in_place.Process(shared.left.data(), shared.right.data(), shared.right.data(),
                     shared.left.data(), 3000, 1);  // crossed, the harder case
    EXPECT_EQ(out.left, shared.right);
    EXPECT_EQ(out.right, shared.left);
}

// An impulse reaches the wet signal through the shortest comb of each side;
// the four allpasses each invert the leading edge, so it arrives with its own
// sign.
TEST(ReverbModelTest, ImpulseArrivesThroughShortestCombs) {
    struct Case {
        float a, b, width;
    };
    // Each pair has a nonzero sum, since the network is fed from left plus right; an impulse that
    // cancelled would prove nothing.
    const Case cases[] = {
        {0.5f, 0.25f, 1.0f}, {1.0f, -0.25f, 0.0f}, {-0.3f, -0.6f, 0.4f}, {0.7f, 0.0f, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "a=" << c.a << " b=" << c.b << " width=" << c.width);
        ReverbModel m;
        m.SetWidth(c.width);
        Stereo in(1200), out(1200);
        in.left[0] = c.a;
        in.right[0] = c.b;
        RunModel(m, in, out);
        // Slot 0 of the shortest comb is written at sample 0 and read again at sample 1116. With
        // the dry level at its default of 0, both outputs are silent until then.
        for (std::size_t k = 0; k < 1116; ++k) {
            ASSERT_EQ(out.left[k], 0.0f) << k;
            ASSERT_EQ(out.right[k], 0.0f) << k;
        }
        const float x = static_cast<float>((double(c.a) + double(c.b)) * double(0.015f));
        EXPECT_NE(x, 0.0f);
        // For a = 0.5, b = 0.25 and width 1, x is 0.75 * 0.015 = 0.01125 and arrives on the left
        // at full size. At width 0.4 the gains are 0.7 and 0.3, so the right output already hears
        // the left network at this sample.
        EXPECT_EQ(out.left[1116], static_cast<float>(double(x) * m.WetDirect()));
        EXPECT_EQ(out.right[1116], static_cast<float>(double(x) * m.WetCross()));
        if (c.width == 1.0f) {
            // Nothing of the right network before its own shortest comb.
            for (std::size_t k = 0; k < 1139; ++k) ASSERT_EQ(out.right[k], 0.0f) << k;
            EXPECT_EQ(out.right[1139], static_cast<float>(double(x) * m.WetDirect()));
        }
    }
}

TEST(ReverbModelTest, WidthSetsTheWetMix) {
    const Stereo in = Noise(6000, 2);
    {
        ReverbModel m;
        m.SetWetLevel(0.7f);
        m.SetWidth(0.0f);
        EXPECT_EQ(m.WetDirect(), m.WetLevel() * 0.5f);
        EXPECT_EQ(m.WetCross(), m.WetLevel() * 0.5f);
        Stereo out(6000);
        RunModel(m, in, out);
        // With equal direct and cross gains both outputs are the same mix of the two networks, so
        // they must match on each sample.
        for (std::size_t k = 0; k < 6000; ++k) ASSERT_EQ(out.left[k], out.right[k]) << k;
    }
    {
        ReverbModel m;
        m.SetWetLevel(0.7f);
        m.SetWidth(1.0f);
        EXPECT_EQ(m.WetDirect(), m.WetLevel());
        EXPECT_EQ(m.WetCross(), 0.0f);
        Stereo out(6000);
        RunModel(m, in, out);
        int differing = 0;
        for (std::size_t k = 0; k < 6000; ++k) differing += out.left[k] != out.right[k];
        // The first 1116 samples are silent on both sides and therefore equal, which leaves at
        // most 4884 that can differ.
        EXPECT_GT(differing, 4000);
    }
}

TEST(ReverbModelTest, SettersApplyTheirScalesWithoutLimits) {
    ReverbModel m;
    m.SetRoomSize(2.0f);  // far past a feedback of 1: the model does not limit
    // The result is 2 * 0.28 + 0.7 = 1.26. No audio is run in this test, so the growing feedback
    // does no harm here.
    EXPECT_EQ(m.RoomFeedback(), static_cast<float>(2.0 * double(0.28f) + double(0.7f)));
    EXPECT_GT(m.RoomFeedback(), 1.0f);
    EXPECT_EQ(m.Combs().Feedback(), m.RoomFeedback());
    m.SetDamping(10.0f);
    EXPECT_EQ(m.CombDamping(), 10.0f * 0.4f);
    EXPECT_EQ(m.Combs().StateWeight(), 10.0f * 0.4f);
    // Damping 10 gives a state weight of 4 and therefore an input weight of -3.
    EXPECT_EQ(m.Combs().InputWeight(), 1.0f - 10.0f * 0.4f);
    m.SetWetLevel(0.25f);
    EXPECT_EQ(m.WetLevel(), 0.75f);
    m.SetDryLevel(0.75f);
    EXPECT_EQ(m.DryLevel(), 1.5f);
    m.SetWidth(0.3f);
    // The wet level is 0.75 here, so width 0.3 gives about 0.75 * 0.65 = 0.4875 direct and 0.75 *
    // 0.35 = 0.2625 cross.
    EXPECT_EQ(m.WetDirect(), static_cast<float>(0.75 * (double(0.3f) * 0.5 + 0.5)));
    EXPECT_EQ(m.WetCross(), static_cast<float>(0.75 * ((1.0 - double(0.3f)) * 0.5)));
    // A freeze value that is not a number leaves the model running normally.
    m.SetFreeze(std::numeric_limits<float>::quiet_NaN());
    EXPECT_FALSE(m.IsFrozen());
    EXPECT_EQ(m.InputGain(), 0.015f);
}

// Frozen combs write back exactly what they read, so their lines stay as they
// were; new input cannot get in and Clear cannot empty them.
TEST(ReverbModelTest, FreezeHoldsTheTailUntilUnfrozen) {
    // Both models first receive the same noise, so any later difference must come from what
    // happens after the freeze.
    ReverbModel m, twin;
    const Stereo ring = Noise(5000, 3);
    Stereo out(5000), twin_out(5000);
    RunModel(m, ring, out);
    RunModel(twin, ring, twin_out);

    // 0.5 is the lowest value that freezes; the twin uses a higher one to show that the amount
    // beyond the limit has no effect.
    m.SetFreeze(0.5f);
    twin.SetFreeze(0.7f);
    ASSERT_TRUE(m.IsFrozen());
    EXPECT_EQ(m.RoomFeedback(), 1.0f);
    EXPECT_EQ(m.CombDamping(), 0.0f);
    EXPECT_EQ(m.InputGain(), 0.0f);
    EXPECT_EQ(m.Combs().InputWeight(), 1.0f);
    // The samples are copied because Line points into the model's live memory, which the later
    // runs write to.
    std::vector<std::vector<float>> frozen;
    for (int i = 0; i < kReverbCombCount; ++i) {
        for (int side = 0; side < 2; ++side) {
            const float* line = m.Combs().Line(side, i);
            frozen.emplace_back(line, line + CombLength(side, i));
        }
    }

    m.Clear();            // kept: frozen
    m.SetRoomSize(0.3f);  // stored for later, not in force
    EXPECT_EQ(m.RoomFeedback(), 1.0f);
    // One model hears loud noise and the other silence. Equal outputs show that no input enters
    // the network, and the default dry level of 0 keeps the noise out of the direct path too.
    const Stereo loud = Noise(20000, 4, 1.0f);
    const Stereo quiet(20000);
    Stereo held(20000), twin_held(20000);
    RunModel(m, loud, held);
    RunModel(twin, quiet, twin_held);
    for (std::size_t k = 0; k < 20000; ++k) {
        ASSERT_EQ(held.left[k], twin_held.left[k]) << k;
        ASSERT_EQ(held.right[k], twin_held.right[k]) << k;
    }
    std::size_t f = 0;
    for (int i = 0; i < kReverbCombCount; ++i) {
        for (int side = 0; side < 2; ++side) {
            const float* line = m.Combs().Line(side, i);
            const std::vector<float> now(line, line + CombLength(side, i));
            // The index advances comb by comb and left before right, in the order the copies were
            // made. Positions move during the run, but the contents of each slot must not.
            EXPECT_EQ(now, frozen[f++]) << "comb " << i;
        }
    }

    m.SetFreeze(0.0f);
    EXPECT_FALSE(m.IsFrozen());
    // The room size stored during the freeze now applies: 0.3 * 0.28 + 0.7 = 0.784.
    EXPECT_EQ(m.RoomFeedback(), static_cast<float>(0.3 * double(0.28f) + double(0.7f)));
    EXPECT_EQ(m.CombDamping(), 0.5f * 0.4f);
    EXPECT_EQ(m.InputGain(), 0.015f);
    Stereo decay(60000);
    RunModel(m, Stereo(60000), decay);
    // Sums the squares of both channels over 5000 samples, so the start may be at most 55000 in
    // this buffer of 60000.
    auto energy = [&](std::size_t from) {
        double e = 0;
        for (std::size_t k = from; k < from + 5000; ++k)
            e += double(decay.left[k]) * decay.left[k] + double(decay.right[k]) * decay.right[k];
        return e;
    };
    // The first window must hold real energy; otherwise the ratio test below could pass on a tail
    // that had been lost.
    EXPECT_GT(energy(0), 1e-4);
    EXPECT_LT(energy(55000), energy(0) * 1e-3);
}

TEST(ReverbModelTest, ClearEmptiesTheLinesButKeepsCombStates) {
    ReverbModel m;
    Stereo out(3000);
    RunModel(m, Noise(3000, 5), out);
    float states[2][kReverbCombCount];
    std::int32_t positions[2][kReverbCombCount];
    for (int i = 0; i < kReverbCombCount; ++i) {
        for (int side = 0; side < 2; ++side) {
            states[side][i] = m.Combs().State(side, i);
            positions[side][i] = m.Combs().Position(side, i);
        }
        // A zero state would make the check that Clear keeps it meaningless.
        ASSERT_NE(states[0][i], 0.0f);
    }
    m.Clear();
    EXPECT_TRUE(AllDelayMemoryZero(m));
    for (int i = 0; i < kReverbCombCount; ++i) {
        for (int side = 0; side < 2; ++side) {
            EXPECT_EQ(m.Combs().State(side, i), states[side][i]);
            EXPECT_EQ(m.Combs().Position(side, i), positions[side][i]);
        }
    }
    // The kept states write back into the emptied lines: not exactly silent.
    Stereo after(4000);
    // With silent input each state still adds its fed-back share to its line, and that is read one
    // line length later. 4000 samples cover even the longest comb of 1640.
    RunModel(m, Stereo(4000), after);
    int nonzero = 0;
    for (std::size_t k = 0; k < 4000; ++k) nonzero += after.left[k] != 0.0f;
    EXPECT_GT(nonzero, 0);
}

TEST(SubnormalFlushTest, ZerosAndSubnormalsBecomePositiveZero) {
    struct Case {
        float in, out;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // The pairs at FLT_MIN and just below it fix the limit: the smallest normal value must pass
    // unchanged, and its lower neighbour must become +0.0.
    const Case cases[] = {{0.0f, 0.0f},
                          {-0.0f, 0.0f},
                          {kDenormMin, 0.0f},
                          {-kDenormMin, 0.0f},
                          {kLargestSubnormal, 0.0f},
                          {-kLargestSubnormal, 0.0f},
                          {FLT_MIN, FLT_MIN},
                          {-FLT_MIN, -FLT_MIN},
                          {1.0f, 1.0f},
                          {-FLT_MAX, -FLT_MAX},
                          {inf, inf},
                          {-inf, -inf}};
    for (const Case& c : cases) EXPECT_EQ(Bits(se::FlushZeroOrSubnormal(c.in)), Bits(c.out)) << c.in;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A NaN has to keep its whole bit pattern, which only the comparison of bits can show.
    EXPECT_EQ(Bits(se::FlushZeroOrSubnormal(nan)), Bits(nan));

    // The four-lane form gives each lane what the scalar one gives it, in
    // every position of the register.
    std::vector<float> values;
    for (const Case& c : cases) values.push_back(c.in);
    values.push_back(nan);
    // There are 13 values and the window of four wraps at the end, so each value appears once in
    // each lane.
    for (std::size_t first = 0; first < values.size(); ++first) {
        float in[4], out[4];
        for (int lane = 0; lane < 4; ++lane) in[lane] = values[(first + lane) % values.size()];
        _mm_storeu_ps(out, FlushZeroOrSubnormal4(_mm_loadu_ps(in)));
        for (int lane = 0; lane < 4; ++lane)
            EXPECT_EQ(Bits(se::FlushZeroOrSubnormal(in[lane])), Bits(out[lane])) << in[lane];
    }
}

// Flushed inside the loops: the comb's read and lowpass state, the
// allpass's read. Not flushed: what either writes back, the allpass output.
// The model's outputs are flushed as they are written.
TEST(SubnormalFlushTest, AppliedAtTheThreeLoopPointsAndTheOutputs) {
    {
        // With damping 0 the state equals the flushed read, so one pass over these three slots
        // checks the read and the state together.
        float line[3] = {-0.0f, kDenormMin, -kLargestSubnormal};
        CombFilter comb;
        comb.SetBuffer(line, 3);
        comb.SetFeedback(0.5f);
        comb.SetDamping(0.0f);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(Bits(comb.Tick(0.0f)), 0u) << k;
            EXPECT_EQ(Bits(comb.FilterState()), 0u) << k;
        }
    }
    {
        // A normal read whose lowpassed state falls below the normal range.
        float line[1] = {FLT_MIN * 1.5f};
        CombFilter comb;
        comb.SetBuffer(line, 1);
        comb.SetFeedback(0.5f);
        comb.SetDamping(0.5f);
        EXPECT_EQ(comb.Tick(0.0f), FLT_MIN * 1.5f);
        // The state would be 1.5 * 0.5 = 0.75 times FLT_MIN, which is subnormal, although the
        // sample returned by Tick is still normal.
        EXPECT_EQ(Bits(comb.FilterState()), 0u);
    }
    {
        float line[2] = {0.0f, 0.0f};
        CombFilter comb;
        comb.SetBuffer(line, 2);
        comb.SetDamping(0.0f);
        comb.Tick(kDenormMin);
        // The slot read was zero and so is the state, which leaves the raw input as the value
        // stored.
        EXPECT_EQ(line[0], kDenormMin);
    }
    {
        float line[3] = {-0.0f, kDenormMin, 0.0f};
        AllpassFilter allpass;
        allpass.SetBuffer(line, 3);
        allpass.SetFeedback(0.5f);
        EXPECT_EQ(Bits(allpass.Tick(0.0f)), 0u);
        EXPECT_EQ(Bits(allpass.Tick(0.0f)), 0u);
        // The third tick reads the zero in slot 2, so the output is 0 minus the input and the slot
        // receives the input itself. Both stay subnormal.
        EXPECT_EQ(allpass.Tick(kDenormMin), -kDenormMin);
        EXPECT_EQ(line[2], kDenormMin);
    }
    {
        // x = FLT_MIN * 0.015 is subnormal: stored in the combs, read back as 0;
        // the dry path's subnormal reaches the output as +0.
        ReverbModel m;
        m.SetDryLevel(0.5f);
        Stereo in(1200), out(1200);
        in.left[0] = FLT_MIN;
        in.left[1] = -kDenormMin;
        // Two samples are run first because slot 0 of the comb is overwritten at sample 1116; its
        // stored value has to be looked at before that.
        m.Process(in.left.data(), in.right.data(), out.left.data(), out.right.data(), 2, 1);
        EXPECT_EQ(m.Combs().Line(0, 0)[0], static_cast<float>(double(FLT_MIN) * double(0.015f)));
        // The dry gain is 1, so FLT_MIN passes unchanged, while the negative subnormal in the next
        // sample must come out as +0.0.
        EXPECT_EQ(out.left[0], FLT_MIN);
        EXPECT_EQ(Bits(out.left[1]), 0u);
        // The second call continues from the same state and goes past samples 1116, 1139 and 1188,
        // where the shortest combs read the stored subnormals back.
        m.Process(in.left.data() + 2, in.right.data() + 2, out.left.data() + 2,
                  out.right.data() + 2, 1198, 1);
        for (std::size_t k = 2; k < 1200; ++k) {
            ASSERT_EQ(Bits(out.left[k]), 0u) << k;
            ASSERT_EQ(Bits(out.right[k]), 0u) << k;
        }
    }
}

// The mix can make a subnormal out of normal values (an input near the
// bottom of the normal range times a dry gain below 1) or pass one on (a
// subnormal input): every such output is written as +0.0, on the vector and
// the scalar part of a stretch and with either stride.
TEST(SubnormalFlushTest, DryPathNeverWritesASubnormal) {
    const float inputs[] = {FLT_MIN,           -FLT_MIN,          kLargestSubnormal,
                            -kDenormMin,       -0.0f,             2.0f * FLT_MIN,
                            -1.5f * FLT_MIN,   FLT_MIN * 1.0625f};
    // These arguments give dry gains of about 0.94, 1, 0.1 and 0.75. At 0.75, twice FLT_MIN stays
    // normal and must be kept, while 1.0625 times FLT_MIN drops to about 0.8 of it and must be
    // flushed.
    for (float dry_arg : {0.47f, 0.5f, 0.05f, 0.375f}) {
        for (std::int32_t stride : {1, 2}) {
            SCOPED_TRACE(testing::Message() << "dry " << dry_arg << " stride " << stride);
            ReverbModel m;
            m.SetDryLevel(dry_arg);
            const double dry = m.DryLevel();
            const std::int32_t count = 7;  // four samples as a vector, three alone
            // The span ends at the last sample used: seven samples at stride 2 need 6 * 2 + 1 = 13
            // slots.
            const std::size_t span = std::size_t(count - 1) * stride + 1;
            // Shifting the start through all eight inputs puts each value at each of the seven
            // sample places, in the vector part and in the scalar part.
            for (std::size_t first = 0; first < 8; ++first) {
                Stereo in(span), out(span, 5.0f);
                for (std::int32_t k = 0; k < count; ++k) {
                    in.left[k * stride] = inputs[(first + k) % 8];
                    // The step of 3 and the changed sign give the right channel its own sequence,
                    // so a mix-up of the channels would show.
                    in.right[k * stride] = -inputs[(first + 3 * k) % 8];
                }
                m.Process(in.left.data(), in.right.data(), out.left.data(), out.right.data(),
                          count, stride);
                for (std::int32_t k = 0; k < count; ++k) {
                    const std::size_t at = std::size_t(k) * stride;
                    // Seven samples end long before the shortest comb delivers anything, so the
                    // expected output is the dry path alone.
                    const float left = hall_test::RefFlush(static_cast<float>(in.left[at] * dry));
                    const float right = hall_test::RefFlush(static_cast<float>(in.right[at] * dry));
                    ASSERT_EQ(Bits(left), Bits(out.left[at])) << in.left[at];
                    ASSERT_EQ(Bits(right), Bits(out.right[at])) << in.right[at];
                    ASSERT_NE(FP_SUBNORMAL, std::fpclassify(out.left[at]));
                }
            }
        }
    }
}

// A tail left to decay for long enough passes through the bottom of the
// normal range, where allpass differences and wet gains give subnormals.
TEST(SubnormalFlushTest, DecayedTailNeverWritesASubnormal) {
    ReverbModel m;
    // The feedback becomes 0.1 * 0.28 + 0.7 = 0.728, low enough for the tail to reach the smallest
    // normal values within the run.
    m.SetRoomSize(0.1f);
    m.SetDamping(0.1f);
    m.SetWidth(0.5f);
    m.SetWetLevel(0.5f);
    m.SetDryLevel(0.5f);
    Stereo out(256);
    // The seed changes with each block, so the 51,200 samples of noise do not repeat every 256.
    for (int b = 0; b < 200; ++b) RunModel(m, Noise(256, 20 + b), out);
    const Stereo silence(256);
    std::int64_t subnormal = 0, tiny = 0;
    for (int b = 0; b < 2600; ++b) {  // about 665,000 samples
        RunModel(m, silence, out);
        for (std::size_t k = 0; k < 256; ++k) {
            for (float v : {out.left[k], out.right[k]}) {
                subnormal += std::fpclassify(v) == FP_SUBNORMAL;
                // The limit of 1e-36 lies less than a hundred times above FLT_MIN; samples counted
                // here show that the tail passed through the critical range.
                tiny += v != 0.0f && std::fabs(v) < 1e-36f;
            }
        }
    }
    EXPECT_EQ(0, subnormal);
    EXPECT_GT(tiny, 100);  // the run did reach the bottom of the normal range
}

// A non-finite input sits in the comb lines until it is read back, one line
// length later; from then on the comb's lowpass state keeps it for good.
TEST(ReverbModelTest, CombStatesShowANonFiniteInputOneLineLengthLater) {
    const float inf = std::numeric_limits<float>::infinity();
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), inf, -inf}) {
        SCOPED_TRACE(bad);
        ReverbModel m;
        // Exactly 1116 samples fill the shortest line without reading slot 0 again, so the states
        // are still finite after this run and the next single sample changes that.
        Stereo in(1116), out(1116);
        in.left[0] = bad;
        RunModel(m, in, out);
        EXPECT_TRUE(m.CombStatesFinite());
        Stereo one(1), one_out(1);
        RunModel(m, one, one_out);  // comb 1 left reads it back
        EXPECT_FALSE(std::isfinite(m.Combs().State(0, 0)));
        EXPECT_FALSE(m.CombStatesFinite());

        // The silent input that follows cannot wash the value out, because each new state includes
        // a share of the old one, and the feedback carries it into the line again.
        Stereo later(20000), later_out(20000);
        RunModel(m, later, later_out);
        EXPECT_FALSE(m.CombStatesFinite());
        EXPECT_FALSE(std::isfinite(later_out.left.back()));
    }
}

// Reset empties everything Clear keeps (comb states, positions, a frozen
// tail) and leaves the parameters: afterwards the model runs exactly as a
// new one with the same settings.
TEST(ReverbModelTest, ResetStartsAgainAsNew) {
    ReverbModel m, fresh;
    // Both models need the same settings, since Reset keeps parameters and the final comparison
    // covers the audio.
    for (ReverbModel* model : {&m, &fresh}) {
        model->SetRoomSize(0.9f);
        model->SetDamping(0.3f);
        model->SetWidth(0.6f);
        model->SetDryLevel(0.25f);
    }
    Stereo out(3000);
    RunModel(m, Noise(3000, 30), out);
    Stereo poison(1), poison_out(1);
    // The network input is the sum of both channels, so a NaN on the right enters the combs of
    // both sides.
    poison.right[0] = std::numeric_limits<float>::quiet_NaN();
    RunModel(m, poison, poison_out);
    // 2000 further samples are more than the longest comb, so the NaN has been read back into the
    // states before Reset is called.
    RunModel(m, Noise(2000, 31), out);
    ASSERT_FALSE(m.CombStatesFinite());
    // Clear does nothing while frozen, so freezing first shows that Reset empties the lines
    // regardless.
    m.SetFreeze(0.5f);

    m.Reset();
    EXPECT_TRUE(m.IsFrozen());  // a parameter: kept
    EXPECT_EQ(m.RoomSize(), fresh.RoomSize());
    EXPECT_TRUE(m.CombStatesFinite());
    EXPECT_TRUE(AllDelayMemoryZero(m));
    for (int i = 0; i < kReverbCombCount; ++i) {
        for (int side = 0; side < 2; ++side) {
            EXPECT_EQ(Bits(m.Combs().State(side, i)), 0u) << i;
            EXPECT_EQ(m.Combs().Position(side, i), 0) << i;
        }
    }
    for (int j = 0; j < kReverbAllpassCount; ++j) {
        EXPECT_EQ(m.AllpassLeft(j).Position(), 0) << j;
        EXPECT_EQ(m.AllpassRight(j).Position(), 0) << j;
    }

    // The fresh model was never frozen, so the freeze must be lifted before the two can be
    // compared.
    m.SetFreeze(0.0f);
    const Stereo in = Noise(9000, 32);
    Stereo a(9000), b(9000);
    RunModel(m, in, a);
    RunModel(fresh, in, b);
    for (std::size_t k = 0; k < 9000; ++k) {
        ASSERT_EQ(Bits(a.left[k]), Bits(b.left[k])) << k;
        ASSERT_EQ(Bits(a.right[k]), Bits(b.right[k])) << k;
    }
}

// Random parameter changes, freezes, clears and strides over a long run;
// every output sample must equal the reference network's, on the SSE2 path
// and (where the processor has it) the AVX2 one.
class ReverbModelPaths : public ::testing::TestWithParam<bool> {};

TEST_P(ReverbModelPaths, MatchesReferenceSampleForSample) {
    // The wide variant is skipped rather than failed on a processor without the instructions.
    if (GetParam() && !CombBank::WideVectorsAvailable()) GTEST_SKIP() << "no AVX2 here";
    ReverbModel m;
    m.UseWideVectors(GetParam());
    RefReverb ref;
    // Every choice below comes from this one sequence, so an added or removed draw changes all the
    // later blocks.
    TestNoise rnd(6);
    // 0.49 and 0.5 test both sides of the limit, and NaN must count as not frozen in both
    // implementations.
    const float freezes[] = {0.0f, 0.5f, 0.49f, 0.8f, std::numeric_limits<float>::quiet_NaN()};
    std::size_t checked = 0;
    for (int block = 0; block < 600; ++block) {
        const double pick = rnd.Unit();
        if (pick < 0.15) {
            // At most 1.07 * 0.28 + 0.7 = 0.9996, which keeps the feedback below 1 so that the
            // tail dies away during this long run.
            const float v = static_cast<float>(rnd.Unit() * 1.07);
            m.SetRoomSize(v);
            ref.SetRoomSize(v);
        } else if (pick < 0.3) {
            // 2.5 * 0.4 = 1, so the state weight covers its range from 0 to about 1 without making
            // the input weight negative.
            const float v = static_cast<float>(rnd.Unit() * 2.5);
            m.SetDamping(v);
            ref.SetDamping(v);
        } else if (pick < 0.4) {
            const float v = static_cast<float>(rnd.Unit());
            m.SetWetLevel(v);
            ref.SetWetLevel(v);
        } else if (pick < 0.5) {
            const float v = static_cast<float>(rnd.Unit());
            m.SetDryLevel(v);
            ref.SetDryLevel(v);
        } else if (pick < 0.6) {
            const float v = static_cast<float>(rnd.Unit());
            m.SetWidth(v);
            ref.SetWidth(v);
        } else if (pick < 0.7) {
            const float v = freezes[rnd.NextBits() % 5];
            m.SetFreeze(v);
            ref.SetFreeze(v);
        } else if (pick < 0.75) {
            m.Clear();
            ref.Clear();
        }
        const int count = 1 + static_cast<int>(rnd.NextBits() % 700);
        const int stride = 1 + static_cast<int>(rnd.NextBits() % 2);
        // About a fifth of the blocks have amplitude 0. These contain both +0.0 and -0.0, so they
        // also test the sign of zero in the outputs.
        const float level = rnd.Unit() < 0.2 ? 0.0f : 0.8f;
        const std::size_t span = std::size_t(count - 1) * stride + 1;
        std::vector<float> in_l(span), in_r(span);
        for (std::size_t k = 0; k < span; ++k) {
            in_l[k] = rnd.Next(level);
            in_r[k] = rnd.Next(level);
        }
        // Both pairs of outputs start at 9 and are compared over the whole span, so at stride 2 a
        // write into the gaps between samples would be found.
        std::vector<float> out_l(span, 9.0f), out_r(span, 9.0f);
        std::vector<float> ref_l(span, 9.0f), ref_r(span, 9.0f);
        m.Process(in_l.data(), in_r.data(), out_l.data(), out_r.data(), count, stride);
        ref.Run(in_l.data(), in_r.data(), ref_l.data(), ref_r.data(), count, stride);
        for (std::size_t k = 0; k < span; ++k) {
            ASSERT_EQ(Bits(out_l[k]), Bits(ref_l[k])) << "block " << block << " k " << k;
            ASSERT_EQ(Bits(out_r[k]), Bits(ref_r[k])) << "block " << block << " k " << k;
        }
        checked += count;
    }
    // Blocks average about 350 samples, so 600 of them give roughly 210,000; the lower bound
    // guards against a run that checks too little.
    EXPECT_GT(checked, 150000u);
}

// The parameter chooses between the two code paths, and the function below gives each a readable
// test name in place of an index.
INSTANTIATE_TEST_SUITE_P(Paths, ReverbModelPaths, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Avx2" : "Sse2";
                         });

}  // namespace
