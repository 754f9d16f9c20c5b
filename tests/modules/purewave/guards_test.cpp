// Purewave's guards, one row each, the oscillator against its recursion
// written out here with that one guard taken out: a retune to a frequency
// that is not finite, the arcsine's argument held in range, the step of
// 2^22 rad and more summed on its cosine, a grown state put back on the unit
// sine, and the output flush. Each fixture past a line is one the plain
// arithmetic gets wrong; each twin lies just inside it and must come out
// exactly as the plain arithmetic has it.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "modules/purewave/sine_oscillator.h"
#include "tests/support/guard_table.h"

namespace {

using purewave::PitchToFrequency;
using setest::GuardRow;
using setest::GuardRun;

constexpr float kRate = 44100.0f;
constexpr int kKilohertz = purewave::kVoltPerKilohertz;
const double kTwoTo22 = std::ldexp(1.0, 22);

// Which guards the plain recursion keeps.
struct Kept {
    bool finite = true;      // a frequency that is not finite leaves the wave alone
    bool clamp = true;       // the arcsine's argument held to [-1, 1]
    bool large_step = true;  // a step from 2^22 rad on summed on its cosine
    bool grown = true;       // y1 past 1 + 2^-30 held to 1
    bool flush = true;       // output below FLT_MIN written as +0
};

// The amplitude of the sine through (a, b) that the recursion with
// coefficient 2c runs on.
double Amplitude(double a, double b, double c) {
    return std::sqrt((a * a + b * b - 2.0 * c * a * b) / ((1.0 - c) * (1.0 + c)));
}

// The oscillator's recursion and retune as its definition has them, with the
// guards in `kept` only.
struct Plain {
    Kept kept;
    double period = 1.0 / static_cast<double>(kRate);
    float last = -999.0f;
    double y1 = 0.0, y2 = 0.0, omega = 0.0, coef = 0.0;
    bool first = true;

