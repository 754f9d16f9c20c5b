// TB-Hall's guards, one row each: the module, driven as the host drives it,
// against the network run here with that one guard taken out. The network
// started again once it shows a value that is not finite; "Size" and "Damp"
// held where a loop would gain on every pass, and a control that is not
// finite read as a bound; the flushes that keep subnormals (and -0) out of
// the loops and the outputs. Each fixture past a line is one the plain
// arithmetic gets wrong; each twin lies just inside it and must come out
// exactly as the plain arithmetic has it.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "host/instance.h"
#include "modules/hall/hall_controls.h"
#include "modules/hall/hall_module.h"
#include "modules/hall/reverb_model.h"
#include "tests/modules/hall/reference_reverb.h"
#include "tests/support/guard_table.h"
#include "tests/support/module_harness.h"

namespace {

using setest::GuardRow;
using setest::GuardRun;

constexpr int32_t kBlock = 256;

// Constant control samples, the pins' defaults unless a row sets them.
struct Controls {
    float size = 0.5f, width = 0.5f, damp = 0.5f, mix = 0.0f;
};

// Which guards the plain network keeps.
struct Kept {
    bool restart = true;  // started again from silence once not finite
    bool limits = true;   // "Size" and "Damp" held at loop gain 1, non-finite controls at a bound
};

// "L In" (the only input, so it feeds both channels) through the module;
// "L Out" comes back.
std::vector<float> ThroughTheModule(const std::vector<float>& left, const Controls& c) {
    sehost::Instance instance(&setest::LinkedFactory<hall::Module>);
    instance.SetBlockSize(kBlock);
    instance.Open();
    return setest::Run(instance,
                       {{hall::kLeftInPin, left},
                        {hall::kRightInPin, {0.0f}},
                        {hall::kGatePin, {0.0f}},
                        {hall::kSizePin, {c.size}},
                        {hall::kWidthPin, {c.width}},
                        {hall::kDampPin, {c.damp}},
                        {hall::kMixPin, {c.mix}}},
                       hall::kLeftOutPin, static_cast<int32_t>(left.size()), kBlock);
}

// The module's own network, set up per stretch as the module sets it, with
// the guards in `kept` only.
std::vector<float> ThroughTheNetwork(const std::vector<float>& left, const Controls& c, Kept kept) {
    auto model = std::make_unique<hall::ReverbModel>();
    const float size = kept.limits ? hall::LimitSize(c.size) : hall::ArithmeticClamp(c.size, hall::kSizeRange);
    const float damp = kept.limits ? hall::LimitDamp(c.damp) : hall::ArithmeticClamp(c.damp, hall::kDampRange);
    const float width = kept.limits ? hall::LimitWidth(c.width) : hall::ArithmeticClamp(c.width, hall::kWidthRange);
    const float mix = kept.limits ? hall::LimitMix(c.mix) : hall::ArithmeticClamp(c.mix, hall::kMixRange);
    std::vector<float> out_left(left.size()), out_right(left.size());
    for (size_t k = 0; k < left.size(); k += kBlock) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(kBlock, left.size() - k));
        model->SetRoomSize(size);
        model->SetWidth(width);
        model->SetDamping(damp);
        model->SetWetLevel(hall::WetArgument(mix));
        model->SetDryLevel(hall::DryArgument(mix));
        model->Process(&left[k], &left[k], &out_left[k], &out_right[k], n, 1);
        const size_t last = k + static_cast<size_t>(n) - 1;
        if (kept.restart &&
            (!std::isfinite(out_left[last]) || !std::isfinite(out_right[last]) || !model->CombStatesFinite()))
            model->Reset();
    }
    return out_left;
}

// Mended: the network with every guard.
GuardRun Reverberated(const std::vector<float>& left, const Controls& c, Kept kept) {
    return {setest::Widened(ThroughTheModule(left, c)), setest::Widened(ThroughTheNetwork(left, c, kept)),
            setest::Widened(ThroughTheNetwork(left, c, Kept{}))};
}

// The test's reference network at the default controls, with or without
// its flushes.
std::vector<float> ThroughTheReference(const std::vector<float>& left, bool flush) {
    hall_test::RefReverb ref;
    ref.flush = flush;
    const Controls c;
    const float mix = hall::LimitMix(c.mix);
    ref.SetRoomSize(hall::LimitSize(c.size));
    ref.SetWidth(hall::LimitWidth(c.width));
    ref.SetDamping(hall::LimitDamp(c.damp));
    ref.SetWetLevel(hall::WetArgument(mix));
    ref.SetDryLevel(hall::DryArgument(mix));
    std::vector<float> out_left(left.size()), out_right(left.size());
    ref.Run(left.data(), left.data(), out_left.data(), out_right.data(), static_cast<int>(left.size()), 1);
    return out_left;
}

