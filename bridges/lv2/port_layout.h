// The LV2 ports of a module, generated from its own pin descriptions. Both
// sides use it: the bundle writer describes these ports in Turtle, the
// bridge maps each port to its pin when it runs, so the two always agree.
//
// Per pin, in pin order:
//   - input Stream pins the host treats as audio (a word "In" or "Input" in
//     the name, the rule se_host's render uses) -> lv2:AudioPort inputs;
//   - every output Stream pin -> lv2:AudioPort outputs;
//   - other input Stream pins -> lv2:ControlPort inputs (see PortUnits);
//   - List pins -> integer ControlPorts with lv2:enumeration, one scale
//     point per entry; Bool -> toggled, Int -> integer ControlPorts;
//   - output List, Bool or Int pins -> ControlPort outputs;
//   - pins of the types that carry nothing (1 to 3) get no port.
// Settings (direction Setting) count as inputs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/instance.h"

namespace selv2 {

enum class PortKind { AudioIn, AudioOut, ControlIn, ControlOut };

// How a control port's number reaches the pin.
enum class ValueKind {
    Volts,      // a Stream pin: PortUnits::to_volts, then a sample (volts / 10)
    ListIndex,  // the entry number, rounded and kept within the list
    Toggle,     // 0 or 1
    Integer,    // a whole number, rounded
};

// What a control port means to a person. Filled from the pin description
// alone today (volts; the range from the pin's extra text or +-10 V; the
// default from its default text); a module's pin-meaning table, found by
// the deliverable's name, replaces these fields for the pins it knows, in
// UnitsForPin, and nothing else changes: the description gets the unit and
// range, run() converts through to_volts.
struct PortUnits {
    std::string unit_uri;  // an LV2 unit (units:hz, ...); empty means volts
    double minimum = -10.0;  // in the port's unit
    double maximum = 10.0;
    double default_value = 0.0;
    // The port's value in volts; empty means the value is in volts already.
    // Called in run(): must not allocate, lock or block.
    std::function<double(double)> to_volts;

    double ToVolts(double port_value) const { return to_volts ? to_volts(port_value) : port_value; }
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

    bool IsInput() const { return kind == PortKind::AudioIn || kind == PortKind::ControlIn; }
    bool IsAudio() const { return kind == PortKind::AudioIn || kind == PortKind::AudioOut; }
};

// True for an input Stream pin that takes audio (see above).
bool IsAudioInputPin(const sehost::PinDescription& pin);

// The ports for the pins of the deliverable named `deliverable` (its file
// name without ending, "se_sieve"), numbered from 0.
std::vector<PortDescription> LayOutPorts(const std::string& deliverable, const std::vector<sehost::PinDescription>& pins);

// The units seam: a Stream control port's unit, range, default and
// conversion for one pin of `deliverable`. Today from the description alone
// (see PortUnits); `deliverable` is for the pin-meaning tables.
PortUnits UnitsForPin(const std::string& deliverable, const sehost::PinDescription& pin);

// A valid LV2 symbol for a pin name: lower case, every run of other
// characters one '_', none at the ends, a leading '_' before a digit,
// "pin" for a name with no letter or digit; "_2", "_3", ... when `taken`
// has it already.
std::string MakeSymbol(const std::string& name, const std::vector<std::string>& taken);

// The comma-separated entries of a list pin's extra text, as the module wrote them.
std::vector<std::string> SplitEntries(const std::string& extra);

}  // namespace selv2
