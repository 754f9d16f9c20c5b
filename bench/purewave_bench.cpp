// Purewave: the sine oscillator at a steady pitch (one retune, then the bare
// recursion) and with the pitch changing at every sample (a retune each).
#include <cmath>
#include <vector>

#include "bench/bench_support.h"
#include "modules/purewave/purewave_pin_numbers.h"
#include "modules/purewave/sine_oscillator.h"
#include "se_sdk/se_numeric.h"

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

// What a retune needs besides the recursion's pair.
struct FloorTuning {
    double coef = 0.0;
    double omega = 0.0;
    double period = 1.0 / static_cast<double>(kSampleRate);
    bool first = true;
};

// The retune: 1 V/octave frequency, step, coefficient, and the phase-keeping
// restart of the recursion; answers the new previous sample. Out of line,
// with the pair passed in as two values and one value back, so the
// per-sample loop keeps its state in registers: a pair stored side by side
// (a by-value copy of a record holding both, say) lets the compiler keep the
// two packed in one register and put shuffles into the recursion's chain.
__attribute__((noinline)) double FloorRetune(FloorTuning& s, float pitch, double y1, double y2) {
    const double f = 440.0 * std::pow(2.0, se::kVoltsPerUnit * static_cast<double>(pitch) - 5.0);
    s.omega = (6.283185307179586 * s.period) * f;
    s.coef = 2.0 * std::cos(s.omega);
    if (s.first) {
        s.first = false;
        return -std::sin(s.omega);  // y1 is 0 before the first retune
    }
    const double y = y1 > 1.0 ? 1.0 : (y1 < -1.0 ? -1.0 : y1);
    const double theta = std::atan2(y, std::sqrt(1.0 - y * y));
    return std::sin(theta + std::copysign(std::fabs(s.omega), y2 - y1));
}

void FloorBench(benchmark::State& state, bool changing, int32_t block) {
    const std::vector<float> pitch = PitchBlock(changing, block);
    std::vector<float> out(static_cast<size_t>(block));
    FloorTuning tuning;
    double y1 = 0.0, y2 = 0.0, coef = 0.0;
    float last_pitch = -999.0f;
    for (auto _ : state) {
        for (int32_t k = 0; k < block; ++k) {
            const float p = pitch[static_cast<size_t>(k)];
            // p == p: a NaN pitch never retunes.
            if (p != last_pitch && p == p) {
                y2 = FloorRetune(tuning, p, y1, y2);
                coef = tuning.coef;
                last_pitch = p;
            }
            const double t = coef * y1 - y2;
            y2 = y1;
            y1 = t;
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
