/*
 * Turns a module's own descriptions into a Subject, then lays the typed declarations over it.
 * LoadSubject opens the library and hands its factory to DescribeSubject, which probes one
 * short-lived instance, copies its pins and sorts them into stream, audio, control and value
 * lists. DocumentedRanges gives one range per pin in the same order, so the code indexes pins and
 * ranges with the same number. ApplyDeclarations has to come afterwards, because it looks names up
 * in those pins and checks them against the lists and ranges already filled. Functions that can
 * fail answer false and leave one line in the error string.
 */
#include "tools/validator/subject.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "se_sdk/se_numeric.h"
#include "tools/common/pin_lookup.h"
#include "tools/common/text.h"

namespace sevalidate {
namespace {

using setool::Lower;
using setool::ParseNumber;
using setool::Trim;

// Keeps empty parts, so the count is the number of commas plus one: "a,,b" gives three parts, and
// an empty text gives one empty part rather than none.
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

// Guards the list behind KeptTexts, which is shared by the whole process.
std::mutex g_kept_mutex;
// Takes no lock itself: a caller must hold g_kept_mutex for as long as it uses the returned
// reference.
std::vector<const char*>& KeptTexts() {
    static std::vector<const char*> texts;
    return texts;
}

}  // namespace

// A lookup that answers null is no error here: the overload below then works from the pins alone.
std::vector<PinRange> DocumentedRanges(const std::string& module_name,
                                       const std::vector<sehost::PinDescription>& pins) {
    return DocumentedRanges(pinmeaning::FindByName(module_name), pins);
}

std::vector<PinRange> DocumentedRanges(const pinmeaning::ModuleMeaning* table,
                                       const std::vector<sehost::PinDescription>& pins) {
    // Sized up front so that ranges[i] belongs to pins[i]; stream pins start from the full scale
    // that PinRange defaults to, -1 to 1.
    std::vector<PinRange> ranges(pins.size());
    for (size_t i = 0; i < pins.size(); ++i) {
        const sehost::PinDescription& pin = pins[i];
        PinRange& range = ranges[i];
        if (pin.data_type == PinDataType::Stream) {
            range.source = "full scale";
            std::vector<std::string> parts = pin.has_extra ? SplitCommas(pin.extra) : std::vector<std::string>{};
            double a = 0, b = 0, c = 0, d = 0;
            // The text counts only if it has four parts and they all parse; otherwise the default
            // range stays. The last two numbers are parsed for that test but not used.
            if (parts.size() == 4 && ParseNumber(parts[0], &a) && ParseNumber(parts[1], &b) &&
                ParseNumber(parts[2], &c) && ParseNumber(parts[3], &d)) {
                // The text gives the maximum first, and min and max accept either order:
                // "10,0,10,0" becomes lo 0 and hi 1.0 in sample units, at 10 V per unit.
                range.lo = static_cast<float>(std::min(a, b) / se::kVoltsPerUnit);
                range.hi = static_cast<float>(std::max(a, b) / se::kVoltsPerUnit);
                range.source = "pin text \"" + pin.extra + "\"";
            }
            // The table's range for the checks where the pin says nothing
            // (the reverb's size, width and damping, 0 to 10 V).
            const pinmeaning::PinMeaning* meaning = table ? table->Pin(pin.name) : nullptr;
            // A table range whose ends are equal or reversed is taken as no range.
            if (meaning && meaning->checked_volts.lo < meaning->checked_volts.hi) {
                range.lo = static_cast<float>(meaning->checked_volts.lo / se::kVoltsPerUnit);
                range.hi = static_cast<float>(meaning->checked_volts.hi / se::kVoltsPerUnit);
                range.source = "module table";
                range.stable_beyond = !meaning->grows_beyond;
            }
            double volts = 0;
            // Rest at zero where the range includes it, otherwise at the low end: a range of 1 to
            // 5 V without a default rests at 0.1.
            const float fallback = range.lo <= 0.0f && range.hi >= 0.0f ? 0.0f : range.lo;
            // A default outside the range is pulled to its nearer end, so 12 V on a 0 to 10 V pin
            // rests at 1.0. This keeps rest inside [lo, hi].
            range.rest = sehost::DefaultNumber(pin, &volts)
                             ? std::min(range.hi, std::max(range.lo, static_cast<float>(volts / se::kVoltsPerUnit)))
                             : fallback;
        } else if (pin.data_type == PinDataType::List) {
            // A list without text still gets one entry, so that value 0 stays valid and entries is
            // above 0, the mark of a value pin.
            range.entries = pin.has_extra && !pin.extra.empty()
                                ? static_cast<int32_t>(SplitCommas(pin.extra).size())
                                : 1;
            range.source = "list text";
        } else if (pin.data_type == PinDataType::Bool) {
            range.entries = 2;
            range.source = "bool";
        } else {
            // Remaining value types are tried with 0 and 1, since nothing here gives their real
            // limits.
            range.entries = 2;
            range.source = "integer";
        }
        // Stream pins keep entries at 0 and skip this step. A default counts only if it is a valid
        // entry: with three entries a default of 2 is kept, while 3 or -1 falls back to 0.
        if (range.entries > 0) {
            double value = 0;
            range.rest = sehost::DefaultNumber(pin, &value) && value >= 0 &&
                                 value < range.entries
                             ? static_cast<float>(value)
                             : 0.0f;
        }
    }
    return ranges;
}

// Accepts any number, -1 included, so messages can be built without a check first. The pointer
// belongs to the pin's string and is good only while subject.pins stays unchanged.
const char* Subject::PinName(int32_t pin) const {
    return pin >= 0 && static_cast<size_t>(pin) < pins.size() ? pins[static_cast<size_t>(pin)].name.c_str()
                                                                : "?";
}

bool DescribeAndKeep(sehost::Instance& instance, ModuleInfo& info) {
    info = ModuleInfo{};
    // The module is called before the lock is taken, so a slow or stuck description does not hold
    // up other threads. On failure nothing is kept.
    if (!instance.DescribeModule(info)) return false;
    std::lock_guard<std::mutex> lock(g_kept_mutex);
    KeptTexts().push_back(info.about);
    return true;
}

// Fills the subject step by step, so after a false return it may be partly filled and should not
// be used. It leaves subject.library alone, because the factory may come from elsewhere.
bool DescribeSubject(ModuleFactory factory, const std::string& label, Subject& subject,
                     std::string& error) {
    subject.factory = factory;
    subject.path = label;
    // The probe ends with this function, which is why the name, id and pins are copied into the
    // subject.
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
        // Both kinds of slash count as separators: "mods\verb.sem" and "mods/verb.sem" both give
        // "verb.sem".
        const size_t slash = label.find_last_of("/\\");
        subject.name = slash == std::string::npos ? label : label.substr(slash + 1);
    }
    subject.current_revision = probe.QueueEmpty() == 1;
    subject.pins = probe.pins();
    // The table is found by the module's id, not by its display name; null means the module has no
    // table, and the steps below allow for that.
    const pinmeaning::ModuleMeaning* table = pinmeaning::FindByUniqueId(subject.unique_id);
    subject.ranges = DocumentedRanges(table, subject.pins);
    subject.held_tails.clear();
    if (table)
        for (const pinmeaning::TailHold& hold : table->holds_tail)
            subject.held_tails.push_back({hold.list_pin, hold.entry, hold.gate_pin, 0.0f, "pin table"});
    subject.stream_inputs.clear();
    subject.stream_outputs.clear();
    subject.value_inputs.clear();
    subject.audio_inputs = setool::AudioInputPins(probe, table);
    subject.control_inputs.clear();
    for (const auto& pin : subject.pins) {
        // Setting pins take values from the host just as In pins do, so both count as inputs.
        const bool input = pin.direction == PinDirection::In || pin.direction == PinDirection::Setting;
        if (pin.IsStream()) {
            if (pin.IsOutput()) subject.stream_outputs.push_back(pin.index);
            if (input) subject.stream_inputs.push_back(pin.index);
        } else if (input) {
            subject.value_inputs.push_back(pin.index);
        }
    }
    // Controls are the stream inputs left over once the audio inputs are taken out, so both lists
    // must be complete before this loop.
    for (int32_t pin : subject.stream_inputs)
        if (std::find(subject.audio_inputs.begin(), subject.audio_inputs.end(), pin) == subject.audio_inputs.end())
            subject.control_inputs.push_back(pin);
    // PrintReport and ReportJson read a pin count of 0 as a module that was not described, so a
    // subject without pins must not pass as loaded.
    if (subject.pins.empty()) {
        error = label + ": the module describes no pins";
        return false;
    }
    return true;
}

