#include "modules/glide/glide_core.h"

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

void GlideCore::Process(const float* input, const float* rate, float* output, int32_t count) {
    Ramp ramp = LoadRamp();
    const float samples_per_second = m_samples_per_second;
    int32_t k = 0;
    while (k < count) {
        if (ramp.remaining > 0 && rate[k] > 0.0f) {
            // Stretches within a ramp run in a loop of their own; written
            // so that k + remaining cannot overflow.
            const int32_t end = count - k > ramp.remaining ? k + ramp.remaining : count;
            k = StepAlong(ramp, rate, output, k, end);
        } else {
            // A bypassed sample or a ramp start.
            output[k] = FlushSubnormal(Advance(ramp, input[k], rate[k], samples_per_second));
            ++k;
        }
    }
    StoreRamp(ramp);
}

}  // namespace glide
