// T-Sieve through the host harness: pins and texts, the design at open and on
// change, the Mode change, statuses, responses measured with a sine, and the
// output sample for sample against the module recomputed in the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "host/instance.h"
#include "host/library.h"
#include "modules/sieve/sieve_module.h"
#include "tests/modules/sieve/reference_sieve.h"
#include "tests/support/float_compare.h"
#include "tests/support/module_harness.h"

namespace {

using namespace sieve_ref;
using sieve::kCut;
using sieve::kGain;
using sieve::kMode;
using sieve::kQ;
using sieve::Module;
constexpr int32_t kIn = sieve::kInput;
constexpr int32_t kOut = sieve::kOutput;
constexpr double kPi = 3.14159265358979323846;

// The four input signals of a run, one float per sample.
struct Inputs {
    std::vector<float> in, cut, q, gain;

    Inputs(size_t n, float cut_v = 0.5f, float q_v = 0.5f, float gain_v = 0.0f, uint32_t seed = 1)
        : in(n), cut(n, cut_v), q(n, q_v), gain(n, gain_v) {
        Noise noise(seed);
        for (float& x : in) x = noise.Next();
    }
    size_t size() const { return in.size(); }
};

// A pin update the host sends at `clock`.
struct Update {
    uint32_t clock;
    int32_t pin;
    int32_t status;
    int32_t value;
};

struct Sieve {
    sehost::Instance instance;
    float rate;

    explicit Sieve(float r = 44100.0f, ModuleFactory factory = &setest::LinkedFactory<Module>)
        : instance(factory), rate(r) {
        instance.SetSampleRate(r);
        instance.SetBlockSize(64);
        instance.Open();
    }
    Module& module() { return *static_cast<Module*>(static_cast<SEModule_base*>(instance.plug()->object)); }
    const BiquadState& filter() { return *module().filter(); }

    std::vector<float> Run(const Inputs& s, const std::vector<Update>& updates = {}, int32_t block = 64) {
        for (const Update& u : updates) instance.SendPinUpdate(u.pin, u.clock, u.status, u.value);
        return setest::Run(instance, {{kIn, s.in}, {kCut, s.cut}, {kQ, s.q}, {kGain, s.gain}}, kOut,
                           static_cast<int32_t>(s.size()), block);
    }
};

// The same run through the module recomputed in the test, cut into the same
// stretches the base layer cuts: at block edges and at every update.
std::vector<float> Expected(float rate, const Inputs& s, std::vector<Update> updates, int32_t block = 64,
                            int32_t* resets = nullptr) {
    std::stable_sort(updates.begin(), updates.end(),
                     [](const Update& a, const Update& b) { return a.clock < b.clock; });
    ReferenceModule ref(rate);
    std::vector<float> out(s.size());
    const int32_t total = static_cast<int32_t>(s.size());
    size_t next = 0;
    auto stretch = [&](int32_t from, int32_t to) {
        ref.Stretch(&s.in[from], &s.cut[from], &s.q[from], &s.gain[from], &out[from], to - from);
    };
    for (int32_t start = 0; start < total; start += block) {
        const int32_t end = std::min(total, start + block);
        int32_t at = start;
        while (next < updates.size() && updates[next].clock < static_cast<uint32_t>(end)) {
            const Update& u = updates[next++];
            const int32_t t = static_cast<int32_t>(u.clock);
            if (t > at) stretch(at, t);
            at = std::max(at, t);
            if (u.pin == kMode) ref.ModeUpdate(u.value, s.cut[t], s.q[t], s.gain[t]);
        }
        if (at < end) stretch(at, end);
    }
    if (resets) *resets = ref.resets();
    return out;
}

void ExpectSameOutput(const std::vector<float>& got, const std::vector<float>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); ++k) ASSERT_SAME_FLOAT(got[k], want[k]) << "sample " << k;
}

// ---------------------------------------------------------------------------

TEST(Sieve, DescribesItselfAndItsPins) {
    Sieve s;
    ModuleInfo info{};
    ASSERT_TRUE(s.instance.DescribeModule(info));
    EXPECT_STREQ("T-Sieve", info.name);
    EXPECT_STREQ("Tessamoor Biquad Multimode", info.unique_id);
    const std::string about = info.about;
    ASSERT_EQ(2, std::count(about.begin(), about.end(), '\n'));
    const std::string first = about.substr(0, about.find('\n'));
    EXPECT_NE(std::string::npos, first.find("Tessamoor"));
    EXPECT_NE(std::string::npos, first.find("2003"));
    EXPECT_NE(std::string::npos, about.find("\nVersion 0.90\n"));
    EXPECT_NE('\n', about.back());

    struct Pin {
        const char* name;
        int32_t direction, data_type;
        const char* default_value;  // null: not set
        const char* extra;          // null: not set
    };
    const Pin want[] = {
        {"Input", PinDirection::In, PinDataType::Stream, "0", nullptr},
        {"Cut", PinDirection::In, PinDataType::Stream, "5", nullptr},
        {"Q", PinDirection::In, PinDataType::Stream, "5", nullptr},
        {"Gain", PinDirection::In, PinDataType::Stream, "0", "24,-60,24,-60"},
        {"Output", PinDirection::Out, PinDataType::Stream, nullptr, nullptr},
        {"Mode", PinDirection::In, PinDataType::List, "0",
         "Low Pass,Band Pass CSG,Band Pass C0PK,Band Reject,HIgh Pass,Low Shelf,Peak,High Shelf,"
         "All Pass"},
    };
    const auto& pins = s.instance.pins();
    ASSERT_EQ(6u, pins.size());  // pin 6 answers false
    for (size_t i = 0; i < pins.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(want[i].name, pins[i].name);
        EXPECT_EQ(want[i].direction, pins[i].direction);
        EXPECT_EQ(want[i].data_type, pins[i].data_type);
        EXPECT_EQ(want[i].default_value != nullptr, pins[i].has_default);
        if (want[i].default_value) {
            EXPECT_EQ(want[i].default_value, pins[i].default_value);
        }
        EXPECT_EQ(want[i].extra != nullptr, pins[i].has_extra);
        if (want[i].extra) {
            EXPECT_EQ(want[i].extra, pins[i].extra);
        }
    }
}

TEST(Sieve, OpenDesignsA440HzLowPassAndTransmitsNothing) {
    for (float rate : {8000.0f, 44100.0f, 96000.0f}) {
        Sieve s(rate);
        EXPECT_TRUE(s.instance.status_reports().empty());
        ASSERT_NE(nullptr, s.module().filter());
        ExpectSameCoefficients(s.filter(), Reference(kLowPass, {440.0f, 0.5f, 0.0f, rate}));
        EXPECT_EQ(0.0f, s.filter().x1);
        EXPECT_EQ(0.0f, s.filter().x2);
        EXPECT_EQ(0.0f, s.filter().y1);
        EXPECT_EQ(0.0f, s.filter().y2);
    }
}

TEST(Sieve, FirstCallWithDefaultControlsFiltersAt440Hz) {
    // Cut and Q at 5 V differ from the last-seen 0: mapped (440 Hz, q 0.5)
    // and designed on the first call.
    Sieve s(48000.0f);
    const Inputs in(1000);
    const auto out = s.Run(in);
    ExpectSameOutput(out, Expected(48000.0f, in, {}));
    ExpectSameCoefficients(s.filter(), Reference(kLowPass, {440.0f, 0.5f, 0.0f, 48000.0f}));
}

