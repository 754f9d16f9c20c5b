#include "modules/hall/comb_bank.h"

#include <algorithm>
#include <cmath>

#include <immintrin.h>

#include "modules/hall/sse2_lanes.h"
#include "se_sdk/se_numeric.h"

namespace hall {
namespace {

constexpr int kLanes = 4;
constexpr int kCombs = CombBank::kCombs;
constexpr int kChannelCombs = CombBank::kChannelCombs;
constexpr int kGroups = kCombs / kLanes;  // comb c sits in lane c % 4 of group c / 4
static_assert(kChannelCombs % kLanes == 0, "a group holds combs of one channel");

// Where comb c's line starts in the memory, and its length, worked out once
// by the compiler from the tuning.
struct CombTable {
    std::int32_t offset[kCombs];
    std::int32_t length[kCombs];
};
constexpr CombTable MakeCombTable() {
    CombTable table{};
    for (int c = 0; c < kCombs; ++c) {
        table.offset[c] = CombOffset(c / kChannelCombs, c % kChannelCombs);
        table.length[c] = CombLength(c / kChannelCombs, c % kChannelCombs);
    }
    return table;
}
constexpr CombTable kTable = MakeCombTable();

// What one span of samples (no line wraps within it) works on: the lines
// from the span's first position on, the shared gains and the lowpass states,
// which it advances.
struct Span {
    float* const* at;  // [kCombs]
    float input_weight, state_weight, feedback;
    float* state;  // [kCombs]
};

// ---- SSE2: a group's four lanes as two pairs of doubles ----

struct Pair {
    __m128d low;   // lanes 0, 1
    __m128d high;  // lanes 2, 3
};

struct Gains2 {
    __m128d input_weight, state_weight, feedback;  // each in both lanes
};

// One sample of CombFilter::Tick on a group of four combs: `read` holds
// their delayed samples (flushed), `x` the input in both lanes, `state`
// their lowpass states, which it advances. Returns the four values to
// write back.
[[gnu::always_inline]] inline __m128 TickGroup(const Gains2& g, __m128 read, __m128d x,
                                               Pair& state) {
    // state = y * input_weight + state * state_weight, rounded and flushed.
    const __m128d low = _mm_add_pd(_mm_mul_pd(WidenLow(read), g.input_weight),
                                   _mm_mul_pd(state.low, g.state_weight));
    const __m128d high = _mm_add_pd(_mm_mul_pd(WidenHigh(read), g.input_weight),
                                    _mm_mul_pd(state.high, g.state_weight));
    const __m128 filtered = FlushZeroOrSubnormal4(Narrow(low, high));
    state.low = WidenLow(filtered);
    state.high = WidenHigh(filtered);
    // written = x + state * feedback, rounded, not flushed.
    return Narrow(_mm_add_pd(x, _mm_mul_pd(state.low, g.feedback)),
                  _mm_add_pd(x, _mm_mul_pd(state.high, g.feedback)));
}

// ---- AVX2: a group's four lanes as four doubles in one register ----

struct Gains4 {
    __m256d input_weight, state_weight, feedback;
};

// TickGroup with the same operations on all four lanes at once.
[[gnu::always_inline, gnu::target("avx2")]] inline __m128 TickGroup(const Gains4& g, __m128 read,
                                                                    __m256d x, __m256d& state) {
    const __m256d sum = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(read), g.input_weight),
                                      _mm256_mul_pd(state, g.state_weight));
    const __m128 filtered = FlushZeroOrSubnormal4(_mm256_cvtpd_ps(sum));
    state = _mm256_cvtps_pd(filtered);
    return _mm256_cvtpd_ps(_mm256_add_pd(x, _mm256_mul_pd(state, g.feedback)));
}

