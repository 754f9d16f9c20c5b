/*
 * Computes test input for a module's stream pins as pure functions of the sample position, so no
 * state is carried from one block to the next. MakeSignal turns a kind of stimulus and a pin's
 * range into the parameters of a PinSignal, PlanAll does so for each stream input of a subject,
 * and At then evaluates the signal at a given sample.
 */
#include "tools/validator/stimulus.h"

#include <cfloat>
#include <cmath>

#include "tools/validator/random.h"

namespace sevalidate {

// Positions are expected to be 0 or greater; with Steps a negative one would give a negative
// index.
float PinSignal::At(int64_t n) const {
    switch (kind) {
    case Constant:
        return a;
    case Noise:
        return HashUniform(seed, n, a, b);
    case Sine: {
        // Keeping only the fraction of the cycle count keeps the sine's argument small at late
        // positions: 0.49 cycles per sample at n = 3 is 1.47 cycles, so the phase is 0.47.
        const double phase = std::fmod(cycles_per_sample * static_cast<double>(n), 1.0);
        return static_cast<float>(a + b * std::sin(6.283185307179586 * phase));
    }
    case Alternate:
        return (n & 1) ? -a : a;
    case Steps:
        if (steps.empty()) return 0.0f;
        // With three steps and a period of 4, sample 13 is in hold 13 / 4 = 3, and 3 % 3 = 0
        // selects the first value again. A period of 0 or less counts as 1, which avoids a
        // division by zero.
        return steps[static_cast<size_t>((n / (period > 0 ? period : 1)) % static_cast<int64_t>(steps.size()))];
    case Burst:
        // Tested first, so sample 0 yields `a` even when the burst starts at 0.
        if (n == 0) return a;
        if (n >= start && n < start + length) return HashUniform(seed, n, base - b, base + b);
        return base;
    }
    return 0.0f;
}

PinSignal PinSignal::Const(float value) {
    PinSignal s;
    s.kind = Constant;
    s.a = value;
    return s;
}

PinSignal PinSignal::UniformNoise(uint64_t seed, float lo, float hi) {
    PinSignal s;
    s.kind = Noise;
    s.a = lo;
    s.b = hi;
    s.seed = seed;
    return s;
}

const char* StimulusName(Stimulus stimulus) {
    switch (stimulus) {
    case Stimulus::Noise: return "noise";
    case Stimulus::Silence: return "silence";
    case Stimulus::Dc: return "dc";
    case Stimulus::NearNyquist: return "sine near half the rate";
    case Stimulus::FltMin: return "+-FLT_MIN";
    }
    return "?";
}

const std::vector<Stimulus>& AllStimuli() {
    static const std::vector<Stimulus> all = {Stimulus::Noise, Stimulus::Silence, Stimulus::Dc,
                                              Stimulus::NearNyquist, Stimulus::FltMin};
    return all;
}

PinSignal MakeSignal(Stimulus kind, const PinRange& range, uint64_t seed) {
    const float lo = range.lo, hi = range.hi;
    const bool zero_inside = lo <= 0.0f && hi >= 0.0f;
    switch (kind) {
    case Stimulus::Noise:
        return PinSignal::UniformNoise(seed, lo, hi);
    case Stimulus::Silence:
        return PinSignal::Const(zero_inside ? 0.0f : lo);
    case Stimulus::Dc:
        // The level is drawn at position -1, which the samples of a signal, counted from 0, do not
        // use.
        return PinSignal::Const(HashUniform(seed, -1, lo, hi));
    case Stimulus::NearNyquist: {
        PinSignal s;
        s.kind = PinSignal::Sine;
        s.a = static_cast<float>(0.5 * (static_cast<double>(lo) + hi));
        s.b = static_cast<float>(0.5 * (static_cast<double>(hi) - lo));
        // At exactly 0.5 each sample would fall on a zero of the sine. At 0.49 the samples drift
        // through the wave: n = 25 is 12.25 cycles, phase 0.25, the full peak.
        s.cycles_per_sample = 0.49;
        return s;
    }
    case Stimulus::FltMin: {
        // FLT_MIN is the smallest normal float, so scaling it down gives subnormal numbers. A
        // range of -1 to 1 gets both signs in turn, 0 to 1 gets a constant FLT_MIN, and 0.5 to 1
        // gets its low end, 0.5.
        if (lo <= -FLT_MIN && hi >= FLT_MIN) {
            PinSignal s;
            s.kind = PinSignal::Alternate;
            s.a = FLT_MIN;
            return s;
        }
        return PinSignal::Const(zero_inside ? FLT_MIN : lo);
    }
    }
    return PinSignal::Const(0.0f);
}

InputPlan PlanAll(const Subject& subject, Stimulus kind, uint64_t seed) {
    InputPlan plan(subject.pins.size());
    // The plan is indexed by pin number, and mixing that number into the seed gives each pin its
    // own sequence.
    for (int32_t pin : subject.stream_inputs)
        plan[static_cast<size_t>(pin)] = MakeSignal(kind, subject.ranges[static_cast<size_t>(pin)], Mix(seed, static_cast<uint64_t>(pin)));
    return plan;
}

InputPlan PlanNoise(const Subject& subject, uint64_t seed) { return PlanAll(subject, Stimulus::Noise, seed); }

}  // namespace sevalidate