TEST(Sieve, ControlsAllZeroRunOnTheOpenDesign) {
    // No control differs from 0 and no Mode update comes: nothing is designed
    // on the first call, and the section runs on the design made at open.
    Sieve s;
    const Inputs in(500, 0.0f, 0.0f, 0.0f);
    const auto out = s.Run(in);
    ExpectSameOutput(out, Expected(44100.0f, in, {}));
    ExpectSameCoefficients(s.filter(), Reference(kLowPass, {440.0f, 0.5f, 0.0f, 44100.0f}));
}

TEST(Sieve, MapsControlsToTheDesignArguments) {
    // Literal figures, not recomputed mappings: 0 V is 20 Hz, 10 V 14080 Hz,
    // from about 10.65 V (at 44.1 kHz) half the rate; Q at 5 V is q 0.5 or two
    // octaves by Mode; Gain at 6 V is 12 dB.
    struct Case {
        int32_t mode;
        float cut, q, gain;
        Params want;
    };
    const Case cases[] = {
        {kLowPass, 0.0f, 0.5f, 0.0f, {20.0f, 0.5f, 0.0f, 44100}},
        {kLowPass, 1.0f, 0.5f, 0.0f, {14080.0f, 0.5f, 0.0f, 44100}},
        {kHighPass, 1.07f, 0.5f, 0.0f, {22050.0f, 0.5f, 0.0f, 44100}},
        {kAllPass, 0.5f, 0.5f, 0.0f, {440.0f, 0.5f, 0.0f, 44100}},
        {kLowShelf, 0.5f, 0.5f, 0.6f, {440.0f, 0.5f, 12.0f, 44100}},
        {kHighShelf, 0.5f, 0.5f, 0.6f, {440.0f, 0.5f, 12.0f, 44100}},
        {kBandPassCsg, 0.5f, 0.5f, 0.0f, {440.0f, 2.0f, 0.0f, 44100}},
        {kBandPassC0pk, 0.5f, 0.5f, 0.0f, {440.0f, 2.0f, 0.0f, 44100}},
        {kBandReject, 0.5f, 0.5f, 0.0f, {440.0f, 2.0f, 0.0f, 44100}},
        {kPeak, 0.5f, 0.25f, 0.6f, {440.0f, 1.0f, 12.0f, 44100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(c.mode, c.want));
        Sieve s;
        s.Run(Inputs(64, c.cut, c.q, c.gain), {{0, kMode, PinStatus::Static, c.mode}});
        BiquadState want = Reference(c.mode, c.want);
        if (c.mode == kLowShelf || c.mode == kHighShelf || c.mode == kPeak) {
            // 12 dB comes out of the mapping as the float nearest 6 V * 2 dB.
            want = Reference(c.mode, {c.want.freq, c.want.q, GainToDb(0.6f), 44100});
            EXPECT_NEAR(GainToDb(0.6f), 12.0f, 1e-5f);
        }
        ExpectSameCoefficients(s.filter(), want);
    }
}

// A long run with everything moving, in every Mode, at several block sizes:
// a Cut ramp, Q and Gain steps (some inside blocks), Mode updates on and off
// block edges, status-only updates.
TEST(Sieve, OutputMatchesTheRecomputedModuleSampleForSample) {
    for (int32_t block : {64, 17, 1}) {
        for (int32_t mode = 0; mode < 9; ++mode) {
            SCOPED_TRACE(std::string(DesignName(mode)) + " block " + std::to_string(block));
            const size_t n = 3000;
            Inputs in(n, 0.5f, 0.5f, 0.0f, 7 + mode);
            for (size_t k = 0; k < n; ++k) {
                in.cut[k] = 0.3f + 0.6f * static_cast<float>(k) / n;
                in.q[k] = k < 1000 ? 0.5f : (k < 2000 ? 0.2f : 0.9f);
                in.gain[k] = k < 1500 ? 0.6f : -0.3f;
            }
            // A not-a-number Cut is never a change, also when a Mode update
            // reads it (at 1234): Cut then stays where it was until the next
            // Mode update.
            for (size_t k = 1200; k < 1300; ++k) in.cut[k] = std::numeric_limits<float>::quiet_NaN();
            const std::vector<Update> updates = {
                {0, kMode, PinStatus::Static, mode},
                {300, kIn, PinStatus::Streaming, 0},
                {700, kMode, PinStatus::OneOff, (mode + 1) % 9},
                {1234, kMode, PinStatus::OneOff, mode},
                {1234, kGain, PinStatus::OneOff, 0},
                {2048, kMode, PinStatus::Static, (mode + 5) % 9},
                {2500, kMode, PinStatus::Static, 12},  // keeps the last response
                {2900, kMode, PinStatus::Static, mode},
            };
            Sieve s;
            const auto out = s.Run(in, updates, block);
            ExpectSameOutput(out, Expected(44100.0f, in, updates, block));
        }
    }
}

TEST(Sieve, ModeChangeKeepsHistoryAndMapsQAgain) {
    // Low pass at 5 V Q (q 0.5) for 300 samples, then "Band Pass CSG": the
    // same Q sample now gives two octaves, and the band pass starts from the
    // low pass's history.
    Sieve s;
    const Inputs in(300);
    s.Run(in);
    const BiquadState before = s.filter();
    s.instance.SendPinUpdate(kMode, 300, PinStatus::OneOff, kBandPassCsg);
    const Inputs next(64, 0.5f, 0.5f, 0.0f, 99);
    const auto out = s.Run(next);

    BiquadState want = Reference(kBandPassCsg, {440.0f, 2.0f, 0.0f, 44100.0f});
    want.x1 = before.x1;
    want.x2 = before.x2;
    want.y1 = before.y1;
    want.y2 = before.y2;
    ExpectSameCoefficients(s.filter(), want);
    for (size_t k = 0; k < out.size(); ++k)
        ASSERT_SAME_FLOAT(out[k], ReferenceFlush(ReferenceTick(want, next.in[k]))) << k;
}

TEST(Sieve, ModeUpdateReadsTheControlsAtItsOwnSample) {
    // The last-seen values become the controls' samples at the update's clock
    // plus 0.1, rounded to float. A Q sample of 4e6 at exactly that clock
    // absorbs the 0.1, so the stretch that starts there sees no Q change and
    // keeps the low pass's mapping of the earlier Q (0.5 taken as q, now read
    // as half an octave) instead of mapping it as a bandwidth. Read at any
    // other sample, the Q would count as changed. Updates on a block edge and
    // inside a block.
    for (uint32_t at : {64u, 100u}) {
        SCOPED_TRACE(at);
        Inputs in(128, 0.5f, 0.5f, 0.0f);
        in.q[at] = 4.0e6f;
        const std::vector<Update> updates = {{at, kMode, PinStatus::OneOff, kBandPassC0pk}};
        Sieve s;
        const auto out = s.Run(in, updates);
        ExpectSameOutput(out, Expected(44100.0f, in, updates));
        // The last design is the one made at the update's stretch.
        ExpectSameCoefficients(s.filter(), Reference(kBandPassC0pk, {440.0f, 0.5f, 0.0f, 44100.0f}));
    }
}

TEST(Sieve, ModesNineAndAboveKeepTheLastResponse) {
    struct Case {
        int32_t value;   // sent with the update; the pin stores the low 16 bits
        int32_t design;  // -1: none
    };
    const Case cases[] = {{9, -1},  {12, -1},        {65535, -1},
                          {-1, -1}, {65536 + 9, -1}, {65536 + 1, kBandPassCsg}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Inputs in(512, 0.5f, 0.5f, 0.0f);
        for (size_t k = 256; k < in.size(); ++k) {
            in.cut[k] = 0.7f;
            in.q[k] = 0.9f;
        }
        const std::vector<Update> updates = {{100, kMode, PinStatus::OneOff, c.value}};
        Sieve s;
        const auto out = s.Run(in, updates);
        ExpectSameOutput(out, Expected(44100.0f, in, updates));
        if (c.design < 0) {
            ExpectSameCoefficients(s.filter(), Reference(kLowPass, {440.0f, 0.5f, 0.0f, 44100.0f}));
        } else {
            ExpectSameCoefficients(s.filter(), Reference(c.design, {CutToHz(0.7f, 44100.0f),
                                                                    QToBandwidth(0.9f), 0.0f, 44100.0f}));
        }
    }
    // Back to a known Mode: the response comes from the current controls,
    // Q mapped with that Mode's mapping (the Cut and Q moves made under Mode 9
    // included).
    Inputs in(512, 0.5f, 0.5f, 0.0f);
    for (size_t k = 256; k < in.size(); ++k) {
        in.cut[k] = 0.7f;
        in.q[k] = 0.9f;
    }
    const std::vector<Update> updates = {{100, kMode, PinStatus::OneOff, 9},
                                         {400, kMode, PinStatus::OneOff, kHighPass}};
    Sieve s;
    const auto out = s.Run(in, updates);
    ExpectSameOutput(out, Expected(44100.0f, in, updates));
    ExpectSameCoefficients(s.filter(),
                           Reference(kHighPass, {CutToHz(0.7f, 44100.0f), QToQ(0.9f), 0.0f, 44100.0f}));
}

TEST(Sieve, ControlsAreSeenOnlyAtTheStartOfAStretch) {
    // Cut moves at sample 10 of the first block: the whole block still runs
    // at 440 Hz, the next block at the new frequency.
    Inputs in(128, 0.5f);
    for (size_t k = 10; k < in.size(); ++k) in.cut[k] = 0.7f;
    {
        Sieve s;
        const auto first = s.Run(Inputs(64, 0.5f), {}, 64);  // same noise, steady Cut
        Sieve t;
        const auto out = t.Run(in, {}, 64);
        EXPECT_TRUE(std::equal(first.begin(), first.end(), out.begin()));
        ExpectSameOutput(out, Expected(44100.0f, in, {}));
        ExpectSameCoefficients(t.filter(),
                               Reference(kLowPass, {CutToHz(0.7f, 44100.0f), 0.5f, 0.0f, 44100.0f}));
    }
    // Any update cuts the block: an "Input" status at 32 starts a stretch
    // there, which reads the new Cut. The update itself designs nothing.
    {
        const std::vector<Update> updates = {{32, kIn, PinStatus::Streaming, 0}};
        Sieve s;
        const auto out = s.Run(in, updates, 64);
        ExpectSameOutput(out, Expected(44100.0f, in, updates));
        Sieve t;
        const auto plain = t.Run(in, {}, 64);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + 32, plain.begin()));
        EXPECT_FALSE(std::equal(out.begin() + 32, out.begin() + 64, plain.begin() + 32));
    }
}

