#include "modules/hall/hall_pins.h"

#include <cmath>
#include <limits>
#include <memory>

#include "modules/hall/reverb_model.h"

namespace hall_pins {
namespace {

using pinmeaning::Context;
using pinmeaning::Role;
using pinmeaning::Unit;
using pinmeaning::VoltRange;

// ---- the module's control limits and the model's setters: every use of
// the reverb's code is here ----

// The limits the module puts on its controls, in sample units, and its
// clamp (the arithmetic form it uses within the range). The module keeps
// them to itself; these follow hall_module.cpp and go once it shares them.
constexpr float kSizeLow = 0.1f;
constexpr float kSizeHigh = static_cast<float>((1.0 - double(kReverbRoomOffset)) / double(kReverbRoomScale));
constexpr float kWidthLow = 0.1f;
constexpr float kWidthHigh = 9.8f;
constexpr float kDampLow = 0.1f;
constexpr float kDampHigh = static_cast<float>(1.0 / double(kReverbDampingScale));
constexpr float kMixLow = -0.5f;
constexpr float kMixHigh = 0.5f;

// Within the range the module's clamp is an arithmetic form, every step
// rounded to float; "Size" and "Damp" are guarded to their bounds beyond it.
float ArithmeticClamp(float v, float lo, float hi) {
    const float below = static_cast<float>(std::fabs(static_cast<double>(v) - lo));
    const float above = static_cast<float>(std::fabs(static_cast<double>(v) - hi));
    const float sum = lo + hi;
    const float raised = sum + below;
    const float lowered = raised - above;
    return lowered * 0.5f;
}

float GuardedClamp(float v, float lo, float hi) {
    if (v >= hi) return hi;
    if (!(v > lo)) return lo;
    const float c = ArithmeticClamp(v, lo, hi);
    return c > hi ? hi : (c < lo ? lo : c);
}

// A model set as the module sets it for these control samples. The model
// holds its delay memory (about 100 kB), so it lives on the heap.
std::unique_ptr<ReverbModel> ModelFor(float size, float width, float damp, float mix) {
    auto model = std::make_unique<ReverbModel>();
    const float m = ArithmeticClamp(mix, kMixLow, kMixHigh);
    model->SetRoomSize(GuardedClamp(size, kSizeLow, kSizeHigh));
    model->SetWidth(ArithmeticClamp(width, kWidthLow, kWidthHigh));
    model->SetDamping(GuardedClamp(damp, kDampLow, kDampHigh));
    model->SetWetLevel(static_cast<float>(static_cast<double>(m) + 0.5));
    model->SetDryLevel(static_cast<float>(1.0 - (static_cast<double>(m) + 0.5)));
    return model;
}

constexpr float kDefault = 0.5f;  // "Size", "Width", "Damp" at 5 V
constexpr float kMixDefault = 0.0f;

double Feedback(float sample, const Context&) {
    return ModelFor(sample, kDefault, kDefault, kMixDefault)->RoomFeedback();
}

// Time for the low frequencies to fall by 60 dB: the lowpass in each comb's
// loop passes them at unit gain, so each trip round an average comb scales
// them by the feedback g, and -60 dB takes 3 / -log10(g) trips of the mean
// comb length. Infinite at g = 1.
double DecaySeconds(float sample, const Context& context) {
    double mean = 0.0;
    for (int32_t length : kReverbCombLengths) mean += length;
    mean /= kReverbCombCount;
    const double g = Feedback(sample, context);
    if (!(g < 1.0)) return std::numeric_limits<double>::infinity();
    return 3.0 * mean / (context.sample_rate * -std::log10(g));
}

double WidthPercent(float sample, const Context&) {
    return ModelFor(kDefault, sample, kDefault, kMixDefault)->Width() * 100.0;
}

double Damping(float sample, const Context&) {
    return ModelFor(kDefault, kDefault, sample, kMixDefault)->CombDamping();
}

// The wet share: 0 % dry only, 100 % wet only; the model scales the wet
// part by 3 and the dry part by 2.
double WetShare(float sample, const Context&) {
    const auto model = ModelFor(kDefault, kDefault, kDefault, sample);
    return static_cast<double>(model->WetLevel()) / kReverbWetScale * 100.0;
}

double Decibels(double gain) {
    return gain > 0.0 ? 20.0 * std::log10(gain) : -std::numeric_limits<double>::infinity();
}
double WetDb(float sample, const Context&) {
    return Decibels(ModelFor(kDefault, kDefault, kDefault, sample)->WetLevel());
}
double DryDb(float sample, const Context&) {
    return Decibels(ModelFor(kDefault, kDefault, kDefault, sample)->DryLevel());
}

// ---- ranges, in volts ----

VoltRange SizeRange(const Context&) { return VoltRange{kSizeLow * 10.0, kSizeHigh * 10.0}; }
VoltRange WidthRange(const Context&) { return VoltRange{kWidthLow * 10.0, kWidthHigh * 10.0}; }
VoltRange DampRange(const Context&) { return VoltRange{kDampLow * 10.0, kDampHigh * 10.0}; }
VoltRange MixRange(const Context&) { return VoltRange{kMixLow * 10.0, kMixHigh * 10.0}; }
VoltRange GateRange(const Context&) { return VoltRange{-10.0, 10.0}; }

pinmeaning::ModuleMeaning Build() {
    pinmeaning::ModuleMeaning m;
    m.name = "TB-Hall";
    m.unique_id = "Tessamoor SE Reverb ";
    m.deliverable = "se_hall";
    m.summary = "stereo reverberator with size, width, damping and mix, and the modes Normal, Freeze and Gated";

    m.pins.push_back({0, "L In (mono)", "left audio input; feeds both channels while R In is unconnected",
                      Role::AudioIn, 0.0, nullptr, {}, {}});
    m.pins.push_back({1, "R In", "right audio input", Role::AudioIn, 0.0, nullptr, {}, {}});
    m.pins.push_back({2, "L Out", "left output, wet and dry", Role::AudioOut, 0.0, nullptr, {}, {}});
    m.pins.push_back({3, "R Out", "right output, wet and dry", Role::AudioOut, 0.0, nullptr, {}, {}});
    m.pins.push_back({4, "Gate", "on above 0 V: holds the tail in Freeze, opens the wet signal in Gated",
                      Role::Gate, 0.0, GateRange, {}, {}});

    pinmeaning::PinMeaning size{5, "Size", "room size: the combs' feedback, and with it the decay time",
                                Role::Control, 5.0, SizeRange, {}, {}};
    size.readings.push_back({"comb feedback", Unit::Coefficient, Feedback, SizeRange, true, false, false, -1, {}});
    size.readings.push_back(
        {"low-frequency decay (-60 dB)", Unit::Seconds, DecaySeconds, SizeRange, true, true, false, -1, {}});
    m.pins.push_back(size);

    pinmeaning::PinMeaning width{6, "Width", "stereo width of the wet signal: 100 % keeps the channels apart",
                                 Role::Control, 5.0, WidthRange, {}, {}};
    width.readings.push_back({"width", Unit::Percent, WidthPercent, WidthRange, true, false, false, -1, {}});
    m.pins.push_back(width);

    pinmeaning::PinMeaning damp{7, "Damp", "high-frequency damping in the combs' loops: 0 none, 1 all",
                                Role::Control, 5.0, DampRange, {}, {}};
    damp.readings.push_back({"damping", Unit::Coefficient, Damping, DampRange, true, false, false, -1, {}});
    m.pins.push_back(damp);

    pinmeaning::PinMeaning mix{8, "Mix", "wet/dry balance: -5 V dry only (x2), 0 V both, +5 V wet only",
                               Role::Control, 0.0, MixRange, {}, {}};
    mix.readings.push_back({"wet share", Unit::Percent, WetShare, MixRange, true, false, false, -1, {}});
    mix.readings.push_back({"wet level", Unit::Decibels, WetDb, MixRange, true, false, false, -1, {}});
    mix.readings.push_back({"dry level", Unit::Decibels, DryDb, MixRange, false, false, false, -1, {}});
    m.pins.push_back(mix);

    pinmeaning::PinMeaning mode{9, "Mode", "what Gate does", Role::List, 0.0, nullptr, {}, {}};
    mode.entries = {
        "Gate unused",
        "the tail holds without loss while Gate is on; new input stays out of it",
        "the wet signal sounds while Gate is on and fades out after it falls; the dry signal always passes",
    };
    m.pins.push_back(mode);
    return m;
}

}  // namespace

const pinmeaning::ModuleMeaning& Table() {
    static const pinmeaning::ModuleMeaning table = Build();
    return table;
}

}  // namespace hall_pins
