// The LV2 ports of a module, generated from its own pin descriptions. Both
// sides use it: the bundle writer describes these ports in Turtle, the
// bridge maps each port to its pin when it runs, so the two always agree.
//
// Per pin, in pin order:
//   - input Stream pins that take audio (pinmeaning::TakesAudio: the pin
//     table's role, the name rule for a module without one) -> lv2:AudioPort
//     inputs;
//   - every output Stream pin -> lv2:AudioPort outputs;
//   - other input Stream pins -> lv2:ControlPort inputs (see PortUnits);
//   - List pins -> integer ControlPorts with lv2:enumeration, one scale
//     point per entry; Bool -> toggled, Int -> integer ControlPorts;
//   - output List, Bool or Int pins -> ControlPort outputs;
//   - pins of the types that carry nothing (1 to 3) get no port.
// Settings (direction Setting) count as inputs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bridges/lv2/unit_conversion.h"
#include "host/instance.h"
#include "host/pin_symbols.h"
#include "modules/pin_meanings/pin_meaning.h"

namespace selv2 {

enum class PortKind { AudioIn, AudioOut, ControlIn, ControlOut };

// How a control port's number reaches the pin.
enum class ValueKind {
    Volts,      // a Stream pin: PortUnits::to_volts, then a sample (volts / 10)
    ListIndex,  // the entry number, rounded and kept within the list
    Toggle,     // 0 or 1
    Integer,    // a whole number, rounded
};

// The sample rate at which a bundle's description gives the ranges that
// depend on the rate (T-Sieve's cutoff reaches half the rate): the
// description is written once per bundle, whatever rate a host runs it at.
// An instance at another rate converts at its own rate and limits a value
// to what that rate reaches (at 44.1 kHz a cutoff set to 24 kHz acts as
// 22.05 kHz; at 96 kHz a host that sends 40 kHz, past the described
// maximum, gets 40 kHz).
constexpr double kReferenceRate = 48000.0;

// What a control port means to a person. From the module's pin-meaning
// table, found by the module's unique id, where the table gives the pin a
// real unit: the primary reading's LV2 unit, its reachable values as the
// range, the table's default volts read in that unit, and the reading
// itself for run() to convert through (PrepareConversions). Otherwise from
// the pin description (volts; the range from the pin's extra text or
// +-10 V; the default from its default text).
struct PortUnits {
    std::string unit_uri;  // an LV2 unit (units:hz, ...); empty means volts
    double minimum = -10.0;  // in the port's unit
    double maximum = 10.0;
    double default_value = 0.0;
    // The reading the port is in and the conditions it was laid out under
    // (the rate); null for a port in volts.
    const pinmeaning::Reading* reading = nullptr;
    pinmeaning::Context context;
    double default_volts = 0.0;  // the table's default, in volts
    // Made by PrepareConversions; shared by copies of the layout.
    std::shared_ptr<const UnitConversion> conversion;

    // The port's value in volts (a port in volts is taken as it is). Called
    // in run(): allocates, locks and blocks never.
    double ToVolts(double port_value) const { return conversion ? conversion->ToVolts(port_value) : port_value; }
};

struct PortDescription {
    uint32_t index = 0;      // the LV2 port index
    int32_t pin = 0;         // the module's pin
    PortKind kind = PortKind::AudioIn;
    ValueKind value = ValueKind::Volts;
    std::string symbol;      // a valid LV2 symbol, unique in the plug-in
    std::string name;        // the pin's own name
    PortUnits units;         // control ports only
    std::vector<std::string> entries;  // ListIndex: the list's entries
    std::string comment;     // for a person: the pin table's description, what its volts
                             // mean where the port stays in volts, what a null port means

    bool IsInput() const { return kind == PortKind::AudioIn || kind == PortKind::ControlIn; }
    bool IsAudio() const { return kind == PortKind::AudioIn || kind == PortKind::AudioOut; }
};

// The ports for the pins of the module whose unique id is `unique_id` (as
// the module describes it; a module without a pin-meaning table, or an
// empty id, gets every control in volts), numbered from 0, with the ranges
// that depend on the rate at `sample_rate`. The port kinds, symbols and
// count do not depend on the rate.
std::vector<PortDescription> LayOutPorts(const std::string& unique_id, const std::vector<sehost::PinDescription>& pins,
                                         double sample_rate = kReferenceRate);

// The units seam: a Stream control port's unit, range, default and reading
// for one input pin. A pin gets its table's unit when the table knows a pin
// of this index and name as a control whose primary reading is settable,
// has an LV2 unit, applies under every entry of the list pins and covers
// the volts over which the pin acts (ActiveRange). A reading
// chosen by a list pin (T-Sieve's "Q" reads as a q or in octaves by "Mode",
// Purewave's "Pitch" maps to hertz one way or the other by "Freq Scale")
// keeps the port in volts: the described range and unit would hold for one
// entry only, and the same port value would mean another pitch or q after
// the list changed.
PortUnits UnitsForPin(const std::string& unique_id, const sehost::PinDescription& pin,
                      double sample_rate = kReferenceRate);

// Per pin: the input Stream pins at whose next change the module takes a
// new value of this list pin (Purewave retunes to a new "Freq Scale" only
// when its "Pitch" sample next differs), for the modules the bridge knows
// to work so; empty elsewhere. The bridge makes such a pin change with the
// list, so that the same control values always give the same sound.
std::vector<std::vector<int32_t>> ReadWithLists(const std::string& unique_id,
                                                const std::vector<sehost::PinDescription>& pins);

// The LV2 class of the module whose unique id is `unique_id`
// ("http://lv2plug.in/ns/lv2core#FilterPlugin", ...); empty for a module the
// bridge does not know, which stays a plain lv2:Plugin.
std::string PluginClass(const std::string& unique_id);

// Makes the conversion of every port that has a reading (allocates, calls
// the mappings: at instantiate, never in run()).
void PrepareConversions(std::vector<PortDescription>& ports);

// A port's symbol: the derivation the tools also accept as a pin's name.
using sehost::MakeSymbol;


}  // namespace selv2