TEST(Sieve, GainIsMappedInEveryModeButHeardOnlyInShelvesAndPeak) {
    // In the low pass a Gain move designs again, to the same coefficients.
    Inputs in(256);
    for (size_t k = 128; k < in.size(); ++k) in.gain[k] = 0.6f;
    Sieve s;
    const auto out = s.Run(in);
    Sieve t;
    const auto plain = t.Run(Inputs(256));
    EXPECT_EQ(plain, out);
    // The peak hears it from the next call on.
    const std::vector<Update> peak = {{0, kMode, PinStatus::Static, kPeak}};
    Sieve p;
    const auto boosted = p.Run(in, peak);
    ExpectSameOutput(boosted, Expected(44100.0f, in, peak));
    ExpectSameCoefficients(p.filter(), Reference(kPeak, {440.0f, 2.0f, GainToDb(0.6f), 44100.0f}));
}

TEST(Sieve, EveryPinUpdateSendsTheGreatestInputStatus) {
    // One report on "Output" per update, at the update's clock: the greatest
    // status of the five inputs, a OneOff counting only while it is told.
    struct Step {
        Update update;
        int32_t want;
    };
    const Step steps[] = {
        {{0, kIn, PinStatus::Streaming, 0}, PinStatus::Streaming},
        {{5, kIn, PinStatus::Static, 0}, PinStatus::Static},
        {{9, kCut, PinStatus::OneOff, 0}, PinStatus::OneOff},
        {{9, kQ, PinStatus::Static, 0}, PinStatus::Static},  // Cut's OneOff has passed
        {{20, kGain, PinStatus::Streaming, 0}, PinStatus::Streaming},
        {{30, kMode, PinStatus::OneOff, 1}, PinStatus::Streaming},
        {{40, kGain, PinStatus::Static, 0}, PinStatus::Static},
        {{41, kMode, PinStatus::Streaming, 2}, PinStatus::Streaming},
        {{50, kMode, PinStatus::Static, 2}, PinStatus::Static},
        {{60, kOut, PinStatus::Streaming, 0}, PinStatus::Static},  // not an input
        {{70, kQ, PinStatus::Streaming, 0}, PinStatus::Streaming},
    };
    Sieve s;
    std::vector<Update> updates;
    for (const Step& st : steps) updates.push_back(st.update);
    s.Run(Inputs(128), updates);
    const auto& reports = s.instance.status_reports();
    ASSERT_EQ(sizeof steps / sizeof steps[0], reports.size());
    for (size_t i = 0; i < reports.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kOut, reports[i].pin);
        EXPECT_EQ(steps[i].want, reports[i].status);
        EXPECT_EQ(steps[i].update.clock, reports[i].clock);
    }
}

TEST(Sieve, AnotherOpenStartsAFreshSection) {
    Sieve s;
    s.Run(Inputs(200, 0.8f, 0.3f));
    s.instance.Open();
    ExpectSameCoefficients(s.filter(), Reference(kLowPass, {440.0f, 0.5f, 0.0f, 44100.0f}));
    EXPECT_EQ(0.0f, s.filter().y1);
    const Inputs in(300, 0.8f, 0.3f, 0.0f, 5);
    const auto out = s.Run(in);
    ExpectSameOutput(out, Expected(44100.0f, in, {}));
}

// ---------------------------------------------------------------------------
// Responses, measured by running a sine through the module.

