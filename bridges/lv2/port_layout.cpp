/*
 * Turns a module's pin descriptions into LV2 port descriptions, joining what each pin says of
 * itself with the pin-meaning table found by the module's unique id. LayOutPorts walks the pins
 * once, settles a port kind for each and hands control pins to ControlPort, which asks UnitsForPin
 * for a Stream pin's range; UnitsForPin tries the table first and falls back to volts. PortComment
 * comes last, since it reads the kind, value and unit already settled. A port in a real unit
 * carries only its reading and context until PrepareConversions builds the conversion; before
 * that, PortUnits::ToVolts hands the number back unchanged.
 */
#include "bridges/lv2/port_layout.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace selv2 {
namespace {


// The numbers of a text such as "24,-60,24,-60"; stops at the first that
// is none.
std::vector<double> Numbers(const std::string& text) {
    std::vector<double> numbers;
    const char* at = text.c_str();
    while (*at) {
        char* end = nullptr;
        const double number = std::strtod(at, &end);
        // strtod leaves `end` at `at` when it finds no number, and it also accepts "inf" and
        // "nan", which would make a useless range. Numbers already read are kept, so "24,x" gives
        // one number, which the callers treat as no range.
        if (end == at || !std::isfinite(number)) break;
        numbers.push_back(number);
        at = end;
        while (*at == ' ') ++at;
        // Blanks before a comma are skipped by hand; those after it are left to strtod, which
        // passes over leading white space.
        if (*at != ',') break;
        ++at;
    }
    return numbers;
}

// The default text as a number, or `fallback` when it is unset or no number.
double DefaultNumber(const sehost::PinDescription& pin, double fallback) {
    double number = fallback;
    // The result decides, not `number`, so it does not matter what a failed call leaves in it.
    return sehost::DefaultNumber(pin, &number) ? number : fallback;
}

// Sets the kind, value, units and entries only; LayOutPorts fills in the rest afterwards.
PortDescription ControlPort(const std::string& unique_id, const sehost::PinDescription& pin, bool input,
                            double sample_rate) {
    PortDescription port;
    port.kind = input ? PortKind::ControlIn : PortKind::ControlOut;
    switch (pin.data_type) {
    case PinDataType::List:
        port.value = ValueKind::ListIndex;
        port.entries = pin.ListEntries();
        port.units.minimum = 0.0;
        // An empty list gets the range 0 to 0; without the test, size() - 1 would wrap round to a
        // huge number.
        port.units.maximum = port.entries.empty() ? 0.0 : static_cast<double>(port.entries.size() - 1);
        // The default must name an existing entry, so it is clamped: with three entries the range
        // is 0 to 2, and a default of 7 becomes 2.
        port.units.default_value =
            std::min(std::max(std::round(DefaultNumber(pin, 0.0)), port.units.minimum), port.units.maximum);
        break;
    case PinDataType::Bool:
        port.value = ValueKind::Toggle;
        port.units.minimum = 0.0;
        port.units.maximum = 1.0;
        // Any number but 0 switches the toggle on, so 0.5 and -1 both give 1.
        port.units.default_value = DefaultNumber(pin, 0.0) != 0.0 ? 1.0 : 0.0;
        break;
    case PinDataType::Int: {
        port.value = ValueKind::Integer;
        const std::vector<double> range = Numbers(pin.extra);
        // The order of the pair does not matter: "10,0" and "0,10" both give 0 to 10. With fewer
        // than two numbers the range is 0 to 127.
        port.units.minimum = range.size() >= 2 ? std::min(range[0], range[1]) : 0.0;
        port.units.maximum = range.size() >= 2 ? std::max(range[0], range[1]) : 127.0;
        port.units.default_value = std::round(DefaultNumber(pin, port.units.minimum));
        // Unlike a list, an integer range grows to take in its default: 0 to 10 with a default of
        // 12 becomes 0 to 12.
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
    // Index and name must both match, so a module whose pins do not line up with the table keeps
    // volts instead of getting another pin's unit.
    if (!meaning || meaning->role != pinmeaning::Role::Control || pin.name != meaning->name) return false;
    pinmeaning::Context context;
    context.sample_rate = sample_rate;
    context = module->Complete(context);
    const pinmeaning::Reading* reading = pinmeaning::PrimaryReading(*module, *meaning, context);
    // A reading that a list pin selects holds for some entries only.
    const bool for_every_entry = reading && (reading->when_pin < 0 || reading->when_entries.empty());
    // An empty unit_uri stands for volts in PortUnits, so a unit that has no LV2 URI cannot be
    // used for a port here.
    if (!for_every_entry || !*pinmeaning::Describe(reading->unit).lv2_uri) return false;
    // The unit must reach everything the pin does: T-Glide's ramp time spans
    // 1 mV to 10 V, but 0 V on its pin means no smoothing at all, which a
    // port in milliseconds could not give.
    const pinmeaning::VoltRange active = pinmeaning::ActiveRange(*module, *meaning, context);
    const pinmeaning::VoltRange covered = reading->range(context);
    if (active.lo < covered.lo || active.hi > covered.hi) return false;
    const pinmeaning::ValueRange reach = pinmeaning::ReachableValues(*reading, context);
    if (!std::isfinite(reach.lo) || !std::isfinite(reach.hi)) return false;  // LV2 ranges are finite numbers
    // `units` is written only once every test has passed; UnitsForPin relies on a false return
    // leaving its volts defaults as they were.
    units->unit_uri = pinmeaning::Describe(reading->unit).lv2_uri;
    units->minimum = reach.lo;
    units->maximum = reach.hi;
    const double default_value = pinmeaning::ValueAt(*reading, meaning->default_volts, context);
    // Keeps the default inside the described range even if the mapping gives a value past one of
    // its ends.
    units->default_value = std::min(std::max(default_value, reach.lo), reach.hi);
    // A pointer into the table, not a copy: the table has to outlive the port and its conversion.
    units->reading = reading;
    units->default_volts = meaning->default_volts;
    units->context = context;
    return true;
}

// "q: 0 V to 10 V = 9.999e-05 to 0.999 (Mode 0, 4, 8)": the readings of a
// pin, for a port that stays in volts.
std::string VoltsMeaning(const pinmeaning::ModuleMeaning& module, const pinmeaning::PinMeaning& meaning,
                         double sample_rate) {
    std::string text;
    for (const pinmeaning::Reading& reading : meaning.readings) {
        if (!reading.settable) continue;
        // Each reading starts from a fresh context, so one reading's list choice does not carry
        // over into the next.
        pinmeaning::Context context;
        context.sample_rate = sample_rate;
        // The first entry stands in for all those that select this reading: the values are worked
        // out under it, and the full list of entries is printed after them.
        if (reading.when_pin >= 0 && !reading.when_entries.empty())
            context.choices.push_back({reading.when_pin, reading.when_entries.front()});
        context = module.Complete(context);
        const pinmeaning::VoltRange volts = reading.range(context);
        const pinmeaning::ValueRange values = pinmeaning::ReachableValues(reading, context);
        std::string part = std::string(reading.quantity) + " " + pinmeaning::FormatVolts(volts.lo) + " to " +
                           pinmeaning::FormatVolts(volts.hi) + " = " + pinmeaning::FormatValue(values.lo, reading.unit) +
                           " to " + pinmeaning::FormatValue(values.hi, reading.unit);
        const pinmeaning::PinMeaning* list = module.PinAt(reading.when_pin);
        if (list && !reading.when_entries.empty()) {
            part += std::string(" (") + list->name;
            for (size_t i = 0; i < reading.when_entries.size(); ++i)
                part += (i ? ", " : " ") + std::to_string(reading.when_entries[i]);
            part += ")";
        }
        text += (text.empty() ? "" : "; ") + part;
    }
    return text;
}

// The port's comment: the table's description of the pin, then, for a port
// in volts, what its volts mean, then what the bridge does with a null port.
std::string PortComment(const std::string& unique_id, const sehost::PinDescription& pin, const PortDescription& port,
                        double sample_rate) {
    const pinmeaning::ModuleMeaning* module = unique_id.empty() ? nullptr : pinmeaning::FindByUniqueId(unique_id);
    const pinmeaning::PinMeaning* meaning = module ? module->PinAt(pin.index) : nullptr;
    // A differing name drops the table's entry altogether, as in TableUnits, so the text never
    // describes another pin.
    if (meaning && pin.name != meaning->name) meaning = nullptr;
    std::string text = meaning ? meaning->description : "";
    // Puts ". " between parts and leaves the final full stop to the return below, so the parts are
    // passed without one.
    const auto sentence = [&text](const std::string& more) {
        if (more.empty()) return;
        if (!text.empty()) text += ". ";
        text += more;
    };
    // A non-null `meaning` implies a non-null `module`, which the call below dereferences.
    if (port.kind == PortKind::ControlIn && port.value == ValueKind::Volts && port.units.unit_uri.empty() && meaning) {
        const std::string volts = VoltsMeaning(*module, *meaning, sample_rate);
        if (!volts.empty()) sentence("In volts: " + volts);
    }
    if (port.kind == PortKind::AudioIn)
        sentence("Unconnected (a null port): silence, and the module is told the input is not connected");
    // Quotes the pin's own default text, as the port's default can differ from it: a list's is
    // clamped, and one from the table is in another unit.
    if (port.kind == PortKind::ControlIn)
        sentence("Unconnected (a null port): the module is told the pin is not connected and it holds the pin's "
                 "default of " + (pin.has_default ? pin.default_value : std::string("0")) +
                 (pin.IsStream() ? " V" : "") + ", whatever this port's default");
    // Leaves before text[0] is touched, and keeps an empty comment from becoming a lone full stop.
    if (text.empty()) return text;
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text + ".";
}

}  // namespace

std::string PluginClass(const std::string& unique_id) {
    const pinmeaning::ModuleMeaning* module = unique_id.empty() ? nullptr : pinmeaning::FindByUniqueId(unique_id);
    if (!module) return "";
    // The class hangs on the deliverable, not on the id, so all ids that lead to the same
    // deliverable share it.
    const std::string deliverable = module->deliverable;
    const std::string lv2 = "http://lv2plug.in/ns/lv2core#";
    if (deliverable == "se_sieve") return lv2 + "FilterPlugin";
    if (deliverable == "se_hall") return lv2 + "ReverbPlugin";
    if (deliverable == "se_purewave") return lv2 + "OscillatorPlugin";
    if (deliverable == "se_glide") return lv2 + "UtilityPlugin";
    return "";
}

PortUnits UnitsForPin(const std::string& unique_id, const sehost::PinDescription& pin, double sample_rate) {
    PortUnits units;
    if (TableUnits(unique_id, pin, sample_rate, &units)) return units;
    // The four numbers meant for the host ("24,-60,24,-60") bound the control;
    // the first pair is the range.
    const std::vector<double> range = Numbers(pin.extra);
    // "24,-60,24,-60" gives -60 to 24. Two equal numbers span nothing, so they leave the range at
    // -10 to 10, as does a text with fewer than two.
    if (range.size() >= 2 && range[0] != range[1]) {
        units.minimum = std::min(range[0], range[1]);
        units.maximum = std::max(range[0], range[1]);
    }
    units.default_value = DefaultNumber(pin, 0.0);
    // A default outside the range widens it: hosts start a port at its default.
    units.minimum = std::min(units.minimum, units.default_value);
    // For example, "0,10" with a default of -1 ends up as -1 to 10.
    units.maximum = std::max(units.maximum, units.default_value);
    return units;
}

std::vector<std::vector<int32_t>> ReadWithLists(const std::string& unique_id,
                                                const std::vector<sehost::PinDescription>& pins) {
    // (module, list pin, the pin whose change it waits for), by name.
    static const struct {
        const char* deliverable;
        const char* list;
        const char* waits_for;
    } kWaiting[] = {{"se_purewave", "Freq Scale", "Pitch"}};
    // One list per pin, in the order of `pins`; callers get this shape even when no module is
    // found.
    std::vector<std::vector<int32_t>> read_with(pins.size());
    const pinmeaning::ModuleMeaning* module = unique_id.empty() ? nullptr : pinmeaning::FindByUniqueId(unique_id);
    if (!module) return read_with;
    // Returns the pin's index, which is used below as a position in `pins` and `read_with`, so
    // each pin must stand at the position its index gives.
    const auto find = [&pins](const char* name) {
        for (const sehost::PinDescription& pin : pins)
            if (pin.name == name) return pin.index;
        return -1;
    };
    for (const auto& w : kWaiting) {
        if (std::string(module->deliverable) != w.deliverable) continue;
        const int32_t list = find(w.list), other = find(w.waits_for);
        // The rule is dropped when either pin is missing or the waiting pin is no Stream pin.
        if (list < 0 || other < 0 || !pins[static_cast<size_t>(other)].IsStream()) continue;
        read_with[static_cast<size_t>(list)].push_back(other);
    }
    return read_with;
}

void PrepareConversions(std::vector<PortDescription>& ports) {
    for (PortDescription& port : ports) {
        PortUnits& u = port.units;
        // Ports in volts and ports already prepared are passed over, so a second call changes
        // nothing. The conversion gets the same default_value that the port describes, so that
        // number leads back to exactly default_volts.
        if (u.reading && !u.conversion)
            u.conversion = std::make_shared<const UnitConversion>(*u.reading, u.context, u.default_value, u.default_volts);
    }
}

std::vector<PortDescription> LayOutPorts(const std::string& unique_id, const std::vector<sehost::PinDescription>& pins,
                                         double sample_rate) {
    std::vector<PortDescription> ports;
    // Made for all the pins, including those that get no port, hence looked up by `i` and not by
    // the port's index.
    const std::vector<std::string> symbols = sehost::PinSymbols(pins);
    const pinmeaning::ModuleMeaning* module = unique_id.empty() ? nullptr : pinmeaning::FindByUniqueId(unique_id);
    for (size_t i = 0; i < pins.size(); ++i) {
        const sehost::PinDescription& pin = pins[i];
        const bool input = !pin.IsOutput();
        PortDescription port;
        if (pin.IsStream()) {
            if (!input)
                port.kind = PortKind::AudioOut;
            else if (pinmeaning::TakesAudio(module, pin.index, pin.name, pin.IsAudioInput()))
                port.kind = PortKind::AudioIn;
            else
                port = ControlPort(unique_id, pin, true, sample_rate);
        } else if (sehost::HasPort(pin)) {
            port = ControlPort(unique_id, pin, input, sample_rate);
        } else {
            // A skipped pin uses up no port index: if pin 1 of pins 0 to 2 is skipped, ports 0 and
            // 1 belong to pins 0 and 2.
            continue;
        }
        // Set after the branches, because ControlPort's result replaces the whole of `port`.
        port.index = static_cast<uint32_t>(ports.size());
        port.pin = pin.index;
        port.name = pin.has_name && !pin.name.empty() ? pin.name : "Pin " + std::to_string(pin.index);
        port.symbol = symbols[i];
        port.comment = PortComment(unique_id, pin, port, sample_rate);
        ports.push_back(std::move(port));
    }
    return ports;
}

}  // namespace selv2
