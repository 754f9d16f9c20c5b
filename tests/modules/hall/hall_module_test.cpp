#include "modules/hall/hall_module.h"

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
#include "modules/hall/hall_controls.h"
#include "tests/modules/hall/reference_reverb.h"
#include "tests/support/float_compare.h"
#include "tests/support/module_harness.h"

namespace {

using hall_test::RefReverb;
using hall_test::TestNoise;

using namespace hall;  // the module's pins and modes
const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

std::uint32_t Bits(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// ---- the module's control mapping, written again from its definition ----

float ArithmeticClamp(float v, float lo, float hi) {
    const float a = static_cast<float>(std::fabs(double(v) - double(lo)));
    const float b = static_cast<float>(std::fabs(double(v) - double(hi)));
    float t = static_cast<float>(double(lo) + double(hi));
    t = static_cast<float>(double(t) + double(a));
    t = static_cast<float>(double(t) - double(b));
    return static_cast<float>(double(t) * 0.5);
}

// What the network's setters make of a size and a damp argument.
float FeedbackOf(float size) { return static_cast<float>(double(size) * double(0.28f) + double(0.7f)); }
float DampingOf(float damp) { return static_cast<float>(double(damp) * double(0.4f)); }

// Size and Damp set the combs' feedback paths: the arithmetic form wherever
// the gain it gives is at most 1; beyond, the sample whose gain is exactly 1;
// NaN and -inf (which the form turns into NaN) the range's low bound.
const float kSizeCap = static_cast<float>((1.0 - double(0.7f)) / double(0.28f));
const float kDampCap = 2.5f;
float StableOf(float v, float lo, float hi, float (*gain)(float), float cap) {
    if (std::isnan(v) || v == -kInf) return lo;
    const float c = ArithmeticClamp(v, lo, hi);
    return std::isfinite(c) && gain(c) <= 1.0f ? c : cap;
}
float SizeOf(float v) { return StableOf(v, 0.1f, 9.9f, FeedbackOf, kSizeCap); }
float DampOf(float v) { return StableOf(v, 0.1f, 10.0f, DampingOf, kDampCap); }
// Width and Mix: the form for every finite sample, the nearer bound for an
// infinity, the low bound for NaN.
float FiniteOf(float v, float lo, float hi) {
    if (std::isnan(v)) return lo;
    if (std::isinf(v)) return v > 0.0f ? hi : lo;
    return ArithmeticClamp(v, lo, hi);
}
float WidthOf(float v) { return FiniteOf(v, 0.1f, 9.8f); }
float MixOf(float v) { return FiniteOf(v, -0.5f, 0.5f); }

// The module around the reference network: controls, modes, mono, clear.
struct RefHall {
    RefReverb model;
    int32_t mode = 0;
    float gate_level = 0.0f, fade = 0.0f;
    bool mono = true;

    void Stretch(const float* l, const float* r, const float* gate, const float* size,
                 const float* width, const float* damp, const float* mix_in, float* out_l,
                 float* out_r, int32_t n) {
        const float step = static_cast<float>(1.0 / double(n));
        const float mix = MixOf(mix_in[0]);
        model.SetRoomSize(SizeOf(size[0]));
        model.SetWidth(WidthOf(width[0]));
        model.SetDamping(DampOf(damp[0]));
        model.SetWetLevel(static_cast<float>(double(mix) + 0.5));
        model.SetDryLevel(static_cast<float>(1.0 - (double(mix) + 0.5)));
        if (mode == kModeFreeze) {
            model.SetFreeze(gate[0] > 0.0f ? 0.5f : 0.0f);
        } else if (mode == kModeGated) {
            if (gate[0] > 0.0f) {
                gate_level = gate[0];
            } else if (gate_level > 0.0f) {
                model.SetWetLevel(static_cast<float>((double(mix) + 0.5) * (1.0 - double(fade))));
                if (fade >= 1.0f)
                    gate_level = 0.0f;
                else
                    fade = static_cast<float>(double(fade) + double(step));
            } else {
                fade = 0.0f;
                model.SetWetLevel(0.0f);
            }
        }
        model.Run(l, mono ? l : r, out_l, out_r, n, 1);
        // A network holding a non-finite value starts again from silence.
        if (!std::isfinite(out_l[n - 1]) || !std::isfinite(out_r[n - 1]) ||
            !model.CombStatesFinite())
            model.Reset();
    }
};

// Equal to the bit, or both NaN (whose sign and payload depend on the order
// in which the operands met).
bool SameSample(float a, float b) { return Bits(a) == Bits(b) || (std::isnan(a) && std::isnan(b)); }

// ---- a host-driven module beside the reference ----

// One block of input: a signal per input pin, each as long as `left`. Empty
// control signals stand for their pin defaults (Gate 0 V, Size, Width and
// Damp 5 V, Mix 0 V).
struct Signals {
    std::vector<float> left, right, gate, size, width, damp, mix;

    static Signals Silence(size_t n) {
        Signals s;
        s.left.assign(n, 0.0f);
        s.right.assign(n, 0.0f);
        return s;
    }
    static Signals Noise(size_t n, TestNoise& noise, float amplitude = 0.5f) {
        Signals s;
        for (size_t k = 0; k < n; ++k) {
            s.left.push_back(noise.Next(amplitude));
            s.right.push_back(noise.Next(amplitude));
        }
        return s;
    }
    Signals& Set(std::vector<float> Signals::*control, float value) {
        (this->*control).assign(left.size(), value);
        return *this;
    }
};

struct PendingEvent {
    int32_t at, pin, status, value;
};

class Rig {
public:
    explicit Rig(ModuleFactory factory = &setest::LinkedFactory<Module>, int32_t block_size = 1024)
        : m_instance(factory) {
        m_instance.SetBlockSize(block_size);
        m_instance.Open();
    }

    sehost::Instance& instance() { return m_instance; }
    // The linked module (not for a loaded deliverable).
    const Module& module() {
        return *static_cast<Module*>(static_cast<SEModule_base*>(m_instance.plug()->object));
    }
    const RefReverb& reference() const { return m_ref.model; }

    // Open again (dispatcher opcode 0), on both sides.
    void Reopen() {
        m_instance.Open();
        m_ref.mode = kModeNormal;
        m_ref.mono = true;
        m_ref.gate_level = m_ref.fade = 0.0f;
    }
    // What the host answers about a pin's connection from now on.
    void Connect(int32_t pin, bool connected) {
        m_instance.SetConnected(pin, connected);
        m_connected[pin] = connected;
    }
    // A pin update `at` samples into the next block (0 <= at < its length).
    void Event(int32_t at, int32_t pin, int32_t status, int32_t value = 0) {
        m_pending.push_back({at, pin, status, value});
    }

    // Runs one block through the module and the reference; the outputs must
    // agree to the bit.
    ::testing::AssertionResult Block(Signals in) {
        const size_t n = in.left.size();
        if (in.right.empty()) in.right.assign(n, 0.0f);
        Default(in.gate, n, 0.0f);
        Default(in.size, n, 0.5f);
        Default(in.width, n, 0.5f);
        Default(in.damp, n, 0.5f);
        Default(in.mix, n, 0.0f);

        const uint32_t start = m_instance.HostClock();
        for (const auto& e : m_pending)
            m_instance.SendPinUpdate(e.pin, start + static_cast<uint32_t>(e.at), e.status, e.value);
        m_instance.ReserveBuffers(static_cast<int32_t>(n));
        const std::pair<int32_t, const std::vector<float>*> inputs[] = {
            {kLeftInPin, &in.left}, {kRightInPin, &in.right}, {kGatePin, &in.gate}, {kSizePin, &in.size},
            {kWidthPin, &in.width}, {kDampPin, &in.damp},     {kMixPin, &in.mix}};
        for (const auto& p : inputs)
            std::copy(p.second->begin(), p.second->end(), m_instance.Buffer(p.first));
        m_instance.Process(0, static_cast<int32_t>(n));
        left.assign(m_instance.Buffer(kLeftOutPin), m_instance.Buffer(kLeftOutPin) + n);
        right.assign(m_instance.Buffer(kRightOutPin), m_instance.Buffer(kRightOutPin) + n);

        // The reference, cut at the same samples.
        ref_left.assign(n, 0.0f);
        ref_right.assign(n, 0.0f);
        std::stable_sort(m_pending.begin(), m_pending.end(),
                         [](const PendingEvent& a, const PendingEvent& b) { return a.at < b.at; });
        size_t from = 0;
        auto stretch = [&](size_t to) {
            if (to <= from) return;
            m_ref.Stretch(&in.left[from], &in.right[from], &in.gate[from], &in.size[from],
                          &in.width[from], &in.damp[from], &in.mix[from], &ref_left[from],
                          &ref_right[from], static_cast<int32_t>(to - from));
            from = to;
        };
        for (const auto& e : m_pending) {
            stretch(static_cast<size_t>(e.at));
            Apply(e);
        }
        stretch(n);
        m_pending.clear();

        for (size_t k = 0; k < n; ++k) {
            if (!SameSample(left[k], ref_left[k]) || !SameSample(right[k], ref_right[k]))
                return ::testing::AssertionFailure()
                       << "block at clock " << start << ", sample " << k << ": module " << left[k]
                       << "/" << right[k] << ", reference " << ref_left[k] << "/" << ref_right[k];
        }
        return ::testing::AssertionSuccess();
    }

    std::vector<float> left, right, ref_left, ref_right;  // the last block's outputs

private:
    static void Default(std::vector<float>& v, size_t n, float value) {
        if (v.empty()) v.assign(n, value);
    }
    void Apply(const PendingEvent& e) {
        if (e.pin == kModePin) m_ref.mode = static_cast<uint16_t>(e.value);
        if (e.pin == kRightInPin) m_ref.mono = !m_connected[kRightInPin];
        if (e.pin == kLeftInPin && !m_connected[kLeftInPin]) {
            m_ref.model.SetFreeze(0.0f);
            m_ref.model.Clear();
        }
    }

    sehost::Instance m_instance;
    RefHall m_ref;
    std::vector<PendingEvent> m_pending;
    bool m_connected[10] = {true, true, true, true, true, true, true, true, true, true};
};

double Energy(const std::vector<float>& v) {
    double e = 0;
    for (float s : v) e += double(s) * s;
    return e;
}

// ---- description ----

TEST(HallModule, DescribesItselfWithALastingAboutText) {
    const char* about = nullptr;
    std::string copy;
    {
        Rig rig;
        ModuleInfo info{};
        ASSERT_TRUE(rig.instance().DescribeModule(info));
        EXPECT_STREQ("TB-Hall", info.name);
        EXPECT_STREQ("Tessamoor SE Reverb ", info.unique_id);
        about = info.about;
        copy = about;
        EXPECT_EQ(0u, copy.find("TB-Hall module v1.2.1\n"));
        EXPECT_EQ(5, std::count(copy.begin(), copy.end(), '\n'));
        EXPECT_NE('\n', copy.back());
        EXPECT_NE(std::string::npos, copy.find("2003"));
        EXPECT_NE(std::string::npos, copy.find("\n\n"));  // the empty line before the addresses
        EXPECT_LT(copy.size(), 512u);
        // Formatted once: every request, of any module object, gets the same text.
        ModuleInfo again{};
        Rig other;
        ASSERT_TRUE(other.instance().DescribeModule(again));
        EXPECT_EQ(about, again.about);
    }
    // Both modules are gone; the host's pointer still reads the text.
    EXPECT_EQ(copy, std::string(about));
}

TEST(HallModule, DescribesItsPins) {
    struct Expected {
        const char* name;
        int32_t direction, data_type;
        const char* default_value;  // null: left unset
        const char* extra;          // null: left unset
    };
    const Expected expected[] = {
        {"L In (mono)", PinDirection::In, PinDataType::Stream, "8", nullptr},
        {"R In", PinDirection::In, PinDataType::Stream, "8", nullptr},
        {"L Out", PinDirection::Out, PinDataType::Stream, nullptr, nullptr},
        {"R Out", PinDirection::Out, PinDataType::Stream, nullptr, nullptr},
        {"Gate", PinDirection::In, PinDataType::Stream, "0", nullptr},
        {"Size", PinDirection::In, PinDataType::Stream, "5", nullptr},
        {"Width", PinDirection::In, PinDataType::Stream, "5", nullptr},
        {"Damp", PinDirection::In, PinDataType::Stream, "5", nullptr},
        {"Mix", PinDirection::In, PinDataType::Stream, "0", "5,-5,5,-5"},
        {"Mode", PinDirection::In, PinDataType::List, "0", "Normal,Freeze,Gated"},
    };
    Rig rig;
    const auto& pins = rig.instance().pins();
    ASSERT_EQ(10u, pins.size());
    for (size_t i = 0; i < pins.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(expected[i].name, pins[i].name);
        EXPECT_EQ(expected[i].direction, pins[i].direction);
        EXPECT_EQ(expected[i].data_type, pins[i].data_type);
        EXPECT_EQ(expected[i].default_value != nullptr, pins[i].has_default);
        if (expected[i].default_value) {
            EXPECT_EQ(expected[i].default_value, pins[i].default_value);
        }
        EXPECT_EQ(expected[i].extra != nullptr, pins[i].has_extra);
        if (expected[i].extra) {
            EXPECT_EQ(expected[i].extra, pins[i].extra);
        }
    }
    PinInfo info{};
    EXPECT_EQ(0, rig.instance().Dispatch(kSeDescribePin, 10, 0, &info));
}

// ---- controls ----

TEST(HallModule, DefaultControlsGiveTheDocumentedGains) {
    Rig rig;
    TestNoise noise(1);
    ASSERT_TRUE(rig.Block(Signals::Noise(256, noise)));
    const ReverbModel& m = rig.module().Model();
    EXPECT_NEAR(0.84f, m.RoomFeedback(), 1e-6f);
    EXPECT_NEAR(0.5f, m.Width(), 1e-6f);
    EXPECT_NEAR(0.2f, m.CombDamping(), 1e-6f);
    EXPECT_NEAR(1.5f, m.WetLevel(), 1e-6f);
    EXPECT_NEAR(1.0f, m.DryLevel(), 1e-6f);
    EXPECT_FALSE(m.IsFrozen());
}

// Each control at a sample, the others at their defaults: the gains in force.
TEST(HallModule, ControlsAreLimitedToTheirRanges) {
    struct Case {
        std::vector<float> Signals::*control;
        float sample;
        float (*gain)(const ReverbModel&);
        float expected;  // the documented value, to within 1e-6
    };
    auto feedback = [](const ReverbModel& m) { return m.RoomFeedback(); };
    auto damping = [](const ReverbModel& m) { return m.CombDamping(); };
    auto width = [](const ReverbModel& m) { return m.Width(); };
    auto wet = [](const ReverbModel& m) { return m.WetLevel(); };
    auto dry = [](const ReverbModel& m) { return m.DryLevel(); };
    auto wet_cross = [](const ReverbModel& m) { return m.WetCross(); };
    const Case cases[] = {
        {&Signals::size, 1.0f, feedback, 0.98f},    {&Signals::size, 0.05f, feedback, 0.728f},
        {&Signals::size, -3.0f, feedback, 0.728f},  {&Signals::size, 1.0714f, feedback, 0.999992f},
        {&Signals::size, 9.9f, feedback, 1.0f},     {&Signals::size, 16777218.0f, feedback, 1.0f},
        {&Signals::size, kInf, feedback, 1.0f},     {&Signals::size, kNaN, feedback, 0.728f},
        {&Signals::size, -1e30f, feedback, 0.7f},   {&Signals::damp, 0.0f, damping, 0.04f},
        {&Signals::damp, 2.0f, damping, 0.8f},      {&Signals::damp, 10.0f, damping, 1.0f},
        {&Signals::damp, 1e9f, damping, 0.0f},      {&Signals::damp, -kInf, damping, 0.04f},
        {&Signals::damp, kNaN, damping, 0.04f},     {&Signals::width, -1.0f, width, 0.1f},
        {&Signals::width, 0.75f, width, 0.75f},     {&Signals::width, 20.0f, width, 9.8f},
        {&Signals::width, kNaN, width, 0.1f},       {&Signals::width, kInf, width, 9.8f},
        {&Signals::width, -kInf, width, 0.1f},      {&Signals::width, kInf, wet_cross, -6.6f},
        {&Signals::mix, -0.5f, wet, 0.0f},          {&Signals::mix, -0.5f, dry, 2.0f},
        {&Signals::mix, -2.0f, dry, 2.0f},          {&Signals::mix, 0.5f, wet, 3.0f},
        {&Signals::mix, 0.8f, dry, 0.0f},           {&Signals::mix, kNaN, wet, 0.0f},
        {&Signals::mix, kNaN, dry, 2.0f},           {&Signals::mix, kInf, wet, 3.0f},
        {&Signals::mix, -kInf, dry, 2.0f},
    };
    // Far above the range the arithmetic form loses its bound; -1 gives the
    // bottom of the range only up to rounding.
    EXPECT_EQ(10.0f, ArithmeticClamp(16777218.0f, 0.1f, 9.9f));
    EXPECT_EQ(0.100000381f, ArithmeticClamp(-1.0f, 0.1f, 9.9f));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sample " << c.sample);
        Rig rig;
        Signals s = Signals::Silence(16);
        s.Set(c.control, c.sample);
        ASSERT_TRUE(rig.Block(s));
        const ReverbModel& m = rig.module().Model();
        EXPECT_NEAR(c.expected, c.gain(m), 1e-6f);
        EXPECT_LE(m.RoomFeedback(), 1.0f);
        EXPECT_LE(m.CombDamping(), 1.0f);
        // And exactly what the formulas give.
        RefReverb ref;
        ref.SetRoomSize(SizeOf(s.size.empty() ? 0.5f : s.size[0]));
        ref.SetDamping(DampOf(s.damp.empty() ? 0.5f : s.damp[0]));
        EXPECT_EQ(ref.Feedback(), m.RoomFeedback());
        EXPECT_EQ(ref.CombDamping(), m.CombDamping());
        EXPECT_EQ(WidthOf(s.width.empty() ? 0.5f : s.width[0]), m.Width());
    }
}

// "Size" and "Damp" samples from far below to far above their ranges: the
// feedback and damping in force are the arithmetic form's, to the bit,
// wherever that keeps them at or below 1; exactly 1 beyond; the low bound's
// for NaN and -inf. "Width" and "Mix": the form's for every finite sample.
TEST(HallModule, ControlSamplesGiveTheFormsValuesWhereverTheyAreStable) {
    const float samples[] = {-1e30f, -1.0f,  0.0f,  0.05f, 0.1f,  0.5f,   0.99f,
                             1.0f,   1.05f,  1.0714f, 1.08f, 2.4f,  2.6f,   9.9f,
                             10.0f,  1e6f,   16777218.0f, kInf, -kInf, kNaN,
                             std::numeric_limits<float>::max(), -0.3f, 0.7f, 9.8f};
    const float low_feedback = FeedbackOf(0.1f), low_damping = DampingOf(0.1f);
    for (float v : samples) {
        SCOPED_TRACE(testing::Message() << "sample " << v);
        Rig rig;
        Signals s = Signals::Silence(8);
        s.Set(&Signals::size, v).Set(&Signals::damp, v).Set(&Signals::width, v);
        ASSERT_TRUE(rig.Block(s.Set(&Signals::mix, v)));
        const ReverbModel& m = rig.module().Model();

        const bool no_number = std::isnan(v) || v == -kInf;
        const float size_form = ArithmeticClamp(v, 0.1f, 9.9f);
        const float feedback = FeedbackOf(size_form);
        const float expected_feedback =
            no_number ? low_feedback : (std::isfinite(feedback) && feedback <= 1.0f ? feedback : 1.0f);
        EXPECT_EQ(Bits(expected_feedback), Bits(m.RoomFeedback()));
        const float damping = DampingOf(ArithmeticClamp(v, 0.1f, 10.0f));
        const float expected_damping =
            no_number ? low_damping : (std::isfinite(damping) && damping <= 1.0f ? damping : 1.0f);
        EXPECT_EQ(Bits(expected_damping), Bits(m.CombDamping()));

        const float width = std::isfinite(v) ? ArithmeticClamp(v, 0.1f, 9.8f)
                                             : (v > 0.0f ? 9.8f : 0.1f);
        EXPECT_EQ(Bits(width), Bits(m.Width()));
        const float mix = std::isfinite(v) ? ArithmeticClamp(v, -0.5f, 0.5f)
                                           : (v > 0.0f ? 0.5f : -0.5f);
        EXPECT_EQ(Bits(static_cast<float>(double(static_cast<float>(double(mix) + 0.5)) * 3.0)),
                  Bits(m.WetLevel()));
        EXPECT_EQ(Bits(static_cast<float>(double(static_cast<float>(1.0 - (double(mix) + 0.5))) * 2.0)),
                  Bits(m.DryLevel()));

        // What the tools are told a sample does is what the module does.
        EXPECT_EQ(Bits(SizeToFeedback(v)), Bits(m.RoomFeedback()));
        EXPECT_EQ(Bits(DampToDamping(v)), Bits(m.CombDamping()));
        EXPECT_EQ(Bits(WidthToWidth(v)), Bits(m.Width()));
        EXPECT_EQ(Bits(MixToWetGain(v)), Bits(m.WetLevel()));
        EXPECT_EQ(Bits(MixToDryGain(v)), Bits(m.DryLevel()));
    }
}

// The descriptive mappings at documented points: feedback 0.728 to 0.98 over
// 0 to 10 V of "Size" (1 from about 10.7 V), wet 0 / 1.5 / 3 and dry 2 / 1 / 0
// at "Mix" -5 / 0 / +5 V, and the decay time that follows from the feedback.
TEST(HallControls, DescribeWhatTheControlsDo) {
    EXPECT_NEAR(0.728, SizeToFeedback(0.0f), 1e-6);
    EXPECT_NEAR(0.84, SizeToFeedback(0.5f), 1e-6);
    EXPECT_NEAR(0.98, SizeToFeedback(1.0f), 1e-6);
    EXPECT_EQ(1.0f, SizeToFeedback(1.08f));
    EXPECT_NEAR(0.2, DampToDamping(0.5f), 1e-6);
    EXPECT_EQ(1.0f, DampToDamping(0.3f * 10.0f));
    EXPECT_EQ(0.0f, MixToWetGain(-0.5f));
    EXPECT_EQ(1.5f, MixToWetGain(0.0f));
    EXPECT_EQ(3.0f, MixToWetGain(0.5f));
    EXPECT_EQ(2.0f, MixToDryGain(-0.5f));
    EXPECT_EQ(1.0f, MixToDryGain(0.0f));
    EXPECT_EQ(0.0f, MixToDryGain(0.5f));
    // 0.84 per pass: 39.6 passes to -60 dB; a 1389-sample mean comb at 44.1 kHz.
    EXPECT_NEAR(std::log(1e-3) / std::log(0.84) * 1389.0 / 44100.0,
                DecaySeconds(SizeToFeedback(0.5f), 44100.0), 1e-3);
    EXPECT_NEAR(1.25, DecaySeconds(SizeToFeedback(0.5f), 44100.0), 0.01);
    EXPECT_TRUE(std::isinf(DecaySeconds(SizeToFeedback(2.0f), 44100.0)));
    EXPECT_EQ(0.0, DecaySeconds(0.0f, 44100.0));
}

// Noise through the module with every control stepped, each stretch, to
// samples across and beyond its whole range (the non-finite ones included),
// in all three modes: every output equals the reference network's.
TEST(HallModule, MatchesTheReferenceWithControlsAcrossTheirWholeRanges) {
    Rig rig(&setest::LinkedFactory<Module>, 256);
    rig.Event(0, kRightInPin, PinStatus::Streaming);  // connected: stereo
    TestNoise rnd(15);
    const float specials[] = {kNaN, kInf, -kInf, 1e30f, -1e30f, 16777218.0f, 1.0714f, 2.5f};
    auto sample = [&]() {
        if (rnd.Unit() < 0.1) return specials[rnd.NextBits() % 8];
        return static_cast<float>(rnd.Unit() * 1.2 - 0.1);  // -1 V to 11 V
    };
    int64_t held = 0;  // stretches with the feedback at its cap
    for (int block = 0; block < 300; ++block) {
        const size_t n = 1 + rnd.NextBits() % 300;
        Signals s = Signals::Noise(n, rnd, 0.5f);
        const float gate = rnd.Unit() < 0.5 ? 0.0f : 0.5f;
        const float size = sample(), width = sample(), damp = sample(), mix = sample();
        s.Set(&Signals::gate, gate).Set(&Signals::size, size).Set(&Signals::width, width);
        s.Set(&Signals::damp, damp).Set(&Signals::mix, mix);
        if (block % 20 == 0) rig.Event(0, kModePin, PinStatus::Static, (block / 20) % 3);
        ASSERT_TRUE(rig.Block(s)) << "block " << block;
        held += rig.module().Model().RoomSize() == 1.0f;
    }
    EXPECT_GT(held, 3);
}

TEST(HallModule, MixAtMinusFiveVoltsGivesTwiceTheInput) {
    for (float mix : {-0.5f, -0.9f}) {
        Rig rig;
        rig.Event(0, kRightInPin, PinStatus::Streaming);  // connected: stereo
        TestNoise noise(2);
        for (int b = 0; b < 4; ++b) {
            Signals s = Signals::Noise(300, noise);
            s.Set(&Signals::mix, mix);
            ASSERT_TRUE(rig.Block(s));
            for (size_t k = 0; k < 300; ++k) {
                ASSERT_EQ(2.0f * s.left[k], rig.left[k]) << k;
                ASSERT_EQ(2.0f * s.right[k], rig.right[k]) << k;
            }
        }
    }
}

// An impulse on "L In (mono)" with the controls at their defaults: the dry
// sample at once, then nothing until the shortest comb of each channel gives
// it back, 1116 samples later on the left network and 1139 on the right,
// each scaled by 0.015 on the way in. With "R In" unconnected the network
// hears the left sample twice; wet level 1.5 and width 0.5 share it as 1.125
// to the own and 0.375 to the other output.
TEST(HallModule, FirstEchoOfAnImpulseArrivesAfterTheFirstCombsLength) {
    Rig rig;
    Signals s = Signals::Silence(1200);
    s.left[0] = 0.5f;
    ASSERT_TRUE(rig.Block(s));
    EXPECT_EQ(0.5f, rig.left[0]);
    EXPECT_EQ(0.5f, rig.right[0]);
    for (size_t k = 1; k < 1116; ++k) {
        ASSERT_EQ(0.0f, rig.left[k]) << k;
        ASSERT_EQ(0.0f, rig.right[k]) << k;
    }
    const double x = 0.015 * (0.5 + 0.5);
    EXPECT_NEAR(x * 1.125, rig.left[1116], 1e-8);
    EXPECT_NEAR(x * 0.375, rig.right[1116], 1e-8);
    // The next comb on the left is 1188 long; the allpasses pass the leading
    // edge at once and give their delayed parts back 225 samples later at
    // the soonest.
    for (size_t k = 1117; k < 1139; ++k) {
        ASSERT_EQ(0.0f, rig.left[k]) << k;
        ASSERT_EQ(0.0f, rig.right[k]) << k;
    }
    EXPECT_NEAR(x * 0.375, rig.left[1139], 1e-8);
    EXPECT_NEAR(x * 1.125, rig.right[1139], 1e-8);
}

// ---- mono ----

TEST(HallModule, LeftInputFeedsBothChannelsWhileRightIsNotConnected) {
    Rig rig;
    TestNoise noise(3);
    auto dry_only = [&] {
        Signals s = Signals::Noise(200, noise);
        s.Set(&Signals::mix, -0.5f);
        return s;
    };
    // From open on, until "R In" reports its connection.
    Signals s = dry_only();
    ASSERT_TRUE(rig.Block(s));
    for (size_t k = 0; k < 200; ++k) ASSERT_EQ(2.0f * s.left[k], rig.right[k]) << k;

    rig.Event(0, kRightInPin, PinStatus::Streaming);
    s = dry_only();
    ASSERT_TRUE(rig.Block(s));
    for (size_t k = 0; k < 200; ++k) ASSERT_EQ(2.0f * s.right[k], rig.right[k]) << k;

    rig.Connect(kRightInPin, false);
    rig.Event(50, kRightInPin, PinStatus::Static);
    s = dry_only();
    ASSERT_TRUE(rig.Block(s));
    for (size_t k = 50; k < 200; ++k) ASSERT_EQ(2.0f * s.left[k], rig.right[k]) << k;

    // The wet path hears twice the left input as well: compared with the
    // reference, which gets the left samples on both inputs.
    for (int b = 0; b < 10; ++b) ASSERT_TRUE(rig.Block(Signals::Noise(500, noise)));
}

// A second open returns to Normal mode and to mono.
TEST(HallModule, OpenResetsModeAndMono) {
    Rig rig;
    rig.Event(0, kModePin, PinStatus::Static, kModeFreeze);
    rig.Event(0, kRightInPin, PinStatus::Streaming);  // connected: stereo
    TestNoise noise(10);
    Signals s = Signals::Noise(256, noise);
    ASSERT_TRUE(rig.Block(s.Set(&Signals::gate, 1.0f)));
    ASSERT_TRUE(rig.module().Model().IsFrozen());

    rig.Reopen();
    s = Signals::Noise(256, noise);
    ASSERT_TRUE(rig.Block(s.Set(&Signals::mix, -0.5f)));  // gate off
    EXPECT_TRUE(rig.module().Model().IsFrozen());         // Normal mode: left as it was
    for (size_t k = 0; k < 256; ++k) ASSERT_EQ(2.0f * s.left[k], rig.right[k]) << k;
}

// ---- modes ----

// Two modules with the same past; one then gets loud input, the other none.
// While the tail is frozen their outputs must not differ.
TEST(HallModule, FreezeModeHoldsTheTailWhileTheGateIsOn) {
    Rig a, b;
    TestNoise noise(4);
    a.Event(0, kModePin, PinStatus::Static, kModeFreeze);
    b.Event(0, kModePin, PinStatus::Static, kModeFreeze);
    for (int k = 0; k < 8; ++k) {
        const Signals s = Signals::Noise(256, noise);
        ASSERT_TRUE(a.Block(s));
        ASSERT_TRUE(b.Block(s));
    }
    auto frozen_pair = [&](float gate) {
        Signals loud = Signals::Noise(256, noise, 1.0f);
        Signals quiet = Signals::Silence(256);
        loud.Set(&Signals::gate, gate).Set(&Signals::mix, 0.5f);  // wet only
        quiet.Set(&Signals::gate, gate).Set(&Signals::mix, 0.5f);
        if (!a.Block(loud) || !b.Block(quiet)) return ::testing::AssertionFailure() << "reference";
        if (a.left != b.left || a.right != b.right)
            return ::testing::AssertionFailure() << "input reached a frozen tail";
        return ::testing::AssertionSuccess();
    };
    for (int k = 0; k < 20; ++k) ASSERT_TRUE(frozen_pair(0.3f));
    EXPECT_TRUE(a.module().Model().IsFrozen());
    const double held = Energy(a.left);
    EXPECT_GT(held, 1e-3);

    // Normal mode keeps the freeze the last Freeze-mode call left, gate or not.
    a.Event(0, kModePin, PinStatus::Static, kModeNormal);
    b.Event(0, kModePin, PinStatus::Static, kModeNormal);
    for (int k = 0; k < 10; ++k) ASSERT_TRUE(frozen_pair(k < 5 ? 0.3f : 0.0f));
    EXPECT_TRUE(a.module().Model().IsFrozen());
    EXPECT_NEAR(held, Energy(a.left), held);

    // Back in Freeze mode with the gate off: the tail decays again.
    b.Event(0, kModePin, PinStatus::Static, kModeFreeze);
    for (int k = 0; k < 120; ++k) {
        Signals quiet = Signals::Silence(256);
        ASSERT_TRUE(b.Block(quiet.Set(&Signals::mix, 0.5f)));
    }
    EXPECT_FALSE(b.module().Model().IsFrozen());
    EXPECT_LT(Energy(b.left), held * 1e-3);
}

// The wet level of each stretch in Gated mode, with stretches of n samples:
// a step of 1/32 sums to exactly 1, steps of 1/10 and 1/7 only roughly.
class HallGated : public ::testing::TestWithParam<int32_t> {};

TEST_P(HallGated, ReleasesOverStretchesOfConstantLength) {
    const int32_t n = GetParam();
    Rig rig;
    rig.Event(0, kModePin, PinStatus::Static, kModeGated);
    TestNoise noise(5);
    auto block = [&](float gate) {
        Signals s = Signals::Noise(static_cast<size_t>(n), noise);
        return rig.Block(s.Set(&Signals::gate, gate));
    };
    auto wet = [&] { return rig.module().Model().WetLevel(); };

    // Never opened since open: dry alone.
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(block(0.0f));
        EXPECT_EQ(0.0f, wet());
    }
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(block(0.4f));
        EXPECT_EQ(1.5f, wet());
    }
    // The gate falls: 1.5 (1 - f) with f = 0, 1/n, 2/n, ... summed in float,
    // until the stretch in which f has reached 1; then 0.
    const float step = 1.0f / static_cast<float>(n);
    std::vector<float> expected;
    for (float f = 0.0f;; f += step) {
        expected.push_back(static_cast<float>(static_cast<float>(0.5 * (1.0 - double(f))) * 3.0));
        if (f >= 1.0f) break;
    }
    EXPECT_GE(expected.size(), size_t(n + 1));
    EXPECT_LE(expected.size(), size_t(n + 2));
    for (size_t k = 0; k < expected.size(); ++k) {
        ASSERT_TRUE(block(0.0f));
        EXPECT_EQ(expected[k], wet()) << "release stretch " << k;
    }
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(block(0.0f));
        EXPECT_EQ(0.0f, wet());
    }

    // A gate that rises mid-release: full wet while it is on, and the next
    // fall resumes from the fade reached.
    ASSERT_TRUE(block(0.2f));
    for (int k = 0; k < 5; ++k) ASSERT_TRUE(block(0.0f));
    for (int k = 0; k < 2; ++k) {
        ASSERT_TRUE(block(0.7f));
        EXPECT_EQ(1.5f, wet());
    }
    ASSERT_TRUE(block(0.0f));
    EXPECT_EQ(expected[5], wet());
}

