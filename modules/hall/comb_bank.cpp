#include "modules/hall/comb_bank.h"

#include <algorithm>
#include <cassert>

#include "modules/hall/subnormal_flush.h"

void CombBank::Load(const CombFilter (&left)[kCombBankChannelCombs],
                    const CombFilter (&right)[kCombBankChannelCombs]) {
    const CombFilter& first = left[0];
    m_gains.input_weight = _mm_set1_pd(static_cast<double>(first.m_input_weight));
    m_gains.state_weight = _mm_set1_pd(static_cast<double>(first.m_state_weight));
    m_gains.feedback = _mm_set1_pd(static_cast<double>(first.m_feedback));

    float state[kCombs];
    for (int side = 0; side < 2; ++side) {
        const CombFilter* const combs = side == 0 ? left : right;
        for (int i = 0; i < kCombBankChannelCombs; ++i) {
            const CombFilter& comb = combs[i];
            assert(comb.m_input_weight == first.m_input_weight &&
                   comb.m_state_weight == first.m_state_weight &&
                   comb.m_feedback == first.m_feedback);
            const int c = side * kCombBankChannelCombs + i;
            m_line[c] = comb.m_buffer;
            m_length[c] = comb.m_length;
            m_position[c] = comb.m_position;
            state[c] = comb.m_filter_state;
        }
    }
    for (int g = 0; g < kGroups; ++g) {
        const __m128 four = _mm_loadu_ps(state + g * kLanes);
        m_state[g] = Pair{WidenLow(four), WidenHigh(four)};
    }
}

void CombBank::Store(CombFilter (&left)[kCombBankChannelCombs],
                     CombFilter (&right)[kCombBankChannelCombs]) const {
    float state[kCombs];
    for (int g = 0; g < kGroups; ++g) {
        // Exact: each lane is a float widened to double.
        _mm_storeu_ps(state + g * kLanes, Narrow(m_state[g].low, m_state[g].high));
    }
    for (int side = 0; side < 2; ++side) {
        CombFilter* const combs = side == 0 ? left : right;
        for (int i = 0; i < kCombBankChannelCombs; ++i) {
            const int c = side * kCombBankChannelCombs + i;
            combs[i].m_filter_state = state[c];
            combs[i].m_position = m_position[c];
        }
    }
}

void CombBank::Run(const float* x, float* sum_left, float* sum_right, std::int32_t count) {
    // Gains and states in locals while the lines are written: the compiler
    // cannot keep members in registers across stores through float pointers.
    const Gains gains = m_gains;
    Pair state[kGroups];
    std::copy(m_state, m_state + kGroups, state);

    while (count > 0) {
        // The longest span in which no comb's position wraps.
        std::int32_t span = count;
        for (int c = 0; c < kCombs; ++c) span = std::min(span, m_length[c] - m_position[c]);

        float* at[kCombs];
        for (int c = 0; c < kCombs; ++c) at[c] = m_line[c] + m_position[c];
        std::int32_t k = 0;
        for (; k + 4 <= span; k += 4) {
            TickFour(gains, at, k, x + k, sum_left + k, sum_right + k, state);
        }
        for (; k < span; ++k) TickOne(gains, at, k, x[k], sum_left + k, sum_right + k, state);

        for (int c = 0; c < kCombs; ++c) {
            m_position[c] += span;
            if (m_position[c] >= m_length[c]) m_position[c] = 0;
        }
        x += span;
        sum_left += span;
        sum_right += span;
        count -= span;
    }

    std::copy(state, state + kGroups, m_state);
}

