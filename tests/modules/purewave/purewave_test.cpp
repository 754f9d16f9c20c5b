#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "host/library.h"
#include "modules/purewave/purewave_module.h"
#include "tests/support/float_compare.h"
#include "tests/support/module_harness.h"

namespace {

using setest::SameSample;

using purewave::kFreqScalePin;
using purewave::kPitchPin;
using purewave::kSignalOutPin;
using purewave::Module;
using purewave::PitchToFrequency;

// The oscillator written out again from its definition, step by step, as the
// reference every output is compared with. `mended` adds the two repairs of
// a retune whose pair would leave the unit sine: a step of 2^22 rad or more
// (theta + s would lose theta) is summed on its cosine and the sign of its
// sine, and |y1| past 1 + 2^-30 is held to 1 before the pair is rebuilt.
// Without it the reference is the definition alone, which every ordinary
// retune must match to the bit.
struct Reference {
    double sample_period;
    bool mended;
    float last_pitch = -999.0f;
    double y1 = 0, y2 = 0, omega = 0, coef = 0;
    bool first = true;

    explicit Reference(float rate, bool mended_ = false)
        : sample_period(1.0 / static_cast<double>(rate)), mended(mended_) {}

    double Amplitude() const { return UnitSineAmplitude(y1, y2, 0.5 * coef); }

    // The amplitude of the sine through the pair (y1, y2) that the recursion
    // with coefficient 2c runs on.
    static double UnitSineAmplitude(double a, double b, double c) {
        return std::sqrt((a * a + b * b - 2.0 * c * a * b) / ((1.0 - c) * (1.0 + c)));
    }

