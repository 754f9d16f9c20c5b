/*
 * Converts between the volts on a pin and values in real units, and words values, notes and
 * warnings for people. Going forward, the volts become a float sample that the reading's map turns
 * into a value. Going back, ToVolts bisects over the float samples between the ends of the range,
 * so a mapping needs no inverse. Which readings apply can depend on list pins, so PrimaryReading,
 * ReadingsInForce, ActiveRange and CheckVolts first fill the context through
 * ModuleMeaning::Complete. ValueAt, ReachableValues and ToVolts use the context as given.
 */
#include "modules/pin_meanings/pin_meaning.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "se_sdk/se_numeric.h"

namespace pinmeaning {
namespace {

// The format must hold a "*" for the precision, which is why digits is passed ahead of value.
std::string Printf(const char* format, double value, int digits) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, digits, value);
    return buffer;
}

// `value` to `digits` significant digits, without an exponent for
// magnitudes from 1e-4 up and without trailing zeros.
std::string Number(double value, int digits) {
    // NaN, infinities and zero leave first, since log10 would give them no finite exponent to
    // convert to int.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    if (value == 0.0) return "0";
    // Power of ten of the leading digit: 440 gives 2, 0.05 gives -2.
    const int exponent = static_cast<int>(std::floor(std::log10(std::fabs(value))));
    if (exponent < -4) return Printf("%.*g", value, digits);
    // With 4 digits, 71.3 (exponent 1) gets 2 decimals and 12345 (exponent 4) gets none, so whole
    // digits are never rounded away.
    const int decimals = std::max(0, digits - 1 - exponent);
    std::string text = Printf("%.*f", value, decimals);
    // Zeros are stripped only after a decimal point: "440.0" becomes "440", while "1000", printed
    // without decimals, keeps its zeros.
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    return text == "-0" ? "0" : text;
}

// Both intervals are written lower end first, so for a falling mapping the first value belongs to
// the second voltage.
std::string RangeText(const Reading& reading, const ValueRange& values, const VoltRange& volts) {
    return FormatValue(values.lo, reading.unit) + " to " + FormatValue(values.hi, reading.unit) + " (" +
           FormatVolts(volts.lo) + " to " + FormatVolts(volts.hi) + ")";
}

}  // namespace

const UnitInfo& Describe(Unit unit) {
    // LV2 has no unit for volts: a port in volts carries none.
    static const UnitInfo kVolts{"V", "volts", ""};
    static const UnitInfo kHertz{"Hz", "hertz", "http://lv2plug.in/ns/extensions/units#hz"};
    static const UnitInfo kDecibels{"dB", "decibels", "http://lv2plug.in/ns/extensions/units#db"};
    static const UnitInfo kSeconds{"s", "seconds", "http://lv2plug.in/ns/extensions/units#s"};
    static const UnitInfo kMilliseconds{"ms", "milliseconds", "http://lv2plug.in/ns/extensions/units#ms"};
    static const UnitInfo kPercent{"%", "percent", "http://lv2plug.in/ns/extensions/units#pc"};
    static const UnitInfo kOctaves{"oct", "octaves", "http://lv2plug.in/ns/extensions/units#oct"};
    static const UnitInfo kCoefficient{"", "coefficient", "http://lv2plug.in/ns/extensions/units#coef"};
    static const UnitInfo kSamples{"samples", "samples", "http://lv2plug.in/ns/extensions/units#frame"};
    switch (unit) {
    case Unit::Volts: return kVolts;
    case Unit::Hertz: return kHertz;
    case Unit::Decibels: return kDecibels;
    case Unit::Seconds: return kSeconds;
    case Unit::Milliseconds: return kMilliseconds;
    case Unit::Percent: return kPercent;
    case Unit::Octaves: return kOctaves;
    case Unit::Coefficient: return kCoefficient;
    case Unit::Samples: return kSamples;
    }
    // The switch has no default label, so a compiler can warn about an enumerator without a case;
    // this return serves values outside the enumeration.
    return kVolts;
}

// If a pin is named twice, the first pair wins.
int32_t Context::Choice(int32_t pin, int32_t fallback) const {
    for (const auto& choice : choices)
        if (choice.first == pin) return choice.second;
    return fallback;
}

bool Reading::AppliesIn(const Context& context) const {
    if (when_pin < 0 || when_entries.empty()) return true;
    // A list pin missing from the context yields -1, which is no entry index, so the reading would
    // not apply even where the pin's default allows it.
    const int32_t entry = context.Choice(when_pin, -1);
    return std::find(when_entries.begin(), when_entries.end(), entry) != when_entries.end();
}

const PinMeaning* ModuleMeaning::Pin(const std::string& pin_name) const {
    for (const auto& pin : pins)
        if (pin_name == pin.name) return &pin;
    return nullptr;
}

