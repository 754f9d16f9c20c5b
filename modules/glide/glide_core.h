// Ramp smoother: turns a stepped signal into straight-line ramps whose length
// a rate signal selects through the ramp-time table.
#pragma once

#include <cstdint>

#include "modules/glide/ramp_table.h"

namespace glide {

// Smoother state, held by value in its owner (the ramp-time table is inline).
// Standard library only; the owner maps its pins onto Process().
//
// Lifecycle: Init() once the sample rate is known and before the first
// Process() (the state is undefined until then). Init() may be called again
// at any later time; it starts from scratch. All other functions allocate
// nothing and may be called from the audio path.
class GlideCore {
public:
    // Clears the ramp state (no ramp under way, start, target, current value
    // and step all 0), keeps `samples_per_second` for the ramp lengths and
    // fills the ramp-time table. The first ramp after Init() thus starts
    // from 0.
    void Init(float samples_per_second);

    // One sample with the rate signal in use. `input` is the signal to
    // smooth (any units), `rate` the rate sample (1.0 stands for 10 V).
    // Returns the output sample:
    //   - rate not above 0 (zero, negative, NaN): `input` itself; the ramp
    //     state is held unchanged;
    //   - a ramp under way: one more step along it;
    //   - otherwise a new ramp starts: the output is the previous target
    //     exactly, `input` becomes the new target, and the rate picks the
    //     number n of steps that lead to it (n = 0 means the next sample
    //     starts another ramp: a one-sample delay).
    float Tick(float input, float rate);

    // Tick() over `count` samples: output[k] = Tick(input[k], rate[k]).
    // Writes nothing when `count` <= 0. Each output element is written after
    // its input elements are read, so output may alias either input.
    void Process(const float* input, const float* rate, float* output, int32_t count);

    // The ramp time in seconds for a rate in volts (see RampTimeTable).
    float LookupPeriod(float volts) const { return m_table.LookupPeriod(volts); }

    // Number of steps for a ramp of `seconds` at the kept sample rate: the
    // exact product of the two floats truncated toward zero. A product that
    // is not a number or below 0 gives 0 and one beyond the int32 range
    // gives INT32_MAX, so no sample rate turns into an undefined conversion.
    int32_t RampLength(float seconds) const;

    // Read access for the owner's diagnostics and for tests.
    const RampTimeTable& Table() const { return m_table; }
    float SamplesPerSecond() const { return m_samples_per_second; }
    int32_t Remaining() const { return m_remaining; }
    float Start() const { return m_start; }
    float Target() const { return m_target; }
    float Current() const { return m_current; }
    float StepSize() const { return m_step; }

private:
    float StartRamp(float input, float rate);

    float m_samples_per_second = 44100.0f;
    int32_t m_remaining = 0;   // samples left in the current ramp
    float m_start = 0.0f;      // value at which the current ramp began
    float m_target = 0.0f;     // value towards which it moves
    float m_current = 0.0f;    // ramp value output last
    float m_step = 0.0f;       // increment per sample
    RampTimeTable m_table;
};

}  // namespace glide
