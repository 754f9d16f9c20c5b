// Input signals for stream pins, readable at any sample position so that two
// instances fed over differently cut blocks see exactly the same samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/validator/subject.h"

namespace sevalidate {

struct PinSignal {
    enum Kind { Constant, Noise, Sine, Alternate, Steps, Burst };
    Kind kind = Constant;
    float a = 0.0f;  // Constant: the value; Noise: low end; Sine: centre; Alternate: magnitude
    float b = 0.0f;  // Noise: high end; Sine: amplitude
    double cycles_per_sample = 0.0;  // Sine
    uint64_t seed = 0;               // Noise
    std::vector<float> steps;        // Steps: values in turn, each held for `period` samples
    int64_t period = 1;
    // Burst: `a` at sample 0, then `base`, but noise within `base` +- `b` for
    // the `length` samples from `start` on.
    float base = 0.0f;
    int64_t start = 0;
    int64_t length = 0;

    float At(int64_t n) const;
    static PinSignal Const(float value);
    static PinSignal UniformNoise(uint64_t seed, float lo, float hi);
};

// The kinds of input the output check feeds.
enum class Stimulus { Noise, Silence, Dc, NearNyquist, FltMin };
const char* StimulusName(Stimulus stimulus);
const std::vector<Stimulus>& AllStimuli();

// A signal of `kind` for a pin documented over `range`, inside that range.
PinSignal MakeSignal(Stimulus kind, const PinRange& range, uint64_t seed);

// One signal per pin of the subject (entries for pins that are not stream
// inputs are unused).
using InputPlan = std::vector<PinSignal>;

// Every stream input gets a signal of `kind`.
InputPlan PlanAll(const Subject& subject, Stimulus kind, uint64_t seed);
// Every stream input in-range noise.
InputPlan PlanNoise(const Subject& subject, uint64_t seed);

}  // namespace sevalidate
