// Ramp smoother: turns a stepped signal into straight-line ramps whose length
// a rate signal selects through the ramp-time table.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include "modules/glide/ramp_table.h"
#include "se_sdk/se_numeric.h"

namespace glide {

// Every output sample goes out through se::FlushBelowFltMin(): anything of
// magnitude below FLT_MIN (the subnormals, and -0.0 with them) becomes +0.0;
// every other value, infinities and NaN included, passes bit for bit.
// Subnormals are far below anything audible, yet they slow down the
// arithmetic of whatever module reads them next. Only what is written is
// flushed: the ramp state keeps its exact values, so a ramp through the
// subnormal range still ends on its target.

// Smoother state, held by value in its owner (the ramp-time table is inline).
// Standard library only (with se_numeric.h, which is too); the owner maps its
// pins onto Process().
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
    // Returns the output sample, passed through se::FlushBelowFltMin():
    //   - rate not above 0 (zero, negative, NaN): `input` itself; the ramp
    //     state is held unchanged;
    //   - a ramp under way: one more step along it;
    //   - otherwise a new ramp starts: the output is the previous target
    //     exactly, `input` becomes the new target, and the rate picks the
    //     number n of steps that lead to it (n = 0 means the next sample
    //     starts another ramp: a one-sample delay).
    // The state itself is never flushed.
    float Tick(float input, float rate);

    // Tick() over `count` samples: output[k] = Tick(input[k], rate[k]), with
    // the same results bit for bit and the same state afterwards. Writes
    // nothing when `count` <= 0. Each output element is written after its
    // input elements are read, so output may be the very buffer of either
    // input (not one that overlaps it at another offset).
    void Process(const float* input, const float* rate, float* output, int32_t count);

    // output[k] = se::FlushBelowFltMin(input[k]) for every k below `count`
    // (nothing when `count` <= 0); output may be the very buffer of input.
    static void CopyFlushed(const float* input, float* output, int32_t count);

    // The ramp time in seconds for a rate in volts (see RampTimeTable).
    float LookupPeriod(float volts) const { return m_table.LookupPeriod(volts); }

    // Number of steps for a ramp of `seconds` at the kept sample rate
    // (StepCount()).
    int32_t RampLength(float seconds) const { return StepCount(seconds, m_samples_per_second); }

    // Number of steps of a ramp started at a rate sample of `rate` (above 0)
    // at the kept sample rate.
    int32_t StepsAtRate(float rate) const { return StepsAt(rate, m_samples_per_second); }

    // The smallest rate sample from which on every ramp has 0 steps (the
    // output is the input delayed by one sample), found at Init(); NaN when
    // no rate gives 0 steps at the kept sample rate.
    float DelayRate() const { return m_delay_rate; }

    // Ramps of up to this many steps have their rates found at Init().
    static constexpr int32_t kRangedSteps = 127;
    // The rates (above 0) whose ramps have exactly `n` steps, 0 <= n <=
    // kRangedSteps, as the closed range [low, high]: found at Init() from
    // the exact mapping, so a ramp start whose rate lies in the range of the
    // last start's steps takes them without the table read. low is NaN where
    // no rate gives `n` steps at the kept sample rate.
    struct RateRange {
        float low;
        float high;
    };
    RateRange RatesWithSteps(int32_t n) const { return m_rates_with_steps[n]; }

    // Read access for the owner's diagnostics and for tests.
    const RampTimeTable& Table() const { return m_table; }
    float SamplesPerSecond() const { return m_samples_per_second; }
    int32_t Remaining() const { return m_remaining; }
    float Start() const { return m_start; }
    float Target() const { return m_target; }
    float Current() const { return m_current; }
    float StepSize() const { return m_step; }

private:
    // Working copy of the ramp state. Process() runs on a local one and
    // stores it back once: output stores through a float pointer could
    // alias the float members as far as the compiler can tell, which would
    // force a reload and a store of the state around every sample.
    struct Ramp {
        int32_t remaining;
        float start;
        float target;
        float current;
        float step;
    };
    Ramp LoadRamp() const { return Ramp{m_remaining, m_start, m_target, m_current, m_step}; }
    void StoreRamp(const Ramp& ramp);

    // The ramp value one step on: the sum in double, rounded to a float.
    static float AddStep(float current, float step);
    // The steps of a ramp started at `rate` (above 0).
    int32_t StepsAt(float rate, float samples_per_second) const;
    // Starts a new ramp towards `input` and answers its first (unflushed)
    // output; `rate` must be above 0.
    float StartRamp(Ramp& ramp, float input, float rate, float samples_per_second) const;
    // StartRamp() with its number of steps `n` known.
    static float StartRampOf(Ramp& ramp, float input, int32_t n);

