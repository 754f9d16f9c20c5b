// T-Sieve: every Mode with steady controls (designed once, then one tick and
// one output flush per sample) and with "Cut" changing every block (a new
// mapping and design at every process call).
#include <vector>

#include "bench/bench_support.h"
#include "modules/sieve/biquad.h"
#include "modules/sieve/sieve_module.h"
#include "se_sdk/se_numeric.h"

namespace sebench {
namespace {

using sieve::BiquadState;

// The two "Cut" samples alternated block by block (5 V and 5.2 V).
constexpr float kCutA = 0.5f;
constexpr float kCutB = 0.52f;

// A name's position is the number ModuleBench sends to the Mode pin, so the order here decides
// which label a measurement carries. The registration loop runs from 0 to 8 and needs all nine
// entries.
constexpr const char* kModeNames[] = {"low_pass",    "band_pass_csg", "band_pass_c0pk",
                                      "band_reject", "high_pass",     "low_shelf",
                                      "peak",        "high_shelf",    "all_pass"};

void ModuleBench(benchmark::State& state, int32_t mode, bool cut_every_block, int32_t block) {
    DeliverableRig rig;
    if (!rig.Open(state, "se_sieve", block)) return;
    rig.Fill(sieve::kInput, Noise(static_cast<size_t>(block), 0.5f, 3));
    rig.Fill(sieve::kCut, kCutA);
    rig.Fill(sieve::kQ, 0.5f);
    rig.Fill(sieve::kGain, 0.3f);  // 6 V: +12 dB for the shelves and the peak
    rig.Update(sieve::kInput, PinStatus::Streaming);
    rig.Update(sieve::kMode, PinStatus::Static, mode);
    rig.WarmUp(2);
    float* cut = rig.Buffer(sieve::kCut);
    // Starting at false, the first timed block writes kCutA, the value already set before the
    // warm-up. From the second block on, each value differs from the one before it: 0.5, 0.52,
    // 0.5.
    bool flip = false;
    for (auto _ : state) {
        if (cut_every_block) {
            // The host's buffer fill: only the stretch's first sample is read.
            cut[0] = flip ? kCutB : kCutA;
            flip = !flip;
        }
        rig.Process();
        benchmark::DoNotOptimize(rig.Buffer(sieve::kOutput)[block - 1]);
    }
    rig.Finish(state);
}

// One filter lives through all blocks, so its history carries over from block to block. A redesign
// goes into that same filter between blocks, never inside the sample loop.
void CoreBench(benchmark::State& state, bool redesign_every_block, int32_t block) {
    BiquadState filter;
    sieve::ResetHistory(filter);
    sieve::DesignLowPass(filter, 440.0f, 0.5f, kSampleRate);
    const std::vector<float> input = Noise(static_cast<size_t>(block), 0.5f, 3);
    std::vector<float> out(static_cast<size_t>(block));
    bool flip = false;
    RunCore(state, block, "the biquad core", [&] {
        if (redesign_every_block) {
            sieve::DesignLowPass(filter, flip ? 466.0f : 440.0f, 0.5f, kSampleRate);
            flip = !flip;
        }
        for (int32_t k = 0; k < block; ++k) {
            const float x = input[static_cast<size_t>(k)];
            // The flush works on the value Tick returns, so the flushed sample goes to the output
            // and is not handed back to the filter.
            out[static_cast<size_t>(k)] = se::FlushByGuardRoundTrip(sieve::Tick(filter, x));
        }
        benchmark::DoNotOptimize(out.data());
    });
}

// ---- the floor: the direct-form-I tick with its double-precision sum and
// the output flush, coefficients and history in locals ----

void FloorBench(benchmark::State& state, int32_t block) {
    // Only the coefficients are read from this record; the history lives in the float locals
    // below, so no ResetHistory is needed.
    BiquadState design;
    sieve::DesignLowPass(design, 440.0f, 0.5f, kSampleRate);  // set-up only
    const double nb0 = design.nb0, nb1 = design.nb1, nb2 = design.nb2;
    const double na1 = design.na1, na2 = design.na2;
    const double guard = se::kFlushGuard;
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
    const std::vector<float> input = Noise(static_cast<size_t>(block), 0.5f, 3);
    std::vector<float> out(static_cast<size_t>(block));
    for (auto _ : state) {
        for (int32_t k = 0; k < block; ++k) {
            const float x = input[static_cast<size_t>(k)];
            // The sum runs in double, and each addition rounds, so another order of the five terms
            // could change the last bits of the result.
            double acc = nb2 * x2;
            acc += nb0 * x;
            acc += nb1 * x1;
            acc -= na1 * y1;
            acc -= na2 * y2;
            // Rounded to float before it enters the history, so the recursion feeds back the float
            // value and not the double sum.
            const float y = static_cast<float>(acc);
            // The older sample must move first: x2 takes x1 before x1 is overwritten, and the same
            // holds for y2 and y1.
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            // The rounding to float between adding and subtracting the guard does the flush: a y
            // too small to change the rounded sum is lost there. In double throughout, it could
            // survive. y1 keeps the unflushed y.
            float v = static_cast<float>(static_cast<double>(y) + guard);
            v = static_cast<float>(static_cast<double>(v) - guard);
            out[static_cast<size_t>(k)] = v;
        }
        // Together with the clobber this makes the stores into out count as observed, so the
        // compiler cannot drop the loop.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    SetFrameCounters(state, block);
}

// The lambda is called on the spot to initialise this constant, which makes registration part of
// static initialisation.
[[maybe_unused]] const bool registered = [] {
    for (int32_t mode = 0; mode < 9; ++mode) {
        const std::string name = kModeNames[mode];
        // mode is captured by value because the benchmark body runs after this loop has ended.
        RegisterPerBlock("sieve/module/steady_" + name, [mode](benchmark::State& s, int32_t b) {
            ModuleBench(s, mode, false, b);
        });
        RegisterPerBlock("sieve/module/cut_every_block_" + name,
                         [mode](benchmark::State& s, int32_t b) { ModuleBench(s, mode, true, b); });
    }
    RegisterPerBlock("sieve/core/steady",
                     [](benchmark::State& s, int32_t b) { CoreBench(s, false, b); });
    RegisterPerBlock("sieve/core/cut_every_block",
                     [](benchmark::State& s, int32_t b) { CoreBench(s, true, b); });
    RegisterPerBlock("sieve/floor/tick", [](benchmark::State& s, int32_t b) { FloorBench(s, b); });
    return true;
}();

}  // namespace
}  // namespace sebench