    float Step(float p, int scale) {
        const double f = scale == 0 ? 440.0 * std::pow(2.0, 10.0 * double(p) - 5.0) : 10000.0 * double(p);
        if (p != last_pitch && p == p && std::isfinite(f)) {
            last_pitch = p;
            omega = (6.283185307179586 * sample_period) * f;
            coef = 2.0 * std::cos(omega);
            if (first) {
                y1 = 0;
                y2 = -std::sin(omega);
                first = false;
            } else {
                const double y = std::fmax(-1.0, std::fmin(1.0, y1));
                const double theta = std::atan2(y, std::sqrt(1.0 - y * y));
                const double step = std::copysign(std::fabs(omega), y2 - y1);
                if (mended && std::fabs(y1) > 1.0 + std::ldexp(1.0, -30)) y1 = y;
                if (mended && std::fabs(step) >= std::ldexp(1.0, 22)) {
                    const double c = 0.5 * coef;
                    y2 = y * c + std::sqrt(1.0 - y * y) * std::copysign(std::sqrt((1.0 - c) * (1.0 + c)), std::sin(step));
                } else {
                    y2 = std::sin(theta + step);
                }
            }
        }
        const double t = coef * y1 - y2;
        y2 = y1;
        y1 = t;
        const float out = static_cast<float>(0.5 * t);
        return std::fabs(out) < FLT_MIN ? 0.0f : out;
    }
};

struct Purewave {
    sehost::Instance instance{&setest::LinkedFactory<Module>};
    explicit Purewave(float rate = 44100.0f) {
        instance.SetSampleRate(rate);
        instance.SetBlockSize(64);
        instance.Open();
    }
    std::vector<float> Run(const std::vector<float>& pitch, int32_t block = 64) {
        return setest::Run(instance, {{kPitchPin, pitch}}, kSignalOutPin, static_cast<int32_t>(pitch.size()), block);
    }
};

// Pitch signals with a step: `a` for `at` samples, then `b`.
std::vector<float> Step(float a, float b, size_t at, size_t total) {
    std::vector<float> p(total, b);
    std::fill(p.begin(), p.begin() + static_cast<long>(at), a);
    return p;
}

void ExpectMatchesReference(const std::vector<float>& pitch, const std::vector<float>& out,
                            float rate, const std::vector<std::pair<size_t, int>>& scale_at = {}) {
    Reference ref(rate);
    int scale = 0;
    size_t next = 0;
    for (size_t k = 0; k < out.size(); ++k) {
        while (next < scale_at.size() && scale_at[next].first == k) scale = scale_at[next++].second;
        ASSERT_TRUE(SameSample(ref.Step(pitch[k], scale), out[k])) << "sample " << k;
    }
}

TEST(Purewave, DescribesItselfAndItsPins) {
    Purewave p;
    ModuleInfo info{};
    ASSERT_TRUE(p.instance.DescribeModule(info));
    EXPECT_STREQ("Purewave", info.name);
    EXPECT_STREQ("brannick Purewave", info.unique_id);
    const std::string about = info.about;
    EXPECT_EQ(0u, about.find("Purewave module v 1.1\n"));
    EXPECT_EQ(4, std::count(about.begin(), about.end(), '\n'));
    EXPECT_NE('\n', about.back());

    const auto& pins = p.instance.pins();
    ASSERT_EQ(3u, pins.size());
    EXPECT_EQ("Pitch", pins[0].name);
    EXPECT_EQ(PinDirection::In, pins[0].direction);
    EXPECT_EQ("5", pins[0].default_value);
    EXPECT_FALSE(pins[0].has_extra);
    EXPECT_EQ("Signal Out", pins[1].name);
    EXPECT_EQ(PinDirection::Out, pins[1].direction);
    EXPECT_EQ("Freq Scale", pins[2].name);
    EXPECT_EQ(PinDirection::Setting, pins[2].direction);
    EXPECT_EQ(PinDataType::List, pins[2].data_type);
    EXPECT_EQ("1 Volt/Octave,1 Volt/kHz", pins[2].extra);
}

TEST(Purewave, ReportsStreamingOutputAtOpen) {
    sehost::Instance m(&setest::LinkedFactory<Module>);
    m.SetHostClock(777);
    m.Open();
    ASSERT_EQ(1u, m.status_reports().size());
    EXPECT_EQ(kSignalOutPin, m.status_reports()[0].pin);
    EXPECT_EQ(PinStatus::Streaming, m.status_reports()[0].status);
    EXPECT_EQ(777u, m.status_reports()[0].clock);
}

TEST(Purewave, StartsAtPhaseZero) {
    Purewave p(48000.0f);
    const auto out = p.Run(std::vector<float>(500, 0.5f));
    ExpectMatchesReference(std::vector<float>(500, 0.5f), out, 48000.0f);
    const double w = 6.283185307179586 * 440.0 / 48000.0;
    for (size_t k = 0; k < out.size(); ++k)
        EXPECT_NEAR(0.5 * std::sin(double(k + 1) * w), out[k], 1e-6) << k;
}

// Frequency in Hz measured from the rising zero crossings of `out` between
// samples `from` and `to`, each crossing placed by linear interpolation.
double MeasuredFrequency(const std::vector<float>& out, size_t from, size_t to, float rate) {
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t k = from + 1; k < to; ++k) {
        if (out[k - 1] <= 0.0f && out[k] > 0.0f) {
            const double t = static_cast<double>(k - 1) + out[k - 1] / (static_cast<double>(out[k - 1]) - out[k]);
            if (crossings++ == 0) first = t;
            last = t;
        }
    }
    if (crossings < 2) return 0.0;
    return (crossings - 1) * static_cast<double>(rate) / (last - first);
}

