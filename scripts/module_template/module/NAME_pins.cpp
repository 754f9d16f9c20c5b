#include "modules/@NAME@/@NAME@_pins.h"

#include <cmath>

#include "modules/@NAME@/@NAME@_core.h"
#include "modules/@NAME@/@NAME@_pin_numbers.h"

namespace @NAME@_pins {
namespace {

using pinmeaning::Context;
using pinmeaning::Role;
using pinmeaning::Unit;
using pinmeaning::VoltRange;

// The module's own mapping: the gain its core applies, in dB (-inf at 0 V).
double GainDb(float sample, const Context&) { return 20.0 * std::log10(static_cast<double>(@NAME@::LevelGain(sample))); }
// The volts over which the gain changes; the core limits what lies outside.
VoltRange LevelRange(const Context&) { return VoltRange{0.0, 10.0}; }

pinmeaning::ModuleMeaning Build() {
    pinmeaning::ModuleMeaning m;
    m.name = @NAME@::kModuleName;
    m.unique_id = @NAME@::kUniqueId;
    m.deliverable = "se_@NAME@";
    m.summary = "voltage-controlled amplifier: the input times a level from 0 V (silent) to 10 V (unity)";
    m.pins.push_back({@NAME@::kInputPin, "Input", "the audio", Role::AudioIn, 0.0, nullptr, {}, {}});
    pinmeaning::PinMeaning level{@NAME@::kLevelPin, "Level", "the gain: 0 V silent, 10 V unity, in proportion between",
                                 Role::Control, 10.0, LevelRange, {}, {}};
    // quantity, unit, mapping, range, settable (Level=-6dB), rate dependent,
    // a pitch (note names), the list pin it depends on (none), its entries,
    // safe on an audio thread.
    level.readings.push_back({"gain", Unit::Decibels, GainDb, LevelRange, true, false, false, -1, {}, true});
    m.pins.push_back(level);
    m.pins.push_back({@NAME@::kOutputPin, "Output", "the input times the gain", Role::AudioOut, 0.0, nullptr, {}, {}});
    return m;
}

}  // namespace

const pinmeaning::ModuleMeaning& Table() {
    static const pinmeaning::ModuleMeaning table = Build();
    return table;
}

}  // namespace @NAME@_pins
