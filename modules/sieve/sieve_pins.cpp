#include "modules/sieve/sieve_pins.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "modules/sieve/control_mapping.h"
#include "modules/sieve/sieve_pin_numbers.h"
#include "se_sdk/se_numeric.h"

namespace sieve_pins {
namespace {

using pinmeaning::Context;
using pinmeaning::Reading;
using pinmeaning::Role;
using pinmeaning::Unit;
using pinmeaning::VoltRange;

constexpr int32_t kModePin = sieve::kMode;

// ---- the filter's own mappings: every call into its code is here ----

// The design frequency: the control mapping, then the limit every design
// puts on it (at most half the rate; the designs also hold their angle
// 0.124 % below that, which this reading leaves out).
double DesignFrequency(float sample, const Context& context) {
    const float rate = static_cast<float>(context.sample_rate);
    return std::min<double>(sieve::CutToFrequency(sample, rate), rate / 2.0);
}
double Q(float sample, const Context&) { return sieve::MapQ(sample); }
double Bandwidth(float sample, const Context&) { return sieve::MapBandwidth(sample); }
double GainDb(float sample, const Context&) { return sieve::MapGain(sample); }

// Band Reject reads the bandwidth mapping as its q, which the design limits
// to 1; Peak reads it as a bandwidth on a scale of its own, also limited to
// 1, whose 1 spans half an octave (ln 2 / 4 where the band passes use ln 2 / 2).
double BandRejectQ(float sample, const Context&) { return std::min(1.0f, sieve::MapBandwidth(sample)); }
double PeakOctaves(float sample, const Context&) { return std::min(1.0f, sieve::MapBandwidth(sample)) / 2.0; }

// ---- ranges ----

// The volts of the first float sample at or above `volts`: the top of a
// range whose sample must reach the value there.
double SampleAtOrAbove(double volts) {
    float sample = static_cast<float>(volts / se::kVoltsPerUnit);
    if (static_cast<double>(sample) * se::kVoltsPerUnit < volts) sample = std::nextafter(sample, std::numeric_limits<float>::infinity());
    return static_cast<double>(sample) * se::kVoltsPerUnit;
}

// 1 V per octave with 5 V at 440 Hz, from the 20 Hz floor of the mapping to
// half the rate, where the designs stop.
VoltRange CutRange(const Context& context) {
    return VoltRange{5.0 + std::log2(sieve::kLowestCutHz / 440.0), SampleAtOrAbove(5.0 + std::log2(context.sample_rate / 2.0 / 440.0))};
}
VoltRange ZeroToTen(const Context&) { return VoltRange{0.0, 10.0}; }
// The q and bandwidth limit of 1 in Band Reject and Peak: 2.5 V.
VoltRange ZeroToTwoAndAHalf(const Context&) { return VoltRange{0.0, 2.5}; }
VoltRange GainRange(const Context&) { return VoltRange{sieve::kGainRange.low, sieve::kGainRange.high}; }
// "Q" as the module responds to it: Band Reject and Peak hold their q and
// bandwidth at 1 from 2.5 V up, the other Modes use 0 to 10 V.
VoltRange QRange(const Context& context) {
    const int32_t mode = context.Choice(kModePin, sieve::kModeLowPass);
    return mode == sieve::kModeBandReject || mode == sieve::kModePeak ? ZeroToTwoAndAHalf(context)
                                                                       : ZeroToTen(context);
}

pinmeaning::ModuleMeaning Build() {
    pinmeaning::ModuleMeaning m;
    m.name = sieve::kModuleName;
    m.unique_id = sieve::kUniqueId;
    m.deliverable = "se_sieve";
    m.summary = "biquad multimode filter: nine responses set by cutoff, q or bandwidth, and gain";

    m.pins.push_back({sieve::kInput, "Input", "the audio to filter", Role::AudioIn, 0.0, nullptr, {}, {}});

    pinmeaning::PinMeaning cut{sieve::kCut, "Cut", "cutoff or centre frequency, 1 V per octave, 5 V = 440 Hz",
                               Role::Control, 5.0, CutRange, {}, {}};
    cut.readings.push_back({"cutoff", Unit::Hertz, DesignFrequency, CutRange, true, true, false, -1, {}, true});
    m.pins.push_back(cut);

    pinmeaning::PinMeaning q{sieve::kQ, "Q", "q (Low Pass, High Pass, All Pass, Band Reject), shelf slope, or bandwidth",
                             Role::Control, 5.0, QRange, {}, {}};
    q.readings.push_back({"q", Unit::Coefficient, Q, ZeroToTen, true, false, false, kModePin,
                           {sieve::kModeLowPass, sieve::kModeHighPass, sieve::kModeAllPass}});
    q.readings.push_back({"shelf slope", Unit::Coefficient, Q, ZeroToTen, true, false, false, kModePin,
                           {sieve::kModeLowShelf, sieve::kModeHighShelf}});
    q.readings.push_back({"bandwidth", Unit::Octaves, Bandwidth, ZeroToTen, true, false, false, kModePin,
                           {sieve::kModeBandPassCsg, sieve::kModeBandPassC0pk}});
    q.readings.push_back({"q", Unit::Coefficient, BandRejectQ, ZeroToTwoAndAHalf, true, false, false, kModePin,
                           {sieve::kModeBandReject}});
    q.readings.push_back(
        {"bandwidth", Unit::Octaves, PeakOctaves, ZeroToTwoAndAHalf, true, false, false, kModePin, {sieve::kModePeak}});
    m.pins.push_back(q);

    pinmeaning::PinMeaning gain{sieve::kGain, "Gain", "boost or cut of the shelves and the peak, 2 dB per volt",
                                Role::Control, 0.0, GainRange, {}, {}};
    gain.readings.push_back({"gain", Unit::Decibels, GainDb, GainRange, true, false, false, -1, {}, true});
    gain.level = {true, kModePin, {sieve::kModeLowShelf, sieve::kModePeak, sieve::kModeHighShelf}};
    m.pins.push_back(gain);

    m.pins.push_back({sieve::kOutput, "Output", "the filtered audio", Role::AudioOut, 0.0, nullptr, {}, {}});

    pinmeaning::PinMeaning mode{sieve::kMode, "Mode", "the response", Role::List, 0.0, nullptr, {}, {}};
    mode.entries = {  // in Mode order
        "-12 dB per octave above the cutoff; gain q/4 at the cutoff",
        "constant skirt gain: the peak rises as the band narrows",
        "0 dB at the centre",
        "a notch at the centre",
        "-12 dB per octave below the cutoff; gain q/4 at the cutoff",
        "Gain below the cutoff",
        "Gain around the centre",
        "Gain above the cutoff",
        "flat; the phase turns through the cutoff",
    };
    m.pins.push_back(mode);
    return m;
}

}  // namespace

const pinmeaning::ModuleMeaning& Table() {
    static const pinmeaning::ModuleMeaning table = Build();
    return table;
}

}  // namespace sieve_pins
