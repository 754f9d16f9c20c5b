// The parallel combs of both reverb channels ticked together, four combs to
// an SSE2 register.
#pragma once

#include <cstdint>

#include "modules/hall/comb_filter.h"
#include "modules/hall/sse2_lanes.h"

// Combs per channel that a bank runs.
constexpr int kCombBankChannelCombs = 8;

// The sixteen combs of the network (eight per channel) advanced in lockstep.
//
// The eight combs of a channel are independent of one another and all see the
// same input, so they can share registers: the bank holds the sixteen combs
// as four groups of four lanes (left combs 1-4, left 5-8, right 1-4, right
// 5-8) and runs each step of CombFilter::Tick on a whole group at once, with
// the same float and double operations in the same order, which gives each
// lane exactly the scalar result; the flushes are the same exponent-bits test
// as a mask. The lowpass recursion runs across the combs, one sample after
// the other. What does not recur runs along the samples instead, four at a
// time: a comb reads (and then overwrites) consecutive positions, so four
// samples of one comb are one unaligned load and store, and the channel sums
// add the combs' four-sample vectors in the scalar order. A 4 x 4 transpose
// turns a group's four per-comb vectors into four per-sample vectors and back.
//
// Used by ReverbModel::Process, which loads the bank from its combs at the
// start of a call, runs it stretch by stretch and stores it back at the end.
// Between Load and Store the combs' lowpass states and positions live in the
// bank: nothing else may tick, clear or retune those combs meanwhile.
//
// The sixteen combs share one set of gains, as the model keeps them: their
// feedback and damping are always set together. The bank holds that set once,
// in registers, rather than a copy per lane.
class CombBank {
public:
    // Takes the gains, lowpass states, positions and delay lines of the
    // combs. The combs' buffers must be set, and all sixteen combs must have
    // the same feedback, state weight and input weight.
    void Load(const CombFilter (&left)[kCombBankChannelCombs],
              const CombFilter (&right)[kCombBankChannelCombs]);

    // Runs `count` samples (none when count <= 0), bit for bit the same as
    //     for (n = 0; n < count; ++n) {
    //         sum_left[n] = 0.0f;
    //         sum_right[n] = 0.0f;
    //         for (i = 0; i < 8; ++i) {
    //             sum_left[n] += left[i].Tick(x[n]);
    //             sum_right[n] += right[i].Tick(x[n]);
    //         }
    //     }
    // on the combs it was loaded from. The three arrays must not overlap.
    void Run(const float* x, float* sum_left, float* sum_right, std::int32_t count);

    // Gives the lowpass states and positions back to the combs (the ones it
    // was loaded from).
    void Store(CombFilter (&left)[kCombBankChannelCombs],
               CombFilter (&right)[kCombBankChannelCombs]) const;

private:
    static constexpr int kLanes = 4;
    static constexpr int kGroups = 4;
    static constexpr int kCombs = kGroups * kLanes;  // comb c sits in lane c % 4 of group c / 4
    static_assert(kCombs == 2 * kCombBankChannelCombs, "two channels of combs, group-aligned");

    // A group's four lanes as two pairs of doubles (lanes 0-1 and 2-3).
    struct Pair {
        __m128d low;
        __m128d high;
    };

    // The combs' gains, each in both lanes.
    struct Gains {
        __m128d input_weight;
        __m128d state_weight;
        __m128d feedback;
    };

    // One sample of CombFilter::Tick on a group of four combs: `read` holds
    // their delayed samples (flushed), `x` the input in both lanes, `state`
    // their lowpass states, which it advances. Returns the four values to
    // write back. Inlined into the loops (it runs four times per sample).
    [[gnu::always_inline]] static inline __m128 TickGroup(const Gains& gains, __m128 read,
                                                          __m128d x, Pair& state);

    // Four samples from position offset k of the lines at `at`, none of which
    // wraps within them.
    static void TickFour(const Gains& gains, float* const* at, std::int32_t k, const float* x,
                         float* sum_left, float* sum_right, Pair* state);

    // One sample from position offset k of the lines at `at`.
    static void TickOne(const Gains& gains, float* const* at, std::int32_t k, float x,
                        float* sum_left, float* sum_right, Pair* state);

    float* m_line[kCombs];
    std::int32_t m_length[kCombs];
    std::int32_t m_position[kCombs];
    // The lowpass states widened to double: exact, and the form the next
    // sample computes with.
    Pair m_state[kGroups];
    Gains m_gains;
};
