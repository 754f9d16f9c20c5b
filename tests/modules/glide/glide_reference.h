// Ramps written out again from their definition, as the reference the core
// and module tests compare with.
#pragma once

#include <cstdint>
#include <vector>

namespace glide_ref {

// A rate sample for a rate in volts (1.0 stands for 10 V).
constexpr float Volts(double v) { return static_cast<float>(v / 10.0); }

// The n + 1 samples of one ramp: the start value exactly, then n float
// additions of the step (target - start) / n.
inline std::vector<float> Ramp(float start, float target, int32_t n) {
    std::vector<float> out{start};
    const float step =
        n == 0 ? 0.0f : static_cast<float>((static_cast<double>(target) - static_cast<double>(start)) / n);
    float current = start;
    for (int32_t k = 0; k < n; ++k) {
        current = static_cast<float>(static_cast<double>(current) + static_cast<double>(step));
        out.push_back(current);
    }
    return out;
}

}  // namespace glide_ref
