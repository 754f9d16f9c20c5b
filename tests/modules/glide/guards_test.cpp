// T-Glide's output flush, one row for each way a sample goes out: along a
// ramp, bypassed (rate not above 0) and copied (rate pin unconnected),
// against the same arithmetic written out here without the flush. The
// fixture past the line writes a subnormal or -0 there; its twin, with
// every value +0 or at least FLT_MIN in magnitude, must come out exactly as
// the plain arithmetic has it.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "modules/glide/glide_core.h"
#include "tests/support/guard_table.h"

namespace {

using glide::GlideCore;
using setest::GuardRow;
using setest::GuardRun;

constexpr float kRate = 44100.0f;
constexpr float kOneVolt = 0.1f;  // a rate sample of 1 V: 50 steps at 44.1 kHz

// The ramps as Tick() defines them, nothing flushed.
struct PlainRamps {
    const GlideCore& core;
    int32_t remaining = 0;
    float target = 0.0f, current = 0.0f, step = 0.0f;

    float Tick(float input, float rate) {
        if (!(rate > 0.0f)) return input;
        if (remaining > 0) {
            --remaining;
            current = static_cast<float>(static_cast<double>(current) + step);
            return current;
        }
        const int32_t n = core.StepsAtRate(rate);
        const float start = target;
        target = input;
        step = n == 0 ? 0.0f : static_cast<float>((static_cast<double>(target) - start) / n);
        remaining = n;
        current = start;
        return start;
    }
};

// What the flush writes for a value.
double Flushed(double v) { return std::fabs(v) < FLT_MIN ? 0.0 : v; }

std::vector<double> FlushedAll(const std::vector<float>& v) {
    std::vector<double> out;
    for (float x : v) out.push_back(Flushed(x));
    return out;
}

// `input` at a constant `rate` through Process and through the plain ramps
// (mended: flushed).
GuardRun Smoothed(const std::vector<float>& input, float rate) {
    auto core = std::make_unique<GlideCore>();
    core->Init(kRate);
    const std::vector<float> rates(input.size(), rate);
    std::vector<float> out(input.size());
    core->Process(input.data(), rates.data(), out.data(), static_cast<int32_t>(input.size()));
    PlainRamps plain{*core};
    std::vector<float> want;
    for (float x : input) want.push_back(plain.Tick(x, rate));
    return {setest::Widened(out), setest::Widened(want), FlushedAll(want)};
}

// The first ramp, from 0 to `target` in the steps of 1 V, and held there.
GuardRun FirstRamp(bool past) {
    auto core = std::make_unique<GlideCore>();
    core->Init(kRate);
    // n FLT_MIN makes the step FLT_MIN exactly, and every value a whole
    // multiple of it; the float below it makes the step subnormal.
    const float line = static_cast<float>(core->StepsAtRate(kOneVolt)) * FLT_MIN;
    return Smoothed(std::vector<float>(200, past ? std::nextafter(line, 0.0f) : line), kOneVolt);
}

// The copy of an unconnected rate pin, four and eight lanes at a time and
// the rest one by one: 19 samples cover each.
GuardRun Copied(const std::vector<float>& values) {
    std::vector<float> in(19), out(19);
    for (size_t k = 0; k < in.size(); ++k) in[k] = values[k % values.size()];
    GlideCore::CopyFlushed(in.data(), out.data(), static_cast<int32_t>(in.size()));
    return {setest::Widened(out), setest::Widened(in), FlushedAll(in)};
}

const float kDenormMin = std::numeric_limits<float>::denorm_min();
const float kLargestSubnormal = std::nextafter(FLT_MIN, 0.0f);
const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
const std::vector<float> kBelowFltMin = {-0.0f, kDenormMin, -kLargestSubnormal, FLT_MIN / 3.0f, -kDenormMin};
const std::vector<float> kFromFltMin = {FLT_MIN, -FLT_MIN, 0.0f, 1.0f, -kInf, kNan, 3e38f};


const GuardRow kGuards[] = {
    {"RampFlush", "a first ramp whose step is the float below FLT_MIN", "a step of FLT_MIN exactly", FirstRamp,
     setest::BelowFltMinWritten},
    {"BypassFlush", "subnormals and -0 with the rate at 0", "FLT_MIN and up, 0, infinity, not-a-number",
     [](bool past) { return Smoothed(past ? kBelowFltMin : kFromFltMin, 0.0f); }, setest::BelowFltMinWritten},
    {"CopyFlush", "subnormals and -0 with the rate pin unconnected", "FLT_MIN and up, 0, infinity, not-a-number",
     [](bool past) { return Copied(past ? kBelowFltMin : kFromFltMin); }, setest::BelowFltMinWritten},
};

class GlideGuards : public ::testing::TestWithParam<GuardRow> {};

TEST_P(GlideGuards, CatchesItsFaultAndLeavesItsTwinAlone) { setest::ExpectGuardRow(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Table, GlideGuards, ::testing::ValuesIn(kGuards), setest::GuardRowName);

}  // namespace