    // The stretches Process() runs as loops of their own. Each starts at
    // sample `k`, which must meet its condition, writes flushed outputs and
    // answers the first sample it did not take. They take and give the ramp
    // state by value, so that Process() can keep its copy in registers.
    // Rate not above 0: the input passes, up to `count`.
    static int32_t PassInput(const float* input, const float* rate, float* output, int32_t k, int32_t count);
    // A ramp under way from `current` by `step` and the rate above 0: steps
    // along it while the rate stays above 0, up to `end` (at most the ramp's
    // remaining steps on), each value flushed as it goes out if `flush`,
    // which a ramp needs unless ClearOfSubnormals().
    struct Steps {
        float current;
        int32_t end;
    };
    static Steps StepAlong(float current, float step, bool flush, const float* rate, float* output, int32_t k,
                           int32_t end);
    // Whether every value of a ramp from `start` by `step` is +0 or at least
    // FLT_MIN in magnitude (or not finite), so that it needs no flush.
    static bool ClearOfSubnormals(float start, float step);
    // No ramp under way and the rate at or above `delay_rate`: ramps of 0
    // steps, each sample putting out the previous target (`target` first)
    // and taking its input as the next, while the rate stays there.
    struct Delayed {
        float last;    // the value put out last
        float target;  // the input taken last
        int32_t end;
    };
    static Delayed DelayInput(float target, const float* input, const float* rate, float* output, int32_t k,
                              int32_t count, float delay_rate);
    // Process() from sample `k` on (k < count), the ramp state taken up.
    [[gnu::noinline]] void ProcessFrom(const float* input, const float* rate, float* output, int32_t k,
                                       int32_t count);
    // Ramps of fewer steps than this go sample by sample (see Process()).
    static constexpr int32_t kShortRamp = 8;
    // The steps of a ramp start and the rates that share them (see
    // m_known).
    struct Known {
        RateRange rates;
        int32_t steps;
    };
    // Known for a rate above 0 that the last one's rates do not hold: the
    // table read, out of line so that the loops around it stay small.
    [[gnu::noinline]] Known LookUpSteps(float rate) const;
    // Starts and steps of ramps of fewer than kShortRamp steps, sample by
    // sample as Tick() goes, from sample `k`, whose rate must be above 0 and
    // either steps left (fewer than kShortRamp) or none and the rate below
    // the delay rate. Goes on to the first bypass, ramp of 0 steps or ramp
    // of kShortRamp steps or more (whose start it takes), or to `count`.
    struct Shorts {
        Ramp ramp;
        Known known;
        int32_t end;   // the first sample not taken
        bool started;  // whether a ramp started
    };
    Shorts ShortRamps(Ramp ramp, Known known, const float* input, const float* rate, float* output, int32_t k,
                      int32_t count) const;
    // The smallest rate (above 0) whose ramps have at most `n` steps; NaN
    // where even an infinite rate has more.
    float FewestRateFor(int32_t n) const;
    // Fills m_rates_with_steps and m_delay_rate.
    void FindRateRanges();

    float m_samples_per_second = 44100.0f;
    int32_t m_remaining = 0;   // samples left in the current ramp
    float m_start = 0.0f;      // value at which the current ramp began
    float m_target = 0.0f;     // value towards which it moves
    float m_current = 0.0f;    // ramp value output last
    float m_step = 0.0f;       // increment per sample
    float m_delay_rate = std::numeric_limits<float>::quiet_NaN();  // see DelayRate()
    // The rates of the steps of the last ramp start Process() worked out,
    // and the steps: a rate that stays within them from one start to the
    // next (held, or moving a little) needs no new table read. Either a
    // range of m_rates_with_steps or, for longer ramps, the one rate. NaN
    // matches no rate.
    Known m_known = {{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()}, 0};
    RateRange m_rates_with_steps[kRangedSteps + 1] = {};
    RampTimeTable m_table;
};

// The per-sample functions are defined here so that Process() and any other
// caller get them inlined; out of line they cost a call, a reload of the
// state and, on 32-bit x86, a trip through the x87 stack for every float
// they return.

inline void GlideCore::StoreRamp(const Ramp& ramp) {
    m_remaining = ramp.remaining;
    m_start = ramp.start;
    m_target = ramp.target;
    m_current = ramp.current;
    m_step = ramp.step;
}

inline float GlideCore::AddStep(float current, float step) {
    return static_cast<float>(static_cast<double>(current) + static_cast<double>(step));
}

inline int32_t GlideCore::StepsAt(float rate, float samples_per_second) const {
    // A positive rate below FLT_MIN reads the table exactly where 0 does: any
    // rate sample under about 3e-12 (3e-11 V) leaves a == -1 once rounded
    // (see LocateRate()). Reading it as 0 gives the same bits without
    // multiplying a subnormal, which on some processors takes a slow path
    // worth dozens of ramp steps (and Process() may also work out a start
    // ahead that it then drops).
    const float positive = rate < FLT_MIN ? 0.0f : rate;
    const float volts = static_cast<float>(static_cast<double>(positive) * se::kVoltsPerUnit);
    return StepCount(LookupPeriod(volts), samples_per_second);
}

inline float GlideCore::StartRamp(Ramp& ramp, float input, float rate, float samples_per_second) const {
    return StartRampOf(ramp, input, StepsAt(rate, samples_per_second));
}

inline float GlideCore::StartRampOf(Ramp& ramp, float input, int32_t n) {
    // Starting from the previous target, not from the current value, keeps
    // the rounding of the float additions from carrying over into the next
    // ramp.
    ramp.start = ramp.target;
    ramp.target = input;
    // With n == 0 the step is never applied; 0 avoids dividing by zero.
    ramp.step = n == 0 ? 0.0f
                       : static_cast<float>((static_cast<double>(ramp.target) - static_cast<double>(ramp.start)) / n);
    ramp.remaining = n;
    ramp.current = ramp.start;
    return ramp.start;
}

inline float GlideCore::Tick(float input, float rate) {
    Ramp ramp = LoadRamp();
    float output;
    // Negated so that NaN bypasses as well.
    if (!(rate > 0.0f)) {
        output = input;
    } else if (ramp.remaining > 0) {
        --ramp.remaining;
        ramp.current = AddStep(ramp.current, ramp.step);
        output = ramp.current;
    } else {
        output = StartRamp(ramp, input, rate, m_samples_per_second);
    }
    StoreRamp(ramp);
    return se::FlushBelowFltMin(output);
}

}  // namespace glide