INSTANTIATE_TEST_SUITE_P(StretchLengths, HallGated, ::testing::Values(32, 10, 7));

// ---- disconnecting the left input ----

TEST(HallModule, DisconnectingTheLeftInputClearsAtOnce) {
    for (int32_t last_mode : {kModeFreeze, kModeNormal, kModeGated}) {
        SCOPED_TRACE(testing::Message() << "mode " << last_mode);
        Rig rig;
        TestNoise noise(6);
        rig.Event(0, kModePin, PinStatus::Static, kModeFreeze);
        for (int k = 0; k < 10; ++k) ASSERT_TRUE(rig.Block(Signals::Noise(256, noise)));
        Signals hold = Signals::Silence(256);
        ASSERT_TRUE(rig.Block(hold.Set(&Signals::gate, 1.0f)));  // frozen from here on
        rig.Event(0, kModePin, PinStatus::Static, last_mode);
        ASSERT_TRUE(rig.Block(hold));
        ASSERT_TRUE(rig.module().Model().IsFrozen());

        rig.Connect(kLeftInPin, false);
        rig.Event(100, kLeftInPin, PinStatus::Static);
        Signals quiet = Signals::Silence(256);
        ASSERT_TRUE(rig.Block(quiet.Set(&Signals::gate, 1.0f).Set(&Signals::mix, 0.5f)));
        EXPECT_NE(0.0f, rig.left[99]);
        if (last_mode == kModeFreeze) {
            // Frozen again by the next stretch, but over empty lines: silence.
            for (size_t k = 100; k < 256; ++k) ASSERT_EQ(0.0f, rig.left[k]) << k;
        } else {
            EXPECT_FALSE(rig.module().Model().IsFrozen());
        }
    }
}

