#include "modules/glide/glide_core.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace glide {

using se::FromBits;
using se::ToBits;

void GlideCore::Init(float samples_per_second) {
    m_remaining = 0;
    m_start = 0.0f;
    m_target = 0.0f;
    m_current = 0.0f;
    m_step = 0.0f;
    m_samples_per_second = samples_per_second;
    m_table.Fill();
    FindRateRanges();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    m_known = Known{{nan, nan}, 0};
}

GlideCore::Known GlideCore::LookUpSteps(float rate) const {
    const int32_t steps = StepsAt(rate, m_samples_per_second);
    return Known{steps <= kRangedSteps ? m_rates_with_steps[steps] : RateRange{rate, rate}, steps};
}

GlideCore::Shorts GlideCore::ShortRamps(Ramp ramp, Known known, const float* input, const float* rate, float* output,
                                        int32_t k, int32_t count) const {
    const float delay_rate = m_delay_rate;
    bool started = false;
    for (; k < count; ++k) {
        const float r = rate[k];
        if (!(r > 0.0f)) break;
        if (ramp.remaining > 0) {
            --ramp.remaining;
            ramp.current = AddStep(ramp.current, ramp.step);
            output[k] = se::FlushBelowFltMin(ramp.current);
            continue;
        }
        if (r >= delay_rate) break;
        if (!(r >= known.rates.low && r <= known.rates.high)) known = LookUpSteps(r);
        output[k] = se::FlushBelowFltMin(StartRampOf(ramp, input[k], known.steps));
        started = true;
        if (ramp.remaining >= kShortRamp) {
            ++k;
            break;
        }
    }
    return Shorts{ramp, known, k, started};
}

float GlideCore::FewestRateFor(int32_t n) const {
    // The steps never grow as the rate grows: each stage of the mapping (the
    // products, the truncation, the interpolation between falling entries,
    // which meet where one segment ends and the next begins) keeps the
    // order, and so does every rounding. The rates with at most n steps thus
    // form one range up to infinity, and the bit patterns of the positive
    // floats order as the floats do, so a search over them finds its start.
    const float inf = std::numeric_limits<float>::infinity();
    const auto at_most = [this, n](uint32_t bits) { return StepsAt(FromBits(bits), m_samples_per_second) <= n; };
    if (!at_most(ToBits(inf))) return std::numeric_limits<float>::quiet_NaN();
    uint32_t low = 1;  // the smallest positive float
    if (at_most(low)) return FromBits(low);
    uint32_t high = ToBits(inf);  // low has more steps, high has no more
    while (high - low > 1) {
        const uint32_t middle = low + (high - low) / 2;
        (at_most(middle) ? high : low) = middle;
    }
    return FromBits(high);
}

void GlideCore::FindRateRanges() {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Rates with exactly n steps: from the first with at most n up to the
    // one below the first with at most n - 1 (to infinity where there is
    // none such, as for n = 0).
    float above = nan;  // the first rate with at most n - 1 steps
    for (int32_t n = 0; n <= kRangedSteps; ++n) {
        const float low = FewestRateFor(n);
        RateRange& range = m_rates_with_steps[n];
        if (std::isnan(low) || low == above) {
            range = RateRange{nan, nan};  // no rate has n steps
        } else {
            const float high = std::isnan(above) ? std::numeric_limits<float>::infinity() : FromBits(ToBits(above) - 1);
            range = RateRange{low, high};
        }
        if (!std::isnan(low)) above = low;
    }
    m_delay_rate = m_rates_with_steps[0].low;
}

#if defined(__SSE2__)
namespace {

// se::FlushBelowFltMin() on four values: below FLT_MIN in magnitude means an
// exponent field of zero, so the values whose field is zero become +0 and
// all others (infinities and NaN included) pass. Needs no constant from
// memory, which on 32-bit x86 would cost the function the address of its
// constants.
inline __m128 FlushFour(__m128 x) {
    const __m128i bits = _mm_castps_si128(x);
    const __m128i exponent = _mm_srli_epi32(_mm_slli_epi32(bits, 1), 24);
    return _mm_andnot_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(exponent, _mm_setzero_si128())), x);
}

}  // namespace
#endif