// The forms quoted here are the ones ApplyHeldTail parses; change the two together.
const char kHeldTailHint[] =
    "if the output holds by design (an oscillator, a freeze), declare where with --holds-tail always, or "
    "--holds-tail 'LIST=ENTRY,CONTROL>VOLTS'";
// The form quoted here is the one ApplyRange parses; change the two together.
const char kRangeHint[] =
    "if the control is only useful over a range and the output grows by design beyond it, declare it with "
    "--range 'PIN=LO..HI:grows' (volts)";

namespace {

// A pin by name (any case) or number; -1 when none.
int32_t FindPin(const Subject& subject, const std::string& typed) {
    // Names are tried before numbers, so a pin named "2" wins over the pin at index 2. Among pins
    // of the same name the first is taken.
    const std::string name = Lower(Trim(typed));
    for (const auto& pin : subject.pins)
        if (Lower(pin.name) == name) return pin.index;
    double number = 0;
    // Only a whole number inside the pin list counts, so "1.5" and "-1" find no pin.
    if (ParseNumber(name, &number) && number >= 0 && number == std::floor(number) &&
        number < static_cast<double>(subject.pins.size()))
        return static_cast<int32_t>(number);
    return -1;
}

// False for audio inputs, outputs and value pins, so --range and CONTROL>VOLTS refuse those.
bool IsControl(const Subject& subject, int32_t pin) {
    return std::find(subject.control_inputs.begin(), subject.control_inputs.end(), pin) != subject.control_inputs.end();
}

// Volts as typed, with or without a trailing "V".
bool ParseVolts(std::string text, double& volts) {
    // Trimmed again after the unit is removed, because "5 V" leaves a space behind the 5.
    text = Trim(text);
    if (!text.empty() && (text.back() == 'V' || text.back() == 'v')) text.pop_back();
    return ParseNumber(Trim(text), &volts);
}

// Example: "Size=0..5:grows" sets lo 0 and hi 0.5 in sample units and clears stable_beyond.
bool ApplyRange(const std::string& typed, Subject& subject, std::string& error) {
    const size_t equals = typed.find('=');
    // The search starts at the equals sign, so dots inside a pin name are not taken for the range.
    const size_t dots = typed.find("..", equals == std::string::npos ? 0 : equals);
    error = "--range \"" + typed + "\": ";
    if (equals == std::string::npos || dots == std::string::npos) {
        error += "give it as PIN=LO..HI in volts, with :grows when the output grows by design beyond it";
        return false;
    }
    const int32_t pin = FindPin(subject, typed.substr(0, equals));
    if (pin < 0 || !IsControl(subject, pin)) {
        error += "no control named \"" + Trim(typed.substr(0, equals)) + "\"";
        return false;
    }
    std::string hi_text = typed.substr(dots + 2);
    // Only the text behind the dots is searched, so a colon in the pin name does no harm.
    const size_t colon = hi_text.find(':');
    bool grows = false;
    if (colon != std::string::npos) {
        if (Lower(Trim(hi_text.substr(colon + 1))) != "grows") {
            error += "the only word after the range is \"grows\"";
            return false;
        }
        grows = true;
        hi_text.resize(colon);
    }
    double lo = 0, hi = 0;
    // Written as !(lo < hi) so that equal ends and a NaN are refused too.
    if (!ParseVolts(typed.substr(equals + 1, dots - equals - 1), lo) || !ParseVolts(hi_text, hi) || !(lo < hi)) {
        error += "the range must be two numbers of volts, the lower first";
        return false;
    }
    // Nothing in the subject changes before this point, so a refused declaration leaves the pin's
    // range as it was.
    PinRange& range = subject.ranges[static_cast<size_t>(pin)];
    range.lo = static_cast<float>(lo / se::kVoltsPerUnit);
    range.hi = static_cast<float>(hi / se::kVoltsPerUnit);
    // The old rest value may now lie outside: a rest of 0 under a range of 2 to 5 V moves to 0.2.
    range.rest = std::min(range.hi, std::max(range.lo, range.rest));
    range.stable_beyond = !grows;
    range.source = "--range " + typed;
    return true;
}

// The conditions of one option go into one HeldTail, while each further option adds another.
// "Mode=Freeze,Gate>0" therefore sets both the list part and the gate part of a single entry.
bool ApplyHeldTail(const std::string& typed, Subject& subject, std::string& error) {
    HeldTail held;
    held.source = "--holds-tail " + typed;
    error = "--holds-tail \"" + typed + "\": ";
    if (Lower(Trim(typed)) == "always") {
        // Both pins are still -1 here, which leaves out both conditions and so means always.
        subject.held_tails.push_back(held);
        return true;
    }
    for (const std::string& part : SplitCommas(typed)) {
        const size_t equals = part.find('='), above = part.find('>');
        if (equals != std::string::npos) {
            const int32_t pin = FindPin(subject, part.substr(0, equals));
            const std::string entry = Lower(Trim(part.substr(equals + 1)));
            // Entries of 0 marks a stream pin, which has no entries to name; Bool and integer pins
            // pass as well as lists.
            if (pin < 0 || subject.ranges[static_cast<size_t>(pin)].entries == 0) {
                error += "no list pin named \"" + Trim(part.substr(0, equals)) + "\"";
                return false;
            }
            const std::vector<std::string> entries = setool::ListEntries(subject.pins[static_cast<size_t>(pin)]);
            held.list_pin = pin;
            // HeldTail starts with entry 0, a valid choice, so -1 is set as the mark for "not
            // found yet".
            held.entry = -1;
            for (size_t e = 0; e < entries.size(); ++e)
                if (Lower(entries[e]) == entry) held.entry = static_cast<int32_t>(e);
            double number = 0;
            // A number is tried only after the names, and must be a valid entry: "Mode=2" picks
            // the third entry if there are at least three.
            if (held.entry < 0 && ParseNumber(entry, &number) && number >= 0 && number == std::floor(number) &&
                number < subject.ranges[static_cast<size_t>(pin)].entries)
                held.entry = static_cast<int32_t>(number);
            if (held.entry < 0) {
                error += "\"" + Trim(part.substr(equals + 1)) + "\" is no entry of \"" +
                         subject.PinName(pin) + "\"";
                return false;
            }
        } else if (above != std::string::npos) {
            const int32_t pin = FindPin(subject, part.substr(0, above));
            double volts = 0;
            if (pin < 0 || !IsControl(subject, pin)) {
                error += "no control named \"" + Trim(part.substr(0, above)) + "\"";
                return false;
            }
            if (!ParseVolts(part.substr(above + 1), volts)) {
                error += "\"" + Trim(part.substr(above + 1)) + "\" is not a number of volts";
                return false;
            }
            held.gate_pin = pin;
            // Stored in sample units like the ranges, so "Gate>5" becomes 0.5.
            held.gate_above = static_cast<float>(volts / se::kVoltsPerUnit);
        } else {
            error += "give \"always\", or conditions LIST=ENTRY and CONTROL>VOLTS joined by commas";
            return false;
        }
    }
    // Reached only when all parts parsed, so a bad condition adds nothing.
    subject.held_tails.push_back(held);
    return true;
}

}  // namespace

