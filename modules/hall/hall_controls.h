// What TB-Hall's control samples do to the network: the limits the module
// applies to "Size", "Width", "Damp" and "Mix" and the gains that follow.
// The module reads each control at the first sample of a stretch and hands
// the limited value to its ReverbModel; tools that describe the pins call the
// same functions. Standard library only; no module glue, no SSE2.
//
// All values are in sample units (1.0 stands for 10 V, se::kVoltsPerUnit).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "modules/hall/reverb_tuning.h"

namespace hall {

// The controls' ranges, in sample units.
struct ControlRange {
    float low, high;
};
constexpr ControlRange kSizeRange{0.1f, 9.9f};
constexpr ControlRange kWidthRange{0.1f, 9.8f};
constexpr ControlRange kDampRange{0.1f, 10.0f};
constexpr ControlRange kMixRange{-0.5f, 0.5f};

// Limits v to [low, high] without a branch: ((low + high + |v - low|) -
// |v - high|) / 2, every intermediate rounded to float. Within the range it
// gives v up to rounding (a sample of -1 limits to 0.100000381 in [0.1, 9.9]);
// for magnitudes so large that |v - low| and |v - high| round alike it gives
// something between (FLT_MAX: 0, 2^24 + 2: 10); for an infinity or NaN, NaN.
inline float ArithmeticClamp(float v, ControlRange range) {
    const double lo = range.low;
    const double hi = range.high;
    const float below = static_cast<float>(std::fabs(static_cast<double>(v) - lo));
    const float above = static_cast<float>(std::fabs(static_cast<double>(v) - hi));
    const float sum = static_cast<float>(lo + hi);
    const float raised = static_cast<float>(static_cast<double>(sum) + below);
    const float lowered = static_cast<float>(static_cast<double>(raised) - above);
    return static_cast<float>(static_cast<double>(lowered) * 0.5);
}

// The largest arguments that keep the combs stable: comb feedback exactly 1
// (SetRoomSize) and lowpass state weight exactly 1 (SetDamping). Beyond
// them a loop gains on every pass and the tail grows until it overflows.
constexpr float kStableSizeTop = static_cast<float>(
    (1.0 - static_cast<double>(kReverbRoomOffset)) / static_cast<double>(kReverbRoomScale));
static_assert(RoomFeedbackFor(kStableSizeTop) == 1.0f, "the size cap gives feedback 1");
constexpr float kStableDampTop = static_cast<float>(1.0 / static_cast<double>(kReverbDampingScale));
static_assert(CombDampingFor(kStableDampTop) == 1.0f, "the damp cap gives state weight 1");

// The arithmetic limit for a control that sets a feedback path, held where
// it would leave the combs unstable: the arithmetic result wherever the
// gain it gives (`gain`, the setter's formula) is at most 1; `top` (gain
// exactly 1) where that gain would exceed 1 or the result is not finite
// because v is +inf; the range's low bound for NaN and -inf, which the form
// would otherwise turn into NaN.
inline float StableClamp(float v, ControlRange range, float (*gain)(float), float top) {
    const float limited = ArithmeticClamp(v, range);
    if (std::isfinite(limited) && gain(limited) <= 1.0f) return limited;
    if (std::isnan(v) || v < -std::numeric_limits<float>::max()) return range.low;
    return top;
}

// The arithmetic limit for a control that only sets a gain of the mix: the
// form for every finite sample; a non-finite one (which the form would turn
// into NaN outputs) gives the nearer bound, NaN the low one.
inline float FiniteClamp(float v, ControlRange range) {
    if (std::isfinite(v)) return ArithmeticClamp(v, range);
    return v > 0.0f ? range.high : range.low;
}

// The values the module hands to the model's setters for a control sample.
inline float LimitSize(float sample) {  // SetRoomSize
    return StableClamp(sample, kSizeRange, &RoomFeedbackFor, kStableSizeTop);
}
inline float LimitDamp(float sample) {  // SetDamping
    return StableClamp(sample, kDampRange, &CombDampingFor, kStableDampTop);
}
inline float LimitWidth(float sample) { return FiniteClamp(sample, kWidthRange); }  // SetWidth
inline float LimitMix(float sample) { return FiniteClamp(sample, kMixRange); }

// "Mix" splits into the wet and dry arguments: SetWetLevel(mix + 0.5),
// SetDryLevel(1 - (mix + 0.5)), for a limited mix.
inline float WetArgument(float mix) { return static_cast<float>(static_cast<double>(mix) + 0.5); }
inline float DryArgument(float mix) {
    return static_cast<float>(1.0 - (static_cast<double>(mix) + 0.5));
}

// What a control sample gives in the running network (not frozen).
// "Size": the comb feedback, 0.728 at the bottom of the range, at most 1.
inline float SizeToFeedback(float sample) { return RoomFeedbackFor(LimitSize(sample)); }
// "Damp": the comb lowpass's state weight, from 0.04; at 1 the lowpass holds.
inline float DampToDamping(float sample) { return CombDampingFor(LimitDamp(sample)); }
// "Width": 1 keeps the channels apart, 0 mixes both networks equally.
inline float WidthToWidth(float sample) { return LimitWidth(sample); }
// "Mix": the overall wet gain (0 to 3) and each input's dry gain (2 to 0),
// before Gated mode's release. In decibels: 20 log10 of these.
inline float MixToWetGain(float sample) { return WetLevelFor(WetArgument(LimitMix(sample))); }
inline float MixToDryGain(float sample) { return DryLevelFor(DryArgument(LimitMix(sample))); }

// Seconds for a comb's loop to fall by 60 dB at low frequencies (where its
// lowpass passes everything), for a comb `length` samples long at
// `sample_rate`: the tail's decay time, to the accuracy of a description.
// Infinite for a feedback of 1 or more (frozen, or held at the cap).
inline double CombDecaySeconds(float feedback, std::int32_t length, double sample_rate) {
    if (!(feedback < 1.0f)) return std::numeric_limits<double>::infinity();
    if (!(feedback > 0.0f)) return 0.0;
    const double passes = std::log(1e-3) / std::log(static_cast<double>(feedback));
    return passes * static_cast<double>(length) / sample_rate;
}
// The same for the network's mean comb length.
inline double DecaySeconds(float feedback, double sample_rate) {
    std::int32_t total = 0;
    for (int i = 0; i < kReverbCombCount; ++i) total += CombLength(0, i) + CombLength(1, i);
    return CombDecaySeconds(feedback, total / (2 * kReverbCombCount), sample_rate);
}

}  // namespace hall
