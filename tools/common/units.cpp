/*
 * Turns typed text into a pin's volts and the float sample to send, or into one line saying why
 * not. Resolve drives the pin path: Parse gives a kind and number, MeantInUnit stops bare numbers
 * that look like another unit, and volts and raw samples then finish at once. Other kinds need a
 * settable reading that Fits, and go through InReadingUnit to pinmeaning::ToVolts. ParseTime and
 * Frames form a separate path for times, sharing SplitNumber and the time table with Parse.
 * Results are written only on success, and the tables are constant, so calls don't affect each
 * other.
 */
#include "tools/common/units.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "se_sdk/se_numeric.h"
#include "tools/common/text.h"

namespace units {
namespace {

using pinmeaning::Reading;
using pinmeaning::Unit;

// Shown in Parse's errors. It is not built from the suffix tables, so a unit added there appears
// here only if it is added by hand.
const char kSpellings[] = "V, raw, Hz, kHz, dB, s, ms, us, %, oct, x, or a note such as A4";

using setool::Lower;
using setool::Trim;

// Unlike std::isdigit, this takes a plain char without a cast and doesn't depend on the locale.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The length of the decimal number at the start of `text` (sign, digits,
// point, exponent); 0 when it starts with none. No "inf", "nan" or hex.
size_t NumberLength(const std::string& text) {
    // i ends just past the last accepted character: "1.5e3Hz" gives 5 and "-6dB" gives 2. "0x10"
    // gives 1, which leaves "x10" as a unit no table knows.
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
    }
    // Digits on either side of the point are enough, so ".5" and "5." count, while a lone sign or
    // point does not.
    if (digits == 0) return 0;
    // The exponent is looked at through j and taken only if a digit follows. In "2e" the length
    // stays 1 and "e" is left over as the unit.
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        if (j < text.size() && IsDigit(text[j])) {
            while (j < text.size() && IsDigit(text[j])) ++j;
            i = j;
        }
    }
    return i;
}

// scale turns the typed number into the unit its kind is held in: 1.5 with "khz" becomes 1500
// hertz. It must not be 0, which Parse uses as its mark for an unknown unit.
struct Suffix {
    const char* text;
    Kind kind;
    double scale;
};

// Spellings must be lower case, because SplitNumber lowers the unit before the comparison. The
// empty entry is what makes a bare number volts.
const Suffix kSuffixes[] = {
    {"", Kind::Volts, 1.0},       {"v", Kind::Volts, 1.0},        {"raw", Kind::Raw, 1.0},
    {"hz", Kind::Hertz, 1.0},     {"khz", Kind::Hertz, 1000.0},   {"db", Kind::Decibels, 1.0},
    {"%", Kind::Percent, 1.0},    {"oct", Kind::Octaves, 1.0},    {"x", Kind::Coefficient, 1.0},
};

// The time units, shared by pin values and the tools' times (--seconds,
// event times, tails). `seconds` is what a pin value multiplies by; the
// tools' frame counts divide instead (Frames), as they always have, so
// neither reading moves by a rounding.
struct TimeSuffix {
    const char* text;
    TimeUnit unit;
    double seconds;
};

// Seconds must stay first: ParseTime takes entry 0 for a bare number.
const TimeSuffix kTimeSuffixes[] = {
    {"s", TimeUnit::Seconds, 1.0},
    {"ms", TimeUnit::Milliseconds, 1e-3},
    {"us", TimeUnit::Microseconds, 1e-6},
    {"\xc2\xb5s", TimeUnit::Microseconds, 1e-6},  // micro sign
    {"smp", TimeUnit::Samples, 1.0},
};

// Answers a pointer into the constant table, or null. An empty unit is not in it, so in Parse a
// bare number stays volts.
const TimeSuffix* FindTimeSuffix(const std::string& unit) {
    for (const TimeSuffix& suffix : kTimeSuffixes)
        if (unit == suffix.text) return &suffix;
    return nullptr;
}

// Splits trimmed text into its leading number and the unit after it
// (trimmed, lower case). False when it starts with no number.
bool SplitNumber(const std::string& trimmed, double* number, std::string* unit) {
    // Measuring first means strtod sees only the accepted slice, so it can't read hex or "inf" on
    // its own terms. A number like 1e999 still becomes infinite here; Parse and ParseTime check
    // for that afterwards.
    const size_t length = NumberLength(trimmed);
    if (length == 0) return false;
    *number = std::strtod(trimmed.substr(0, length).c_str(), nullptr);
    *unit = Lower(Trim(trimmed.substr(length)));
    return true;
}

