#include "modules/sieve/control_mapping.h"

#include <cmath>

namespace {
inline float F(double v) { return static_cast<float>(v); }
}  // namespace

float Clip(float x, float lo, float hi) {
    const float d1 = F(std::fabs(static_cast<double>(F(static_cast<double>(x) - lo))));
    const float d2 = F(std::fabs(static_cast<double>(F(static_cast<double>(x) - hi))));
    float u = F(static_cast<double>(lo) + hi + d1);
    u = F(static_cast<double>(u) - d2);
    return F(u * 0.5);
}

float CutToFrequency(float v, float rate) {
    float e = F(v * 10.0);
    e = F(e - 5.0);
    const float p = F(std::pow(2.0, static_cast<double>(e)));
    const float f = F(p * 440.0);
    return Clip(f, 20.0f, rate);
}

float MapQ(float v) { return Clip(v, 0.0001f, 0.999f); }

float MapBandwidth(float v) { return F(Clip(v, 0.0001f, 0.999f) * 4.0); }

float MapGain(float v) { return F(Clip(v, -6.0f, 2.4f) * 20.0); }