// Stops at the first declaration that fails. Those before it have already changed the subject, so
// a caller should give it up, as LoadStep and LoadAndRunCheck do.
bool ApplyDeclarations(const Declarations& declared, Subject& subject, std::string& error) {
    for (const std::string& range : declared.ranges)
        if (!ApplyRange(range, subject, error)) return false;
    for (const std::string& held : declared.held_tails)
        if (!ApplyHeldTail(held, subject, error)) return false;
    // Recorded as typed, once all have been accepted, so that Validate can pass them on to a
    // check's own process.
    subject.declared.ranges.insert(subject.declared.ranges.end(), declared.ranges.begin(), declared.ranges.end());
    subject.declared.held_tails.insert(subject.declared.held_tails.end(), declared.held_tails.begin(),
                                       declared.held_tails.end());
    // ApplyRange and ApplyHeldTail put their message prefix in error before they parse, so it is
    // not empty even after success.
    error.clear();
    return true;
}

bool LoadSubject(const std::string& path, Subject& subject, std::string& error) {
    // The subject owns the library, which must stay open while its factory or any instance is in
    // use. LoadStep also reads this pointer to tell a file that did not open from a module that
    // did not describe itself.
    subject.library = sehost::Library::Open(path, &error);
    if (!subject.library) return false;
    return DescribeSubject(subject.library->factory(), path, subject, error);
}

}  // namespace sevalidate
