#include "modules/glide/glide_core.h"

#include <algorithm>

namespace glide {

void GlideCore::Init(float samples_per_second) {
    m_remaining = 0;
    m_start = 0.0f;
    m_target = 0.0f;
    m_current = 0.0f;
    m_step = 0.0f;
    m_samples_per_second = samples_per_second;
    m_table.Fill();
}

inline int32_t GlideCore::PassInput(const float* input, const float* rate, float* output, int32_t k, int32_t count) {
    for (; k < count && !(rate[k] > 0.0f); ++k) {
        output[k] = se::FlushBelowFltMin(input[k]);
    }
    return k;
}

inline int32_t GlideCore::StepAlong(Ramp& ramp, const float* rate, float* output, int32_t k, int32_t end) {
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
        for (; j < end && rate[j] > 0.0f; ++j) {
            current = AddStep(current, step);
            output[j] = current;
            smallest = std::min(smallest, std::fabs(current));
        }
        if (smallest < FLT_MIN) {
            for (int32_t i = k; i < j; ++i) output[i] = se::FlushBelowFltMin(output[i]);
        }
    }
    ramp.current = current;
    ramp.remaining -= j - k;
    return j;
}

void GlideCore::Process(const float* input, const float* rate, float* output, int32_t count) {
    // The three cases of Tick(), each run as a stretch of its own so that
    // the per-sample loops test no more than they must.
    Ramp ramp = LoadRamp();
    const float samples_per_second = m_samples_per_second;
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
            output[k] = se::FlushBelowFltMin(StartRamp(ramp, input[k], rate[k], samples_per_second));
            ++k;
            ahead = true;
        } else {
            // Written so that k + remaining cannot overflow.
            const int32_t end = count - k > ramp.remaining ? k + ramp.remaining : count;
            if (ahead && end < count && rate[end] > 0.0f) {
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
