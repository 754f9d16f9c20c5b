// T-Glide: ramps of 50 steps (rate 1 V), of 3 steps (5 V: a ramp start
// every fourth sample; held, and moving so that each start works its length
// out anew), a new ramp at every sample (7 V), bypassed by a rate of 0 V,
// and with the rate pin unconnected (a copy); and the cost of subnormal
// input against small normal input.
#include <cfloat>
#include <memory>
#include <vector>

#include "bench/bench_support.h"
#include "modules/glide/glide_core.h"
#include "modules/glide/glide_pin_numbers.h"
#include "modules/glide/ramp_table.h"
#include "se_sdk/se_numeric.h"

namespace sebench {
namespace {

struct Scenario {
    const char* name;
    float rate;      // rate sample (1.0 = 10 V)
    float spread;    // the rate moves at random within rate +- spread at every sample
    bool connected;  // rate pin connected
};

constexpr Scenario kScenarios[] = {
    {"rate_1V", 0.1f, 0.0f, true},       // ramps of 50 steps at 44.1 kHz
    {"rate_5V", 0.5f, 0.0f, true},       // ramps of 3 steps: a ramp start every fourth sample
    {"rate_5V_moving", 0.5f, 0.005f, true},  // the same with a new rate at every start (4.95-5.05 V)
    {"rate_7V", 0.7f, 0.0f, true},       // ramps of 0 steps: a ramp start at every sample
    {"bypass_0V", 0.0f, 0.0f, true},     // rate not above 0: input passes, per-sample test
    {"unconnected", 0.1f, 0.0f, false},  // the module copies its input
};

std::vector<float> RateBlock(const Scenario& scenario, int32_t block) {
    std::vector<float> rate = Noise(static_cast<size_t>(block), scenario.spread, 3);
    for (float& r : rate) r += scenario.rate;
    return rate;
}

void ModuleBench(benchmark::State& state, const Scenario& scenario, int32_t block) {
    DeliverableRig rig;
    if (!rig.Open(state, "se_glide", block)) return;
    rig.Fill(glide::kInputPin, Noise(static_cast<size_t>(block), 0.5f, 7));
    rig.Fill(glide::kSmoothRatePin, RateBlock(scenario, block));
    rig.instance().SetConnected(glide::kSmoothRatePin, scenario.connected);
    rig.WarmUp(2);
    for (auto _ : state) {
        rig.Process();
        benchmark::DoNotOptimize(rig.Buffer(glide::kOutputPin)[block - 1]);
    }
    rig.Finish(state);
}

void CoreBench(benchmark::State& state, const Scenario& scenario, int32_t block) {
    auto core = std::make_unique<glide::GlideCore>();
    core->Init(kSampleRate);
    const std::vector<float> input = Noise(static_cast<size_t>(block), 0.5f, 7);
    const std::vector<float> rate = RateBlock(scenario, block);
    std::vector<float> out(static_cast<size_t>(block));
    RunCore(state, block, "the smoother core", [&] {
        core->Process(input.data(), rate.data(), out.data(), block);
        benchmark::DoNotOptimize(out.data());
    });
}

// ---- the floor: bypass test, ramp step, and the ramp start with its
// interpolated table read, truncation and division; state in locals ----

struct FloorRamp {
    int32_t remaining = 0;
    float start = 0.0f;
    float target = 0.0f;
    float current = 0.0f;
    float step = 0.0f;
};

void FloorBench(benchmark::State& state, const Scenario& scenario, int32_t block) {
    std::vector<float> table(static_cast<size_t>(glide::kPeriodTableSize));
    for (int32_t i = 0; i < glide::kPeriodTableSize; ++i)
        table[static_cast<size_t>(i)] = glide::PeriodTableEntry(i);
    const float* t = table.data();
    constexpr int32_t kLast = glide::kPeriodTableSize - 1;
    const double samples_per_second = kSampleRate;
    const std::vector<float> input = Noise(static_cast<size_t>(block), 0.5f, 7);
    const std::vector<float> rate = RateBlock(scenario, block);
    std::vector<float> out(static_cast<size_t>(block));
    FloorRamp g;
    for (auto _ : state) {
        for (int32_t k = 0; k < block; ++k) {
            const float x = input[static_cast<size_t>(k)];
            const float r = rate[static_cast<size_t>(k)];
            float y;
            if (!(r > 0.0f)) {
                y = x;
            } else if (g.remaining > 0) {
                --g.remaining;
                g.current = static_cast<float>(static_cast<double>(g.current) +
                                               static_cast<double>(g.step));
                y = g.current;
            } else {
                g.start = g.target;
                g.target = x;
                const float volts = static_cast<float>(static_cast<double>(r) * se::kVoltsPerUnit);
                const float a = static_cast<float>(static_cast<double>(volts) * 1000.0 - 1.0);
                const int32_t i = static_cast<int32_t>(a);
                const float frac = static_cast<float>(static_cast<double>(a) - i);
                const int32_t j = i + 1 < kLast ? i + 1 : kLast;
                const float period = static_cast<float>(
                    t[i] + (static_cast<double>(t[j]) - static_cast<double>(t[i])) * frac);
                const int32_t n =
                    static_cast<int32_t>(static_cast<double>(period) * samples_per_second);
                g.step = n == 0 ? 0.0f
                                : static_cast<float>((static_cast<double>(g.target) - g.start) / n);
                g.remaining = n;
                g.current = g.start;
                y = g.start;
            }
            out[static_cast<size_t>(k)] = y;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    SetFrameCounters(state, block);
}

// ---- subnormal input: noise of one pattern on both inputs, scaled to
// +-1e-3 or to +-FLT_MIN / 2, so that about half the rate samples bypass and
// the rest start and step ramps of about 100 samples. The two differ only in
// the magnitudes; their ratio is what the validator's denormal check
// measures (with patterns of its own), and should stay near 1. ----

void NoiseBench(benchmark::State& state, float amplitude, int32_t block) {
    DeliverableRig rig;
    if (!rig.Open(state, "se_glide", block)) return;
    rig.Fill(glide::kInputPin, Noise(static_cast<size_t>(block), amplitude, 11));
    rig.Fill(glide::kSmoothRatePin, Noise(static_cast<size_t>(block), amplitude, 12));
    rig.WarmUp(2);
    for (auto _ : state) {
        rig.Process();
        benchmark::DoNotOptimize(rig.Buffer(glide::kOutputPin)[block - 1]);
    }
    rig.Finish(state);
}

[[maybe_unused]] const bool registered = [] {
    for (const Scenario& scenario : kScenarios) {
        const std::string name = scenario.name;
        RegisterPerBlock("glide/module/" + name, [&scenario](benchmark::State& s, int32_t b) {
            ModuleBench(s, scenario, b);
        });
        if (!scenario.connected) continue;  // core and floor have no unconnected case
        RegisterPerBlock("glide/core/" + name, [&scenario](benchmark::State& s, int32_t b) {
            CoreBench(s, scenario, b);
        });
        RegisterPerBlock("glide/floor/" + name, [&scenario](benchmark::State& s, int32_t b) {
            FloorBench(s, scenario, b);
        });
    }
    RegisterPerBlock("glide/noise/small", [](benchmark::State& s, int32_t b) { NoiseBench(s, 1e-3f, b); });
    RegisterPerBlock("glide/noise/subnormal", [](benchmark::State& s, int32_t b) { NoiseBench(s, FLT_MIN / 2, b); });
    return true;
}();

}  // namespace
}  // namespace sebench
