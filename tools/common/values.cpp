/*
 * Turns typed text into pin values, whole numbers, name and value pairs, and frame counts.
 * ParsePinValue trims the text and branches on the pin's data type: streams go to the units
 * library, lists to ParseListValue, switches to a fixed set of words and the rest to
 * ParseWholeNumber. Results go out through pointers, with a bool for success. No state is kept
 * between calls.
 */
#include "tools/common/values.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "se_sdk/se_numeric.h"
#include "tools/common/pin_lookup.h"
#include "tools/common/text.h"
#include "tools/common/units.h"

namespace setool {
namespace {

// Tries the exact text, then the text without letter case, then a number. Text comes first, so in
// a list "4,2,1" the text "2" gives index 1, not 2.
bool ParseListValue(const sehost::PinDescription& pin, const std::string& trimmed, int32_t* value,
                    std::string* error) {
    const auto entries = ListEntries(pin);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i] == trimmed) {
            *value = static_cast<int32_t>(i);
            return true;
        }
    }
    // With entries "Low" and "LOW", the text "low" matches twice; neither is picked, and the text
    // goes on to the number test.
    const std::string lower = Lower(trimmed);
    int found = -1, matches = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (Lower(entries[i]) == lower) {
            found = static_cast<int>(i);
            ++matches;
        }
    }
    if (matches == 1) {
        *value = found;
        return true;
    }
    // The number is bounded by int32_t alone, not by the entry count, so a pin without entries can
    // still be set.
    int64_t number;
    if (ParseWholeNumber(trimmed, INT32_MIN, INT32_MAX, &number)) {
        *value = static_cast<int32_t>(number);
        return true;
    }
    if (error)
        *error = pin.name + ": " + Quoted(trimmed) + " is not an entry of the list; entries: " +
                 (entries.empty() ? "none (give a number)" : NumberedEntries(entries));
    return false;
}

}  // namespace

// Comparing with floor turns away fractions and NaN, which equals nothing; infinity passes that
// test but fails the range test. The range must be checked before the cast, since converting an
// out-of-range double to int64_t is undefined.
bool ParseWholeNumber(const std::string& text, int64_t lo, int64_t hi, int64_t* out) {
    double number;
    if (!ParseNumber(text, &number) || !(number == std::floor(number)) || number < static_cast<double>(lo) ||
        number > static_cast<double>(hi))
        return false;
    *out = static_cast<int64_t>(number);
    return true;
}

// `value` is written only on success. A stream sets both fields; the other types set
// `value->value` and leave `sample` as the caller had it.
bool ParsePinValue(const sehost::PinDescription& pin, const std::string& text, const ValueContext& context,
                   sehost::PinValue* value, std::string* error) {
    const std::string trimmed = Trim(text);
    const std::string lower = Lower(trimmed);
    switch (pin.data_type) {
    case PinDataType::Stream: {
        // A table row stands for this pin only when the names agree: a
        // deliverable that claims a module's id but differs gets volts.
        const pinmeaning::PinMeaning* meaning = context.table ? context.table->PinAt(pin.index) : nullptr;
        if (meaning && pin.name != meaning->name) meaning = nullptr;
        // The units library quotes the text as it is; a text that would not
        // show as it is (control characters, a 4 MB line) is no value of any
        // spelling and is quoted here, by its start and escaped.
        if (Excerpt(trimmed) != trimmed) {
            if (error)
                *error = pin.name + ": " + Quoted(trimmed) + " is no value; give " +
                         units::AcceptedSpellings(meaning ? context.table : nullptr, meaning, context.conditions);
            return false;
        }
        units::Resolved resolved;
        // The table is passed only together with a meaning, so a pin whose name differs is read as
        // if there were no table. Resolve receives `error` itself, so nothing is added here when
        // it fails.
        if (!units::Resolve(meaning ? context.table : nullptr, meaning, pin.name, context.conditions, trimmed,
                            &resolved, error))
            return false;
        if (!std::isfinite(resolved.sample)) {
            if (error) *error = pin.name + ": " + Quoted(trimmed) + " is too large for a sample";
            return false;
        }
        value->sample = resolved.sample;
        value->value = 0;
        return true;
    }
    case PinDataType::List:
        return ParseListValue(pin, trimmed, &value->value, error);
    case PinDataType::Bool: {
        if (lower == "1" || lower == "true" || lower == "on") {
            value->value = 1;
            return true;
        }
        if (lower == "0" || lower == "false" || lower == "off") {
            value->value = 0;
            return true;
        }
        if (error) *error = pin.name + ": " + Quoted(trimmed) + " is not a switch value (0, 1, on, off, true, false)";
        return false;
    }
    default: {
        int64_t number;
        if (ParseWholeNumber(trimmed, INT32_MIN, INT32_MAX, &number)) {
            value->value = static_cast<int32_t>(number);
            return true;
        }
        if (error) *error = pin.name + ": " + Quoted(trimmed) + " is not a whole number";
        return false;
    }
    }
}

// "A=B=C" gives pin "A" and value "B=C". An empty value is accepted, and with an empty name both
// outputs have already been written when false is returned.
bool SplitAssignment(const std::string& text, std::string* pin, std::string* value) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos) return false;
    *pin = Trim(text.substr(0, eq));
    *value = Trim(text.substr(eq + 1));
    return !pin->empty();
}

bool ParseTime(const std::string& text, double sample_rate, int64_t* frame, std::string* error) {
    const std::string shown = Trim(text);
    units::TimeText time;
    const bool ok = units::ParseTime(shown, &time);
    const double frames = ok ? units::Frames(time, sample_rate) : 0.0;
    // Written as a negated comparison so that NaN is refused along with negative counts.
    if (!ok || !(frames >= 0)) {
        if (error) *error = Quoted(shown) + " is not a time (seconds 1.5 or 1.5s, 250ms, or samples 12000smp)";
        return false;
    }
    // Checked before rounding, so llround gets a count that fits int64_t; infinity ends here too.
    // At 48000 Hz, 1.5 seconds is 72000 frames, far below the limit.
    if (frames > static_cast<double>(kMaxFrames)) {
        if (error)
            *error = Quoted(shown) + " is too long (at most " +
                     pinmeaning::FormatLimit(static_cast<double>(kMaxFrames) / sample_rate, pinmeaning::Unit::Seconds,
                                             true) +
                     " at " + std::to_string(std::lround(sample_rate)) + " Hz)";
        return false;
    }
    *frame = static_cast<int64_t>(std::llround(frames));
    return true;
}

}  // namespace setool
