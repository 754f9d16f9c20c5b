#include "bridges/lv2/port_layout.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace selv2 {
namespace {

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// The numbers of a text such as "24,-60,24,-60"; stops at the first that
// is none.
std::vector<double> Numbers(const std::string& text) {
    std::vector<double> numbers;
    const char* at = text.c_str();
    while (*at) {
        char* end = nullptr;
        const double number = std::strtod(at, &end);
        if (end == at || !std::isfinite(number)) break;
        numbers.push_back(number);
        at = end;
        while (*at == ' ') ++at;
        if (*at != ',') break;
        ++at;
    }
    return numbers;
}

// The default text as a number, or `fallback` when it is unset or no number.
double DefaultNumber(const sehost::PinDescription& pin, double fallback) {
    if (!pin.has_default) return fallback;
    const char* text = pin.default_value.c_str();
    char* end = nullptr;
    const double number = std::strtod(text, &end);
    return end == text || !std::isfinite(number) ? fallback : number;
}

PortDescription ControlPort(const std::string& unique_id, const sehost::PinDescription& pin, bool input,
                            double sample_rate) {
    PortDescription port;
    port.kind = input ? PortKind::ControlIn : PortKind::ControlOut;
    switch (pin.data_type) {
    case PinDataType::List:
        port.value = ValueKind::ListIndex;
        port.entries = pin.ListEntries();
        port.units.minimum = 0.0;
        port.units.maximum = port.entries.empty() ? 0.0 : static_cast<double>(port.entries.size() - 1);
        port.units.default_value =
            std::min(std::max(std::round(DefaultNumber(pin, 0.0)), port.units.minimum), port.units.maximum);
        break;
    case PinDataType::Bool:
        port.value = ValueKind::Toggle;
        port.units.minimum = 0.0;
        port.units.maximum = 1.0;
        port.units.default_value = DefaultNumber(pin, 0.0) != 0.0 ? 1.0 : 0.0;
        break;
    case PinDataType::Int: {
        port.value = ValueKind::Integer;
        const std::vector<double> range = Numbers(pin.extra);
        port.units.minimum = range.size() >= 2 ? std::min(range[0], range[1]) : 0.0;
        port.units.maximum = range.size() >= 2 ? std::max(range[0], range[1]) : 127.0;
        port.units.default_value = std::round(DefaultNumber(pin, port.units.minimum));
        port.units.minimum = std::min(port.units.minimum, port.units.default_value);
        port.units.maximum = std::max(port.units.maximum, port.units.default_value);
        break;
    }
    default:  // Stream
        port.value = ValueKind::Volts;
        port.units = UnitsForPin(unique_id, pin, sample_rate);
        break;
    }
    return port;
}

// The pin's unit from its module's pin-meaning table (see UnitsForPin);
// false when the table gives none.
bool TableUnits(const std::string& unique_id, const sehost::PinDescription& pin, double sample_rate, PortUnits* units) {
    const pinmeaning::ModuleMeaning* module = unique_id.empty() ? nullptr : pinmeaning::FindByUniqueId(unique_id);
    const pinmeaning::PinMeaning* meaning = module ? module->PinAt(pin.index) : nullptr;
    if (!meaning || meaning->role != pinmeaning::Role::Control || pin.name != meaning->name) return false;
    pinmeaning::Context context;
    context.sample_rate = sample_rate;
    context = module->Complete(context);
    const pinmeaning::Reading* reading = pinmeaning::PrimaryReading(*module, *meaning, context);
    // A reading that a list pin selects holds for some entries only.
    const bool for_every_entry = reading && (reading->when_pin < 0 || reading->when_entries.empty());
    if (!for_every_entry || !*pinmeaning::Describe(reading->unit).lv2_uri) return false;
    // The unit must reach everything the pin does: T-Glide's ramp time spans
    // 1 mV to 10 V, but 0 V on its pin means no smoothing at all, which a
    // port in milliseconds could not give.
    const pinmeaning::VoltRange active = pinmeaning::ActiveRange(*module, *meaning, context);
    const pinmeaning::VoltRange covered = reading->range(context);
    if (active.lo < covered.lo || active.hi > covered.hi) return false;
    const pinmeaning::ValueRange reach = pinmeaning::ReachableValues(*reading, context);
    if (!std::isfinite(reach.lo) || !std::isfinite(reach.hi)) return false;  // LV2 ranges are finite numbers
    units->unit_uri = pinmeaning::Describe(reading->unit).lv2_uri;
    units->minimum = reach.lo;
    units->maximum = reach.hi;
    const double default_value = pinmeaning::ValueAt(*reading, meaning->default_volts, context);
    units->default_value = std::min(std::max(default_value, reach.lo), reach.hi);
    units->reading = reading;
    units->default_volts = meaning->default_volts;
    units->context = context;
    return true;
}

}  // namespace

bool IsAudioInputPin(const sehost::PinDescription& pin) {
    if (pin.IsOutput() || !pin.IsStream()) return false;
    std::string name = pin.name;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (size_t at = 0; at < name.size();) {
        size_t end = at;
        while (end < name.size() && IsWordChar(name[end])) ++end;
        const std::string word = name.substr(at, end - at);
        if (word == "in" || word == "input") return true;
        at = end + 1;
    }
    return false;
}

PortUnits UnitsForPin(const std::string& unique_id, const sehost::PinDescription& pin, double sample_rate) {
    PortUnits units;
    if (TableUnits(unique_id, pin, sample_rate, &units)) return units;
    // The four numbers meant for the host ("24,-60,24,-60") bound the control;
    // the first pair is the range.
    const std::vector<double> range = Numbers(pin.extra);
    if (range.size() >= 2 && range[0] != range[1]) {
        units.minimum = std::min(range[0], range[1]);
        units.maximum = std::max(range[0], range[1]);
    }
    units.default_value = DefaultNumber(pin, 0.0);
    // A default outside the range widens it: hosts start a port at its default.
    units.minimum = std::min(units.minimum, units.default_value);
    units.maximum = std::max(units.maximum, units.default_value);
    return units;
}

void PrepareConversions(std::vector<PortDescription>& ports) {
    for (PortDescription& port : ports) {
        PortUnits& u = port.units;
        if (u.reading && !u.conversion)
            u.conversion = std::make_shared<const UnitConversion>(*u.reading, u.context, u.default_value, u.default_volts);
    }
}

std::vector<PortDescription> LayOutPorts(const std::string& unique_id, const std::vector<sehost::PinDescription>& pins,
                                         double sample_rate) {
    std::vector<PortDescription> ports;
    const std::vector<std::string> symbols = sehost::PinSymbols(pins);
    for (size_t i = 0; i < pins.size(); ++i) {
        const sehost::PinDescription& pin = pins[i];
        const bool input = !pin.IsOutput();
        PortDescription port;
        if (pin.IsStream()) {
            if (!input)
                port.kind = PortKind::AudioOut;
            else if (IsAudioInputPin(pin))
                port.kind = PortKind::AudioIn;
            else
                port = ControlPort(unique_id, pin, true, sample_rate);
        } else if (sehost::HasPort(pin)) {
            port = ControlPort(unique_id, pin, input, sample_rate);
        } else {
            continue;
        }
        port.index = static_cast<uint32_t>(ports.size());
        port.pin = pin.index;
        port.name = pin.has_name && !pin.name.empty() ? pin.name : "Pin " + std::to_string(pin.index);
        port.symbol = symbols[i];
        ports.push_back(std::move(port));
    }
    return ports;
}

}  // namespace selv2