// Whether a value of `kind` can be given for a reading in `unit`.
bool Fits(Kind kind, const Reading& reading) {
    // Volts and raw samples land in the default because they need no reading; Resolve finishes
    // them before it asks. Either time kind fits a reading in seconds or milliseconds, since
    // InReadingUnit converts between them.
    switch (kind) {
    case Kind::Hertz: return reading.unit == Unit::Hertz;
    case Kind::Note: return reading.unit == Unit::Hertz;
    case Kind::Decibels: return reading.unit == Unit::Decibels;
    case Kind::Seconds:
    case Kind::Samples: return reading.unit == Unit::Seconds || reading.unit == Unit::Milliseconds;
    case Kind::Percent: return reading.unit == Unit::Percent;
    case Kind::Octaves: return reading.unit == Unit::Octaves;
    case Kind::Coefficient: return reading.unit == Unit::Coefficient;
    default: return false;
    }
}

// The typed value in the reading's unit; samples count at the context's rate.
double InReadingUnit(const Typed& typed, const Reading& reading, const pinmeaning::Context& context) {
    // With a sample rate of 48000, 480smp is 0.01 seconds, or 10 for a reading in milliseconds.
    // The rate has to be set before a sample count is resolved, as it is the divisor.
    if (typed.kind == Kind::Samples) {
        const double seconds = typed.value / context.sample_rate;
        return reading.unit == Unit::Milliseconds ? seconds * 1000.0 : seconds;
    }
    // Parse has already brought ms and us to seconds, so 80us arrives as 0.00008 and leaves as
    // 0.08 milliseconds. The remaining kinds are already held in their reading's unit.
    if (typed.kind == Kind::Seconds && reading.unit == Unit::Milliseconds) return typed.value * 1000.0;
    return typed.value;
}

// The names are worded to fit both "takes no ..." in Resolve and "... apply to" in
// OtherEntriesNote.
const char* KindName(Kind kind) {
    switch (kind) {
    case Kind::Volts: return "volts";
    case Kind::Raw: return "raw samples";
    case Kind::Hertz: return "hertz";
    case Kind::Note: return "notes";
    case Kind::Decibels: return "decibels";
    case Kind::Seconds: return "times";
    case Kind::Samples: return "sample counts";
    case Kind::Percent: return "percent";
    case Kind::Octaves: return "octaves";
    case Kind::Coefficient: return "coefficients";
    }
    return "values";
}

// One part of the list AcceptedSpellings joins. The examples use suffixes Parse reads, so they
// must change along with the tables; the note example appears only for a reading marked with
// notes.
std::string Spelling(const Reading& reading) {
    const std::string what = reading.quantity;
    switch (reading.unit) {
    case Unit::Hertz: return what + " in hertz (" + (reading.notes ? "440Hz, 1kHz, A4)" : "440Hz, 1kHz)");
    case Unit::Decibels: return what + " in decibels (-6dB)";
    case Unit::Seconds: return what + " in seconds (1.5s, 250ms)";
    case Unit::Milliseconds: return what + " in milliseconds (1ms, 80us)";
    case Unit::Percent: return what + " in percent (30%)";
    case Unit::Octaves: return what + " in octaves (2oct)";
    case Unit::Coefficient: return what + " as a plain number (0.5x)";
    default: return what;
    }
}

// Three parts become "1, 2 or 6", two become "1 or 2", one stands alone, and none gives an empty
// text.
std::string JoinOr(const std::vector<std::string>& parts) {
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += i + 1 == parts.size() ? " or " : ", ";
        text += parts[i];
    }
    return text;
}

std::vector<const Reading*> Settable(const pinmeaning::ModuleMeaning& module, const pinmeaning::PinMeaning& pin,
                                     const pinmeaning::Context& context) {
    // Keeps the order of ReadingsInForce, which matters because Resolve takes the first reading
    // that fits.
    std::vector<const Reading*> result;
    for (const Reading* reading : pinmeaning::ReadingsInForce(module, pin, context))
        if (reading->settable) result.push_back(reading);
    return result;
}