void GlideCore::CopyFlushed(const float* input, float* output, int32_t count) {
    int32_t k = 0;
#if defined(__SSE2__)
    for (; count - k >= 8; k += 8) {
        _mm_storeu_ps(output + k, FlushFour(_mm_loadu_ps(input + k)));
        _mm_storeu_ps(output + k + 4, FlushFour(_mm_loadu_ps(input + k + 4)));
    }
    if (count - k >= 4) {
        _mm_storeu_ps(output + k, FlushFour(_mm_loadu_ps(input + k)));
        k += 4;
    }
#endif
    for (; k < count; ++k) output[k] = se::FlushBelowFltMin(input[k]);
}

int32_t GlideCore::PassInput(const float* input, const float* rate, float* output, int32_t k, int32_t count) {
#if defined(__SSE2__)
    // Eight, then four at a time while none of their rates is above 0.
    const __m128 zero = _mm_setzero_ps();
    for (; count - k >= 8; k += 8) {
        const __m128 rated = _mm_or_ps(_mm_cmpgt_ps(_mm_loadu_ps(rate + k), zero),
                                       _mm_cmpgt_ps(_mm_loadu_ps(rate + k + 4), zero));
        if (_mm_movemask_ps(rated) != 0) break;
        _mm_storeu_ps(output + k, FlushFour(_mm_loadu_ps(input + k)));
        _mm_storeu_ps(output + k + 4, FlushFour(_mm_loadu_ps(input + k + 4)));
    }
    for (; count - k >= 4; k += 4) {
        if (_mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(rate + k), zero)) != 0) break;
        _mm_storeu_ps(output + k, FlushFour(_mm_loadu_ps(input + k)));
    }
#endif
    for (; k < count && !(rate[k] > 0.0f); ++k) {
        output[k] = se::FlushBelowFltMin(input[k]);
    }
    return k;
}

GlideCore::Delayed GlideCore::DelayInput(float target, const float* input, const float* rate, float* output,
                                         int32_t k, int32_t count, float delay_rate) {
    // The input is read before the output is written, for a host that hands
    // both pins one buffer.
    float last = target;
    for (; k < count && rate[k] >= delay_rate; ++k) {
        const float x = input[k];
        output[k] = se::FlushBelowFltMin(target);
        last = target;
        target = x;
    }
    return Delayed{last, target, k};
}

namespace {

// The steps of StepAlong() from sample j on while the rate stays above 0, up
// to `end`; `put(at)` takes one step and writes sample `at`. Answers the
// first sample not taken.
template <class Put>
[[gnu::always_inline]] inline int32_t StepWhileRated(const float* rate, int32_t j, int32_t end, Put&& put) {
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
    return j;
}

}  // namespace

[[gnu::always_inline]] inline GlideCore::Steps GlideCore::StepAlong(float current, float step, bool flush,
                                                                   const float* rate, float* output, int32_t k,
                                                                   int32_t end) {
    int32_t j;
    if (flush) {
        j = StepWhileRated(rate, k, end, [&](int32_t at) {
            current = AddStep(current, step);
            output[at] = se::FlushBelowFltMin(current);
        });
    } else {
        // The carried addition is all this loop has to wait for; anything
        // more per sample only crowds it.
        j = StepWhileRated(rate, k, end, [&](int32_t at) {
            current = AddStep(current, step);
            output[at] = current;
        });
    }
    return Steps{current, j};
}

bool GlideCore::ClearOfSubnormals(float start, float step) {
    // Every float of magnitude 2^-103 or more is a whole multiple of 2^-126
    // (FLT_MIN), and so is 0. From such a start, such a step makes every
    // exact sum one too, and so its rounding: at 2^-103 and above the float
    // spacing is a multiple of 2^-126, below it the sum is a float already.
    // A multiple of FLT_MIN other than 0 is at least FLT_MIN in magnitude,
    // and a sum of 0 is +0 (a step other than 0 never gives -0). A step of 0
    // keeps a start of FLT_MIN or more as it is.
    constexpr float kCoarse = 0x1p-103f;
    return (std::fabs(step) >= kCoarse && (start == 0.0f || std::fabs(start) >= kCoarse)) ||
           (step == 0.0f && std::fabs(start) >= FLT_MIN);
}