// The frequency the wave actually has, counted on the wave, against the
// values the two scales give: 5 V is 440 Hz and each volt an octave on
// 1 V/octave; 1000 Hz per volt on 1 V/kHz, a negative pitch giving the
// same frequency with the wave upside down.
TEST(Purewave, FrequencyCountedFromZeroCrossings) {
    struct Case {
        int scale;
        float pitch;
        double hertz;
    };
    const Case cases[] = {
        {0, 0.5f, 440.0},  {0, 0.3f, 110.0},   {0, 0.0f, 13.75},   {0, 0.8f, 3520.0},
        {1, 0.1f, 1000.0}, {1, 0.25f, 2500.0}, {1, -0.05f, 500.0},
    };
    for (const Case& c : cases) {
        Purewave p;
        p.instance.SendPinUpdate(kFreqScalePin, 0, PinStatus::Static, c.scale);
        const auto out = p.Run(std::vector<float>(88200, c.pitch), 256);
        EXPECT_NEAR(c.hertz, MeasuredFrequency(out, 0, out.size(), 44100.0f), c.hertz * 2e-6)
            << "pitch " << c.pitch << " on scale " << c.scale;
    }
    // A retune keeps counting true: 440 Hz, then 880 Hz from 6 V on.
    Purewave p;
    const auto out = p.Run(Step(0.5f, 0.6f, 44100, 88200), 64);
    EXPECT_NEAR(440.0, MeasuredFrequency(out, 0, 44100, 44100.0f), 1e-3);
    EXPECT_NEAR(880.0, MeasuredFrequency(out, 44100, 88200, 44100.0f), 2e-3);
    // The scale mapping the tools use, at its exact points.
    EXPECT_EQ(440.0, PitchToFrequency(0.5f, purewave::kVoltPerOctave));
    EXPECT_EQ(13.75, PitchToFrequency(0.0f, purewave::kVoltPerOctave));
    EXPECT_EQ(14080.0, PitchToFrequency(1.0f, purewave::kVoltPerOctave));
    EXPECT_EQ(5000.0, PitchToFrequency(0.5f, purewave::kVoltPerKilohertz));
    EXPECT_EQ(-5000.0, PitchToFrequency(-0.5f, 7));  // any other list value is 1 V/kHz
}

// Pitch steps while the wave rises and while it falls, on both scales, with
// block boundaries that fall on and off the step.
TEST(Purewave, RetunesWithoutAJump) {
    struct Case {
        float from, to;
        size_t at;
        int scale;
        int32_t block;
    };
    const Case cases[] = {
        {0.5f, 0.6f, 20, 0, 64},    // rising at the step
        {0.5f, 0.6f, 40, 0, 17},    // falling at the step (past the first peak of 440 Hz)
        {0.5f, 0.3f, 70, 0, 1},     // falling, downwards in pitch
        {0.1f, 0.25f, 30, 1, 64},   // 1 kHz to 2.5 kHz while rising
        {0.1f, -0.25f, 14, 1, 10},  // to a negative frequency while falling
        {0.2f, 0.0f, 25, 1, 64},    // to 0 Hz: the output holds
    };
    for (const auto& c : cases) {
        Purewave p;
        p.instance.SendPinUpdate(kFreqScalePin, 0, PinStatus::Static, c.scale);
        const auto pitch = Step(c.from, c.to, c.at, 400);
        const auto out = p.Run(pitch, c.block);
        ExpectMatchesReference(pitch, out, 44100.0f, {{0, c.scale}});
        // No jump: consecutive samples of 0.5 sin differ by at most 0.5 |w|.
        const double w = 6.283185307179586 / 44100.0 *
                         std::fmax(std::fabs(PitchToFrequency(c.from, c.scale)),
                                   std::fabs(PitchToFrequency(c.to, c.scale)));
        EXPECT_LE(std::fabs(out[c.at] - out[c.at - 1]), 0.5 * w + 1e-6) << "step at " << c.at;
        // The direction of travel survives the retune.
        if (c.to != 0.0f)
            EXPECT_EQ(out[c.at] > out[c.at - 1], out[c.at - 1] > out[c.at - 2]) << "step at " << c.at;
        else
            EXPECT_NEAR(out[c.at - 1], out[c.at + 50], 1e-6);
    }
}

