#include "modules/glide/glide_core.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace glide {
namespace {

float FromBits(uint32_t bits) {
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

uint32_t ToBits(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

}  // namespace

void GlideCore::Init(float samples_per_second) {
    m_remaining = 0;
    m_start = 0.0f;
    m_target = 0.0f;
    m_current = 0.0f;
    m_step = 0.0f;
    m_samples_per_second = samples_per_second;
    m_table.Fill();
    m_delay_rate = FindDelayRate();
}

float GlideCore::FindDelayRate() const {
    // The steps never grow as the rate grows: each stage of the mapping (the
    // products, the truncation, the interpolation between falling entries,
    // which meet where one segment ends and the next begins) keeps the
    // order, and so does every rounding. The rates with 0 steps thus form
    // one range up to infinity, and the bit patterns of the positive floats
    // order as the floats do, so a search over them finds its start.
    const float inf = std::numeric_limits<float>::infinity();
    const auto zero_steps = [this](uint32_t bits) { return StepsAt(FromBits(bits), m_samples_per_second) == 0; };
    if (!zero_steps(ToBits(inf))) return std::numeric_limits<float>::quiet_NaN();
    uint32_t low = 1;  // the smallest positive float
    if (zero_steps(low)) return FromBits(low);
    uint32_t high = ToBits(inf);  // low has steps, high has none
    while (high - low > 1) {
        const uint32_t middle = low + (high - low) / 2;
        (zero_steps(middle) ? high : low) = middle;
    }
    return FromBits(high);
}

inline int32_t GlideCore::PassInput(const float* input, const float* rate, float* output, int32_t k, int32_t count) {
#if defined(__SSE2__)
    // Four at a time while none of the four rates is above 0.
    const __m128 zero = _mm_setzero_ps();
    const __m128 smallest = _mm_set1_ps(FLT_MIN);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    for (; k + 4 <= count; k += 4) {
        if (_mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(rate + k), zero)) != 0) break;
        const __m128 x = _mm_loadu_ps(input + k);
        // Not below FLT_MIN in magnitude (NaN included): x itself; else +0.
        const __m128 keep = _mm_cmpnlt_ps(_mm_and_ps(x, magnitude), smallest);
        _mm_storeu_ps(output + k, _mm_and_ps(keep, x));
    }
#endif
    for (; k < count && !(rate[k] > 0.0f); ++k) {
        output[k] = se::FlushBelowFltMin(input[k]);
    }
    return k;
}

inline int32_t GlideCore::DelayInput(Ramp& ramp, const float* input, const float* rate, float* output, int32_t k,
                              int32_t count, float delay_rate) {
    // Each sample starts a ramp of 0 steps: it puts out the previous target
    // and takes its input as the next. The input is read before the output
    // is written, for a host that hands both pins one buffer.
    float target = ramp.target;
    float last = ramp.start;
    for (; k < count && rate[k] >= delay_rate; ++k) {
        const float x = input[k];
        output[k] = se::FlushBelowFltMin(target);
        last = target;
        target = x;
    }
    ramp.start = last;
    ramp.current = last;
    ramp.target = target;
    ramp.step = 0.0f;
    ramp.remaining = 0;
    return k;
}

[[gnu::always_inline]] inline int32_t GlideCore::StepAlong(Ramp& ramp, const float* rate, float* output, int32_t k, int32_t end) {
    float current = ramp.current;
    const float step = ramp.step;
    int32_t j = k;
    if (std::fabs(ramp.start) <= FLT_MIN && std::fabs(ramp.target) <= FLT_MIN) {
        // A ramp that stays at the edge of the subnormal range writes
        // little else, so each value is flushed as it goes out.
        for (; j < end && rate[j] > 0.0f; ++j) {
            current = AddStep(current, step);
            output[j] = se::FlushBelowFltMin(current);
        }
    } else {
        // Any other ramp seldom comes within FLT_MIN of zero. The carried
        // addition is all this loop has to wait for, and a flush per sample
        // would add half again as many instructions; so the values go out
        // as they are while their smallest magnitude is kept alongside (a
        // NaN does not get in: the minimum keeps its left operand then),
        // and only a stretch that did come that close is flushed afterwards.
        float smallest = std::numeric_limits<float>::infinity();
        const auto put = [&](int32_t at) {
            current = AddStep(current, step);
            output[at] = current;
            smallest = std::min(smallest, std::fabs(current));
        };
#if defined(__SSE2__)
        // Four at a time while all four rates are above 0: one test of the
        // rates and one loop branch per four additions.
        const __m128 zero = _mm_setzero_ps();
        for (; end - j >= 4 && _mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(rate + j), zero)) == 0xF; j += 4) {
            put(j);
            put(j + 1);
            put(j + 2);
            put(j + 3);
        }
