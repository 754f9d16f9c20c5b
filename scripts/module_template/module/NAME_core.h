// @TITLE@'s DSP core: the input times a gain that the "Level" control sets.
// Standard library only (and se_sdk/se_numeric.h), so that the tests, the
// pin table and the benchmarks can call it without the base layer.
#pragma once

#include <cstdint>

namespace @NAME@ {

// The gain of a "Level" sample (1.0 = 10 V): the sample itself, limited to
// 0 (silent) to 1 (unity, 10 V). A NaN gives 0, so no control value can
// make the output grow or stop being a number.
float LevelGain(float level);

// out[k] = in[k] * LevelGain(level[k]) for k < frames, a product below
// FLT_MIN written as +0 (no subnormal output). The three may be one buffer.
void ProcessLevel(const float* in, const float* level, float* out, int32_t frames);

}  // namespace @NAME@