TEST(Purewave, ZeroPitchOnKilohertzScaleIsSilentThenStartsFalling) {
    Purewave p;
    p.instance.SendPinUpdate(kFreqScalePin, 0, PinStatus::Static, 1);
    const auto pitch = Step(0.0f, 0.05f, 100, 300);
    const auto out = p.Run(pitch);
    for (size_t k = 0; k < 100; ++k) EXPECT_EQ(0.0f, out[k]);
    ExpectMatchesReference(pitch, out, 44100.0f, {{0, 1}});
    const double w = 6.283185307179586 / 44100.0 * 500.0;
    for (size_t k = 100; k < 300; ++k) EXPECT_NEAR(-0.5 * std::sin(double(k - 99) * w), out[k], 1e-6);
}

TEST(Purewave, NotANumberPitchLeavesFrequencyAndPhase) {
    Purewave p;
    std::vector<float> pitch(300, 0.5f);
    for (size_t k = 100; k < 150; ++k) pitch[k] = std::numeric_limits<float>::quiet_NaN();
    const auto out = p.Run(pitch);
    ExpectMatchesReference(pitch, out, 44100.0f);
    const auto steady = Purewave().Run(std::vector<float>(300, 0.5f));
    EXPECT_EQ(steady, out);  // the NaN stretch changed nothing
}

// Pitches whose frequency overflows leave the wave alone, like NaN, so the
// module carries on once the pitch is usable again.
TEST(Purewave, OverflowingPitchLeavesTheWaveRunning) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        int scale;
        float bad;
    };
    for (const Case c : {Case{0, inf}, Case{0, -inf}, Case{0, 1e5f}, Case{1, inf}, Case{1, -inf}}) {
        Purewave p;
        p.instance.SendPinUpdate(kFreqScalePin, 0, PinStatus::Static, c.scale);
        const float a = c.scale == 0 ? 0.5f : 0.05f, b = c.scale == 0 ? 0.6f : 0.07f;  // 440/880 Hz, 500/700 Hz
        std::vector<float> pitch(600, a);
        for (size_t k = 100; k < 200; ++k) pitch[k] = c.bad;
        for (size_t k = 400; k < 600; ++k) pitch[k] = b;
        const auto out = p.Run(pitch);
        ExpectMatchesReference(pitch, out, 44100.0f, {{0, c.scale}});
        for (float s : out) ASSERT_TRUE(std::isfinite(s)) << c.bad;
        EXPECT_GT(*std::max_element(out.begin() + 400, out.end()), 0.4f);
    }
}

// A pitch of FLT_MIN on 1 V/kHz would put out subnormal samples.
TEST(Purewave, WritesNoSubnormalSamples) {
    for (float pitch : {FLT_MIN, -FLT_MIN, 3e-39f}) {
        Purewave p;
        p.instance.SendPinUpdate(kFreqScalePin, 0, PinStatus::Static, 1);
        const auto out = p.Run(std::vector<float>(2000, pitch));
        for (float s : out) ASSERT_TRUE(s == 0.0f || std::fabs(s) >= FLT_MIN) << s;
    }
}

TEST(Purewave, ScaleChangeWaitsForTheNextPitchChange) {
    Purewave p;
    p.instance.SendPinUpdate(kFreqScalePin, 100, PinStatus::OneOff, 1);  // to 1 V/kHz at 100
    const auto pitch = Step(0.5f, 0.05f, 200, 400);                // pitch changes at 200
    const auto out = p.Run(pitch, 64);
    ExpectMatchesReference(pitch, out, 44100.0f, {{0, 0}, {100, 1}});
    // Before 200 the wave is still 440 Hz: the same as without the change.
    const auto plain = Purewave().Run(std::vector<float>(200, 0.5f));
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin()));
}

TEST(Purewave, FirstPitchEqualToTheStartValueGivesSilence) {
    Purewave p;
    const auto out = p.Run(std::vector<float>(100, -999.0f));
    for (float s : out) EXPECT_EQ(0.0f, s);
}