#endif
        for (; j < end && rate[j] > 0.0f; ++j) put(j);
        if (smallest < FLT_MIN) {
            for (int32_t i = k; i < j; ++i) output[i] = se::FlushBelowFltMin(output[i]);
        }
    }
    ramp.current = current;
    ramp.remaining -= j - k;
    return j;
}

// Ramps of fewer steps than this go sample by sample (see Process()).
constexpr int32_t kShortRamp = 8;

void GlideCore::Process(const float* input, const float* rate, float* output, int32_t count) {
    // The three cases of Tick(), each run as a stretch of its own so that
    // the per-sample loops test no more than they must; ramp starts of 0
    // steps (a one-sample delay) as a fourth.
    Ramp ramp = LoadRamp();
    const float samples_per_second = m_samples_per_second;
    const float delay_rate = m_delay_rate;
    // Whether to work out the next ramp start ahead of the steps (below).
    // Once a bypass has cut the current ramp's steps short, its end moves on
    // with every further bypass, and a start worked out ahead would likely
    // be dropped again and again (each one a division, and a subnormal step
    // for a ramp between subnormals); so that waits for the next ramp.
    bool ahead = true;
    int32_t k = 0;
    while (k < count) {
        if (!(rate[k] > 0.0f)) {
            k = PassInput(input, rate, output, k, count);
        } else if (ramp.remaining <= 0) {
            if (rate[k] >= delay_rate) {
                k = DelayInput(ramp, input, rate, output, k, count, delay_rate);
            } else {
                output[k] = se::FlushBelowFltMin(StartRamp(ramp, input[k], rate[k], samples_per_second));
                ++k;
            }
            ahead = true;
        } else if (ramp.remaining < kShortRamp) {
            // A short ramp goes one sample at a time: the test of the steps
            // left is a branch, which the processor predicts and runs ahead
            // of, into the next ramp starts; their long chains then overlap.
            // (Stretches would make where the next start lies wait for the
            // steps that this one worked out.)
            --ramp.remaining;
            ramp.current = AddStep(ramp.current, ramp.step);
            output[k] = se::FlushBelowFltMin(ramp.current);
            ++k;
        } else {
            // Written so that k + remaining cannot overflow.
            const int32_t end = count - k > ramp.remaining ? k + ramp.remaining : count;
            if (ahead && end < count && rate[end] > 0.0f && !(rate[end] >= delay_rate)) {
                // The next ramp starts at `end` unless a bypass comes first.
                // A start reads nothing that the steps change (only the
                // target, the rate and the input), so it is worked out
                // before them: its long chain of conversions and its
                // division then run alongside the additions instead of
                // after them. Dropped if a bypass cuts the steps short.
                Ramp next = ramp;
                const float first = StartRamp(next, input[end], rate[end], samples_per_second);
                k = StepAlong(ramp, rate, output, k, end);
                if (k == end) {
                    ramp = next;
                    output[k] = se::FlushBelowFltMin(first);
                    ++k;
                } else {
                    ahead = false;
                }
            } else {
                k = StepAlong(ramp, rate, output, k, end);
                ahead = ahead && k == end;
            }
        }
    }
    StoreRamp(ramp);
}

}  // namespace glide
