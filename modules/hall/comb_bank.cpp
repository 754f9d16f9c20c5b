#include "modules/hall/comb_bank.h"

#include <algorithm>
#include <cmath>

#include "se_sdk/se_numeric.h"

namespace hall {

void CombBank::SetGains(float feedback, float damping) {
    m_feedback = feedback;
    m_state_weight = damping;
    m_input_weight = static_cast<float>(1.0 - static_cast<double>(damping));
}

void CombBank::ClearLines() { std::fill(m_lines, m_lines + kReverbCombSamples, 0.0f); }

void CombBank::Reset() {
    ClearLines();
    std::fill(m_state, m_state + kCombs, 0.0f);
    std::fill(m_position, m_position + kCombs, 0);
}

bool CombBank::StatesFinite() const {
    bool finite = true;
    for (float state : m_state) finite = finite && std::isfinite(state);
    return finite;
}

void CombBank::Run(const float* x, float* sum_left, float* sum_right, std::int32_t count) {
    if (count <= 0) return;
    // Gains and states in locals while the lines are written: the compiler
    // cannot keep members in registers across stores through float pointers.
    // The states are kept widened to double there (exact), the form the next
    // sample computes with.
    const Gains gains{_mm_set1_pd(static_cast<double>(m_input_weight)),
                      _mm_set1_pd(static_cast<double>(m_state_weight)),
                      _mm_set1_pd(static_cast<double>(m_feedback))};
    Pair state[kGroups];
    for (int g = 0; g < kGroups; ++g) {
        const __m128 four = _mm_loadu_ps(m_state + g * kLanes);
        state[g] = Pair{WidenLow(four), WidenHigh(four)};
    }

    while (count > 0) {
        // The longest span in which no comb's position wraps.
        std::int32_t span = count;
        for (int c = 0; c < kCombs; ++c) span = std::min(span, Length(c) - m_position[c]);

        float* at[kCombs];
        for (int c = 0; c < kCombs; ++c) at[c] = m_lines + Offset(c) + m_position[c];
        std::int32_t k = 0;
        for (; k + 4 <= span; k += 4) {
            TickFour(gains, at, k, x + k, sum_left + k, sum_right + k, state);
        }
        for (; k < span; ++k) TickOne(gains, at, k, x[k], sum_left + k, sum_right + k, state);

        for (int c = 0; c < kCombs; ++c) {
            m_position[c] += span;
            if (m_position[c] >= Length(c)) m_position[c] = 0;
        }
        x += span;
        sum_left += span;
        sum_right += span;
        count -= span;
    }

    for (int g = 0; g < kGroups; ++g) {
        // Exact: each lane is a float widened to double.
        _mm_storeu_ps(m_state + g * kLanes, Narrow(state[g].low, state[g].high));
    }
}

inline __m128 CombBank::TickGroup(const Gains& gains, __m128 read, __m128d x, Pair& state) {
    // state = y * input_weight + state * state_weight, rounded and flushed.
    const __m128d low = _mm_add_pd(_mm_mul_pd(WidenLow(read), gains.input_weight),
                                   _mm_mul_pd(state.low, gains.state_weight));
    const __m128d high = _mm_add_pd(_mm_mul_pd(WidenHigh(read), gains.input_weight),
                                    _mm_mul_pd(state.high, gains.state_weight));
    const __m128 filtered = FlushZeroOrSubnormal4(Narrow(low, high));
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
            group[i] = FlushZeroOrSubnormal4(_mm_loadu_ps(at[g * kLanes + i] + k));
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
    for (int c = 0; c < kCombs; ++c) read[c] = se::FlushZeroOrSubnormal(at[c][k]);
    float left = 0.0f;
    float right = 0.0f;
    for (int i = 0; i < kChannelCombs; ++i) {
        left += read[i];
        right += read[kChannelCombs + i];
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

}  // namespace hall