TEST(Purewave, AmplitudeDriftNeverTurnsIntoNaN) {
    // Many retunes near the peaks, where rounding can push |y1| past 1.
    Purewave p(8000.0f);
    std::vector<float> pitch(200000);
    for (size_t k = 0; k < pitch.size(); ++k) pitch[k] = 0.9f + 0.0001f * float(k % 7);
    const auto out = p.Run(pitch, 1000);
    for (float s : out) ASSERT_TRUE(std::isfinite(s) && std::fabs(s) <= 0.5f + 1e-6f);
}

// ---- far out-of-range pitches ----

// The oscillator core alone, for its state.
struct Core {
    purewave::SineOscillator osc;
    std::vector<float> out;
    explicit Core(float rate) { osc.Init(rate); }
    void Run(const std::vector<float>& pitch, int scale) {
        out.resize(pitch.size());
        osc.Process(pitch.data(), out.data(), static_cast<int32_t>(pitch.size()), scale);
    }
    double Amplitude() const {
        return Reference::UnitSineAmplitude(osc.y1(), osc.y2(), std::cos(osc.omega()));
    }
};

std::vector<float> Alternating(float a, float b, size_t count) {
    std::vector<float> p(count);
    for (size_t k = 0; k < count; ++k) p[k] = k % 2 ? b : a;
    return p;
}

std::vector<float> Then(std::vector<float> p, float value, size_t count) {
    p.insert(p.end(), count, value);
    return p;
}