// Why a unit that the pin takes under other list entries is refused now:
// "octaves apply to Q with Mode 1, 2 or 6 (now 0)". Empty when no reading
// of the pin takes it.
std::string OtherEntriesNote(const pinmeaning::ModuleMeaning& module, const pinmeaning::PinMeaning& pin,
                             const pinmeaning::Context& context, Kind kind) {
    // Goes through all of the pin's readings, not just those in force, because the point is to
    // find the list entries under which the refused unit would work.
    std::vector<int32_t> entries;
    int32_t list_pin = -1;
    for (const Reading& reading : pin.readings) {
        // A negative when_pin marks a reading that hangs on no list pin, so there is no entry to
        // recommend for it.
        if (!reading.settable || !Fits(kind, reading) || reading.when_pin < 0) continue;
        // The entries of all matching readings are merged under one list pin, the last one seen.
        // The sentence is right only while a pin's readings of one kind depend on the same list.
        list_pin = reading.when_pin;
        entries.insert(entries.end(), reading.when_entries.begin(), reading.when_entries.end());
    }
    const pinmeaning::PinMeaning* list = module.PinAt(list_pin);
    // An empty answer makes Resolve keep its plain "takes no ..." wording.
    if (!list) return "";
    std::sort(entries.begin(), entries.end());
    std::vector<std::string> numbers;
    for (int32_t entry : entries) numbers.push_back(std::to_string(entry));
    const int32_t now = module.Complete(context).Choice(list_pin, -1);
    return std::string(KindName(kind)) + " apply to " + pin.name + " with " + list->name + " " + JoinOr(numbers) +
           " (now " + std::to_string(now) + ")";
}

// How a value in `unit` is written after its number ("1000Hz").
const char* TypedSymbol(Unit unit) {
    // The symbols must be ones Parse accepts, since MeantInUnit offers them as text to type. An
    // empty symbol means there is nothing to suggest.
    switch (unit) {
    case Unit::Hertz: return "Hz";
    case Unit::Decibels: return "dB";
    case Unit::Seconds: return "s";
    case Unit::Milliseconds: return "ms";
    case Unit::Percent: return "%";
    case Unit::Octaves: return "oct";
    case Unit::Coefficient: return "x";
    default: return "";
    }
}

// A bare number that cannot have been meant as volts: it lies beyond the
// pin's volts by more than their width, and the pin's unit in force reaches
// it ("Cut=1000", "Pitch=440", "Mix=30"). Empty when the number may well be
// volts; else the line that refuses it. Near the range, or where the unit
// does not reach the number either, it stays volts (and earns the range
// warning).
std::string MeantInUnit(const pinmeaning::ModuleMeaning& module, const pinmeaning::PinMeaning& pin,
                        const pinmeaning::Context& context, const std::string& text, double number) {
    const Reading* reading = pinmeaning::PrimaryReading(module, pin, context);
    // Without a reading, a volt range or a unit symbol there is no better guess to offer, so the
    // number stays volts.
    if (!reading || !pin.volts || !*TypedSymbol(reading->unit)) return "";
    const pinmeaning::Context complete = module.Complete(context);
    const pinmeaning::VoltRange volts = pinmeaning::ActiveRange(module, pin, complete);
    // How far the number lies outside the range; inside it the result is zero or negative and
    // can't pass the next test.
    const double beyond = number < volts.lo ? volts.lo - number : number - volts.hi;
    // For a range of -5 to 5 the width is 10: 12 is only 7 beyond and stays volts, while 1000 is
    // 995 beyond and goes on. The floor of 1 keeps a very narrow range from refusing near misses.
    // The negated form also leaves the number as volts if a bound is not a number.
    if (!(beyond > std::max(volts.hi - volts.lo, 1.0))) return "";
    const pinmeaning::ValueRange reach = pinmeaning::ReachableValues(*reading, complete);
    // The suggestion must itself be reachable, or the person would be sent from one error to the
    // next.
    if (!(number >= reach.lo && number <= reach.hi)) return "";
    const std::string meant = text + TypedSymbol(reading->unit);
    return std::string(pin.name) + ": " + text + " as volts lies far outside " + pinmeaning::FormatVoltRange(volts) +
           "; did you mean " + meant + "? (the " + reading->quantity +
           "; write " + text + "V for volts)";
}

}  // namespace