// The two paths share their shape; the lane type differs. Each function below
// exists once per path, the AVX2 one compiled for AVX2 and called only where
// the processor has it. The loops over groups, combs and samples are
// unrolled completely (the pragmas), so that their small arrays become
// registers and spill slots rather than indexed memory.
//
// Four samples from position offset k of every line, none of which wraps
// within them. A comb reads (and then overwrites) consecutive positions, so
// four samples of one comb are one unaligned load and store, and the channel
// sums add the combs' four-sample vectors in the scalar order. A 4 x 4
// transpose turns a group's four per-comb vectors into four per-sample
// vectors and back; the recursion then runs sample by sample, the four
// groups side by side, so each one's latency hides behind the others' work.
#define HALL_COMB_TICK_FOUR(GAINS, STATE, BROADCAST)                                      \
    __m128 lanes[kGroups][4];                                                             \
    __m128 sums[2] = {_mm_setzero_ps(), _mm_setzero_ps()}; /* left, right */              \
    _Pragma("GCC unroll 4") for (int g = 0; g < kGroups; ++g) {                           \
        __m128* const group = lanes[g];                                                   \
        __m128& sum = sums[g / 2]; /* groups 0, 1 left; 2, 3 right */                     \
        _Pragma("GCC unroll 4") for (int i = 0; i < kLanes; ++i) {                        \
            group[i] = FlushZeroOrSubnormal4(_mm_loadu_ps(at[g * kLanes + i] + k));       \
            sum = _mm_add_ps(sum, group[i]);                                              \
        }                                                                                 \
        _MM_TRANSPOSE4_PS(group[0], group[1], group[2], group[3]);                        \
    }                                                                                     \
    _mm_storeu_ps(sum_left, sums[0]);                                                     \
    _mm_storeu_ps(sum_right, sums[1]);                                                    \
    /* The states in locals that no store through `at` can reach. */                      \
    STATE group_state[kGroups];                                                           \
    std::copy(state, state + kGroups, group_state);                                       \
    _Pragma("GCC unroll 4") for (int j = 0; j < 4; ++j) {                                 \
        const auto xj = BROADCAST(static_cast<double>(x[j]));                             \
        _Pragma("GCC unroll 4") for (int g = 0; g < kGroups; ++g) {                       \
            lanes[g][j] = TickGroup(gains, lanes[g][j], xj, group_state[g]);              \
        }                                                                                 \
    }                                                                                     \
    std::copy(group_state, group_state + kGroups, state);                                 \
    _Pragma("GCC unroll 4") for (int g = 0; g < kGroups; ++g) {                           \
        __m128* const group = lanes[g];                                                   \
        _MM_TRANSPOSE4_PS(group[0], group[1], group[2], group[3]);                        \
        _Pragma("GCC unroll 4") for (int i = 0; i < kLanes; ++i)                          \
            _mm_storeu_ps(at[g * kLanes + i] + k, group[i]);                              \
    }

// One sample from position offset k of every line (before a wrap, or at the
// end of a call): gathered, ticked and scattered.
#define HALL_COMB_TICK_ONE(BROADCAST)                                                     \
    float read[kCombs];                                                                   \
    for (int c = 0; c < kCombs; ++c) read[c] = se::FlushZeroOrSubnormal(at[c][k]);        \
    float left = 0.0f;                                                                    \
    float right = 0.0f;                                                                   \
    for (int i = 0; i < kChannelCombs; ++i) {                                             \
        left += read[i];                                                                  \
        right += read[kChannelCombs + i];                                                 \
    }                                                                                     \
    *sum_left = left;                                                                     \
    *sum_right = right;                                                                   \
    const auto xd = BROADCAST(static_cast<double>(x));                                    \
    float written[kCombs];                                                                \
    for (int g = 0; g < kGroups; ++g) {                                                   \
        const __m128 w = TickGroup(gains, _mm_loadu_ps(read + g * kLanes), xd, state[g]); \
        _mm_storeu_ps(written + g * kLanes, w);                                           \
    }                                                                                     \
    for (int c = 0; c < kCombs; ++c) at[c][k] = written[c];

// A whole span: the states widened (exactly) to the path's lanes, the
// samples four at a time and the rest one by one, the states narrowed back
// (exactly: each lane is a float widened).
#define HALL_COMB_RUN_SPAN(STATE, TICK_FOUR, TICK_ONE)                                    \
    STATE state[kGroups];                                                                 \
    Widen(s.state, state);                                                                \
    std::int32_t k = 0;                                                                   \
    for (; k + 4 <= n; k += 4) TICK_FOUR(gains, s.at, k, x + k, sum_left + k, sum_right + k, state); \
    for (; k < n; ++k) TICK_ONE(gains, s.at, k, x[k], sum_left + k, sum_right + k, state); \
    NarrowInto(state, s.state);