inline __m128 CombBank::TickGroup(const Gains& gains, __m128 read, __m128d x, Pair& state) {
    // state = y * input_weight + state * state_weight, rounded and flushed.
    const __m128d low = _mm_add_pd(_mm_mul_pd(WidenLow(read), gains.input_weight),
                                   _mm_mul_pd(state.low, gains.state_weight));
    const __m128d high = _mm_add_pd(_mm_mul_pd(WidenHigh(read), gains.input_weight),
                                    _mm_mul_pd(state.high, gains.state_weight));
    const __m128 filtered = FlushSubnormal4(Narrow(low, high));
    state.low = WidenLow(filtered);
    state.high = WidenHigh(filtered);
    // written = x + state * feedback, rounded, not flushed.
    return Narrow(_mm_add_pd(x, _mm_mul_pd(state.low, gains.feedback)),
                  _mm_add_pd(x, _mm_mul_pd(state.high, gains.feedback)));
}

// The loops over groups, combs and samples below are unrolled completely
// (the pragmas), so that their small arrays become registers and spill slots
// rather than indexed memory.
void CombBank::TickFour(const Gains& gains, float* const* at, std::int32_t k, const float* x,
                        float* sum_left, float* sum_right, Pair* state) {
    // lanes[g][.]: first the four samples of each of group g's combs, then,
    // transposed, the group's four combs at each sample.
    __m128 lanes[kGroups][4];
    __m128 sums[2] = {_mm_setzero_ps(), _mm_setzero_ps()};  // left, right
#pragma GCC unroll 4
    for (int g = 0; g < kGroups; ++g) {
        __m128* const group = lanes[g];
        __m128& sum = sums[g / 2];  // groups 0, 1 left; 2, 3 right
#pragma GCC unroll 4
        for (int i = 0; i < kLanes; ++i) {
            group[i] = FlushSubnormal4(_mm_loadu_ps(at[g * kLanes + i] + k));
            // The four samples' sums at once, each adding its channel's
            // combs in their order.
            sum = _mm_add_ps(sum, group[i]);
        }
        _MM_TRANSPOSE4_PS(group[0], group[1], group[2], group[3]);
    }
    _mm_storeu_ps(sum_left, sums[0]);
    _mm_storeu_ps(sum_right, sums[1]);

    // Sample by sample, the four groups side by side: their recursions are
    // independent, so each one's latency hides behind the others' work. The
    // states are copied into locals that no store through `at` can reach.
    Pair group_state[kGroups];
    std::copy(state, state + kGroups, group_state);
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        const __m128d xj = _mm_set1_pd(static_cast<double>(x[j]));
#pragma GCC unroll 4
        for (int g = 0; g < kGroups; ++g) {
            lanes[g][j] = TickGroup(gains, lanes[g][j], xj, group_state[g]);
        }
    }
    std::copy(group_state, group_state + kGroups, state);

    // Back to four samples per comb, written where they were read.
#pragma GCC unroll 4
    for (int g = 0; g < kGroups; ++g) {
        __m128* const group = lanes[g];
        _MM_TRANSPOSE4_PS(group[0], group[1], group[2], group[3]);
#pragma GCC unroll 4
        for (int i = 0; i < kLanes; ++i) _mm_storeu_ps(at[g * kLanes + i] + k, group[i]);
    }
}

// The few samples before a wrap or at the end of a call: gathered, ticked and
// scattered one sample at a time.
void CombBank::TickOne(const Gains& gains, float* const* at, std::int32_t k, float x,
                       float* sum_left, float* sum_right, Pair* state) {
    float read[kCombs];
    for (int c = 0; c < kCombs; ++c) read[c] = FlushSubnormal(at[c][k]);
    float left = 0.0f;
    float right = 0.0f;
    for (int i = 0; i < kCombBankChannelCombs; ++i) {
        left += read[i];
        right += read[kCombBankChannelCombs + i];
    }
    *sum_left = left;
    *sum_right = right;

    const __m128d xd = _mm_set1_pd(static_cast<double>(x));
    float written[kCombs];
    for (int g = 0; g < kGroups; ++g) {
        const __m128 w = TickGroup(gains, _mm_loadu_ps(read + g * kLanes), xd, state[g]);
        _mm_storeu_ps(written + g * kLanes, w);
    }
    for (int c = 0; c < kCombs; ++c) at[c][k] = written[c];
}
