#include "modules/@NAME@/@NAME@_core.h"

#include "se_sdk/se_numeric.h"

namespace @NAME@ {

float LevelGain(float level) {
    // Written so that a NaN fails both comparisons and lands on 0.
    if (!(level > 0.0f)) return 0.0f;
    return level < 1.0f ? level : 1.0f;
}

void ProcessLevel(const float* in, const float* level, float* out, int32_t frames) {
    for (int32_t k = 0; k < frames; ++k) out[k] = se::FlushBelowFltMin(in[k] * LevelGain(level[k]));
}

}  // namespace @NAME@
