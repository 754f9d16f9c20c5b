// Check 9: the idle notice. A module may tell the host that its output has
// died away (host opcode 10) only when it has: the host stops calling it
// then, and whatever it still had to play is cut. Noise on the audio inputs
// builds up a tail; then every input turns static (silent audio, the
// controls at new constant values), as when a patch stops playing, and the
// module runs until it sends the notice. Every output sample of the call
// that sent it must be below the silence threshold.
#include <algorithm>
#include <cmath>
#include <sstream>

#include "se_sdk/se_numeric.h"
#include "tools/validator/checks.h"
#include "tools/validator/driver.h"

namespace sevalidate {
namespace {

// Per sample, in sample units: -100 dB of full scale. Lower than anything a
// listener hears, higher than the residue a module may leave between the
// samples its own silence test looks at.
constexpr double kSilence = 1.0e-5;
// How long the module may take to fall silent: a reverb tail at its default
// size needs a few seconds.
constexpr int64_t kStaticSamples = 196608;

struct IdleCase {
    float rate;
    int32_t block;
    std::vector<int32_t> values;
    std::vector<float> before;  // control values while the audio plays
    std::vector<float> after;   // control values once everything is static
    bool audio_at_rest;         // the static audio inputs hold their resting values, not silence
};

std::string ControlsText(const Subject& subject, const std::vector<float>& controls) {
    std::string text;
    for (int32_t pin : subject.control_inputs)
        text += std::string(text.empty() ? "" : ", ") + "\"" + subject.PinName(pin) + "\" " +
                Num(static_cast<double>(controls[static_cast<size_t>(pin)]) * se::kVoltsPerUnit) + " V";
    return text;
}

std::string RunIdleCase(const Subject& subject, const IdleCase& c, uint64_t seed) {
    const int64_t playing = 8192;
    const int64_t end = playing + kStaticSamples;
    InputPlan plan(subject.pins.size());
    for (int32_t pin : subject.audio_inputs)
        plan[static_cast<size_t>(pin)] = MakeSignal(Stimulus::Noise, subject.ranges[static_cast<size_t>(pin)], Mix(seed, static_cast<uint64_t>(pin)));
    for (int32_t pin : subject.control_inputs) plan[static_cast<size_t>(pin)] = PinSignal::Const(c.before[static_cast<size_t>(pin)]);

    Driver driver(subject, c.rate, c.block);
    if (!driver.ok()) return "\"main\" answered null";
    driver.Open();
    driver.ConnectInputs(PinStatus::Streaming, c.values);
    CallChecks checks;
    checks.markers = false;
    checks.inputs = false;
    bool stopped = false;
    while (driver.position() < end) {
        if (!stopped && driver.position() >= playing) {
            // The patch stops: silent audio, new constant controls, every input static.
            stopped = true;
            for (int32_t pin : subject.audio_inputs) {
                const PinRange& r = subject.ranges[static_cast<size_t>(pin)];
                plan[static_cast<size_t>(pin)] = c.audio_at_rest ? PinSignal::Const(r.rest) : MakeSignal(Stimulus::Silence, r, 0);
            }
            for (int32_t pin : subject.control_inputs) plan[static_cast<size_t>(pin)] = PinSignal::Const(c.after[static_cast<size_t>(pin)]);
            driver.ConnectStreams(PinStatus::Static);
        }
        const int64_t notices = driver.instance().idle_notices();
        const int32_t frames = static_cast<int32_t>(std::min<int64_t>(c.block, (stopped ? end : playing) - driver.position()));
        driver.ClearOutputs();
        const std::string failure = driver.Process(plan, 0, frames, checks);
        if (!failure.empty()) return failure;
        if (driver.instance().idle_notices() == notices) continue;
        for (size_t o = 0; o < driver.outputs().size(); ++o) {
            const std::vector<float>& out = driver.outputs()[o];
            for (size_t k = 0; k < out.size(); ++k) {
                if (!(std::fabs(static_cast<double>(out[k])) <= kSilence)) {
                    const int32_t pin = subject.stream_outputs[o];
                    const int64_t n = driver.position() - frames + static_cast<int64_t>(k);
                    const std::string when =
                        stopped ? Num(static_cast<double>(driver.position() - playing) / c.rate) +
                                      " s after the inputs turned static"
                                : std::string("while the audio inputs were streaming");
                    return "sent the idle notice in the call that ends at sample " + std::to_string(driver.position()) +
                           " (" + when + ") while pin " + std::to_string(pin) + " \"" +
                           subject.PinName(pin) + "\" was at " + Num(out[k]) + " (sample " + std::to_string(n) +
                           "), above the silence threshold " + Num(kSilence);
                }
            }
        }
        return "";  // idle, and silent
    }
    return "";
}

}  // namespace

CheckResult RunIdleCheck(const CheckContext& context) {
    CaseLog log("idle", 9, context);
    const Subject& subject = context.subject;
    const std::vector<int32_t> blocks = context.level == 1 ? std::vector<int32_t>{1, 1024}
                                                           : std::vector<int32_t>{1, 17, 64, 1024, 4096};
    const int variants = context.level == 1 ? 6 : context.level == 2 ? 12 : 24;
    const float rate = 44100.0f;

    int64_t index = 0;
    for (const auto& values : EveryEntryCombination(subject)) {
        for (int32_t block : blocks) {
            for (int variant = 0; variant < variants; ++variant, ++index) {
                Rng rng(log.SeedOf(index));
                IdleCase c{rate, block, values, std::vector<float>(subject.pins.size(), 0.0f),
                           std::vector<float>(subject.pins.size(), 0.0f), variant % 3 == 2};
                // Variant 0 plays with the controls at rest and stops with
                // them at the top of their ranges (a gate opens, a tail is
                // held); the others draw both at random.
                for (int32_t pin : subject.control_inputs) {
                    const PinRange& r = subject.ranges[static_cast<size_t>(pin)];
                    c.before[static_cast<size_t>(pin)] = variant == 0 ? r.rest : rng.Uniform(r.lo, r.hi);
                    c.after[static_cast<size_t>(pin)] = variant == 0 ? r.hi : rng.Uniform(r.lo, r.hi);
                }
                std::ostringstream inputs;
                inputs << "rate " << RateText(rate) << ", block " << block << ", noise for 8192 samples";
                if (!subject.control_inputs.empty()) inputs << " with " << ControlsText(subject, c.before);
                inputs << ", then every input static for " << kStaticSamples << " samples, the audio "
                       << (c.audio_at_rest ? "at its resting value" : "silent");
                if (!subject.control_inputs.empty()) inputs << " with " << ControlsText(subject, c.after);
                if (!subject.value_inputs.empty()) inputs << ", " << ValuesText(subject, values);
                log.Begin(index, inputs.str());
                const std::string failure = RunIdleCase(subject, c, rng.Next());
                if (!failure.empty()) log.Fail(failure);
            }
        }
    }
    return log.Finish();
}

}  // namespace sevalidate