// ---- idling ----

class HallIdle : public ::testing::Test {
protected:
    static constexpr int32_t kBlockSize = 64;
    HallIdle() : rig(&setest::LinkedFactory<Module>, kBlockSize) {}

    // Both audio inputs static from the next block's first sample.
    void MakeInputsStatic() {
        rig.Event(0, kLeftInPin, PinStatus::Static);
        rig.Event(0, kRightInPin, PinStatus::Static);
    }
    int64_t notices() { return rig.instance().idle_notices(); }

    Rig rig;
};

TEST_F(HallIdle, NoticeAfterBlockSizeSamplesOfStaticSilence) {
    MakeInputsStatic();
    for (int k = 1; k <= 6; ++k) {
        ASSERT_TRUE(rig.Block(Signals::Silence(16)));
        EXPECT_EQ(k < 4 ? 0 : k - 3, notices()) << "after " << 16 * k << " samples";
    }
    // Any status change restarts the count.
    rig.Event(0, kSizePin, PinStatus::Static);
    for (int k = 1; k <= 4; ++k) ASSERT_TRUE(rig.Block(Signals::Silence(16)));
    EXPECT_EQ(4, notices());
}

TEST_F(HallIdle, NoNoticeWhileAnEventIsQueued) {
    MakeInputsStatic();
    for (int k = 0; k < 4; ++k) ASSERT_TRUE(rig.Block(Signals::Silence(16)));
    ASSERT_EQ(1, notices());
    // An update due later waits in the queue; handled, it restarts the count.
    rig.instance().SendPinUpdate(kDampPin, rig.instance().HostClock() + 100, PinStatus::Static, 0);
    for (int k = 0; k < 6; ++k) ASSERT_TRUE(rig.Block(Signals::Silence(16)));  // 96 samples
    EXPECT_EQ(1, notices());
    for (int k = 0; k < 4; ++k) ASSERT_TRUE(rig.Block(Signals::Silence(16)));  // handled at 100
    EXPECT_EQ(1, notices());
    ASSERT_TRUE(rig.Block(Signals::Silence(16)));
    EXPECT_EQ(2, notices());
}

