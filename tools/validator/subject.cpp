/*
 * Loads a module and gathers what the checks need to know about it: its name, its pins, the range
 * and resting value of each pin, and the pins sorted by role. LoadSubject opens the library and
 * hands its factory to DescribeSubject, which questions a temporary instance and passes the pins
 * to DocumentedRanges. The ranges run parallel to the pins, so one index serves both.
 */
#include "tools/validator/subject.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "se_sdk/se_numeric.h"
#include "tools/common/pin_lookup.h"

namespace sevalidate {
namespace {

// Ranges known per module where the pin texts give none and the full scale
// would mean something else: the reverb's size, width and damping controls
// are defined over 0 to 10 V, and above about 10.7 V on "Size" the combs'
// feedback reaches 1 so that the tail grows without bound by design; above
// 25 V on "Damp" the combs' lowpass feeds back more than it takes in.
struct KnownRange {
    const char* module;
    const char* pin;
    float lo, hi;
    // True where values outside lo to hi still leave the module stable; "Size" and "Damp" are
    // false because their feedback grows too large there.
    bool stable_beyond;
};
constexpr KnownRange kKnownRanges[] = {
    {"TB-Hall", "Size", 0.0f, 1.0f, false},
    {"TB-Hall", "Width", 0.0f, 1.0f, true},
    {"TB-Hall", "Damp", 0.0f, 1.0f, false},
};

// Yields one part more than there are commas and keeps empty parts: "a,,b" gives three, and an
// empty text gives one empty part.
std::vector<std::string> SplitCommas(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) return parts;
        start = comma + 1;
    }
}

// The whole text must be a finite number, so "5 V", "inf" and an empty text are refused. `value`
// may have been overwritten even when the answer is false.
bool ParseNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end && *end == '\0' && std::isfinite(value);
}

std::mutex g_kept_mutex;
std::vector<const char*>& KeptTexts() {
    static std::vector<const char*> texts;
    return texts;
}

}  // namespace

std::vector<PinRange> DocumentedRanges(const std::string& module_name,
                                       const std::vector<sehost::PinDescription>& pins) {
    std::vector<PinRange> ranges(pins.size());
    for (size_t i = 0; i < pins.size(); ++i) {
        const sehost::PinDescription& pin = pins[i];
        PinRange& range = ranges[i];
        if (pin.data_type == PinDataType::Stream) {
            range.source = "full scale";
            std::vector<std::string> parts = pin.has_extra ? SplitCommas(pin.extra) : std::vector<std::string>{};
            double a = 0, b = 0, c = 0, d = 0;
            // All four fields must parse, but only the first two, the ends of the range in volts,
            // are used. They may come in either order: "10,0,10,0" gives lo = 0 and hi = 10 /
            // kVoltsPerUnit.
            if (parts.size() == 4 && ParseNumber(parts[0], a) && ParseNumber(parts[1], b) &&
                ParseNumber(parts[2], c) && ParseNumber(parts[3], d)) {
                range.lo = static_cast<float>(std::min(a, b) / se::kVoltsPerUnit);
                range.hi = static_cast<float>(std::max(a, b) / se::kVoltsPerUnit);
                range.source = "pin text \"" + pin.extra + "\"";
            }
            // Runs after the pin text has been read, so a matching row replaces the range taken
            // from there.
            for (const KnownRange& known : kKnownRanges) {
                if (module_name == known.module && pin.name == known.pin) {
                    range.lo = known.lo;
                    range.hi = known.hi;
                    range.source = "module table";
                    range.stable_beyond = known.stable_beyond;
                }
            }
            double volts = 0;
            // Has to follow the table lookup, because the resting value depends on the final
            // range: 0 if the range contains it, otherwise the low end. A usable default is
            // converted from volts and clamped into the range instead.
            const float fallback = range.lo <= 0.0f && range.hi >= 0.0f ? 0.0f : range.lo;
            range.rest = pin.has_default && ParseNumber(pin.default_value, volts)
                             ? std::min(range.hi, std::max(range.lo, static_cast<float>(volts / se::kVoltsPerUnit)))
                             : fallback;
        } else if (pin.data_type == PinDataType::List) {
            // "a,b,c" gives 3 entries; a missing or empty text counts as a single entry.
            range.entries = pin.has_extra && !pin.extra.empty()
                                ? static_cast<int32_t>(SplitCommas(pin.extra).size())
                                : 1;
            range.source = "list text";
        } else if (pin.data_type == PinDataType::Bool) {
            range.entries = 2;
            range.source = "bool";
        } else {
            range.entries = 2;
            range.source = "integer";
        }
        if (range.entries > 0) {
            double value = 0;
            // Entries are numbered from 0, so a default of 3 on a list of three is out of range
            // and the pin rests at 0.
            range.rest = pin.has_default && ParseNumber(pin.default_value, value) && value >= 0 &&
                                 value < range.entries
                             ? static_cast<float>(value)
                             : 0.0f;
        }
    }
    return ranges;
}

