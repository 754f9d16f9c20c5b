#include "modules/hall/hall_pins.h"

#include <cmath>
#include <limits>
#include <memory>

#include "modules/hall/hall_controls.h"
#include "modules/hall/hall_pin_numbers.h"
#include "se_sdk/se_numeric.h"

namespace hall_pins {
namespace {

using pinmeaning::Context;
using pinmeaning::Role;
using pinmeaning::Unit;
using pinmeaning::VoltRange;

// ---- the module's control limits and the model's setters: every use of
// the reverb's code is here ----

// The module's limits and its limited values come from hall_controls.h, the
// same functions the module calls; the ranges below are where it responds.
constexpr float kSizeLow = hall::kSizeRange.low;
// The range shown ends at the control's nominal 10 V (feedback 0.98): the
// module goes on up to feedback 1 (kStableSizeTop), where a tail no longer
// decays, which no host's slider should reach by being pushed to its end.
// Volts beyond stay possible, with a warning.
constexpr float kSizeHigh = 1.0f;
constexpr float kWidthLow = hall::kWidthRange.low;
constexpr float kWidthHigh = hall::kWidthRange.high;
constexpr float kDampLow = hall::kDampRange.low;
constexpr float kDampHigh = hall::kStableDampTop;
constexpr float kMixLow = hall::kMixRange.low;
constexpr float kMixHigh = hall::kMixRange.high;

// Every reading goes through hall_controls.h, the functions the module
// itself hands its controls through: plain float arithmetic, no allocation,
// so a real-time caller (the LV2 bridge) may use them too.
double Feedback(float sample, const Context&) { return hall::SizeToFeedback(sample); }

// Time for the low frequencies to fall by 60 dB over the network's mean
// comb length (the lowpass passes them at unit gain); infinite at g = 1.
double DecaySeconds(float sample, const Context& context) {
    return hall::DecaySeconds(hall::SizeToFeedback(sample), context.sample_rate);
}

double WidthPercent(float sample, const Context&) { return hall::WidthToWidth(sample) * 100.0; }

double Damping(float sample, const Context&) { return hall::DampToDamping(sample); }

// The wet share: 0 % dry only, 100 % wet only; the model scales the wet
// part by 3 and the dry part by 2.
double WetShare(float sample, const Context&) {
    return static_cast<double>(hall::MixToWetGain(sample)) / hall::kReverbWetScale * 100.0;
}

double Decibels(double gain) {
    return gain > 0.0 ? 20.0 * std::log10(gain) : -std::numeric_limits<double>::infinity();
}
double WetDb(float sample, const Context&) { return Decibels(hall::MixToWetGain(sample)); }
double DryDb(float sample, const Context&) { return Decibels(hall::MixToDryGain(sample)); }

// ---- ranges, in volts ----

VoltRange SizeRange(const Context&) { return VoltRange{kSizeLow * se::kVoltsPerUnit, kSizeHigh * se::kVoltsPerUnit}; }
VoltRange WidthRange(const Context&) { return VoltRange{kWidthLow * se::kVoltsPerUnit, kWidthHigh * se::kVoltsPerUnit}; }
VoltRange DampRange(const Context&) { return VoltRange{kDampLow * se::kVoltsPerUnit, kDampHigh * se::kVoltsPerUnit}; }
VoltRange MixRange(const Context&) { return VoltRange{kMixLow * se::kVoltsPerUnit, kMixHigh * se::kVoltsPerUnit}; }
VoltRange GateRange(const Context&) { return VoltRange{-10.0, 10.0}; }

pinmeaning::ModuleMeaning Build() {
    pinmeaning::ModuleMeaning m;
    m.name = hall::kModuleName;
    m.unique_id = hall::kUniqueId;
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
    // Checked over 0 to 10 V: above about 10.7 V the combs' feedback reaches 1
    // and the tail grows without bound by design.
    size.checked_volts = {0.0, 10.0};
    size.grows_beyond = true;
    m.pins.push_back(size);

    pinmeaning::PinMeaning width{6, "Width", "stereo width of the wet signal: 100 % keeps the channels apart",
                                 Role::Control, 5.0, WidthRange, {}, {}};
    width.readings.push_back({"width", Unit::Percent, WidthPercent, WidthRange, true, false, false, -1, {}});
    width.checked_volts = {0.0, 10.0};
    m.pins.push_back(width);

    pinmeaning::PinMeaning damp{7, "Damp", "high-frequency damping in the combs' loops: 0 none, 1 all",
                                Role::Control, 5.0, DampRange, {}, {}};
    damp.readings.push_back({"damping", Unit::Coefficient, Damping, DampRange, true, false, false, -1, {}});
    // Above 25 V the combs' lowpass feeds back more than it takes in.
    damp.checked_volts = {0.0, 10.0};
    damp.grows_beyond = true;
    m.pins.push_back(damp);

    pinmeaning::PinMeaning mix{8, "Mix", "wet/dry balance: -5 V dry only (x2), 0 V both, +5 V wet only",
                               Role::Control, 0.0, MixRange, {}, {}};
    mix.readings.push_back({"wet share", Unit::Percent, WetShare, MixRange, true, false, false, -1, {}});
    mix.readings.push_back({"wet level", Unit::Decibels, WetDb, MixRange, true, false, false, -1, {}});
    mix.readings.push_back({"dry level", Unit::Decibels, DryDb, MixRange, false, false, false, -1, {}});
    mix.level = {true, -1, {}};  // the wet part (up to 3x) falls; the dry part grows only to 2x
    m.pins.push_back(mix);

    pinmeaning::PinMeaning mode{9, "Mode", "what Gate does", Role::List, 0.0, nullptr, {}, {}};
    mode.entries = {
        "Gate unused",
        "the tail holds without loss while Gate is on; new input stays out of it",
        "the wet signal sounds while Gate is on and fades out after it falls; the dry signal always passes",
    };
    m.pins.push_back(mode);
    m.holds_tail = {{hall::kModePin, hall::kModeFreeze, hall::kGatePin}};  // Freeze with the gate on holds the tail
    return m;
}

}  // namespace

const pinmeaning::ModuleMeaning& Table() {
    static const pinmeaning::ModuleMeaning table = Build();
    return table;
}

}  // namespace hall_pins