TEST_F(HallIdle, NoNoticeWhileStreamingOrSounding) {
    // Streaming input: the full process function, never a notice.
    rig.Event(0, kLeftInPin, PinStatus::Streaming);
    for (int k = 0; k < 10; ++k) ASSERT_TRUE(rig.Block(Signals::Silence(64)));
    EXPECT_EQ(0, notices());
    // Static but sounding: the dry path carries a constant input.
    rig.Event(0, kLeftInPin, PinStatus::Static);
    for (int k = 0; k < 10; ++k) {
        Signals s = Signals::Silence(64);
        s.left.assign(64, 0.1f);
        ASSERT_TRUE(rig.Block(s));
    }
    EXPECT_EQ(0, notices());
}

TEST(HallIdleDefault, WaitsForTheHostsDefaultBlockSize) {
    Rig rig;  // block size 1024
    rig.Event(0, kLeftInPin, PinStatus::Static);
    for (int k = 0; k < 7; ++k) ASSERT_TRUE(rig.Block(Signals::Silence(128)));
    EXPECT_EQ(0, rig.instance().idle_notices());
    ASSERT_TRUE(rig.Block(Signals::Silence(128)));
    EXPECT_EQ(1, rig.instance().idle_notices());
}

// The silence test looks at the first and last output samples of both
// channels: silent only when their magnitudes add up to at most 1e-8, so
// samples that cancel are not silence.
TEST_F(HallIdle, OnlyEndSamplesThatAreAllTinyCountAsSilent) {
    struct Case {
        float left_first, left_last, right_first, right_last;
        bool silent;
    };
    const Case cases[] = {
        {0.3f, -0.3f, 0.0f, 0.0f, false},     {0.375f, 0.125f, -0.25f, -0.25f, false},
        {0.3f, -0.3f, 0.25f, 0.0f, false},    {0.0f, 0.0f, 0.0f, 0.0f, true},
        {2e-9f, -2e-9f, 2e-9f, -2e-9f, true}, {3e-9f, -3e-9f, 3e-9f, -3e-9f, false},
        {-0.0f, 0.0f, 1e-8f, 0.0f, true},     {-0.0f, 0.0f, 1.0001e-8f, 0.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.left_first << " " << c.left_last << " "
                                        << c.right_first << " " << c.right_last);
        Rig fresh(&setest::LinkedFactory<Module>, kBlockSize);
        fresh.Event(0, kLeftInPin, PinStatus::Static);
        fresh.Event(0, kRightInPin, PinStatus::Static);  // connected: stereo
        Signals s = Signals::Silence(kBlockSize);
        s.left.assign(kBlockSize, 0.25f);  // loud in between
        s.right.assign(kBlockSize, -0.25f);
        // Mix -5 V: each output is exactly twice its input.
        s.left.front() = c.left_first / 2;
        s.left.back() = c.left_last / 2;
        s.right.front() = c.right_first / 2;
        s.right.back() = c.right_last / 2;
        s.Set(&Signals::mix, -0.5f);
        ASSERT_TRUE(fresh.Block(s));
        EXPECT_EQ(c.silent ? 1 : 0, fresh.instance().idle_notices());
    }
}