// Compares the stored index, not the position in the vector; the pointer refers into pins and
// lasts only as long as that vector is unchanged.
const PinMeaning* ModuleMeaning::PinAt(int32_t index) const {
    for (const auto& pin : pins)
        if (pin.index == index) return &pin;
    return nullptr;
}

// Choices already present are kept and only missing ones added, so completing a context twice
// changes nothing. For a list pin default_volts holds an entry number, hence the cast.
Context ModuleMeaning::Complete(const Context& context) const {
    Context complete = context;
    for (const auto& pin : pins)
        if (pin.role == Role::List &&
            std::none_of(context.choices.begin(), context.choices.end(),
                         [&](const std::pair<int32_t, int32_t>& c) { return c.first == pin.index; }))
            complete.choices.emplace_back(pin.index, static_cast<int32_t>(pin.default_volts));
    return complete;
}

// The order of readings in the table decides which settable reading is the primary one.
const Reading* PrimaryReading(const ModuleMeaning& module, const PinMeaning& pin, const Context& context) {
    const Context complete = module.Complete(context);
    for (const auto& reading : pin.readings)
        if (reading.settable && reading.AppliesIn(complete)) return &reading;
    return nullptr;
}

std::vector<const Reading*> ReadingsInForce(const ModuleMeaning& module, const PinMeaning& pin,
                                            const Context& context) {
    const Context complete = module.Complete(context);
    std::vector<const Reading*> result;
    if (const Reading* primary = PrimaryReading(module, pin, complete)) result.push_back(primary);
    // The search compares addresses, so the primary is not listed twice; the others follow in
    // table order.
    for (const auto& reading : pin.readings)
        if (reading.AppliesIn(complete) && std::find(result.begin(), result.end(), &reading) == result.end())
            result.push_back(&reading);
    return result;
}

VoltRange ActiveRange(const ModuleMeaning& module, const PinMeaning& pin, const Context& context) {
    if (!pin.volts) return VoltRange{0.0, 0.0};
    return pin.volts(module.Complete(context));
}