// The pointer refers to the string inside `pins` and is valid only while that vector is unchanged.
const char* Subject::PinName(int32_t pin) const {
    return pin >= 0 && static_cast<size_t>(pin) < pins.size() ? pins[static_cast<size_t>(pin)].name.c_str()
                                                                : "?";
}

bool DescribeAndKeep(sehost::Instance& instance, ModuleInfo& info) {
    info = ModuleInfo{};
    if (!instance.DescribeModule(info)) return false;
    // Only the append needs the lock; the module has been questioned before it is taken. The
    // pointer is stored as it comes, without copying the text.
    std::lock_guard<std::mutex> lock(g_kept_mutex);
    KeptTexts().push_back(info.about);
    return true;
}

bool DescribeSubject(ModuleFactory factory, const std::string& label, Subject& subject,
                     std::string& error) {
    subject.factory = factory;
    subject.path = label;
    sehost::Instance probe(factory);
    if (!probe.ok()) {
        error = label + ": \"main\" answered null";
        return false;
    }
    ModuleInfo info{};
    if (DescribeAndKeep(probe, info) && info.name) {
        subject.name = info.name;
        subject.unique_id = info.unique_id ? info.unique_id : "";
    } else {
        // Without a name from the module the last part of the label is used, so "mods/a.dll"
        // becomes "a.dll". DocumentedRanges looks this name up in its table, so it must be settled
        // before the ranges are computed.
        const size_t slash = label.find_last_of("/\\");
        subject.name = slash == std::string::npos ? label : label.substr(slash + 1);
    }
    subject.current_revision = probe.QueueEmpty() == 1;
    subject.pins = probe.pins();
    subject.ranges = DocumentedRanges(subject.name, subject.pins);
    // The lists are appended to below, so a Subject that is described a second time must start
    // with empty ones.
    subject.stream_inputs.clear();
    subject.stream_outputs.clear();
    subject.value_inputs.clear();
    subject.audio_inputs = setool::AudioInputPins(probe);
    subject.control_inputs.clear();
    for (const auto& pin : subject.pins) {
        // Setting pins count as inputs alongside In pins.
        const bool input = pin.direction == PinDirection::In || pin.direction == PinDirection::Setting;
        if (pin.IsStream()) {
            if (pin.IsOutput()) subject.stream_outputs.push_back(pin.index);
            if (input) subject.stream_inputs.push_back(pin.index);
        } else if (input) {
            subject.value_inputs.push_back(pin.index);
        }
    }
    // Control inputs are the stream inputs that AudioInputPins did not list, so this must wait
    // until both lists are complete.
    for (int32_t pin : subject.stream_inputs)
        if (std::find(subject.audio_inputs.begin(), subject.audio_inputs.end(), pin) == subject.audio_inputs.end())
            subject.control_inputs.push_back(pin);
    if (subject.pins.empty()) {
        error = label + ": the module describes no pins";
        return false;
    }
    return true;
}

bool LoadSubject(const std::string& path, Subject& subject, std::string& error) {
    // The library is stored in the subject before its factory is used, because the factory is code
    // inside that library and the subject keeps a pointer to it.
    subject.library = sehost::Library::Open(path, &error);
    if (!subject.library) return false;
    return DescribeSubject(subject.library->factory(), path, subject, error);
}

}  // namespace sevalidate