void Widen(const float* from, Pair* to) {
    for (int g = 0; g < kGroups; ++g) {
        const __m128 four = _mm_loadu_ps(from + g * kLanes);
        to[g] = Pair{WidenLow(four), WidenHigh(four)};
    }
}
void NarrowInto(const Pair* from, float* to) {
    for (int g = 0; g < kGroups; ++g) _mm_storeu_ps(to + g * kLanes, Narrow(from[g].low, from[g].high));
}

// Kept out of line: inlined into the span loop it leaves the loop's own
// values fewer registers, and the SSE2 path runs a few per cent slower.
[[gnu::noinline]] void TickFour(const Gains2& gains, float* const* at, std::int32_t k, const float* x,
              float* sum_left, float* sum_right, Pair* state) {
    HALL_COMB_TICK_FOUR(Gains2, Pair, _mm_set1_pd)
}
void TickOne(const Gains2& gains, float* const* at, std::int32_t k, float x, float* sum_left,
             float* sum_right, Pair* state) {
    HALL_COMB_TICK_ONE(_mm_set1_pd)
}
void RunSpanSse2(const Span& s, const float* x, float* sum_left, float* sum_right,
                 std::int32_t n) {
    const Gains2 gains{_mm_set1_pd(static_cast<double>(s.input_weight)),
                       _mm_set1_pd(static_cast<double>(s.state_weight)),
                       _mm_set1_pd(static_cast<double>(s.feedback))};
    HALL_COMB_RUN_SPAN(Pair, TickFour, TickOne)
}

[[gnu::target("avx2")]] void Widen(const float* from, __m256d* to) {
    for (int g = 0; g < kGroups; ++g) to[g] = _mm256_cvtps_pd(_mm_loadu_ps(from + g * kLanes));
}
[[gnu::target("avx2")]] void NarrowInto(const __m256d* from, float* to) {
    for (int g = 0; g < kGroups; ++g) _mm_storeu_ps(to + g * kLanes, _mm256_cvtpd_ps(from[g]));
}
[[gnu::target("avx2")]] void TickFour(const Gains4& gains, float* const* at, std::int32_t k,
                                      const float* x, float* sum_left, float* sum_right,
                                      __m256d* state) {
    HALL_COMB_TICK_FOUR(Gains4, __m256d, _mm256_set1_pd)
}
[[gnu::target("avx2")]] void TickOne(const Gains4& gains, float* const* at, std::int32_t k,
                                     float x, float* sum_left, float* sum_right,
                                     __m256d* state) {
    HALL_COMB_TICK_ONE(_mm256_set1_pd)
}
[[gnu::target("avx2")]] void RunSpanAvx2(const Span& s, const float* x, float* sum_left,
                                         float* sum_right, std::int32_t n) {
    const Gains4 gains{_mm256_set1_pd(static_cast<double>(s.input_weight)),
                       _mm256_set1_pd(static_cast<double>(s.state_weight)),
                       _mm256_set1_pd(static_cast<double>(s.feedback))};
    HALL_COMB_RUN_SPAN(__m256d, TickFour, TickOne)
}

}  // namespace

bool CombBank::WideVectorsAvailable() {
    // Asks the processor and whether the system saves the wide registers.
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return available;
}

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
    while (count > 0) {
        // The longest span in which no comb's position wraps.
        std::int32_t span = count;
        for (int c = 0; c < kCombs; ++c) span = std::min(span, kTable.length[c] - m_position[c]);

        float* at[kCombs];
        for (int c = 0; c < kCombs; ++c) at[c] = m_lines + kTable.offset[c] + m_position[c];
        const Span s{at, m_input_weight, m_state_weight, m_feedback, m_state};
        if (m_wide) {
            RunSpanAvx2(s, x, sum_left, sum_right, span);
        } else {
            RunSpanSse2(s, x, sum_left, sum_right, span);
        }

        for (int c = 0; c < kCombs; ++c) {
            m_position[c] += span;
            if (m_position[c] >= kTable.length[c]) m_position[c] = 0;
        }
        x += span;
        sum_left += span;
        sum_right += span;
        count -= span;
    }
}

}  // namespace hall