// Pitches far beyond any range, alternating and in short runs, then an
// ordinary one: the wave stays on the unit sine throughout and goes on at
// amplitude 1 (on the definition alone, 20 alternations of 500 V and
// -2000 V left the output at +-1263, and on 1 V/kHz a huge sample
// alternating with 0 filled the rest with NaN).
TEST(Purewave, FarOutOfRangePitchesKeepTheUnitSine) {
    struct Case {
        const char* what;
        int scale;
        float rate;
        std::vector<float> pitch;  // ends on a stretch of an ordinary pitch
    };
    std::vector<float> random_far;
    uint32_t x = 12345;
    for (int k = 0; k < 3000; ++k) {
        x = x * 1664525u + 1013904223u;
        const float magnitude = std::ldexp(1.0f, static_cast<int>(x >> 27) + (k % 3 ? 20 : 100));
        random_far.push_back(x & 0x10000 ? -magnitude : magnitude);
        if (k % 5 == 0) random_far.push_back(0.3f);  // ordinary pitches in between
    }
    const Case cases[] = {
        {"500 V / -2000 V x20", 0, 44100.0f, Then(Alternating(50.0f, -200.0f, 20), 0.5f, 4000)},
        {"500 V / -2000 V x100", 0, 44100.0f, Then(Alternating(50.0f, -200.0f, 100), 0.5f, 4000)},
        {"300 V, -2000 V, 5 V", 0, 44100.0f, Then(Then(Then({}, 30.0f, 64), -200.0f, 64), 0.5f, 4000)},
        {"3e6 V / 5 V x500", 0, 96000.0f, Then(Alternating(3e5f, 0.5f, 1000), 0.5f, 4000)},
        {"1e30 / 0 x2000 on 1 V/kHz", 1, 48000.0f, Then(Alternating(1e30f, 0.0f, 4000), 0.05f, 48000)},
        {"FLT_MAX / 0 x2000 on 1 V/kHz", 1, 48000.0f, Then(Alternating(FLT_MAX, 0.0f, 4000), 0.05f, 48000)},
        {"random far, 1 V/kHz", 1, 44100.0f, Then(random_far, 0.05f, 4000)},
        {"random far, 1 V/octave", 0, 44100.0f, Then(random_far, 0.5f, 4000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Purewave p(c.rate);
        p.instance.SendPinUpdate(kFreqScalePin, 0, PinStatus::Static, c.scale);
        const auto out = p.Run(c.pitch, 64);
        Reference ref(c.rate, true);
        for (size_t k = 0; k < out.size(); ++k) {
            ASSERT_TRUE(SameSample(ref.Step(c.pitch[k], c.scale), out[k])) << "sample " << k;
            ASSERT_TRUE(std::isfinite(out[k]) && std::fabs(out[k]) <= 0.5f * (1.0f + 1e-6f)) << "sample " << k;
        }
        Core core(c.rate);
        core.Run(c.pitch, c.scale);
        EXPECT_EQ(out, core.out);
        EXPECT_NEAR(1.0, core.Amplitude(), 1e-6);
    }
}

// The line of the step's repair: below 2^22 rad the retune is the
// definition's to the bit; from there on it is summed on the reduced step
// and keeps amplitude 1 where the definition's does not.
TEST(Purewave, LargeStepLineOfTheRetune) {
    const float rate = 44100.0f;
    const double period = 1.0 / static_cast<double>(rate);
    const auto omega = [&](float p) { return (6.283185307179586 * period) * PitchToFrequency(p, 1); };
    float below = static_cast<float>(std::ldexp(1.0, 22) / (6.283185307179586 * period) / 10000.0);
    while (omega(below) >= std::ldexp(1.0, 22)) below = std::nextafter(below, 0.0f);
    while (omega(std::nextafter(below, FLT_MAX)) < std::ldexp(1.0, 22)) below = std::nextafter(below, FLT_MAX);
    const float above = std::nextafter(below, FLT_MAX);
    for (const float far : {below, above, -below, -above}) {
        SCOPED_TRACE(far);
        const std::vector<float> run[] = {Then(Then({}, 0.05f, 100), far, 50), Then({}, 0.07f, 300)};
        Core core(rate);
        Reference part(rate);
        Reference mended(rate, true);
        for (const auto& pitch : run) {
            core.Run(pitch, 1);
            for (size_t k = 0; k < pitch.size(); ++k) {
                part.Step(pitch[k], 1);
                ASSERT_TRUE(SameSample(mended.Step(pitch[k], 1), core.out[k])) << "sample " << k;
            }
            EXPECT_NEAR(1.0, core.Amplitude(), 1e-6);  // on the far pitch, then after it
            // The state is the definition's below the line and not above it
            // (the outputs, rounded to floats, may still agree just past it).
            EXPECT_EQ(std::fabs(far) == below, part.y2 == core.osc.y2() && part.y1 == core.osc.y1());
        }
    }
}

// A reopened module starts as a new one: a first pitch equal to the start
// value gives silence, as it does after the first open, not the last wave.
TEST(Purewave, ReopenStartsAsNew) {
    Purewave p;
    p.Run(std::vector<float>(300, 0.5f));
    p.instance.Open();
    const auto out = p.Run(std::vector<float>(100, -999.0f));
    for (float s : out) EXPECT_EQ(0.0f, s);
    // And a running pitch starts at phase 0 again, as after the first open.
    p.instance.Open();
    const auto again = p.Run(std::vector<float>(500, 0.5f));
    EXPECT_EQ(Purewave().Run(std::vector<float>(500, 0.5f)), again);
}

// The built deliverable, loaded as the host loads it, runs the same wave.
TEST(Purewave, DeliverableMatchesTheLinkedModule) {
    std::string error;
    auto library = sehost::Library::Open(setest::DeliverablePath("se_purewave"), &error);
    ASSERT_TRUE(library) << error;
    sehost::Instance m(library->factory());
    ASSERT_TRUE(m.ok());
    m.SetSampleRate(44100.0f);
    m.Open();
    const auto pitch = Step(0.5f, 0.55f, 300, 1000);
    const auto out = setest::Run(m, {{kPitchPin, pitch}}, kSignalOutPin, 1000, 64);
    ExpectMatchesReference(pitch, out, 44100.0f);
}

}  // namespace