// Plain: the network without a single flush; mended: with them.
GuardRun Unflushed(const std::vector<float>& left) {
    return {setest::Widened(ThroughTheModule(left, Controls{})), setest::Widened(ThroughTheReference(left, false)),
            setest::Widened(ThroughTheReference(left, true))};
}

// An impulse of `level`, then silence.
std::vector<float> Impulse(float level, size_t n) {
    std::vector<float> v(n, 0.0f);
    v[0] = level;
    return v;
}

// Noise for 2048 samples, then silence: two seconds in all.
std::vector<float> Burst() {
    hall_test::TestNoise noise(11);
    std::vector<float> v(88200, 0.0f);
    for (size_t k = 0; k < 2048; ++k) v[k] = noise.Next(0.5f);
    return v;
}

// Noise with `bad` at sample 300, and what follows it long enough for the
// value to come round every comb.
std::vector<float> NoiseWith(float bad) {
    hall_test::TestNoise noise(5);
    std::vector<float> v(16384);
    for (float& x : v) x = noise.Next(0.5f);
    v[300] = bad;
    return v;
}

std::string NotFinite(const std::vector<double>& out) {
    for (size_t k = 0; k < out.size(); ++k) {
        if (!std::isfinite(out[k])) return "sample " + std::to_string(k) + " is " + setest::Text(out[k]);
    }
    return "";
}

// Not finite in the second half, long after the bad input: the network kept
// it.
std::string NotFiniteLater(const std::vector<double>& out) {
    for (size_t k = out.size() / 2; k < out.size(); ++k) {
        if (!std::isfinite(out[k])) return "sample " + std::to_string(k) + " is " + setest::Text(out[k]);
    }
    return "";
}

// A loop that gains on every pass: a sample more than 36 dB above the
// burst's peak of 0.5, or one that is not finite.
std::string Grows(const std::vector<double>& out) {
    for (size_t k = 0; k < out.size(); ++k) {
        if (!(std::fabs(out[k]) <= 32.0)) return "sample " + std::to_string(k) + " at " + setest::Text(out[k]);
    }
    return "";
}


Controls WithSize(float size) {
    Controls c;
    c.size = size;
    return c;
}

Controls WithDamp(float damp) {
    Controls c;
    c.damp = damp;
    return c;
}

const GuardRow kGuards[] = {
    {"NonFiniteRestart", "not-a-number on the input for one sample", "1e30 there",
     [](bool past) {
         return Reverberated(NoiseWith(past ? std::numeric_limits<float>::quiet_NaN() : 1e30f), Controls{},
                             Kept{false, true});
     },
     NotFiniteLater},
    {"SizeHeld", "\"Size\" at 20 V: comb feedback 1.26", "\"Size\" where the feedback is 1 exactly",
     [](bool past) {
         return Reverberated(Burst(), WithSize(past ? 2.0f : hall::kStableSizeTop), Kept{true, false});
     },
     Grows},
    // Far past the line (a weight of 1.6) the states overflow before the
    // line gives back what they wrote, and the restart hides the fault.
    {"DampHeld", "\"Damp\" at 25.2 V: lowpass state weight 1.008", "\"Damp\" where the weight is 1 exactly",
     [](bool past) {
         return Reverberated(Burst(), WithDamp(past ? 2.52f : hall::kStableDampTop), Kept{true, false});
     },
     Grows},
    {"ControlsNotFinite", "every control not a number", "every control at the largest float",
     [](bool past) {
         const float v = past ? std::numeric_limits<float>::quiet_NaN() : FLT_MAX;
         return Reverberated(NoiseWith(0.25f), Controls{v, v, v, v}, Kept{true, false});
     },
     NotFinite},
    {"Flushes", "an impulse of 1: between echoes the combs' lowpass states decay below FLT_MIN",
     "noise throughout: every value far above it",
     [](bool past) { return Unflushed(past ? Impulse(1.0f, 4096) : NoiseWith(0.25f)); }, setest::BelowFltMinWritten},
};

class HallGuards : public ::testing::TestWithParam<GuardRow> {};

TEST_P(HallGuards, CatchesItsFaultAndLeavesItsTwinAlone) { setest::ExpectGuardRow(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Table, HallGuards, ::testing::ValuesIn(kGuards), setest::GuardRowName);

}  // namespace
