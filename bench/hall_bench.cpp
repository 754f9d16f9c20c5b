// TB-Hall: Normal, Freeze and Gated, stereo and mono, with the controls at
// their defaults and the gate on.
#include <memory>
#include <vector>

#include "bench/bench_support.h"
#include "bench/hall_floor.h"
#include "modules/hall/hall_pin_numbers.h"
#include "modules/hall/reverb_model.h"

namespace sebench {
namespace {

using namespace hall;  // the pins and the network

// Enough samples to fill the longest delay line before timing starts.
constexpr int32_t kSettleFrames = 4096;

struct Scenario {
    const char* name;
    Mode mode;
    bool stereo;
};

constexpr Scenario kScenarios[] = {
    {"normal_stereo", kModeNormal, true}, {"normal_mono", kModeNormal, false},
    {"freeze_stereo", kModeFreeze, true}, {"freeze_mono", kModeFreeze, false},
    {"gated_stereo", kModeGated, true},   {"gated_mono", kModeGated, false},
};

void ModuleBench(benchmark::State& state, const Scenario& scenario, int32_t block) {
    DeliverableRig rig;
    if (!rig.Open(state, "se_hall", block)) return;
    rig.Fill(kLeftInPin, Noise(static_cast<size_t>(block), 0.5f, 11));
    rig.Fill(kRightInPin, Noise(static_cast<size_t>(block), 0.5f, 12));
    rig.Fill(kGatePin, 0.5f);
    // Size, Width and Damp at 5 V, Mix at 0 V.
    for (int32_t pin : {kSizePin, kWidthPin, kDampPin}) rig.Fill(pin, 0.5f);
    rig.Fill(kMixPin, 0.0f);
    // Streaming audio keeps ProcessReverb chosen; "R In" connected or not
    // decides stereo or mono.
    rig.instance().SetConnected(kRightInPin, scenario.stereo);
    rig.Update(kLeftInPin, PinStatus::Streaming);
    rig.Update(kRightInPin, scenario.stereo ? PinStatus::Streaming : PinStatus::Static);
    rig.WarmUp(kSettleFrames / block + 1);
    // The mode changes on a ringing network, as when a player freezes a tail.
    rig.Update(kModePin, PinStatus::Static, scenario.mode);
    rig.WarmUp(1);
    for (auto _ : state) {
        rig.Process();
        benchmark::DoNotOptimize(rig.Buffer(kLeftOutPin)[block - 1]);
        benchmark::DoNotOptimize(rig.Buffer(kRightOutPin)[block - 1]);
    }
    rig.Finish(state);
}

// The model with the module's default controls, as the module sets them.
void SetDefaults(ReverbModel& model, bool frozen) {
    model.SetRoomSize(0.5f);
    model.SetWidth(0.5f);
    model.SetDamping(0.5f);
    model.SetWetLevel(0.5f);
    model.SetDryLevel(0.5f);
    model.SetFreeze(frozen ? 0.5f : 0.0f);
}

void CoreBench(benchmark::State& state, bool frozen, int32_t block, bool wide = true) {
    auto model = std::make_unique<ReverbModel>();
    model->UseWideVectors(wide);
    SetDefaults(*model, false);
    const std::vector<float> left = Noise(static_cast<size_t>(block), 0.5f, 11);
    const std::vector<float> right = Noise(static_cast<size_t>(block), 0.5f, 12);
    std::vector<float> out_left(static_cast<size_t>(block));
    std::vector<float> out_right(static_cast<size_t>(block));
    for (int32_t done = 0; done < kSettleFrames; done += block) {
        model->Process(left.data(), right.data(), out_left.data(), out_right.data(), block, 1);
    }
    SetDefaults(*model, frozen);
    RunCore(state, block, "the reverb core", [&] {
        model->Process(left.data(), right.data(), out_left.data(), out_right.data(), block, 1);
        benchmark::DoNotOptimize(out_left.data());
        benchmark::DoNotOptimize(out_right.data());
    });
}

// ---- the floor (bench/hall_floor.h) ----

void FloorBench(benchmark::State& state, int32_t block) {
    auto lines = std::make_unique<FloorLines>();
    FloorState s;
    const FloorGains g;
    const std::vector<float> left = Noise(static_cast<size_t>(block), 0.5f, 11);
    const std::vector<float> right = Noise(static_cast<size_t>(block), 0.5f, 12);
    std::vector<float> out_left(static_cast<size_t>(block));
    std::vector<float> out_right(static_cast<size_t>(block));
    auto run_block = [&] {
        FloorRun(*lines, s, g, left.data(), right.data(), out_left.data(), out_right.data(), block);
    };
    for (int32_t done = 0; done < kSettleFrames; done += block) run_block();
    for (auto _ : state) {
        run_block();
        benchmark::DoNotOptimize(out_left.data());
        benchmark::DoNotOptimize(out_right.data());
        benchmark::ClobberMemory();
    }
    SetFrameCounters(state, block);
}

[[maybe_unused]] const bool registered = [] {
    for (const Scenario& scenario : kScenarios) {
        RegisterPerBlock(
            std::string("hall/module/") + scenario.name,
            [&scenario](benchmark::State& s, int32_t b) { ModuleBench(s, scenario, b); });
    }
    RegisterPerBlock("hall/core/normal",
                     [](benchmark::State& s, int32_t b) { CoreBench(s, false, b); });
    RegisterPerBlock("hall/core/freeze",
                     [](benchmark::State& s, int32_t b) { CoreBench(s, true, b); });
    // The SSE2 path alone, where the processor would choose a wider one.
    RegisterPerBlock("hall/core/normal_sse2",
                     [](benchmark::State& s, int32_t b) { CoreBench(s, false, b, false); });
    RegisterPerBlock("hall/floor/scalar", [](benchmark::State& s, int32_t b) { FloorBench(s, b); });
    return true;
}();

}  // namespace
}  // namespace sebench