// Stretches of one sample, where first and last coincide: the old test on
// the plain sum, 2 (left + right), saw silence wherever the two outputs
// cancelled, which a ringing tail does now and then.
class HallIdleAtBlockOne : public ::testing::Test {
protected:
    HallIdleAtBlockOne() : m(&setest::LinkedFactory<Module>) {
        m.SetBlockSize(1);
        m.Open();
        m.SendPinUpdate(kRightInPin, 0, PinStatus::Streaming);  // connected: stereo
    }

    // Runs `frames` samples of the given inputs, `block` at a time, with
    // the controls at their defaults but for the gate.
    void Run(int32_t frames, int32_t block, float amplitude, float gate, TestNoise& noise) {
        for (int32_t done = 0; done < frames; done += block) {
            m.ReserveBuffers(block);
            for (int32_t k = 0; k < block; ++k) {
                m.Buffer(kLeftInPin)[k] = noise.Next(amplitude);
                m.Buffer(kRightInPin)[k] = noise.Next(amplitude);
            }
            std::fill_n(m.Buffer(kGatePin), block, gate);
            std::fill_n(m.Buffer(kSizePin), block, size);
            std::fill_n(m.Buffer(kWidthPin), block, 0.5f);
            std::fill_n(m.Buffer(kDampPin), block, damp);
            std::fill_n(m.Buffer(kMixPin), block, 0.0f);
            m.Process(0, block);
        }
    }
    void MakeInputsStatic() {
        m.SendPinUpdate(kLeftInPin, m.HostClock(), PinStatus::Static);
        m.SendPinUpdate(kRightInPin, m.HostClock(), PinStatus::Static);
    }
    // One silent, static sample; notes what the two tests make of it.
    void Step(float gate) {
        m.ReserveBuffers(1);
        m.Buffer(kLeftInPin)[0] = 0.0f;
        m.Buffer(kRightInPin)[0] = 0.0f;
        m.Buffer(kGatePin)[0] = gate;
        m.Buffer(kSizePin)[0] = size;
        m.Buffer(kWidthPin)[0] = 0.5f;
        m.Buffer(kDampPin)[0] = damp;
        m.Buffer(kMixPin)[0] = 0.0f;
        const int64_t before = m.idle_notices();
        m.Process(0, 1);
        left = m.Buffer(kLeftOutPin)[0];
        right = m.Buffer(kRightOutPin)[0];
        noticed = m.idle_notices() > before;
        const double l = left, r = right;
        old_silent = !(std::fabs(l + l + r + r) > 1e-8);
        silent = std::fabs(l) + std::fabs(l) + std::fabs(r) + std::fabs(r) <= 1e-8;
    }