// Counts semitones as MIDI note numbers, where A4 is 69: octave 4 gives (4 + 1) * 12 + 9 = 69, so
// the power is 2^0 and the result 440. Each step of 12 doubles or halves it, so A-1 is note 9 and
// 13.75 Hz.
bool NoteFrequency(const std::string& name, double* hertz) {
    // Semitones above C, not above A, because octave numbers change at C.
    static const int kSemitones[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    const std::string text = Trim(name);
    if (text.empty()) return false;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (letter < 'A' || letter > 'G') return false;
    int semitone = kSemitones[letter - 'A'];
    size_t i = 1;
    // Only a lower-case b is a flat, while the note letter may have either case, so "bb2" reads as
    // B flat. The result may leave 0 to 11: Cb4 gets -1 and lands on note 59, the same as B3.
    if (i < text.size() && (text[i] == '#' || text[i] == 'b')) {
        semitone += text[i] == '#' ? 1 : -1;
        ++i;
    }
    size_t start = i;
    if (i < text.size() && text[i] == '-') ++i;
    const size_t digits_from = i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    // The octave is required and must end the text, so "A" and "A4x" are no notes. At most two
    // digits also keeps the value well within an int.
    if (i != text.size() || i == digits_from || i - digits_from > 2) return false;
    // Reads from start, not digits_from, so that the minus sign is included.
    const int octave = std::atoi(text.c_str() + start);
    const int midi = (octave + 1) * 12 + semitone;
    *hertz = 440.0 * std::pow(2.0, (midi - 69) / 12.0);
    return true;
}

bool Parse(const std::string& text, Typed* typed, std::string* error) {
    const std::string trimmed = Trim(text);
    double hertz;
    // Notes can go first without hiding a number: they begin with a letter, and a number begins
    // with a sign, a digit or a point.
    if (NoteFrequency(trimmed, &hertz)) {
        typed->kind = Kind::Note;
        typed->value = hertz;
        return true;
    }
    double number;
    std::string unit;
    if (!SplitNumber(trimmed, &number, &unit)) {
        if (error) *error = "\"" + trimmed + "\" is no value (a number with a unit: " + kSpellings + ")";
        return false;
    }
    Kind kind = Kind::Volts;
    // Stays 0 unless one of the two tables knows the unit; that is the test for an unknown unit
    // below.
    double scale = 0.0;
    for (const Suffix& suffix : kSuffixes)
        if (unit == suffix.text) kind = suffix.kind, scale = suffix.scale;
    if (const TimeSuffix* time = FindTimeSuffix(unit)) {
        kind = time->unit == TimeUnit::Samples ? Kind::Samples : Kind::Seconds;
        scale = time->seconds;
        // 480smp passes and 480.5smp is refused. An infinite count equals its own floor and is
        // caught by the finite test further down.
        if (kind == Kind::Samples && number != std::floor(number)) {
            if (error) *error = "\"" + trimmed + "\": a count of samples is a whole number";
            return false;
        }
    }
    if (scale == 0.0) {
        // The unit is cut from the typed text again because unit was lowered; the message shows it
        // in the letter case the person used.
        if (error)
            *error = "\"" + trimmed + "\": unknown unit \"" + Trim(trimmed.substr(NumberLength(trimmed))) +
                     "\" (units: " + kSpellings + ")";
        return false;
    }
    const double value = number * scale;
    // Tested after scaling, since a finite number can overflow here: 1e308kHz is multiplied by
    // 1000.
    if (!std::isfinite(value)) {
        if (error) *error = "\"" + trimmed + "\" is too large a number";
        return false;
    }
    typed->kind = kind;
    typed->value = value;
    // Lets Resolve tell "1000" from "1000V": both are volts here, but only the first is
    // questioned.
    typed->bare = unit.empty();
    return true;
}

bool ParseTime(const std::string& text, TimeText* time) {
    double number;
    std::string unit;
    if (!SplitNumber(Trim(text), &number, &unit) || !std::isfinite(number)) return false;
    // A bare number takes the seconds entry, whereas Parse would read the same text as volts.
    const TimeSuffix* suffix = unit.empty() ? &kTimeSuffixes[0] : FindTimeSuffix(unit);
    if (!suffix || (suffix->unit == TimeUnit::Samples && number != std::floor(number))) return false;
    time->number = number;
    time->unit = suffix->unit;
    time->bare = unit.empty();
    return true;
}

// 250 ms at 48000 is 250 / 1000 * 48000 = 12000 frames. A sample count is returned as written,
// whatever the rate.
double Frames(const TimeText& time, double sample_rate) {
    switch (time.unit) {
    case TimeUnit::Seconds: return time.number * sample_rate;
    case TimeUnit::Milliseconds: return time.number / 1000.0 * sample_rate;
    case TimeUnit::Microseconds: return time.number / 1e6 * sample_rate;
    case TimeUnit::Samples: return time.number;
    }
    return time.number;
}

std::string AcceptedSpellings(const pinmeaning::ModuleMeaning* module, const pinmeaning::PinMeaning* pin,
                              const pinmeaning::Context& context) {
    // These two hold for any pin, even with no table; the pin's settable readings in force follow.
    std::vector<std::string> parts = {"volts (7, 7V)", "a raw sample (0.7raw)"};
    if (module && pin)
        for (const Reading* reading : Settable(*module, *pin, context)) parts.push_back(Spelling(*reading));
    return JoinOr(parts);
}

bool Resolve(const pinmeaning::ModuleMeaning* module, const pinmeaning::PinMeaning* pin,
             const std::string& pin_name, const pinmeaning::Context& context, const std::string& text,
             Resolved* resolved, std::string* error) {
    Typed typed;
    std::string why;
    if (!Parse(text, &typed, &why)) {
        if (error) *error = pin_name + ": " + why;
        return false;
    }
    // Must run before the volts branch, which would accept any bare number. Writing the V skips
    // this check, so a person can still insist on volts far outside the range.
    if (typed.bare && module && pin) {
        const std::string meant = MeantInUnit(*module, *pin, context, Trim(text), typed.value);
        if (!meant.empty()) {
            if (error) *error = meant;
            return false;
        }
    }
    if (typed.kind == Kind::Volts || typed.kind == Kind::Raw) {
        resolved->reading = nullptr;
        if (typed.kind == Kind::Volts) {
            resolved->volts = typed.value;
            resolved->sample = pinmeaning::SampleForVolts(typed.value);
        } else {
            // Volts are worked out from the rounded float, not from the typed number, so they
            // describe exactly the sample that is sent. For 0.7raw that is about 7 volts.
            resolved->sample = static_cast<float>(typed.value);
            resolved->volts = static_cast<double>(resolved->sample) * se::kVoltsPerUnit;
        }
        return true;
    }
    const std::string quoted = "\"" + Trim(text) + "\"";
    // Stays null without a table, so a unit other than volts or raw is then refused below.
    const Reading* chosen = nullptr;
    if (module && pin)
        for (const Reading* reading : Settable(*module, *pin, context))
            if (Fits(typed.kind, *reading)) {
                chosen = reading;
                break;
            }
    if (!chosen) {
        if (error) {
            std::string because = std::string(pin_name) + " takes no " + KindName(typed.kind);
            if (module && pin) {
                const std::string note = OtherEntriesNote(*module, *pin, context, typed.kind);
                // The note replaces the plain refusal because it tells which list entries would
                // make the unit work.
                if (!note.empty()) because = note;
            }
            std::string line = pin_name + ": " + quoted + ": " + because;
            if (typed.kind == Kind::Seconds) line += " (a raw sample is written 0.7raw, not 0.7s)";
            *error = line + "; give " + AcceptedSpellings(module, pin, context);
        }
        return false;
    }
    double volts;
    // module can be dereferenced here: chosen is set only when both module and pin are given.
    // ToVolts puts its own reason into why when it fails.
    if (!pinmeaning::ToVolts(*chosen, InReadingUnit(typed, *chosen, context), module->Complete(context), &volts, &why)) {
        if (error) *error = pin_name + ": " + why;
        return false;
    }
    // Points at the reading itself, not a copy, so the result must not be used after that reading
    // is gone.
    resolved->reading = chosen;
    resolved->volts = volts;
    resolved->sample = pinmeaning::SampleForVolts(volts);
    return true;
}

// Passes on the answer of the pin meaning check unchanged. Resolve doesn't call it, so a caller
// that wants the warning has to ask with the resolved volts.
std::string RangeWarning(const pinmeaning::ModuleMeaning& module, const pinmeaning::PinMeaning& pin,
                         const pinmeaning::Context& context, double volts) {
    return pinmeaning::CheckVolts(module, pin, context, volts);
}

std::string ListWarning(const pinmeaning::PinMeaning& pin, int32_t value) { return pinmeaning::CheckEntry(pin, value); }

}  // namespace units