void GlideCore::Process(const float* input, const float* rate, float* output, int32_t count) {
    // A bypass leaves the ramp state as it is: a block that starts with one
    // passes it before the state is taken up at all, and one bypassed
    // throughout needs nothing more.
    const int32_t k = count > 0 && !(rate[0] > 0.0f) ? PassInput(input, rate, output, 0, count) : 0;
    if (k < count) ProcessFrom(input, rate, output, k, count);
}

void GlideCore::ProcessFrom(const float* input, const float* rate, float* output, int32_t k, int32_t count) {
    // Sample by sample, as Tick() goes, through ramp starts and short ramps:
    // the tests are branches, which the processor predicts and runs ahead
    // of, into the next ramp starts, so that their long chains of
    // conversions overlap. (Stretches would make where the next start lies
    // wait for the steps that this one worked out.) Bypass, ramps of 0 steps
    // and long ramps run as stretches of their own, so that their loops test
    // no more than they must.
    Ramp ramp = LoadRamp();
    const float delay_rate = m_delay_rate;
    // Whether to work out the next ramp start ahead of the steps (below).
    // Once a bypass has cut the current ramp's steps short, its end moves on
    // with every further bypass, and a start worked out ahead would likely
    // be dropped again and again (each one a division, and a subnormal step
    // for a ramp between subnormals); so that waits for the next ramp.
    bool ahead = true;
    Known known = m_known;
    while (k < count) {
        const float r = rate[k];
        if (!(r > 0.0f)) {
            k = PassInput(input, rate, output, k, count);
        } else if (ramp.remaining >= kShortRamp) {
            // Written so that k + remaining cannot overflow.
            const int32_t end = count - k > ramp.remaining ? k + ramp.remaining : count;
            const bool flush = !ClearOfSubnormals(ramp.start, ramp.step);
            const bool start_ahead = ahead && end < count && rate[end] > 0.0f && !(rate[end] >= delay_rate);
            // The next ramp starts at `end` unless a bypass comes first. A
            // start reads nothing that the steps change (only the target,
            // the rate and the input), so it is worked out before them: its
            // long chain of conversions and its division then run alongside
            // the additions instead of after them. Dropped if a bypass cuts
            // the steps short.
            Ramp next = ramp;
            if (start_ahead && !(rate[end] >= known.rates.low && rate[end] <= known.rates.high)) {
                known = LookUpSteps(rate[end]);
            }
            const float first = start_ahead ? StartRampOf(next, input[end], known.steps) : 0.0f;
            const Steps steps = StepAlong(ramp.current, ramp.step, flush, rate, output, k, end);
            ramp.current = steps.current;
            ramp.remaining -= steps.end - k;
            k = steps.end;
            if (start_ahead && k == end) {
                ramp = next;
                output[k] = se::FlushBelowFltMin(first);
                ++k;
            }
            ahead = ahead && k >= end;
        } else if (ramp.remaining == 0 && r >= delay_rate) {
            const Delayed delayed = DelayInput(ramp.target, input, rate, output, k, count, delay_rate);
            ramp.start = delayed.last;
            ramp.current = delayed.last;
            ramp.target = delayed.target;
            ramp.step = 0.0f;
            ramp.remaining = 0;
            k = delayed.end;
            ahead = true;
        } else {
            const Shorts shorts = ShortRamps(ramp, known, input, rate, output, k, count);
            ramp = shorts.ramp;
            known = shorts.known;
            k = shorts.end;
            ahead = ahead || shorts.started;
        }
    }
    StoreRamp(ramp);
    m_known = known;
}

}  // namespace glide