    void Retune(float p) {
        const double f = PitchToFrequency(p, kKilohertz);
        if (kept.finite && !std::isfinite(f)) return;
        last = p;
        omega = (6.283185307179586 * period) * f;
        coef = 2.0 * std::cos(omega);
        if (first) {
            y1 = 0.0;
            y2 = -std::sin(omega);
            first = false;
            return;
        }
        const double y = kept.clamp ? std::fmax(-1.0, std::fmin(1.0, y1)) : y1;
        const double theta = std::atan2(y, std::sqrt(1.0 - y * y));
        const double s = std::copysign(std::fabs(omega), y2 - y1);
        if (kept.grown && std::fabs(y1) > 1.0 + std::ldexp(1.0, -30)) y1 = y;
        if (kept.large_step && std::fabs(s) >= kTwoTo22) {
            const double c = 0.5 * coef;
            y2 = y * c + std::sqrt(1.0 - y * y) * std::copysign(std::sqrt((1.0 - c) * (1.0 + c)), std::sin(s));
        } else {
            y2 = std::sin(theta + s);
        }
    }
    float Step(float p) {
        if (p != last && !std::isnan(p)) Retune(p);
        const double t = coef * y1 - y2;
        y2 = y1;
        y1 = t;
        const float out = static_cast<float>(0.5 * t);
        return kept.flush && std::fabs(out) < FLT_MIN ? 0.0f : out;
    }
};

// A pitch signal on 1 V/kHz through the oscillator, through the plain
// recursion and through the recursion with every guard: the samples and,
// last, the amplitude of the sine the state ends on.
GuardRun Through(const std::vector<float>& pitch, Kept kept) {
    purewave::SineOscillator osc;
    osc.Init(kRate);
    std::vector<float> out(pitch.size());
    osc.Process(pitch.data(), out.data(), static_cast<int32_t>(pitch.size()), kKilohertz);
    GuardRun run{setest::Widened(out), {}};
    run.guarded.push_back(Amplitude(osc.y1(), osc.y2(), std::cos(osc.omega())));
    for (std::vector<double>* values : {&run.plain, &run.mended}) {
        Plain plain{values == &run.plain ? kept : Kept{}};
        for (float p : pitch) values->push_back(plain.Step(p));
        values->push_back(Amplitude(plain.y1, plain.y2, std::cos(plain.omega)));
    }
    return run;
}

std::vector<float> Then(std::vector<float> p, float value, size_t count) {
    p.insert(p.end(), count, value);
    return p;
}

// 1 kHz-scale pitches: 500 Hz, then `far` (0 to leave it out), then `last`.
std::vector<float> FarStep(float far, size_t far_count, float last, size_t last_count) {
    return Then(Then(Then({}, 0.05f, 100), far, far_count), last, last_count);
}

// The largest pitch whose step stays below 2^22 rad.
float BelowTheLargeStep() {
    const auto omega = [](float p) {
        return (6.283185307179586 / static_cast<double>(kRate)) * PitchToFrequency(p, kKilohertz);
    };
    float p = static_cast<float>(kTwoTo22 / (6.283185307179586 / static_cast<double>(kRate)) / 10000.0);
    while (omega(p) >= kTwoTo22) p = std::nextafter(p, 0.0f);
    while (omega(std::nextafter(p, FLT_MAX)) < kTwoTo22) p = std::nextafter(p, FLT_MAX);
    return p;
}

// A wave of 10 Hz up to its crest, then a pitch so low that 2 cos w is 2:
// the recursion is a straight line and climbs past 1 until y1 passes
// `target` (not at all for a target below 1); then 11 Hz, a retune.
std::vector<float> Climb(double target) {
    const float ten_hertz = 1e-3f, flat = 7e-9f;  // 0.7 mHz
    EXPECT_EQ(2.0,
              2.0 * std::cos((6.283185307179586 / static_cast<double>(kRate)) * PitchToFrequency(flat, kKilohertz)));
    size_t crest = 0;  // the samples that still rise
    Plain probe;
    for (double last = -1.0;; ++crest) {
        probe.Step(ten_hertz);
        if (probe.y1 <= last) break;
        last = probe.y1;
    }
    std::vector<float> pitch(crest, ten_hertz);
    Plain part;
    for (float p : pitch) part.Step(p);
    while (target >= 1.0 && part.y1 <= target) {
        pitch.push_back(flat);
        part.Step(flat);
    }
    return Then(pitch, 1.1e-3f, 1000);
}

std::string NotFinite(const std::vector<double>& v) {
    for (size_t k = 0; k < v.size(); ++k) {
        if (!std::isfinite(v[k])) return "value " + std::to_string(k) + " is " + setest::Text(v[k]);
    }
    return "";
}

// Off the unit sine: a sample past half of it, or an amplitude off 1 by more
// than `tolerance`.
auto OffTheUnitSine(double tolerance) {
    return [tolerance](const std::vector<double>& v) -> std::string {
        for (size_t k = 0; k + 1 < v.size(); ++k) {
            if (!(std::fabs(v[k]) <= 0.5 * (1.0 + 1e-6)))
                return "sample " + std::to_string(k) + " at " + setest::Text(v[k]);
        }
        if (!(std::fabs(v.back() - 1.0) <= tolerance)) return "amplitude 1 + " + setest::Text(v.back() - 1.0);
        return "";
    };
}

std::string Subnormal(const std::vector<double>& v) {
    for (size_t k = 0; k + 1 < v.size(); ++k) {
        if (std::fpclassify(static_cast<float>(v[k])) == FP_SUBNORMAL)
            return "sample " + std::to_string(k) + " is subnormal: " + setest::Text(v[k]);
    }
    return "";
}

const GuardRow kGuards[] = {
    {"NonFiniteFrequency", "an infinite pitch for 20 samples", "FLT_MAX there (3.4e42 Hz, finite)",
     [](bool past) {
         return Through(FarStep(past ? std::numeric_limits<float>::infinity() : FLT_MAX, 20, 0.07f, 200),
                        Kept{false, true, true, true, true});
     },
     NotFinite},
    {"ArcsineArgument", "a retune while y1 has climbed past 1 (by 2^-24)", "a retune at the crest, y1 below 1",
     [](bool past) {
         return Through(Climb(past ? 1.0 + std::ldexp(1.0, -24) : 0.0), Kept{true, false, true, true, true});
     },
     NotFinite},
    {"LargeStep", "a step of 1.4e30 rad (1e30 on 1 V/kHz), ending there", "the largest step below 2^22 rad",
     [](bool past) {
         return Through(FarStep(past ? 1e30f : BelowTheLargeStep(), 50, 0.0f, 0), Kept{true, true, false, true, true});
     },
     OffTheUnitSine(1e-6)},
    {"GrownState", "a retune while y1 is 2^-24 past 1 (the definition keeps the excess for good)",
     "a retune while it is within 2^-30 of 1",
     [](bool past) {
         return Through(Climb(past ? 1.0 + std::ldexp(1.0, -24) : 1.0), Kept{true, true, true, false, true});
     },
     OffTheUnitSine(1e-9)},
    {"OutputFlush", "FLT_MIN on 1 V/kHz: samples below FLT_MIN", "1e-30: every sample above it",
     [](bool past) {
         return Through(Then({}, past ? FLT_MIN : 1e-30f, 300), Kept{true, true, true, true, false});
     },
     Subnormal},
};

class PurewaveGuards : public ::testing::TestWithParam<GuardRow> {};

TEST_P(PurewaveGuards, CatchesItsFaultAndLeavesItsTwinAlone) { setest::ExpectGuardRow(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Table, PurewaveGuards, ::testing::ValuesIn(kGuards), setest::GuardRowName);

}  // namespace
