// Purewave: the sine oscillator at a steady pitch (one retune, then the bare
// recursion) and with the pitch changing at every sample (a retune each).
#include <cmath>
#include <vector>

#include "bench/bench_support.h"
#include "modules/purewave/purewave_pins.h"
#include "modules/purewave/sine_oscillator.h"

namespace sebench {
namespace {

constexpr float kSteadyPitch = 0.5f;  // 5 V: 440 Hz

// One block of pitch samples: constant, or a different value at every sample
// (and across the block boundary, since the last differs from the first).
std::vector<float> PitchBlock(bool changing, int32_t block) {
    std::vector<float> pitch(static_cast<size_t>(block), kSteadyPitch);
    if (changing) {
        for (int32_t k = 0; k < block; ++k)
            pitch[static_cast<size_t>(k)] = kSteadyPitch + 1e-4f * static_cast<float>(k);
    }
    return pitch;
}

void ModuleBench(benchmark::State& state, bool changing, int32_t block) {
    DeliverableRig rig;
    if (!rig.Open(state, "se_purewave", block)) return;
    rig.Fill(purewave::kPitchPin, PitchBlock(changing, block));
    rig.WarmUp(2);
    for (auto _ : state) {
        rig.Process();
        benchmark::DoNotOptimize(rig.Buffer(purewave::kSignalOutPin)[block - 1]);
    }
    rig.Finish(state);
}

void CoreBench(benchmark::State& state, bool changing, int32_t block) {
    purewave::SineOscillator oscillator;
    oscillator.Init(kSampleRate);
    const std::vector<float> pitch = PitchBlock(changing, block);
    std::vector<float> out(static_cast<size_t>(block));
    RunCore(state, block, "the oscillator core", [&] {
        oscillator.Process(pitch.data(), out.data(), block, purewave::kVoltPerOctave);
        benchmark::DoNotOptimize(out.data());
    });
}

// ---- the floor: recursion and pitch compare, state in locals ----

struct FloorSine {
    double y1 = 0.0;
    double y2 = 0.0;
    double coef = 0.0;
    double omega = 0.0;
    double period = 1.0 / static_cast<double>(kSampleRate);
    float last_pitch = -999.0f;
    bool first = true;
};

// The retune: 1 V/octave frequency, step, coefficient, and the phase-keeping
// restart of the recursion. Out of line, taking and returning the state by
// value, so the per-sample loop keeps its state in registers.
__attribute__((noinline)) FloorSine FloorRetune(FloorSine s, float pitch) {
    const double f = 440.0 * std::pow(2.0, 10.0 * static_cast<double>(pitch) - 5.0);
    s.last_pitch = pitch;
    s.omega = (6.283185307179586 * s.period) * f;
    s.coef = 2.0 * std::cos(s.omega);
    if (s.first) {
        s.y1 = 0.0;
        s.y2 = -std::sin(s.omega);
        s.first = false;
        return s;
    }
    const double y = s.y1 > 1.0 ? 1.0 : (s.y1 < -1.0 ? -1.0 : s.y1);
    const double theta = std::atan2(y, std::sqrt(1.0 - y * y));
    s.y2 = std::sin(theta + std::copysign(std::fabs(s.omega), s.y2 - s.y1));
    return s;
}

void FloorBench(benchmark::State& state, bool changing, int32_t block) {
    const std::vector<float> pitch = PitchBlock(changing, block);
    std::vector<float> out(static_cast<size_t>(block));
    FloorSine s;
    for (auto _ : state) {
        for (int32_t k = 0; k < block; ++k) {
            const float p = pitch[static_cast<size_t>(k)];
            // p == p: a NaN pitch never retunes.
            if (p != s.last_pitch && p == p) s = FloorRetune(s, p);
            const double t = s.coef * s.y1 - s.y2;
            s.y2 = s.y1;
            s.y1 = t;
            out[static_cast<size_t>(k)] = static_cast<float>(0.5 * t);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    SetFrameCounters(state, block);
}

[[maybe_unused]] const bool registered = [] {
    for (const bool changing : {false, true}) {
        const std::string scenario = changing ? "pitch_every_sample" : "steady";
        RegisterPerBlock("purewave/module/" + scenario, [changing](benchmark::State& s, int32_t b) {
            ModuleBench(s, changing, b);
        });
        RegisterPerBlock("purewave/core/" + scenario,
                         [changing](benchmark::State& s, int32_t b) { CoreBench(s, changing, b); });
        RegisterPerBlock("purewave/floor/" + scenario, [changing](benchmark::State& s, int32_t b) {
            FloorBench(s, changing, b);
        });
    }
    return true;
}();

}  // namespace
}  // namespace sebench