    sehost::Instance m;
    float size = 0.5f, damp = 0.5f;
    float left = 0.0f, right = 0.0f;
    bool noticed = false, old_silent = false, silent = false;
};

// A quiet frozen tail (peaks near -100 dBFS) held with static, silent inputs:
// it never dies away, so no notice ever comes, though the plain sum would
// have called it silent at some samples.
TEST_F(HallIdleAtBlockOne, FrozenTailIsNeverReportedIdle) {
    m.SendPinUpdate(kModePin, 0, PinStatus::Static, kModeFreeze);
    TestNoise noise(13);
    Run(8192, 256, 1e-5f, 0.0f, noise);  // rings, not frozen yet
    Run(256, 256, 0.0f, 1.0f, noise);     // frozen
    MakeInputsStatic();
    int64_t cancelling = 0;
    double peak = 0.0;
    for (int k = 0; k < 60000; ++k) {
        Step(1.0f);
        ASSERT_FALSE(noticed) << "sample " << k << ": " << left << " " << right;
        cancelling += old_silent;
        peak = std::max(peak, double(std::fabs(left)));
    }
    EXPECT_GT(cancelling, 0);  // the fixture does show the fault
    EXPECT_GT(peak, 1e-6);
}

// A decaying tail in Normal mode: the notice comes only once both outputs
// are down near the threshold, not when they first cancel, some 50 dB
// earlier.
TEST_F(HallIdleAtBlockOne, DecayingTailIsNotCutEarly) {
    size = 0.0f;  // the shortest tail
    TestNoise noise(14);
    Run(8192, 256, 0.5f, 0.0f, noise);
    MakeInputsStatic();
    double peak_at_old_cut = -1.0;  // over the last 2000 samples before it
    std::vector<float> recent(2000, 0.0f);
    for (int k = 0;; ++k) {
        ASSERT_LT(k, 400000) << "no notice";
        Step(0.0f);
        recent[static_cast<size_t>(k) % recent.size()] = std::max(std::fabs(left), std::fabs(right));
        auto recent_peak = [&] { return *std::max_element(recent.begin(), recent.end()); };
        if (old_silent && !silent && peak_at_old_cut < 0.0) peak_at_old_cut = recent_peak();
        ASSERT_EQ(silent, noticed) << "sample " << k;
        if (noticed) {
            EXPECT_LT(recent_peak(), 2e-6) << "sample " << k;  // below -110 dBFS
            break;
        }
    }
    EXPECT_GT(peak_at_old_cut, 1e-4);  // where the plain sum would have cut: above -80 dBFS
}

