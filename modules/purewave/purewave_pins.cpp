#include "modules/purewave/purewave_pins.h"

#include <cmath>

#include "modules/purewave/purewave_pin_numbers.h"
#include "modules/purewave/sine_oscillator.h"

namespace purewave_pins {
namespace {

using pinmeaning::Context;
using pinmeaning::Role;
using pinmeaning::Unit;
using pinmeaning::VoltRange;

constexpr int32_t kScalePin = purewave::kFreqScalePin;
constexpr int32_t kVoltPerOctave = purewave::kVoltPerOctave;
constexpr int32_t kVoltPerKilohertz = purewave::kVoltPerKilohertz;
constexpr double kPi = 3.14159265358979323846;

// ---- the oscillator's own mapping: every call into its code is here ----

double Frequency(float sample, int32_t scale) { return purewave::PitchToFrequency(sample, scale); }
// A reading's function gets no scale argument, so each scale has its own wrapper. The input is a
// sample, not volts: 0.5 (5 V) gives 440 Hz here and 5000 Hz in KilohertzHertz.
double OctaveHertz(float sample, const Context&) { return Frequency(sample, kVoltPerOctave); }
double KilohertzHertz(float sample, const Context&) { return Frequency(sample, kVoltPerKilohertz); }

// ---- ranges ----

// From 0 V (13.75 Hz, or 0 Hz) up to half the rate, beyond which the wave
// folds back; neither scale limits the pitch.
VoltRange OctaveRange(const Context& context) {
    // Solves 440 * 2^(v - 5) = rate / 2 for v. At 44100 Hz that is 5 + log2(50.11), about 10.65 V;
    // the kilohertz scale reaches 22.05 V.
    return VoltRange{0.0, 5.0 + std::log2(context.sample_rate / 2.0 / 440.0)};
}
VoltRange KilohertzRange(const Context& context) { return VoltRange{0.0, context.sample_rate / 2.0 / 1000.0}; }
VoltRange PitchRange(const Context& context) {
    // Any choice but kVoltPerOctave takes the kilohertz range, the same rule PitchToFrequency
    // follows.
    return context.Choice(kScalePin, kVoltPerOctave) == kVoltPerOctave ? OctaveRange(context)
                                                                        : KilohertzRange(context);
}

// What the oscillator does with volts outside the range: neither scale
// limits the pitch, and the recursion depends on the frequency only through
// the cosine of its phase step, so it sounds at the frequency whose step
// in 0 to pi has that cosine: one past half the rate folds back below it,
// a negative one sounds as its magnitude. A frequency that is not finite
// never retunes it. The oscillator's own retune gives the step.
std::string Beyond(double volts, const Context& context) {
    const float sample = pinmeaning::SampleForVolts(volts);
    const int32_t scale = context.Choice(kScalePin, kVoltPerOctave);
    if (!std::isfinite(Frequency(sample, scale))) return "its frequency is not finite, so the oscillator keeps its pitch";
    purewave::SineOscillator oscillator;
    const float rate = static_cast<float>(context.sample_rate);
    oscillator.Init(rate);
    float out;
    oscillator.Process(&sample, &out, 1, scale);
    const double heard = std::acos(std::cos(oscillator.omega())) * static_cast<double>(rate) / (2.0 * kPi);
    const double hertz = oscillator.frequency();
    const std::string runs = "the oscillator runs at " + pinmeaning::FormatValue(hertz, Unit::Hertz);
    if (hertz >= 0.0 && hertz <= context.sample_rate / 2.0) return runs;
    return runs + (hertz > 0.0 ? ", past half the rate," : "") + " and sounds at " +
           pinmeaning::FormatValue(heard, Unit::Hertz);
}

pinmeaning::ModuleMeaning Build() {
    pinmeaning::ModuleMeaning m;
    m.name = purewave::kModuleName;
    m.unique_id = purewave::kUniqueId;
    m.deliverable = "se_purewave";
    m.summary = "sine oscillator on a 1 V/octave or 1 V/kHz pitch input";

    pinmeaning::PinMeaning pitch{0, "Pitch", "1 V per octave with 5 V = 440 Hz, or 1 kHz per volt (Freq Scale)",
                                 Role::Control, 5.0, PitchRange, {}, {}};
    pitch.beyond = Beyond;
    pitch.readings.push_back(
        {"pitch", Unit::Hertz, OctaveHertz, OctaveRange, true, true, true, kScalePin, {kVoltPerOctave}});
    pitch.readings.push_back(
        {"pitch", Unit::Hertz, KilohertzHertz, KilohertzRange, true, true, true, kScalePin, {kVoltPerKilohertz}});
    m.pins.push_back(pitch);
    m.pins.push_back({1, "Signal Out", "the sine, 5 V peak", Role::AudioOut, 0.0, nullptr, {}, {}});
    pinmeaning::PinMeaning scale{2, "Freq Scale", "the pitch scale; a new scale acts at the next pitch change",
                                 Role::List, 0.0, nullptr, {}, {}};
    scale.entries = {"1 V per octave, 5 V = 440 Hz", "1 kHz per volt, 0 V = 0 Hz"};
    m.pins.push_back(scale);
    m.holds_tail = {{-1, 0, -1}};  // an oscillator sounds for as long as it runs
    return m;
}

}  // namespace

const pinmeaning::ModuleMeaning& Table() {
    // One static object, because pinmeaning::AllModules() keeps its address.
    static const pinmeaning::ModuleMeaning table = Build();
    return table;
}

}  // namespace purewave_pins