// Setting the top bit puts non-negative floats above negative ones; inverting negative floats
// makes larger magnitudes sort lower. 1.0 (0x3F800000) becomes 0xBF800000, -1.0 (0xBF800000)
// becomes 0x407FFFFF, and -0.0 lies directly below +0.0.
uint32_t OrderedKey(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

float FloatOfOrderedKey(uint32_t key) {
    const uint32_t u = (key & 0x80000000u) ? (key & 0x7fffffffu) : ~key;
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

float SampleForVolts(double volts) { return static_cast<float>(volts / se::kVoltsPerUnit); }

double ValueAt(const Reading& reading, double volts, const Context& context) {
    return reading.map(SampleForVolts(volts), context);
}

// Looking at the two ends is enough only for a monotonic mapping; a falling one has its ends
// swapped.
ValueRange ReachableValues(const Reading& reading, const Context& context) {
    const VoltRange volts = reading.range(context);
    const double a = ValueAt(reading, volts.lo, context);
    const double b = ValueAt(reading, volts.hi, context);
    return a <= b ? ValueRange{a, b} : ValueRange{b, a};
}

// On failure volts is left untouched; error may be null.
bool ToVolts(const Reading& reading, double value, const Context& context, double* volts, std::string* error) {
    const VoltRange range = reading.range(context);
    const ValueRange reach = ReachableValues(reading, context);
    // A relative tolerance on the finite ends, so that a bound printed with
    // fewer digits than the float it stands for is still taken.
    double scale = 1e-30;
    // Infinite ends are skipped, as they would make the tolerance infinite. For a reach of 20 to
    // 20000 the tolerance is 0.02.
    for (double end : {reach.lo, reach.hi})
        if (std::isfinite(end)) scale = std::max(scale, std::fabs(end));
    const double tolerance = 1e-6 * scale;
    // NaN needs its own test because both comparisons are false for it.
    if (std::isnan(value) || value < reach.lo - tolerance || value > reach.hi + tolerance) {
        if (error) {
            std::string text = FormatValue(value, reading.unit) + " is out of reach: the " + reading.quantity +
                               " spans " + RangeText(reading, reach, range);
            if (reading.rate_dependent) text += " at " + Number(context.sample_rate, 6) + " Hz";
            *error = text;
        }
        return false;
    }
    // Pulls a value accepted by the tolerance back to the end, so that some key in the range
    // reaches the goal.
    const double target = std::min(std::max(value, reach.lo), reach.hi);

    const uint32_t lo_key = OrderedKey(SampleForVolts(range.lo));
    const uint32_t hi_key = OrderedKey(SampleForVolts(range.hi));
    const bool rising = reading.map(FloatOfOrderedKey(hi_key), context) >= reading.map(FloatOfOrderedKey(lo_key), context);
    // g rises with the key; the first key at or past the target is found by
    // bisection, and it or the one before it maps closest to the target.
    auto g = [&](uint32_t key) {
        // Negating a falling mapping, and the goal with it, lets one search serve both directions.
        const double v = reading.map(FloatOfOrderedKey(key), context);
        return rising ? v : -v;
    };
    const double goal = rising ? target : -target;
    uint32_t lo = lo_key, hi = hi_key;
    // Keys below lo map short of the goal, and hi maps at or past it. The midpoint avoids lo + hi,
    // which can overflow 32 bits. Where several samples map to the same value, the lowest is
    // found.
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (g(mid) >= goal)
            hi = mid;
        else
            lo = mid + 1;
    }
    uint32_t best = lo;
    // The check keeps lo - 1 inside the range. With an infinite target the distance at lo can be
    // NaN; the comparison is then false and lo stays.
    if (lo > lo_key) {
        const double here = std::fabs(reading.map(FloatOfOrderedKey(lo), context) - target);
        const double before = std::fabs(reading.map(FloatOfOrderedKey(lo - 1), context) - target);
        if (before < here) best = lo - 1;
    }
    // Ten times a float is exact in double, and dividing it by ten gives
    // that float back: the host sends exactly the sample found.
    *volts = static_cast<double>(FloatOfOrderedKey(best)) * se::kVoltsPerUnit;
    return true;
}

std::string CheckVolts(const ModuleMeaning& module, const PinMeaning& pin, const Context& context, double volts) {
    if (!pin.volts || pin.role == Role::List) return "";
    const VoltRange range = ActiveRange(module, pin, context);
    // Both bounds count as inside; NaN fails both comparisons and is reported.
    if (volts >= range.lo && volts <= range.hi) return "";
    std::string text = std::string(pin.name) + ": " + FormatVolts(volts) + " lies outside " +
                       FormatVolts(range.lo) + " to " + FormatVolts(range.hi);
    if (const Reading* reading = PrimaryReading(module, pin, context)) {
        // ReachableValues does not fill in list pins itself, so it gets the completed context.
        const Context complete = module.Complete(context);
        const ValueRange reach = ReachableValues(*reading, complete);
        text += std::string(" (") + reading->quantity + " " + FormatValue(reach.lo, reading->unit) + " to " +
                FormatValue(reach.hi, reading->unit);
        if (reading->rate_dependent) text += " at " + Number(context.sample_rate, 6) + " Hz";
        text += ")";
    }
    return text + "; the module limits it";
}

std::string CheckEntry(const PinMeaning& pin, int32_t entry) {
    if (pin.role != Role::List) return "";
    const int32_t count = static_cast<int32_t>(pin.entries.size());
    if (entry >= 0 && entry < count) return "";
    return std::string(pin.name) + ": " + std::to_string(entry) + " is no entry of the list (0 to " +
           std::to_string(count - 1) + ")";
}

std::string FormatValue(double value, Unit unit, int digits) {
    const UnitInfo& info = Describe(unit);
    const double magnitude = std::fabs(value);
    // Zero keeps its own unit, "0 ms" rather than "0 us". The prefix is chosen before rounding, so
    // 999.99 Hz at 4 digits reads "1000 Hz".
    if (std::isfinite(value) && value != 0.0) {
        if (unit == Unit::Hertz && magnitude >= 1000.0) return Number(value / 1000.0, digits) + " kHz";
        if (unit == Unit::Milliseconds && magnitude < 1.0) return Number(value * 1000.0, digits) + " us";
        if (unit == Unit::Seconds && magnitude < 0.1) return Number(value * 1000.0, digits) + " ms";
    }
    const std::string number = Number(value, digits);
    return info.symbol[0] ? number + " " + info.symbol : number;
}

std::string FormatVolts(double volts) { return Number(volts, 4) + " V"; }

std::string NoteName(double hertz) {
    // The negated comparison also catches NaN.
    if (!(hertz > 0.0) || !std::isfinite(hertz)) return "";
    static const char* const kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // Note numbers count semitones with A4 at 69; 442 Hz gives about 69.08, which reads "A4 +8c".
    const double midi = 69.0 + 12.0 * std::log2(hertz / 440.0);
    const double nearest = std::floor(midi + 0.5);
    const long note = static_cast<long>(nearest);
    const long cents = std::lround((midi - nearest) * 100.0);
    // Rounding down instead of truncating keeps within at 0 to 11 for negative notes too: note -1
    // gives octave -2 and within 11, "B-2".
    const long octave = static_cast<long>(std::floor(nearest / 12.0)) - 1;
    const long within = note - (octave + 1) * 12;
    std::string name = std::string(kNames[within]) + std::to_string(octave);
    // Only the plus sign is added here, as to_string writes the minus itself.
    if (cents != 0) name += (cents > 0 ? " +" : " ") + std::to_string(cents) + "c";
    return name;
}

}  // namespace pinmeaning