// ---- values the host must never see, and values it may send ----

bool AnySubnormal(const std::vector<float>& v) {
    return std::any_of(v.begin(), v.end(),
                       [](float s) { return std::fpclassify(s) == FP_SUBNORMAL; });
}

// The dry path times the smallest normal inputs, and a tail decayed for
// long in Freeze mode with the gate off: every output is normal or +0.
TEST(HallModule, NoSubnormalReachesTheOutputs) {
    Rig rig(&setest::LinkedFactory<Module>, 256);
    rig.Event(0, kRightInPin, PinStatus::Streaming);  // connected: stereo
    rig.Event(0, kModePin, PinStatus::Static, kModeFreeze);
    TestNoise noise(11);
    for (int b = 0; b < 200; ++b) {
        ASSERT_TRUE(rig.Block(Signals::Noise(256, noise)));
        ASSERT_FALSE(AnySubnormal(rig.left) || AnySubnormal(rig.right)) << "block " << b;
    }
    // Dry gain 0.6: FLT_MIN on an input gives a subnormal product.
    for (int b = 0; b < 4; ++b) {
        Signals s = Signals::Silence(256);
        for (size_t k = 0; k < 256; ++k) {
            s.left[k] = k % 2 ? FLT_MIN : -FLT_MIN;
            s.right[k] = k % 3 ? -FLT_MIN : std::nextafter(FLT_MIN, 0.0f);
        }
        ASSERT_TRUE(rig.Block(s.Set(&Signals::mix, 0.2f)));
        ASSERT_FALSE(AnySubnormal(rig.left) || AnySubnormal(rig.right)) << "block " << b;
    }
    // Silence on every input, controls at the bottom of their ranges.
    int64_t tiny = 0;
    for (int b = 0; b < 2600; ++b) {
        Signals s = Signals::Silence(256);
        s.Set(&Signals::size, 0.0f).Set(&Signals::damp, 0.0f).Set(&Signals::width, 0.0f);
        ASSERT_TRUE(rig.Block(s.Set(&Signals::mix, 0.0f)));
        ASSERT_FALSE(AnySubnormal(rig.left) || AnySubnormal(rig.right)) << "block " << b;
        for (float v : rig.left) tiny += v != 0.0f && std::fabs(v) < 1e-36f;
    }
    EXPECT_GT(tiny, 0);  // the tail did pass the bottom of the normal range
}

// An audio input carries NaN or infinities (or overflowing values) for a
// while, then in-range noise. The network is reset at the end of a stretch
// that shows the damage, which it does within one comb line (at most 1640
// samples) of the last bad input: from then on every output is finite, and
// every sample throughout equals the reference's.
struct StormCase {
    const char* name;
    int32_t pin;
    std::vector<float> values;  // in turn, each for `period` samples
    int32_t period;
    int32_t mode;
    float gate, mix;
};

void PrintTo(const StormCase& c, std::ostream* os) { *os << c.name; }

class HallStorm : public ::testing::TestWithParam<StormCase> {};

TEST_P(HallStorm, RecoversOnceTheInputIsFiniteAgain) {
    const StormCase& c = GetParam();
    constexpr size_t kBlock = 256;
    constexpr int kStormBlocks = 8;
    Rig rig(&setest::LinkedFactory<Module>, kBlock);
    rig.Event(0, kRightInPin, PinStatus::Streaming);  // stereo: "R In" is heard
    rig.Event(0, kModePin, PinStatus::Static, c.mode);
    TestNoise noise(12);
    for (int b = 0; b < 10; ++b) ASSERT_TRUE(rig.Block(Signals::Noise(kBlock, noise)));

    int64_t not_finite = 0;
    for (int b = 0; b < kStormBlocks + 24; ++b) {
        Signals s = Signals::Noise(kBlock, noise);
        if (b < kStormBlocks) {
            std::vector<float>& storm = c.pin == kLeftInPin ? s.left : s.right;
            for (size_t k = 0; k < kBlock; ++k) {
                const size_t at = (static_cast<size_t>(b) * kBlock + k) / c.period;
                storm[k] = c.values[at % c.values.size()];
            }
        }
        ASSERT_TRUE(rig.Block(s.Set(&Signals::gate, c.gate).Set(&Signals::mix, c.mix)))
            << "block " << b;
        for (size_t k = 0; k < kBlock; ++k) {
            const bool finite = std::isfinite(rig.left[k]) && std::isfinite(rig.right[k]);
            not_finite += !finite;
            // Finite from 1640 samples after the storm and the stretch then.
            if (b >= kStormBlocks + 8) {
                ASSERT_TRUE(finite) << "block " << b << " sample " << k;
            }
        }
    }
    EXPECT_GT(not_finite, 0);  // the storm did reach the outputs
    EXPECT_TRUE(rig.module().Model().CombStatesFinite());
    EXPECT_GT(Energy(rig.left), 1e-3);  // and the reverb runs on, not muted
}

const float kMax = std::numeric_limits<float>::max();

