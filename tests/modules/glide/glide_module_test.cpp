#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "host/instance.h"
#include "host/library.h"
#include "modules/glide/glide_module.h"
#include "tests/support/float_compare.h"
#include "tests/support/module_harness.h"
#include "tests/modules/glide/glide_reference.h"

namespace {

using setest::SameSample;

using glide::kInputPin;
using glide::kOutputPin;
using glide::kSmoothRatePin;
using glide::Module;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

using glide_ref::Ramp;
using glide_ref::Volts;

// The output for a rate of constant ramp length n wherever `active[k]`, and
// the input itself elsewhere (bypassed or unconnected): ramps of n + 1
// samples, each from the previous target to the input at its first sample,
// the first from 0, paused while inactive.
std::vector<float> Expected(const std::vector<float>& input, const std::vector<bool>& active, int32_t n) {
    std::vector<float> out;
    std::vector<float> ramp;
    size_t at = 0;
    float target = 0.0f;
    for (size_t k = 0; k < input.size(); ++k) {
        if (!active[k]) {
            out.push_back(input[k]);
            continue;
        }
        if (at == ramp.size()) {
            ramp = Ramp(target, input[k], n);
            target = input[k];
            at = 0;
        }
        out.push_back(ramp[at++]);
    }
    return out;
}

std::vector<float> Expected(const std::vector<float>& input, int32_t n) {
    return Expected(input, std::vector<bool>(input.size(), true), n);
}

// A staircase whose steps fall at awkward places relative to the ramps.
std::vector<float> Staircase(size_t total) {
    const float levels[] = {0.1f, -0.4f, 0.25f, 0.9f, -0.05f, 0.6f};
    std::vector<float> s(total);
    for (size_t k = 0; k < total; ++k) s[k] = levels[(k / 37) % 6];
    return s;
}

std::vector<float> Sine(size_t total) {
    std::vector<float> s(total);
    for (size_t k = 0; k < total; ++k) s[k] = static_cast<float>(0.8 * std::sin(0.37 * static_cast<double>(k)));
    return s;
}

void ExpectSamples(const std::vector<float>& expected, const std::vector<float>& actual) {
    ASSERT_EQ(expected.size(), actual.size());
    for (size_t k = 0; k < expected.size(); ++k) ASSERT_EQ(expected[k], actual[k]) << "sample " << k;
}

struct Glide {
    sehost::Instance instance;
    explicit Glide(float rate = 44100.0f, ModuleFactory factory = &setest::LinkedFactory<Module>)
        : instance(factory) {
        instance.SetSampleRate(rate);
        instance.SetBlockSize(64);
        instance.Open();
    }
    Module& module() {
        return *static_cast<Module*>(static_cast<SEModule_base*>(instance.plug()->object));
    }
    std::vector<float> Run(const std::vector<float>& input, const std::vector<float>& rate, int32_t block = 64,
                           int32_t offset = 0) {
        return setest::Run(instance, {{kInputPin, input}, {kSmoothRatePin, rate}}, kOutputPin, static_cast<int32_t>(input.size()),
                           block, offset);
    }
    std::vector<float> Run(const std::vector<float>& input, float rate, int32_t block = 64, int32_t offset = 0) {
        return Run(input, std::vector<float>(input.size(), rate), block, offset);
    }
};

TEST(Glide, DescribesItselfAndItsPins) {
    Glide g;
    ModuleInfo info{};
    ASSERT_TRUE(g.instance.DescribeModule(info));
    EXPECT_STREQ("T-Glide", info.name);
    EXPECT_STREQ("Tessamoor Smoother", info.unique_id);
    const std::string about = info.about;
    ASSERT_EQ(2, std::count(about.begin(), about.end(), '\n'));
    const std::string first = about.substr(0, about.find('\n'));
    EXPECT_NE(std::string::npos, first.find("Tessamoor"));
    EXPECT_NE(std::string::npos, first.find("2003"));
    EXPECT_NE(std::string::npos, about.find("\nVersion 0.8\n"));
    EXPECT_NE('\n', about.back());

    struct PinCase {
        const char* name;
        int32_t direction;
        const char* default_value;  // null: left as the record held it
    };
    const PinCase expected[] = {
        {"Input", PinDirection::In, "0"},
        {"Smooth Rate", PinDirection::In, "5"},
        {"Output", PinDirection::Out, nullptr},
    };
    const char untouched[] = "untouched";
    for (int32_t i = 0; i < 3; ++i) {
        PinInfo pin{};
        pin.default_value = untouched;
        pin.extra = untouched;
        ASSERT_EQ(1, g.instance.Dispatch(kSeDescribePin, i, 0, &pin)) << i;
        EXPECT_STREQ(expected[i].name, pin.name);
        EXPECT_EQ(expected[i].direction, pin.direction);
        EXPECT_EQ(PinDataType::Stream, pin.data_type);
        EXPECT_STREQ(expected[i].default_value ? expected[i].default_value : untouched, pin.default_value);
        EXPECT_EQ(untouched, pin.extra) << "no extra text on pin " << i;
    }
    PinInfo past{};
    EXPECT_EQ(0, g.instance.Dispatch(kSeDescribePin, 3, 0, &past));
    EXPECT_EQ(3u, g.instance.pins().size());
}

TEST(Glide, FirstRampRisesFromZeroToTheInputThenHoldsItExactly) {
    Glide g;
    const auto out = g.Run(std::vector<float>(300, 0.3f), Volts(1));
    EXPECT_EQ(0.0f, out[0]);
    for (size_t k = 1; k <= 50; ++k) EXPECT_NEAR(0.006, out[k] - out[k - 1], 1e-7) << k;
    EXPECT_NEAR(0.3f, out[50], 1e-6);
    for (size_t k = 51; k < out.size(); ++k) ASSERT_EQ(0.3f, out[k]) << k;
    ExpectSamples(Expected(std::vector<float>(300, 0.3f), 50), out);
}

// The same ramp against values worked out by hand from the definition, not
// from the helpers above: at 1 V the rate reads entry 999 alone, 1 / (440 *
// 2^0.994) s = 1.1411 ms, which is 50.32 samples at 44.1 kHz, so 50 steps
// of 0.3f / 50 = 0.006000000052 (bits 3bc49ba6). Fifty float additions of it
// end one unit in the last place above 0.3f; the next ramp then starts from
// 0.3f itself.
TEST(Glide, FirstRampAtOneVoltHasTheWorkedOutSteps) {
    auto bits = [](float v) {
        uint32_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    Glide g;
    EXPECT_NEAR(1.1411e-3, g.module().LookupPeriod(1.0f), 1e-7);
    const auto out = g.Run(std::vector<float>(60, 0.3f), Volts(1));
    struct Step {
        size_t k;
        uint32_t bits;
    };
    const Step steps[] = {
        {0, 0x00000000u},   // the zero start
        {1, 0x3bc49ba6u},   // one step: 0.006000000052
        {2, 0x3c449ba6u},   // 0.012000000104
        {25, 0x3e199998u},  // 0.14999998
        {49, 0x3e96872cu},  // 0.29400003
        {50, 0x3e99999bu},  // 0.30000004: the last step, one ulp above 0.3f
        {51, 0x3e99999au},  // 0.3f exactly: the next ramp's start
        {59, 0x3e99999au},
    };
    for (const Step& s : steps) EXPECT_EQ(s.bits, bits(out[s.k])) << "sample " << s.k << ": " << out[s.k];
}

// Constant rates with the ramp lengths they must give; inputs that step in
// mid-ramp, odd block sizes and buffer offsets.
TEST(Glide, RampsSampleForSampleAtTheListedRates) {
    struct Case {
        const char* what;
        float samples_per_second;
        float rate;
        int32_t n;
        std::vector<float> input;
        int32_t block;
        int32_t offset;
    };
    const Case cases[] = {
        {"just above 0 V", 44100.0f, Volts(0.00001), 100, Staircase(700), 64, 0},
        {"subnormal rate", 44100.0f, std::numeric_limits<float>::denorm_min(), 100, Staircase(400), 64, 0},
        {"1 V", 44100.0f, Volts(1), 50, Staircase(500), 17, 3},
        {"2 V", 44100.0f, Volts(2), 25, Staircase(300), 64, 0},
        {"3 V", 44100.0f, Volts(3), 12, Staircase(300), 7, 0},
        {"4 V", 44100.0f, Volts(4), 6, Staircase(300), 64, 0},
        {"5 V", 44100.0f, Volts(5), 3, Staircase(300), 64, 0},
        {"5.068 V", 44100.0f, Volts(5.068), 3, Staircase(300), 64, 0},
        {"5.069 V", 44100.0f, Volts(5.069), 2, Staircase(300), 64, 0},
        {"5.653 V", 44100.0f, Volts(5.653), 2, Staircase(300), 64, 0},
        {"5.654 V", 44100.0f, Volts(5.654), 1, Sine(300), 64, 0},
        {"6.653 V", 44100.0f, Volts(6.653), 1, Sine(300), 64, 0},
        {"6.654 V", 44100.0f, Volts(6.654), 0, Sine(300), 1, 0},
        {"10 V", 44100.0f, Volts(10), 0, Sine(300), 64, 9},
        {"beyond 10 V", 44100.0f, Volts(25), 0, Sine(300), 64, 0},
        {"infinite rate", 44100.0f, std::numeric_limits<float>::infinity(), 0, Sine(300), 64, 0},
        {"1 V at 48 kHz", 48000.0f, Volts(1), 54, Staircase(500), 64, 0},
        {"6.775 V at 48 kHz", 48000.0f, Volts(6.775), 1, Sine(300), 64, 0},
        {"6.776 V at 48 kHz", 48000.0f, Volts(6.776), 0, Sine(300), 64, 0},
        {"1 V at 96 kHz", 96000.0f, Volts(1), 109, Staircase(700), 100, 5},
        {"7.775 V at 96 kHz", 96000.0f, Volts(7.775), 1, Sine(300), 64, 0},
        {"7.776 V at 96 kHz", 96000.0f, Volts(7.776), 0, Sine(300), 64, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Glide g(c.samples_per_second);
        const auto out = g.Run(c.input, c.rate, c.block, c.offset);
        ExpectSamples(Expected(c.input, c.n), out);
        if (c.n == 0) {
            // A one-sample delay.
            EXPECT_EQ(0.0f, out[0]);
            for (size_t k = 1; k < out.size(); ++k) ASSERT_EQ(c.input[k - 1], out[k]) << k;
        }
    }
}

TEST(Glide, InputStepInMidRampIsTakenAtTheNextRampStart) {
    Glide g;
    std::vector<float> input(40, -0.2f);
    std::fill(input.begin(), input.begin() + 5, 0.5f);  // steps at sample 5, inside the first ramp
    const auto out = g.Run(input, Volts(3));            // 12 steps per ramp
    std::vector<float> expected = Ramp(0.0f, 0.5f, 12);  // finishes unchanged
    const auto second = Ramp(0.5f, -0.2f, 12);           // starts at 13
    expected.insert(expected.end(), second.begin(), second.end());
    expected.resize(input.size(), -0.2f);
    ExpectSamples(expected, out);
    EXPECT_EQ(-0.2f, out[26]);
}

TEST(Glide, RateNotAboveZeroPassesTheInputAndHoldsTheRamp) {
    const float bypass_rates[] = {0.0f, -0.0f, Volts(-3), -std::numeric_limits<float>::infinity(), kNaN};
    for (float bypass : bypass_rates) {
        SCOPED_TRACE(::testing::Message() << "bypass rate " << bypass);
        Glide g;
        const auto input = Staircase(400);
        std::vector<float> rate(input.size(), Volts(1));
        std::vector<bool> active(input.size(), true);
        // One stretch inside the first ramp, one straddling a block boundary,
        // and one exactly where a ramp would have started.
        for (size_t k : {10u, 11u, 12u, 13u, 60u, 61u, 62u, 63u, 64u, 65u, 104u, 105u}) {
            rate[k] = bypass;
            active[k] = false;
        }
        const auto out = g.Run(input, rate);
        ExpectSamples(Expected(input, active, 50), out);
        EXPECT_EQ(input[10], out[10]);
        EXPECT_NE(out[13], out[14]);  // back from the input to the held ramp
    }
}

TEST(Glide, UnconnectedRatePinPassesTheInputAndKeepsTheRampForLater) {
    Glide g;
    const auto input = Staircase(64 * 5);
    std::vector<bool> active(input.size(), true);
    std::vector<float> rate(input.size(), Volts(1));
    for (size_t k = 128; k < 256; ++k) {
        active[k] = false;
        rate[k] = k % 2 ? Volts(8) : Volts(2);  // a positive rate that plays no part
    }
    std::vector<float> out;
    for (int32_t block = 0; block < 5; ++block) {
        g.instance.SetConnected(kSmoothRatePin, block < 2 || block > 3);
        const auto from = input.begin() + block * 64;
        const auto part = g.Run(std::vector<float>(from, from + 64),
                                std::vector<float>(rate.begin() + block * 64, rate.begin() + block * 64 + 64));
        out.insert(out.end(), part.begin(), part.end());
    }
    ExpectSamples(Expected(input, active, 50), out);
}

// Ramps between +-FLT_MIN, bypassed samples and unconnected blocks with
// subnormal inputs: on every path the output holds +0.0 where the value
// would be subnormal (or -0.0), and every other sample as before.
TEST(Glide, NoSubnormalReachesTheOutputOnAnyPath) {
    auto bits = [](float v) {
        uint32_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    const float tiny[] = {FLT_MIN, -FLT_MIN, std::numeric_limits<float>::denorm_min(), -FLT_MIN / 3, -0.0f};
    std::vector<float> input(64 * 6);
    for (size_t k = 0; k < input.size(); ++k) input[k] = tiny[(k / 23) % std::size(tiny)];
    std::vector<float> rate(input.size(), Volts(1));
    std::vector<bool> active(input.size(), true);
    for (size_t k = 40; k < 60; ++k) {  // bypassed by the rate inside a connected block
        rate[k] = 0.0f;
        active[k] = false;
    }
    for (size_t k = 192; k < 320; ++k) active[k] = false;  // blocks 3 and 4 unconnected

    Glide g;
    std::vector<float> out;
    for (size_t block = 0; block < 6; ++block) {
        g.instance.SetConnected(kSmoothRatePin, block != 3 && block != 4);
        const size_t from = block * 64;
        const auto part = g.Run(std::vector<float>(input.begin() + from, input.begin() + from + 64),
                                std::vector<float>(rate.begin() + from, rate.begin() + from + 64));
        out.insert(out.end(), part.begin(), part.end());
    }
    const auto raw = Expected(input, active, 50);
    size_t flushed = 0;
    for (size_t k = 0; k < out.size(); ++k) {
        const int kind = std::fpclassify(raw[k]);
        const bool zero = kind == FP_SUBNORMAL || kind == FP_ZERO;
        flushed += kind == FP_SUBNORMAL;
        ASSERT_EQ(bits(zero ? 0.0f : raw[k]), bits(out[k])) << "sample " << k << ", unflushed " << raw[k];
    }
    EXPECT_GT(flushed, 100u);
}

TEST(Glide, RateIsReadForTheLengthOnlyWhenARampStarts) {
    Glide g;
    std::vector<float> rate(120, Volts(3));
    std::fill(rate.begin(), rate.begin() + 20, Volts(1));  // 1 V while the first ramp starts
    const auto input = Staircase(120);
    const auto out = g.Run(input, rate);
    std::vector<float> expected = Ramp(0.0f, input[0], 50);  // 51 samples, 0 to 50
    float target = input[0];
    for (size_t start = 51; start < input.size(); start += 13) {  // then 3 V: 12 steps
        const auto ramp = Ramp(target, input[start], 12);
        target = input[start];
        expected.insert(expected.end(), ramp.begin(), ramp.end());
    }
    expected.resize(input.size());
    ExpectSamples(expected, out);
}

TEST(Glide, EventsSplittingTheBlockNeitherDisturbTheRampsNorTheQueries) {
    Glide g;
    const auto input = Staircase(256);
    // Status updates cut the blocks into stretches at 10, 33, 64 and 130.
    const uint32_t stamps[] = {10, 33, 64, 130};
    for (uint32_t t : stamps) g.instance.SendPinUpdate(kInputPin, t, PinStatus::Streaming);
    g.instance.ClearCalls();
    const auto out = g.Run(input, Volts(1), 64, 2);
    ExpectSamples(Expected(input, 50), out);
    // Stretches: [0,10) [10,33) [33,64) [64,128) [128,130) [130,192) [192,256).
    const auto& calls = g.instance.calls();
    const auto queries = std::count_if(calls.begin(), calls.end(), [](const sehost::CallbackRecord& c) {
        return c.opcode == kHostIsPinConnected;
    });
    EXPECT_EQ(7, queries);
    for (const auto& c : calls) {
        if (c.opcode == kHostIsPinConnected) {
            EXPECT_EQ(kSmoothRatePin, c.index);
        }
    }
}

TEST(Glide, OutputCarriesTheLargerInputStatusOnEveryUpdate) {
    Glide g;
    struct Step {
        int32_t pin;
        int32_t status;
        int32_t expected;
    };
    const Step steps[] = {
        {kInputPin, PinStatus::Streaming, PinStatus::Streaming},  // Input streaming, rate static
        {kSmoothRatePin, PinStatus::Static, PinStatus::Streaming},   // unchanged, still sent
        {kInputPin, PinStatus::Static, PinStatus::Static},        // both static
        {kInputPin, PinStatus::Static, PinStatus::Static},        // ... while a ramp runs
        {kSmoothRatePin, PinStatus::OneOff, PinStatus::OneOff},      // a one-off on the rate
        {kInputPin, PinStatus::OneOff, PinStatus::OneOff},        // rate fell back to static
        {kSmoothRatePin, PinStatus::Streaming, PinStatus::Streaming},
        {kInputPin, PinStatus::OneOff, PinStatus::Streaming},
    };
    EXPECT_TRUE(g.instance.status_reports().empty()) << "nothing is sent at open";
    uint32_t clock = 5;
    for (const Step& s : steps) {
        g.instance.SendPinUpdate(s.pin, clock, s.status);
        clock += 40;
    }
    // A constant rate and input: ramps start and end all along, sending nothing.
    g.Run(Staircase(static_cast<size_t>(clock)), Volts(2));
    const auto& reports = g.instance.status_reports();
    ASSERT_EQ(std::size(steps), reports.size());
    for (size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(kOutputPin, reports[i].pin) << i;
        EXPECT_EQ(steps[i].expected, reports[i].status) << i;
        EXPECT_EQ(5u + 40u * i, reports[i].clock) << i;
    }
}

TEST(Glide, LookupReadsTheLastEntryAloneAtExactlyTenVolts) {
    Glide g;
    // Entries recomputed: exponent rounded to float, power of two rounded to
    // float, 440 times it inverted in double.
    auto entry = [](int32_t i) {
        const float exponent = static_cast<float>((i - 5) / 1000.0);
        const float power = static_cast<float>(std::pow(2.0, static_cast<double>(exponent)));
        return static_cast<float>(1.0 / (440.0 * static_cast<double>(power)));
    };
    EXPECT_TRUE(SameSample(entry(9999), g.module().LookupPeriod(10.0f)));
    EXPECT_TRUE(SameSample(entry(9999), g.module().LookupPeriod(10.001f)));
    EXPECT_TRUE(SameSample(entry(999), g.module().LookupPeriod(1.0f)));
    EXPECT_TRUE(SameSample(static_cast<float>(1.0 / 440.0), g.module().LookupPeriod(0.006f)));
    for (int32_t i = 0; i < glide::kPeriodTableSize; ++i)
        ASSERT_TRUE(SameSample(entry(i), g.module().glide().Table().Entry(i))) << i;
}

TEST(Glide, SampleRateIsTakenAtOpen) {
    Glide g(48000.0f);
    g.instance.SetSampleRate(96000.0f);  // waits for the next open
    const auto input = Staircase(300);
    ExpectSamples(Expected(input, 54), g.Run(input, Volts(1)));
    EXPECT_EQ(48000.0f, g.module().glide().SamplesPerSecond());

    g.instance.Open();  // a new open starts over at the new rate, from 0
    ExpectSamples(Expected(input, 109), g.Run(input, Volts(1)));
}

// The earlier revision of the base layer: no queue answer, no host pin count.
TEST(Glide, BuiltOnTheEarlierBaseRevision) {
    sehost::Instance m(&setest::LinkedFactory<Module>);
    m.SetHostPinCount(5);
    m.Open();
    EXPECT_EQ(0, m.QueueEmpty());
    m.SendPinUpdate(kInputPin, 100, PinStatus::Streaming);
    EXPECT_EQ(0, m.QueueEmpty());
    for (const auto& c : m.calls()) {
        EXPECT_NE(kHostGetPinCount, c.opcode);
    }
    EXPECT_EQ(3, static_cast<SEModule_base*>(m.plug()->object)->PinCount());
}

// The built deliverable, loaded as the host loads it, smooths the same way.
TEST(Glide, DeliverableMatchesTheLinkedModule) {
    std::string error;
    auto library = sehost::Library::Open(setest::DeliverablePath("se_glide"), &error);
    ASSERT_TRUE(library) << error;
    Glide g(44100.0f, library->factory());
    ASSERT_TRUE(g.instance.ok());
    EXPECT_EQ(0, g.instance.QueueEmpty());
    const auto input = Staircase(500);
    ExpectSamples(Expected(input, 12), g.Run(input, Volts(3), 50));
    ModuleInfo info{};
    ASSERT_TRUE(g.instance.DescribeModule(info));
    EXPECT_STREQ("T-Glide", info.name);
}

}  // namespace