// Amplitude of the component at `hz` in the second half of `y`, relative to
// `amplitude`, in decibels.
double MeasureDb(const std::vector<float>& y, double hz, double rate, double amplitude) {
    const size_t from = y.size() / 2;
    std::complex<double> sum = 0.0;
    for (size_t k = from; k < y.size(); ++k)
        sum += static_cast<double>(y[k]) * std::polar(1.0, -2.0 * kPi * hz * static_cast<double>(k) / rate);
    const double a = 2.0 * std::abs(sum) / static_cast<double>(y.size() - from);
    return 20.0 * std::log10(a / amplitude);
}

struct SineCase {
    const char* name;
    int32_t mode;
    float q, gain;                 // control samples
    double at;                     // where to measure: 0 design frequency, -1 DC, -2 half the rate
    double want_db, tolerance_db;  // a tolerance of 0: at most want_db
};

class SieveSine : public ::testing::TestWithParam<SineCase> {};

TEST_P(SieveSine, MatchesTheResponseFigure) {
    const SineCase& c = GetParam();
    constexpr float kRate = 44100.0f;
    const float cut = 0.61844f;  // about 1000 Hz
    const double f0 = CutToHz(cut, kRate);
    const double hz = c.at == 0 ? f0 : (c.at == -1 ? 0.0 : kRate / 2.0);
    const size_t n = 44100;
    Inputs in(n, cut, c.q, c.gain);
    for (size_t k = 0; k < n; ++k)
        in.in[k] = c.at == -2 ? (k % 2 ? -0.5f : 0.5f)
                              : (c.at == -1 ? 0.5f : R(0.5 * std::cos(2.0 * kPi * hz * k / kRate)));
    Sieve s(kRate);
    const auto out = s.Run(in, {{0, kMode, PinStatus::Static, c.mode}});
    double db;
    if (c.at == 0) {
        db = MeasureDb(out, hz, kRate, 0.5);
    } else {
        // DC and half the rate: the settled sample itself.
        db = 20.0 * std::log10(std::fabs(out.back()) / 0.5);
    }
    if (c.tolerance_db == 0.0) {
        EXPECT_LT(db, c.want_db) << "at " << hz << " Hz";
    } else {
        EXPECT_NEAR(db, c.want_db, c.tolerance_db) << "at " << hz << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(Figures, SieveSine,
                         ::testing::Values(
                             // Q at 10 V is q 0.999: q / 4 is -12.05 dB.
                             SineCase{"LowPassQ1", kLowPass, 1.0f, 0.0f, 0, -12.05, 0.02},
                             SineCase{"LowPassQHalf", kLowPass, 0.5f, 0.0f, 0, -18.06, 0.02},
                             SineCase{"LowPassDc", kLowPass, 0.5f, 0.0f, -1, 0.0, 0.01},
                             SineCase{"HighPassQ1", kHighPass, 1.0f, 0.0f, 0, -12.05, 0.02},
                             SineCase{"HighPassNyquist", kHighPass, 1.0f, 0.0f, -2, 0.0, 0.01},
                             SineCase{"BandRejectNull", kBandReject, 0.1f, 0.0f, 0, -40.0, 0.0},
                             SineCase{"BandRejectDc", kBandReject, 0.1f, 0.0f, -1, 0.0, 0.01},
                             SineCase{"BandPassC0pk", kBandPassC0pk, 0.25f, 0.0f, 0, 0.0, 0.02},
                             SineCase{"BandPassCsgOctave", kBandPassCsg, 0.25f, 0.0f, 0, 3.0, 0.05},
                             SineCase{"Peak12dB", kPeak, 0.25f, 0.6f, 0, 12.0, 0.02},
                             SineCase{"PeakDc", kPeak, 0.25f, 0.6f, -1, 0.0, 0.01},
                             SineCase{"LowShelfDc", kLowShelf, 1.0f, 0.6f, -1, 12.0, 0.01},
                             SineCase{"LowShelfAtF", kLowShelf, 1.0f, 0.6f, 0, 6.0, 0.02},
                             SineCase{"HighShelfNyquist", kHighShelf, 1.0f, 0.6f, -2, 12.0, 0.01},
                             SineCase{"HighShelfAtF", kHighShelf, 1.0f, 0.6f, 0, 6.0, 0.02},
                             SineCase{"AllPass", kAllPass, 0.5f, 0.0f, 0, 0.0, 0.01},
                             SineCase{"ShelfAtZeroDb", kLowShelf, 0.5f, 0.0f, 0, 0.0, 0.002}),
                         [](const ::testing::TestParamInfo<SineCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The top of the band.

TEST(Sieve, CutSweepPastHalfTheRateStaysFinite) {
    // "Cut" from 9 V to 12 V and held there, in every Mode, at every Q from
    // 0 to 10 V, at gains from -120 dB to +48 dB, at rates from 8 to 192 kHz.
    const float rates[] = {8000.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f};
    const float qs[] = {0.0f, 0.1f, 0.25f, 0.5f, 0.75f, 1.0f};
    const float gains[] = {-6.0f, -3.0f, 0.0f, 0.6f, 2.4f};
    constexpr size_t kSweep = 12000, kHold = 8000;
    for (float rate : rates) {
        for (int32_t mode = 0; mode < 9; ++mode) {
            for (float q : qs) {
                for (float g : gains) {
                    if (!HasGain(mode) && g != 0.0f) continue;
                    SCOPED_TRACE(std::string(DesignName(mode)) + " rate " + std::to_string(rate) + " q " +
                                 std::to_string(q) + " gain " + std::to_string(g));
                    Inputs in(kSweep + kHold, 1.2f, q, g, 3);
                    for (size_t k = 0; k < kSweep; ++k) in.cut[k] = 0.9f + 0.3f * k / kSweep;
                    Sieve s(rate);
                    const auto out = s.Run(in, {{0, kMode, PinStatus::Static, mode}}, 32);
                    float sweep_peak = 0.0f, hold_peak = 0.0f;
                    for (size_t k = 0; k < out.size(); ++k) {
                        ASSERT_TRUE(std::isfinite(out[k])) << "sample " << k;
                        float& peak = k < kSweep ? sweep_peak : hold_peak;
                        peak = std::max(peak, std::fabs(out[k]));
                    }
                    // 48 dB of gain on noise of 0.5 is about 125.
                    EXPECT_LT(sweep_peak, 1000.0f);
                    EXPECT_LT(hold_peak, 1000.0f);
                    const BiquadState& f = s.filter();
                    EXPECT_TRUE(std::isfinite(f.y1) && std::isfinite(f.y2));
                    EXPECT_LT(std::fabs(static_cast<double>(f.na2)), 1.0);
                    EXPECT_LT(std::fabs(static_cast<double>(f.na1)), 1.0 + f.na2);
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Recovery: non-finite values and controls at audio rate.

TEST(Sieve, RecoversOnceNonFiniteInputsAndControlsAreGone) {
    // A non-finite "Input", or an infinite control, for samples 1000 to
    // 1049, then not-a-number to 1099 with a "Mode" update at 1070 that reads
    // it as the last-seen value (so that no later sample counts as a change
    // until the next "Mode" update). An infinite control maps to its bound
    // and designs a finite, stable section: nothing to recover from. The
    // stretch that meets a non-finite input may end non-finite; the history
    // then starts again from zero, and from the first stretch that starts
    // back in range every output is finite: the whole run sample for sample
    // as the module recomputed here.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        int32_t pin;
        float value;
        int32_t mode;
        bool harmless;  // finite all along: nothing to recover from
    };
    const Case cases[] = {
        {kIn, nan, kLowPass, false},     {kIn, inf, kBandPassC0pk, false}, {kIn, -inf, kHighShelf, false},
        {kCut, inf, kLowPass, true},     {kCut, inf, kPeak, true},         {kQ, inf, kHighPass, true},
        {kQ, -inf, kLowShelf, true},     {kGain, inf, kLowShelf, true},    {kGain, -inf, kPeak, true},
        {kCut, -inf, kBandReject, true}, {kGain, inf, kAllPass, true},     {kQ, -inf, kBandPassCsg, true},
    };
    constexpr size_t kFrom = 1000, kTo = 1100, kTotal = 3000;
    for (int32_t block : {64, 17, 1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE("pin " + std::to_string(c.pin) + " at " + std::to_string(c.value) + " in " +
                         DesignName(c.mode) + ", block " + std::to_string(block));
            Inputs in(kTotal, 0.55f, 0.4f, 0.3f, 17);
            std::vector<float>* const signal[] = {&in.in, &in.cut, &in.q, &in.gain};
            for (size_t k = kFrom; k < kTo; ++k) (*signal[c.pin])[k] = k < kFrom + 50 ? c.value : nan;
            const std::vector<Update> updates = {{0, kMode, PinStatus::Static, c.mode},
                                                 {kFrom + 70, kMode, PinStatus::OneOff, c.mode}};
            Sieve s;
            const auto out = s.Run(in, updates, block);
            int32_t resets = 0;
            ExpectSameOutput(out, Expected(44100.0f, in, updates, block, &resets));
            EXPECT_EQ(c.harmless, resets == 0);
            const size_t back = (kTo + block - 1) / block * block;  // first stretch back in range
            for (size_t k = 0; k < out.size(); ++k) {
                if (k < kFrom || k >= back) {
                    ASSERT_TRUE(std::isfinite(out[k])) << "sample " << k;
                }
            }
            EXPECT_TRUE(std::isfinite(s.filter().y1) && std::isfinite(s.filter().y2));
        }
    }
}

TEST(Sieve, ControlsAtAudioRateKeepTheOutputBounded) {
    // Noise on every input, "Cut" and "Q" new at every call, for seconds: each
    // design is stable, but direct form I redesigned this fast can grow
    // without bound (the module recomputed here, which starts its history
    // again only once it is not finite, overflows in some of these runs).
    // The guard keeps the history within 2^14 times the input times the
    // design's peak gain, sample by sample: every output finite and within
    // that, far below what growth alone reaches, at one sample and at 64 per
    // call. Also a sine just below half
    // the rate on "Cut", which swings the low pass between 20 Hz and the top
    // of the band at every sample.
    struct Case {
        float rate;
        int32_t block;
        float seconds;
        bool sine;  // "Cut" a sine near half the rate, Q fixed, instead of noise
    };
    const Case cases[] = {{8000.0f, 1, 8.0f, false},  {8000.0f, 64, 8.0f, false}, {44100.0f, 1, 3.0f, false},
                          {44100.0f, 64, 3.0f, false}, {48000.0f, 1, 3.0f, true},  {8000.0f, 1, 8.0f, true}};
    int32_t total_resets = 0;
    for (const Case& c : cases) {
        for (int32_t mode = 0; mode < 9; ++mode) {
            if (c.sine && mode != kLowPass && mode != kHighPass) continue;
            SCOPED_TRACE(std::string(DesignName(mode)) + " rate " + std::to_string(c.rate) + " block " +
                         std::to_string(c.block) + (c.sine ? " sine on Cut" : " noise on every input"));
            const size_t n = static_cast<size_t>(c.seconds * c.rate);
            Inputs in(n, 0.5f, 0.5f, 0.0f, 31 + mode);
            Noise noise(101 + mode);
            for (size_t k = 0; k < n; ++k) {
                if (c.sine) {
                    const double hz = c.rate * 0.49;
                    in.cut[k] = R(0.5 + 0.6 * std::sin(2.0 * kPi * hz * static_cast<double>(k) / c.rate));
                } else {
                    in.cut[k] = noise.Next(1.0f);  // -10 V to 10 V
                    in.q[k] = noise.Next(1.0f);
                    in.gain[k] = noise.Next(1.0f);
                }
            }
            const std::vector<Update> updates = {{0, kMode, PinStatus::Static, mode}};
            Sieve s(c.rate);
            const auto out = s.Run(in, updates, c.block);
            float peak = 0.0f;
            for (size_t k = 0; k < out.size(); ++k) {
                ASSERT_TRUE(std::isfinite(out[k])) << "sample " << k;
                peak = std::max(peak, std::fabs(out[k]));
            }
            // The loudest design these controls reach is the narrowest
            // constant-skirt band pass, 1 / (2 sinh(0.0004 ln2 / 2)), about
            // 3600; on an input of 0.5, 2^14 times that is 2.96e7.
            const float loudest = 16384.0f * 3607.0f * 0.5f;
            EXPECT_LE(peak, loudest);
            int32_t resets = 0;
            Expected(c.rate, in, updates, c.block, &resets);
            total_resets += resets;
        }
    }
    EXPECT_GT(total_resets, 0);
}

TEST(Sieve, SlowlyMovingControlsAreNeverGuarded) {
    // Every control swept slowly over its whole range (Cut 0 to 11 V, Q 0 to
    // 10 V, Gain -60 to 24 V, each on its own slow cycle) with loud noise in,
    // in every Mode, at one sample and at 64 per call: sample for sample the
    // module recomputed here, which has no guard but starts history again
    // only once it is not finite. The guard never acts.
    for (float rate : {8000.0f, 44100.0f, 192000.0f}) {
        for (int32_t block : {1, 64}) {
            for (int32_t mode = 0; mode < 9; ++mode) {
                SCOPED_TRACE(std::string(DesignName(mode)) + " rate " + std::to_string(rate) + " block " +
                             std::to_string(block));
                const size_t n = static_cast<size_t>(rate);  // 1 s
                Inputs in(n, 0.5f, 0.5f, 0.0f, 55 + mode);
                for (size_t k = 0; k < n; ++k) {
                    const double t = static_cast<double>(k) / n;
                    in.in[k] *= 2.0f;  // to 10 V
                    in.cut[k] = R(0.55 + 0.55 * std::sin(2.0 * kPi * 1.0 * t));
                    in.q[k] = R(0.5 + 0.5 * std::sin(2.0 * kPi * 2.0 * t + 1.0));
                    in.gain[k] = R(-1.8 + 4.2 * std::sin(2.0 * kPi * 3.0 * t + 2.0));
                }
                const std::vector<Update> updates = {{0, kMode, PinStatus::Static, mode}};
                Sieve s(rate);
                int32_t resets = 0;
                ExpectSameOutput(s.Run(in, updates, block), Expected(rate, in, updates, block, &resets));
                EXPECT_EQ(0, resets);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Controls stepped once per block: the filter's own transients.

// "Cut", "Q" and "Gain" new at the start of every block, each anywhere in
// 0 to 10 V ("Gain" -5 to 5 V), and with `modes` a new Mode at one block in
// ten, on noise of +-0.5: the updates for the Mode.
std::vector<Update> SteppedControls(Inputs& in, int32_t block, uint32_t seed, bool modes) {
    Noise noise(seed);
    std::vector<Update> updates = {{0, kMode, PinStatus::Static, static_cast<int32_t>(seed % 9)}};
    float cut = 0.5f, q = 0.5f, gain = 0.0f;
    for (size_t k = 0; k < in.size(); ++k) {
        if (k % static_cast<size_t>(block) == 0) {
            cut = noise.Next(0.5f) + 0.5f;
            q = noise.Next(0.5f) + 0.5f;
            gain = noise.Next(0.5f);
            if (modes && k > 0 && noise.Next(0.5f) > 0.4f) {  // one block in ten
                const int32_t mode = static_cast<int32_t>((noise.Next(0.5f) + 0.5f) * 9.0f) % 9;
                updates.push_back({static_cast<uint32_t>(k), kMode, PinStatus::OneOff, mode});
            }
        }
        in.cut[k] = cut;
        in.q[k] = q;
        in.gain[k] = gain;
    }
    return updates;
}

TEST(Sieve, SteppedControlsGiveTheFiltersOwnTransients) {
    // A design replaces the coefficients and the history carries over: each
    // step hands the new design the old one's history, whose transient can
    // ring far above the input. That is the filter's arithmetic, sample for
    // sample, at every rate, in every Mode, with blocks of 64 and more: the
    // guard never acts. With Mode changes among the steps, or steps every 16
    // or 32 samples, steps can compound (at 22.05 kHz, with the top of the
    // band in reach, into history of 1e9 on an input of 0.5); only where history passes 2^14 times the input
    // times the design's peak gain does the guard act, and then the filter's
    // own output was far above 2^14 times the input at the very sample where
    // the two part.
    struct Case {
        float rate;
        int32_t block;
    };
    const Case cases[] = {{22050.0f, 16},  {22050.0f, 512}, {44100.0f, 64},  {48000.0f, 256},
                          {48000.0f, 16},  {96000.0f, 128}, {96000.0f, 512}, {192000.0f, 32},
                          {192000.0f, 256}};
    int32_t exact = 0, runs = 0;
    float loudest = 0.0f;
    for (const Case& c : cases) {
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            const bool modes = seed > 1;  // the first run stays in one Mode
            SCOPED_TRACE("rate " + std::to_string(c.rate) + " block " + std::to_string(c.block) + " seed " +
                         std::to_string(seed));
            Inputs in(static_cast<size_t>(c.rate * 1.5f), 0.5f, 0.5f, 0.0f, seed);
            const std::vector<Update> updates = SteppedControls(in, c.block, seed * 7 + c.block, modes);
            Sieve s(c.rate);
            const auto out = s.Run(in, updates, c.block);
            const auto want = Expected(c.rate, in, updates, c.block);
            if (!modes && c.block >= 64) {
                ExpectSameOutput(out, want);
                for (float y : want) loudest = std::max(loudest, std::fabs(y));
                continue;
            }
            ++runs;
            size_t k = 0;
            while (k < out.size() && setest::SameSample(want[k], out[k])) ++k;
            for (size_t j = 0; j < k; ++j) loudest = std::max(loudest, std::fabs(want[j]));
            if (k == out.size()) {
                ++exact;
                continue;
            }
            EXPECT_GT(std::fabs(want[k]), 16384.0f * 0.4f) << "sample " << k;
            // Bounded: the loudest design, the narrowest constant-skirt band
            // pass, has a peak gain of about 3607.
            for (float y : out) ASSERT_LE(std::fabs(y), 16384.0f * 0.5f * 3607.0f);
        }
    }
    EXPECT_GE(exact, runs * 3 / 4);
    // The transients are there: far above what a steady design gives.
    EXPECT_GT(loudest, 50.0f);
}

TEST(Sieve, AStepIntoAPeakAtTwentyHertzRingsOn) {
    // At 48 kHz, block 256, noise of +-0.5: a low pass at 20 Hz for one
    // block, then a peak at 20 Hz (+8.4 dB, 2.9 octaves) whose history rings
    // up to about 230 (100 to 230 by the noise); at sample 512 "Q" and "Gain" step a little (3.1
    // octaves, +7.65 dB). The filter's own course, sample for sample: no
    // reset where it rings highest.
    constexpr float kRate = 48000.0f;
    Inputs in(24000, 0.0f, 0.5f, 0.0f, 1);
    for (size_t k = 256; k < in.size(); ++k) {
        in.q[k] = k < 512 ? 0.725f : 0.775f;
        in.gain[k] = k < 512 ? 0.42f : 0.3825f;
    }
    const std::vector<Update> updates = {{0, kMode, PinStatus::Static, kLowPass},
                                         {256, kMode, PinStatus::OneOff, kPeak}};
    Sieve s(kRate);
    const auto out = s.Run(in, updates, 256);
    const auto want = Expected(kRate, in, updates, 256);
    ExpectSameOutput(out, want);
    float loudest = 0.0f;
    for (float y : want) loudest = std::max(loudest, std::fabs(y));
    EXPECT_GT(loudest, 200.0f);
}

// Peaks of consecutive twentieths of a second of `out` from `from` on.
std::vector<float> WindowPeaks(const std::vector<float>& out, size_t from, float rate) {
    const size_t w = static_cast<size_t>(rate / 20.0f);
    std::vector<float> peaks;
    for (size_t k = from; k + w <= out.size(); k += w) {
        float p = 0.0f;
        for (size_t j = k; j < k + w; ++j) p = std::max(p, std::fabs(out[j]));
        peaks.push_back(p);
    }
    return peaks;
}

// No click: from one twentieth of a second to the next the level never
// drops by more than 12 dB (a reset drops it to nothing in one sample),
// until it is below a thousandth of its highest.
void ExpectNoDrop(const std::vector<float>& peaks) {
    const float highest = *std::max_element(peaks.begin(), peaks.end());
    for (size_t i = 1; i < peaks.size(); ++i) {
        if (peaks[i - 1] < 1e-3f * highest) break;
        EXPECT_GE(peaks[i], peaks[i - 1] / 4.0f) << "window " << i;
    }
}

TEST(Sieve, AJumpFarAboveTheInputIsBroughtDownWithoutAClick) {
    // 48 kHz, block 256, a tone of +-0.5 at 0.495 of the rate for 1 s, then
    // silence: Peak at +48 dB with "Cut" at 12 V, then at 0.5 s one jump to
    // "Cut", "Q" and "Gain" at 0 V, a 0 dB peak (the identity response) at
    // 20 Hz. The carried history rings at about 95,000 and is still 9e4 four
    // seconds into the silence. The guard meets it at 2^14 times the input
    // (0.5) times the 0 dB design's gain of 1, scales it down there and then
    // lets it fall at 60 dB per second to 4 times that: bounded, and without
    // a drop. Before the jump, the filter's own output.
    constexpr float kRate = 48000.0f;
    const size_t n = static_cast<size_t>(kRate * 5.0f), jump = 24064, tone = 48000;
    Inputs in(n, 1.2f, 0.5f, 2.4f, 1);
    for (size_t k = 0; k < n; ++k) {
        in.in[k] = k < tone ? R(0.5 * std::sin(2.0 * kPi * 0.495 * static_cast<double>(k))) : 0.0f;
        if (k >= jump) in.cut[k] = in.q[k] = in.gain[k] = 0.0f;
    }
    const std::vector<Update> updates = {{0, kMode, PinStatus::Static, kPeak}};
    Sieve s(kRate);
    const auto out = s.Run(in, updates, 256);
    const auto want = Expected(kRate, in, updates, 256);
    for (size_t k = 0; k < jump; ++k) ASSERT_SAME_FLOAT(out[k], want[k]) << "sample " << k;
    float part_late = 0.0f, late = 0.0f, highest = 0.0f;
    for (size_t k = jump; k < n; ++k) {
        highest = std::max(highest, std::fabs(out[k]));
        if (k >= n - 24000) {
            part_late = std::max(part_late, std::fabs(want[k]));
            late = std::max(late, std::fabs(out[k]));
        }
    }
    EXPECT_GT(part_late, 5e4f);
    EXPECT_LE(highest, 16384.0f * 0.5f);
    EXPECT_LE(late, 4.0f * 0.5f * 1.01f);
    ExpectNoDrop(WindowPeaks(out, jump, kRate));
}

TEST(Sieve, GrowthInSilenceIsHeldAndDiesAway) {
    // 44.1 kHz, block 16, Band Pass CSG at the narrowest band ("Q" -9.73 V),
    // "Cut" a +-10 V sine at 5490.9 Hz, a 45 ms noise burst, then silence:
    // redesigned every 16 samples, the filter's output grows in the silence
    // from about 50 to 1800 at 0.8 s and 1e9 at 1.4 s. The guard holds it
    // within 16 times the lowest level the silence had, then lets it fall at
    // 60 dB per second; no drop. Until the growth, the filter's own output.
    constexpr float kRate = 44100.0f;
    const size_t n = static_cast<size_t>(kRate * 1.5f), burst = static_cast<size_t>(kRate * 0.045f);
    Inputs in(n, 0.0f, -0.973f, 0.0f, 5);
    for (size_t k = 0; k < n; ++k) {
        if (k >= burst) in.in[k] = 0.0f;
        in.cut[k] = R(std::sin(2.0 * kPi * 5490.9 * static_cast<double>(k) / kRate));
    }
    const std::vector<Update> updates = {{0, kMode, PinStatus::Static, kBandPassCsg}};
    Sieve s(kRate);
    const auto out = s.Run(in, updates, 16);
    const auto want = Expected(kRate, in, updates, 16);
    for (size_t k = 0; k < static_cast<size_t>(0.5f * kRate); ++k) ASSERT_SAME_FLOAT(out[k], want[k]) << k;
    const std::vector<float> peaks = WindowPeaks(out, burst, kRate);
    const std::vector<float> part = WindowPeaks(want, burst, kRate);
    const float lowest = *std::min_element(peaks.begin(), peaks.begin() + 10);
    EXPECT_GT(part.back(), 1e6f * lowest);
    EXPECT_LE(*std::max_element(peaks.begin(), peaks.end()), 16.0f * lowest);
    EXPECT_LT(peaks.back(), 0.1f * *std::max_element(peaks.begin(), peaks.end()));
    ExpectNoDrop(peaks);
}

// ---------------------------------------------------------------------------
// Settings that drove the section to overflow, silence or not-a-number,
// through the deliverable as the host loads it.

struct Deliverable {
    std::unique_ptr<sehost::Library> library;
    Deliverable() {
        std::string error;
        library = sehost::Library::Open(setest::DeliverablePath("se_sieve"), &error);
        EXPECT_TRUE(library) << error;
    }
};

TEST(Sieve, ShelvesAndPeakAtTheirCornersRingDown) {
    // A 1 V impulse into the settings whose designs, as rounded, had a pole
    // outside the unit circle: the low shelf at +24 dB (Gain 12 V), Cut 0 V,
    // Q 9 V at 192 kHz grew to 420 at 1.5 s and 3.6e8 at 3 s; the high shelf
    // at -84 dB (Gain -42 V), Cut 0 V, Q 10 V at 44.1 to 96 kHz to 8.8e3.
    // Now each rings down: finite, never above its first second's peak.
    Deliverable d;
    ASSERT_TRUE(d.library);
    struct Case {
        int32_t mode;
        float cut, q, gain, rate;
    };
    const Case cases[] = {
        {kLowShelf, 0.0f, 0.9f, 1.2f, 192000.0f},  {kHighShelf, 0.0f, 1.0f, -4.2f, 44100.0f},
        {kHighShelf, 0.0f, 1.0f, -4.2f, 48000.0f}, {kHighShelf, 0.0f, 1.0f, -4.2f, 96000.0f},
        {kPeak, 0.0f, 0.0f, 2.4f, 44100.0f},       {kLowShelf, 1.2f, 1.0f, -4.9f, 8000.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(DesignName(c.mode)) + " rate " + std::to_string(c.rate));
        const size_t n = static_cast<size_t>(3.0f * c.rate);
        Inputs in(n, c.cut, c.q, c.gain);
        std::fill(in.in.begin(), in.in.end(), 0.0f);
        in.in[0] = 0.1f;
        Sieve s(c.rate, d.library->factory());
        const auto out = s.Run(in, {{0, kMode, PinStatus::Static, c.mode}});
        float first = 0.0f, last = 0.0f;
        for (size_t k = 0; k < n; ++k) {
            ASSERT_TRUE(std::isfinite(out[k])) << "sample " << k;
            (k < n / 3 ? first : last) = std::max(k < n / 3 ? first : last, std::fabs(out[k]));
        }
        EXPECT_LE(last, first);
        EXPECT_LT(first, 1e4f);
    }
}

TEST(Sieve, ControlsFarOutOfRangeActAsTheirBound) {
    // "Cut" = 1000 (hertz typed into a volt pin) gave not-a-number on every
    // sample, 50 to 100 V silence; "Q" at -3e4 V not-a-number. Now a Cut far
    // above the top acts as the top of the range, a Q far below 0 as its
    // bottom: the output is that of a control at the bound, finite and not
    // silent.
    Deliverable d;
    ASSERT_TRUE(d.library);
    const float inf = std::numeric_limits<float>::infinity();
    // The controls jump to their values at sample 128. (Set from the start,
    // a value so large that adding the Mode update's 0.1 leaves it unchanged
    // would never count as a change.)
    auto run = [&](int32_t mode, float cut, float q, float gain) {
        Inputs in(4000, 0.5f, 0.5f, 0.0f, 13);
        std::fill(in.cut.begin() + 128, in.cut.end(), cut);
        std::fill(in.q.begin() + 128, in.q.end(), q);
        std::fill(in.gain.begin() + 128, in.gain.end(), gain);
        Sieve s(44100.0f, d.library->factory());
        return s.Run(in, {{0, kMode, PinStatus::Static, mode}});
    };
    const auto top = run(kLowPass, 1.1f, 0.5f, 0.0f);  // 11 V: past half the rate
    float level = 0.0f;
    for (float x : top) level = std::max(level, std::fabs(x));
    EXPECT_GT(level, 0.1f);
    for (float cut : {5.0f, 10.0f, 100.0f, 1000.0f, 1e30f, inf}) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(top, run(kLowPass, cut, 0.5f, 0.0f));
    }
    const auto bottom = run(kHighPass, 0.5f, -inf, 0.0f);
    for (float x : bottom) ASSERT_TRUE(std::isfinite(x));
    for (float q : {-3000.0f, -1e7f, -1e30f}) {
        SCOPED_TRACE(q);
        EXPECT_EQ(bottom, run(kHighPass, 0.5f, q, 0.0f));
    }
    // Gain far out either way: the shelf at +48 or -120 dB.
    EXPECT_EQ(run(kLowShelf, 0.5f, 0.5f, 1e6f), run(kLowShelf, 0.5f, 0.5f, inf));
    EXPECT_EQ(run(kPeak, 0.5f, 0.5f, -1e6f), run(kPeak, 0.5f, 0.5f, -inf));
    // And sample for sample as the module recomputed here.
    Inputs in(4000, 0.5f, 0.5f, 0.0f, 13);
    std::fill(in.cut.begin() + 128, in.cut.end(), 1000.0f);
    std::fill(in.q.begin() + 128, in.q.end(), -3000.0f);
    const std::vector<Update> updates = {{0, kMode, PinStatus::Static, kLowShelf}};
    Sieve s(44100.0f, d.library->factory());
    ExpectSameOutput(s.Run(in, updates), Expected(44100.0f, in, updates));
}

TEST(Sieve, PeakWithCutAtAudioRateStaysBounded) {
    // Peak at +6 dB (Gain 3 V) with "Cut" driven by a 110 Hz sine of 5 V (an
    // oscillator's output), one sample per call: the output grew to the old
    // guard's 1e10 and again after each reset (and, with nothing but a check
    // for non-finite history, to infinity). Now it stays within the guard's
    // far limit: 2^14 times the peak's gain (2) times the input (0.5).
    Deliverable d;
    ASSERT_TRUE(d.library);
    constexpr float kRate = 44100.0f;
    const size_t n = static_cast<size_t>(3.0f * kRate);
    Inputs in(n, 0.5f, 0.5f, 0.3f, 17);
    for (size_t k = 0; k < n; ++k) in.cut[k] = R(0.5 * std::sin(2.0 * kPi * 110.0 * static_cast<double>(k) / kRate));
    Sieve s(kRate, d.library->factory());
    const auto out = s.Run(in, {{0, kMode, PinStatus::Static, kPeak}}, 1);
    float peak = 0.0f;
    for (size_t k = 0; k < n; ++k) {
        ASSERT_TRUE(std::isfinite(out[k])) << "sample " << k;
        peak = std::max(peak, std::fabs(out[k]));
    }
    EXPECT_LE(peak, 16384.0f * 2.0f * 0.5f * 1.0001f);
    // Without the guard the same run grows far beyond that.
    const auto unguarded = Expected(kRate, in, {{0, kMode, PinStatus::Static, kPeak}}, 1);
    float unguarded_peak = 0.0f;
    for (float y : unguarded) unguarded_peak = std::fmax(unguarded_peak, std::fabs(y));
    EXPECT_GT(unguarded_peak, 1e6f);
}

TEST(Sieve, NarrowBandsSweptAtAudioRateStayNearTheirEarlyPeak) {
    // At 192 kHz, one sample per call, "Cut" a 110 Hz sine over -10 V to 10 V
    // and a 5 ms noise burst on the input, then silence: the narrowest
    // constant-skirt band pass grew from an early peak of 36.7 to 3.7e4 at
    // 0.116 s, a narrow peak at +29 dB from 0.5 to 500 at 0.126 s, both well
    // under a guard bound made of the designs' peak gains. That is growth in
    // silence with designs coming: held within 16 times the lowest level of
    // the silence, then falling.
    Deliverable d;
    ASSERT_TRUE(d.library);
    constexpr float kRate = 192000.0f;
    constexpr size_t kBurst = 960, kEarly = 11520, kTotal = 57600;  // 5 ms, 60 ms, 0.3 s
    struct Case {
        int32_t mode;
        float q, gain;  // samples: a tenth of the volts
    };
    const Case cases[] = {{kBandPassCsg, -0.349523276f, 1.70861995f}, {kPeak, -0.538643718f, 1.45563674f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(DesignName(c.mode));
        Inputs in(kTotal, 0.0f, c.q, c.gain, 5);
        for (size_t k = 0; k < kTotal; ++k) {
            if (k >= kBurst && k < 2 * kBurst) continue;  // the burst keeps its noise
            in.in[k] = k == 0 ? 0.5f : 0.0f;
        }
        for (size_t k = 0; k < kTotal; ++k)
            in.cut[k] = R(std::sin(2.0 * kPi * 110.0 * static_cast<double>(k) / kRate));
        const std::vector<Update> updates = {{0, kMode, PinStatus::Static, c.mode}};
        auto peaks = [&](const std::vector<float>& out) {
            float early = 0.0f, late = 0.0f;
            for (size_t k = 0; k < out.size(); ++k) {
                float& peak = k < kEarly ? early : late;
                peak = std::fmax(peak, std::fabs(out[k]));
            }
            return std::make_pair(early, late);
        };
        Sieve s(kRate, d.library->factory());
        const auto out = s.Run(in, updates, 1);
        for (size_t k = 0; k < kTotal; ++k) ASSERT_TRUE(std::isfinite(out[k])) << "sample " << k;
        const auto guarded = peaks(out);
        EXPECT_GT(guarded.first, 0.1f);
        EXPECT_LT(guarded.second, 100.0f * guarded.first);
        // Without the guard the same run passes 1000 times its early peak.
        const auto unguarded = peaks(Expected(kRate, in, updates, 1));
        EXPECT_GT(unguarded.second, 1000.0f * unguarded.first);
    }
}

// ---------------------------------------------------------------------------
// The deliverable, loaded as the host loads it.

TEST(Sieve, DeliverableMatchesTheRecomputedModule) {
    std::string error;
    auto library = sehost::Library::Open(setest::DeliverablePath("se_sieve"), &error);
    ASSERT_TRUE(library) << error;
    Sieve s(44100.0f, library->factory());
    ASSERT_TRUE(s.instance.ok());
    // The earlier revision of the base layer: opcode 10 always answers 0.
    EXPECT_EQ(0, s.instance.QueueEmpty());
    Inputs in(2000, 0.6f, 0.4f, 0.3f, 21);
    for (size_t k = 0; k < in.size(); ++k) in.cut[k] = 0.4f + 0.5f * k / in.size();
    const std::vector<Update> updates = {{0, kMode, PinStatus::Static, kPeak},
                                         {999, kMode, PinStatus::OneOff, kHighShelf}};
    const auto out = s.Run(in, updates);
    ExpectSameOutput(out, Expected(44100.0f, in, updates));
    EXPECT_EQ(PinStatus::OneOff, s.instance.LastStatus(kOut));
}

}  // namespace