// n samples of `rest`, the one at `at` replaced by `bad`.
std::vector<float> OneAmong(size_t n, size_t at, float bad, float rest) {
    std::vector<float> v(n, rest);
    v[at] = bad;
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, HallStorm,
    ::testing::Values(StormCase{"NaN_left_normal", kLeftInPin, {kNaN, 0.5f}, 10, kModeNormal, 0.0f, 0.0f},
                      StormCase{"Infinities_left_frozen", kLeftInPin, {kInf, -kInf, 1.0f}, 1, kModeFreeze,
                                0.5f, 0.0f},
                      StormCase{"Mixed_right_gated_dry_only", kRightInPin, {-1.0f, 1e5f, -kInf, kNaN},
                                100, kModeGated, 0.0f, -0.5f},
                      StormCase{"Overflow_right_wet_only", kRightInPin, {kMax, kMax, -kMax}, 1,
                                kModeNormal, 0.0f, 0.5f},
                      StormCase{"One_NaN_left", kLeftInPin, OneAmong(2048, 300, kNaN, 0.25f), 1,
                                kModeNormal, 0.0f, 0.0f}),
    [](const ::testing::TestParamInfo<StormCase>& info) { return std::string(info.param.name); });

// ---- against the reference ----

// Random controls changing within blocks, mode changes, gates, connection
// changes and status changes at random samples: every output sample equals
// the reference's.
TEST(HallModule, MatchesTheReferenceSampleForSample) {
    Rig rig(&setest::LinkedFactory<Module>, 256);
    TestNoise rnd(7);
    size_t samples = 0;
    bool right_connected = true, left_connected = true;
    for (int block = 0; block < 400; ++block) {
        const size_t n = 1 + rnd.NextBits() % 400;
        Signals s = Signals::Noise(n, rnd, rnd.Unit() < 0.1 ? 0.0f : 0.8f);
        const float gate_level = rnd.Unit() < 0.5 ? 0.0f : 0.5f;
        for (size_t k = 0; k < n; ++k) {
            s.gate.push_back(rnd.Unit() < 0.9 ? gate_level : 0.5f - gate_level);
            s.size.push_back(static_cast<float>(rnd.Unit() * 1.2 - 0.05));
            s.width.push_back(static_cast<float>(rnd.Unit() * 1.2 - 0.1));
            s.damp.push_back(static_cast<float>(rnd.Unit() * 3.0 - 0.1));
            s.mix.push_back(static_cast<float>(rnd.Unit() * 1.4 - 0.7));
        }
        const int events = static_cast<int>(rnd.NextBits() % 3);
        for (int e = 0; e < events; ++e) {
            const int32_t at = static_cast<int32_t>(rnd.NextBits() % n);
            switch (rnd.NextBits() % 4) {
            case 0:
                rig.Event(at, kModePin, PinStatus::Static, static_cast<int32_t>(rnd.NextBits() % 4));
                break;
            case 1:
                right_connected = !right_connected;
                rig.Connect(kRightInPin, right_connected);
                rig.Event(at, kRightInPin, right_connected ? PinStatus::Streaming : PinStatus::Static);
                e = events;  // one connection change per block
                break;
            case 2:
                left_connected = rnd.Unit() < 0.7;
                rig.Connect(kLeftInPin, left_connected);
                rig.Event(at, kLeftInPin, static_cast<int32_t>(rnd.NextBits() % 3));
                e = events;
                break;
            default:
                rig.Event(at, kGatePin + static_cast<int32_t>(rnd.NextBits() % 5),
                          static_cast<int32_t>(rnd.NextBits() % 3));
                break;
            }
        }
        ASSERT_TRUE(rig.Block(s)) << "block " << block;
        samples += n;
    }
    EXPECT_GT(samples, 60000u);
}

// Three minutes of noise at 44.1 kHz with random control steps, Size and Damp
// often at or far past the top of their ranges: the output stays finite.
TEST(HallModule, LongNoiseRunStaysFinite) {
    sehost::Instance m(&setest::LinkedFactory<Module>);
    m.SetBlockSize(512);
    m.Open();
    m.SendPinUpdate(kRightInPin, 0, PinStatus::Streaming);
    TestNoise rnd(8);
    const float sizes[] = {0.5f, 1.0f, 1.0714f, 1.5f, 9.9f, 1e6f};
    const float damps[] = {0.0f, 0.5f, 2.5f, 3.0f, 10.0f};
    float size = 0.5f, damp = 0.5f, width = 0.5f, mix = 0.0f, gate = 0.0f;
    double peak = 0.0;
    int64_t not_finite = 0;
    const int blocks = 3 * 60 * 44100 / 512;
    for (int b = 0; b < blocks; ++b) {
        if (b % 40 == 0) {  // about every half second
            size = sizes[rnd.NextBits() % 6];
            damp = damps[rnd.NextBits() % 5];
            width = static_cast<float>(rnd.Unit());
            mix = static_cast<float>(rnd.Unit() - 0.5);
            gate = rnd.Unit() < 0.7 ? 0.0f : 0.5f;
            m.SendPinUpdate(kModePin, m.HostClock(), PinStatus::Static,
                            static_cast<int32_t>(rnd.NextBits() % 3));
        }
        float* in_l = m.Buffer(kLeftInPin);
        float* in_r = m.Buffer(kRightInPin);
        for (int k = 0; k < 512; ++k) {
            in_l[k] = rnd.Next(1.0f);
            in_r[k] = rnd.Next(1.0f);
        }
        std::fill_n(m.Buffer(kSizePin), 512, size);
        std::fill_n(m.Buffer(kDampPin), 512, damp);
        std::fill_n(m.Buffer(kWidthPin), 512, width);
        std::fill_n(m.Buffer(kMixPin), 512, mix);
        std::fill_n(m.Buffer(kGatePin), 512, gate);
        m.Process(0, 512);
        for (int32_t pin : {kLeftOutPin, kRightOutPin}) {
            const float* out = m.Buffer(pin);
            for (int k = 0; k < 512; ++k) {
                if (!std::isfinite(out[k])) ++not_finite;
                peak = std::max(peak, double(std::fabs(out[k])));
            }
        }
    }
    EXPECT_EQ(0, not_finite);
    EXPECT_LT(peak, 1e3);
}

// ---- the deliverable ----

TEST(HallModule, DeliverableMatchesTheReference) {
    std::string error;
    auto library = sehost::Library::Open(setest::DeliverablePath("se_hall"), &error);
    ASSERT_TRUE(library) << error;
    Rig rig(library->factory(), 128);
    TestNoise noise(9);
    rig.Event(0, kRightInPin, PinStatus::Streaming);
    for (int b = 0; b < 30; ++b) {
        Signals s = Signals::Noise(128, noise);
        s.Set(&Signals::size, 0.8f).Set(&Signals::gate, b < 15 ? 0.3f : 0.0f);
        if (b == 10) rig.Event(64, kModePin, PinStatus::Static, kModeGated);
        ASSERT_TRUE(rig.Block(s)) << "block " << b;
    }
    rig.Event(0, kLeftInPin, PinStatus::Static);
    rig.Event(0, kRightInPin, PinStatus::Static);
    rig.Event(0, kMixPin, PinStatus::Static);
    for (int b = 0; b < 8; ++b) {
        Signals s = Signals::Silence(128);
        ASSERT_TRUE(rig.Block(s.Set(&Signals::mix, -0.5f)));
    }
    EXPECT_GT(rig.instance().idle_notices(), 0);
    ModuleInfo info{};
    ASSERT_TRUE(rig.instance().DescribeModule(info));
    EXPECT_STREQ("TB-Hall", info.name);
}

}  // namespace
