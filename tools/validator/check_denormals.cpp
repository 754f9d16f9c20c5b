// Check 5: denormals. After noise, many seconds of silence must not leave
// subnormal values in the outputs; and processing subnormal input must cost
// at most 1.2 times processing normal input, measured as a ratio within
// the same run (each side's best time over many interleaved rounds, so
// that load on the machine affects both alike).
#include <algorithm>
#include <cfloat>
#include <chrono>
#include <sstream>

#include "tools/validator/checks.h"
#include "tools/validator/driver.h"

namespace sevalidate {
namespace {

constexpr double kAllowedRatio = 1.2;

// Noise of magnitude `scale` about the point of the pin's range nearest to 0.
PinSignal Tiny(const PinRange& range, float scale, uint64_t seed) {
    const float centre = range.lo <= 0.0f && range.hi >= 0.0f ? 0.0f : range.lo;
    const float lo = std::max(range.lo, centre - scale);
    const float hi = std::min(range.hi, centre + scale);
    return PinSignal::UniformNoise(seed, lo, hi);
}

// One side of the measurement: an instance whose input buffers hold one
// block of its kind of input, fed again on every call.
struct TimedRun {
    std::unique_ptr<Driver> driver;
};

// Seconds for `count` calls of `frames` samples, timed as one stretch so
// that the clock's resolution does not matter.
double TimeRound(TimedRun& run, int32_t frames, int count) {
    sehost::Instance& m = run.driver->instance();
    const auto start = std::chrono::steady_clock::now();
    for (int b = 0; b < count; ++b) m.Process(0, frames);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Answers the ratio subnormal / normal cost.
double MeasureRatio(const Subject& subject, Rng& rng, int rounds) {
    constexpr int32_t kFrames = 64;
    int blocks_per_round = 256;
    const std::vector<int32_t> values = RandomValues(subject, rng);
    TimedRun runs[2];
    const float scales[2] = {1.0e-3f, FLT_MIN * 0.5f};
    for (int side = 0; side < 2; ++side) {
        runs[side].driver.reset(new Driver(subject, 48000.0f, kFrames));
        Driver& driver = *runs[side].driver;
        driver.SetCollect(false);
        driver.Open();
        driver.ConnectInputs(PinStatus::Streaming, values);
        driver.instance().ReserveBuffers(kFrames);
        const uint64_t seed = rng.Next();
        for (int32_t pin : subject.stream_inputs) {
            const PinSignal signal = Tiny(subject.ranges[static_cast<size_t>(pin)], scales[side], Mix(seed, static_cast<uint64_t>(pin)));
            float* buffer = driver.instance().Buffer(pin);
            for (int32_t k = 0; k < kFrames; ++k) buffer[k] = signal.At(k);
        }
        // Settle the module's state into the regime of its input first.
        for (int warm = 0; warm < 8; ++warm) TimeRound(runs[side], kFrames, blocks_per_round);
    }
    // Rounds long against the clock's resolution: at least 2 ms each.
    while (blocks_per_round < (1 << 20) && TimeRound(runs[0], kFrames, blocks_per_round) < 2e-3) blocks_per_round *= 2;
    double best[2] = {1e30, 1e30};
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            const int side = (round + k) & 1;
            best[side] = std::min(best[side], TimeRound(runs[side], kFrames, blocks_per_round));
        }
    }
    return best[1] / std::max(best[0], 1e-12);
}

}  // namespace

CheckResult RunDenormalCheck(const CheckContext& context) {
    CaseLog log("denormals", 5, context);
    const Subject& subject = context.subject;
    const std::vector<float> rates = {44100.0f, 8000.0f, 192000.0f};
    const double silence_seconds = context.level == 1 ? 4.0 : context.level == 2 ? 10.0 : 30.0;
    const int variants = context.level == 1 ? 2 : 4;

    int64_t index = 0;
    for (float rate : rates) {
        for (int variant = 0; variant < variants; ++variant, ++index) {
            Rng rng(log.SeedOf(index));
            const std::vector<int32_t> values = RandomValues(subject, rng);
            const InputPlan noise = PlanNoise(subject, rng.Next());
            // Silence on every input, or on one input with the others held at
            // their resting values.
            InputPlan silence(subject.pins.size());
            int32_t silent_pin = -1;
            if (variant % 2 == 1 && !subject.stream_inputs.empty()) silent_pin = rng.Pick(subject.stream_inputs);
            for (int32_t pin : subject.stream_inputs) {
                const PinRange& range = subject.ranges[static_cast<size_t>(pin)];
                const bool silent = silent_pin < 0 || pin == silent_pin;
                silence[static_cast<size_t>(pin)] = PinSignal::Const(silent ? MakeSignal(Stimulus::Silence, range, 0).a : range.rest);
            }
            const int32_t block = variant < 2 ? 256 : rng.Range(1, 2048);
            std::ostringstream inputs;
            inputs << "rate " << RateText(rate) << ", block " << block << ", 1 s of noise then " << silence_seconds
                   << " s of silence on "
                   << (silent_pin < 0 ? std::string("every input")
                                      : std::string("\"") + subject.PinName(silent_pin) + "\", the others at rest");
            if (!subject.value_inputs.empty()) inputs << ", " << ValuesText(subject, values);
            log.Begin(index, inputs.str());

            Driver driver(subject, rate, block);
            driver.SetCollect(false);
            driver.Open();
            driver.ConnectInputs(PinStatus::Streaming, values);
            CallChecks during_noise;
            CallChecks during_silence;
            during_silence.normal = true;
            std::string failure;
            const int64_t noise_end = static_cast<int64_t>(rate);
            const int64_t end = noise_end + static_cast<int64_t>(silence_seconds * rate);
            while (driver.position() < end && failure.empty()) {
                const bool quiet = driver.position() >= noise_end;
                failure = driver.Process(quiet ? silence : noise, 0, block, quiet ? during_silence : during_noise);
            }
            if (!failure.empty()) log.Fail("in the silence, " + failure);
        }
    }

    if (context.timing) {
        Rng rng(log.SeedOf(index));
        log.Begin(index, "cost of subnormal input against normal input, 48000 Hz, blocks of 64");
        double ratio = 0.0;
        // A busy machine can spoil one measurement; three tries.
        for (int attempt = 0; attempt < 3; ++attempt) {
            ratio = MeasureRatio(subject, rng, context.level == 1 ? 15 : 40);
            if (ratio <= kAllowedRatio) break;
        }
        log.Note("cost ratio " + Num(ratio));
        if (ratio > kAllowedRatio)
            log.Fail("processing subnormal input costs " + Num(ratio) + " times processing normal input (at most " +
                     Num(kAllowedRatio) + " allowed)");
    } else {
        log.Note("cost ratio not measured (--no-timing)");
    }
    return log.Finish();
}

}  // namespace sevalidate
