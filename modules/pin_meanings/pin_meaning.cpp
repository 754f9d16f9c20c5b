#include "modules/pin_meanings/pin_meaning.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "se_sdk/se_numeric.h"

namespace pinmeaning {
namespace {

// The format must hold a "*" for the precision, which is why digits is passed ahead of value.
std::string Printf(const char* format, double value, int digits) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, digits, value);
    return buffer;
}

enum class Rounding { Nearest, Down, Up };

// Magnitudes printed without an exponent: from 1e-4 up to below 1e9 (so no
// message spells out a float's 39 digits).
bool Plain(double magnitude) { return magnitude >= 1e-4 && magnitude < 1e9; }

// The decimals `value` is printed with at `digits` significant digits
// (whole numbers keep all their digits).
int Decimals(double value, int digits) {
    const int exponent = static_cast<int>(std::floor(std::log10(std::fabs(value))));
    return std::max(0, digits - 1 - exponent);
}

// `value` rounded as Number prints it, nearest or towards one side; a value
// within a hair of the rounded number (10 ^ -9 of it) is taken as that
// number, so that an exact 24 stays 24 whichever way it is rounded.
double Rounded(double value, int digits, Rounding rounding) {
    if (!std::isfinite(value) || value == 0.0) return value;
    const double magnitude = std::fabs(value);
    const int places = Plain(magnitude) ? Decimals(value, digits)
                                        : digits - 1 - static_cast<int>(std::floor(std::log10(magnitude)));
    const double scale = std::pow(10.0, places);
    const double scaled = value * scale, nearest = std::round(scaled);
    if (rounding == Rounding::Nearest || std::fabs(scaled - nearest) <= 1e-9 * std::fabs(scaled))
        return nearest / scale;
    return (rounding == Rounding::Down ? std::floor(scaled) : std::ceil(scaled)) / scale;
}

// `value` to `digits` significant digits, without trailing zeros, with an
// exponent outside Plain.
std::string Number(double value, int digits) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    if (value == 0.0) return "0";
    if (!Plain(std::fabs(value))) return Printf("%.*g", value, digits);
    std::string text = Printf("%.*f", value, Decimals(value, digits));
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    return text == "-0" ? "0" : text;
}

// A range's end for a message: to 4 digits, nearest where `accepted` takes
// the number printed, else rounded towards the inside (down for the upper
// end), so that a value typed as printed lies within the range. `scale` is
// the factor of the unit prefix the value is printed in.
double Bound(double value, bool upper, double scale, const std::function<bool(double)>& accepted) {
    const double nearest = Rounded(value / scale, 4, Rounding::Nearest);
    if (!std::isfinite(value) || accepted(nearest * scale)) return nearest;
    return Rounded(value / scale, 4, upper ? Rounding::Down : Rounding::Up);
}

// The factor of the prefix FormatValue prints `value` in `unit` with, and its symbol.
double PrefixScale(double value, Unit unit, const char** symbol) {
    const double magnitude = std::fabs(value);
    *symbol = Describe(unit).symbol;
    if (!std::isfinite(value) || value == 0.0) return 1.0;
    if (unit == Unit::Hertz && magnitude >= 1000.0) return *symbol = "kHz", 1000.0;
    if (unit == Unit::Milliseconds && magnitude < 1.0) return *symbol = "us", 1e-3;
    if (unit == Unit::Seconds && magnitude < 0.1) return *symbol = "ms", 1e-3;
    return 1.0;
}

std::string WithSymbol(const std::string& number, const char* symbol) {
    return symbol[0] ? number + " " + symbol : number;
}

// Whether `volts` lies within `range` as the module sees it: by the sample
// the host sends, so that a value sent as the very sample of an end (48 dB
// of gain, 2.4f) is within.
bool SampleWithin(double volts, const VoltRange& range) {
    const float sample = SampleForVolts(volts);
    return sample >= SampleForVolts(range.lo) && sample <= SampleForVolts(range.hi);
}

// The ends of `range` as FormatVoltRange prints them.
VoltRange PrintedEnds(const VoltRange& range) {
    const auto accepted = [&](double volts) { return SampleWithin(volts, range); };
    return VoltRange{Bound(range.lo, false, 1.0, accepted), Bound(range.hi, true, 1.0, accepted)};
}

// `volts` printed so that it reads outside `range` as printed: to 4 digits,
// more where those would meet a printed end ("24.001 V", not "24 V").
std::string OutsideVolts(double volts, const VoltRange& range) {
    const VoltRange printed = PrintedEnds(range);
    const double lo = printed.lo, hi = printed.hi;
    for (int digits = 4; digits < 12; ++digits) {
        const double shown = Rounded(volts, digits, Rounding::Nearest);
        if ((volts > range.hi && shown > hi) || (volts < range.lo && shown < lo)) return Number(volts, digits) + " V";
    }
    return Number(volts, 12) + " V";
}

std::string RangeText(const Reading& reading, const ValueRange& values, const VoltRange& volts) {
    return FormatValueRange(values, reading.unit) + " (" + FormatVoltRange(volts) + ")";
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

bool WithinReach(const ValueRange& reach, double value) {
    // A relative tolerance on the finite ends, so that a bound printed with
    // fewer digits than the float it stands for is still taken.
    double scale = 1e-30;
    for (double end : {reach.lo, reach.hi})
        if (std::isfinite(end)) scale = std::max(scale, std::fabs(end));
    const double tolerance = 1e-6 * scale;
    return !std::isnan(value) && value >= reach.lo - tolerance && value <= reach.hi + tolerance;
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

uint32_t ClosestKey(const Reading& reading, const Context& context, bool rising, uint32_t lo, uint32_t hi,
                    uint32_t floor, double target) {
    // g rises with the key: the mapped value, negated for a falling mapping.
    const auto g = [&](uint32_t key) {
        const double v = reading.map(FloatOfOrderedKey(key), context);
        return rising ? v : -v;
    };
    const double goal = rising ? target : -target;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (g(mid) >= goal)
            hi = mid;
        else
            lo = mid + 1;
    }
    if (lo > floor) {
        const double here = std::fabs(reading.map(FloatOfOrderedKey(lo), context) - target);
        const double before = std::fabs(reading.map(FloatOfOrderedKey(lo - 1), context) - target);
        if (before < here) return lo - 1;
    }
    return lo;
}

bool ToVolts(const Reading& reading, double value, const Context& context, double* volts, std::string* error) {
    const VoltRange range = reading.range(context);
    const ValueRange reach = ReachableValues(reading, context);
    if (!WithinReach(reach, value)) {
        if (error) {
            std::string text = FormatValue(value, reading.unit) + " is out of reach: the " + reading.quantity +
                               " spans " + RangeText(reading, reach, range);
            if (reading.rate_dependent) text += " at " + Number(context.sample_rate, 6) + " Hz";
            *error = text;
        }
        return false;
    }
    const double target = std::min(std::max(value, reach.lo), reach.hi);

    const uint32_t lo_key = OrderedKey(SampleForVolts(range.lo));
    const uint32_t hi_key = OrderedKey(SampleForVolts(range.hi));
    const bool rising = reading.map(FloatOfOrderedKey(hi_key), context) >= reading.map(FloatOfOrderedKey(lo_key), context);
    const uint32_t best = ClosestKey(reading, context, rising, lo_key, hi_key, lo_key, target);
    // Ten times a float is exact in double, and dividing it by ten gives
    // that float back: the host sends exactly the sample found.
    *volts = static_cast<double>(FloatOfOrderedKey(best)) * se::kVoltsPerUnit;
    return true;
}

std::string CheckVolts(const ModuleMeaning& module, const PinMeaning& pin, const Context& context, double volts) {
    if (!pin.volts || pin.role == Role::List) return "";
    const Context complete = module.Complete(context);
    const VoltRange range = ActiveRange(module, pin, complete);
    if (SampleWithin(volts, range)) return "";
    std::string text = std::string(pin.name) + ": " + OutsideVolts(volts, range) + " lies outside " +
                       FormatVoltRange(range);
    if (const Reading* reading = PrimaryReading(module, pin, complete)) {
        text += std::string(" (") + reading->quantity + " " +
                FormatValueRange(ReachableValues(*reading, complete), reading->unit);
        if (reading->rate_dependent) text += " at " + Number(context.sample_rate, 6) + " Hz";
        text += ")";
    }
    return text + "; " + (pin.beyond ? pin.beyond(volts, complete) : "the module limits it");
}

std::string CheckEntry(const PinMeaning& pin, int32_t entry) {
    if (pin.role != Role::List) return "";
    const int32_t count = static_cast<int32_t>(pin.entries.size());
    if (entry >= 0 && entry < count) return "";
    return std::string(pin.name) + ": " + std::to_string(entry) + " is no entry of the list (0 to " +
           std::to_string(count - 1) + ")";
}

std::string FormatValue(double value, Unit unit, int digits) {
    const char* symbol;
    const double scale = PrefixScale(value, unit, &symbol);
    return WithSymbol(Number(value / scale, digits), symbol);
}

std::string FormatVolts(double volts) { return Number(volts, 4) + " V"; }

std::string FormatLimit(double value, Unit unit, bool upper) {
    const char* symbol;
    const double scale = PrefixScale(value, unit, &symbol);
    return WithSymbol(Number(Rounded(value / scale, 4, upper ? Rounding::Down : Rounding::Up), 4), symbol);
}

std::string FormatVoltRange(const VoltRange& range) {
    const VoltRange printed = PrintedEnds(range);
    return Number(printed.lo, 4) + " V to " + Number(printed.hi, 4) + " V";
}

std::string FormatValueRange(const ValueRange& values, Unit unit) {
    const auto accepted = [&](double value) { return WithinReach(values, value); };
    const char *lo_symbol, *hi_symbol;
    const double lo_scale = PrefixScale(values.lo, unit, &lo_symbol);
    const double hi_scale = PrefixScale(values.hi, unit, &hi_symbol);
    return WithSymbol(Number(Bound(values.lo, false, lo_scale, accepted), 4), lo_symbol) + " to " +
           WithSymbol(Number(Bound(values.hi, true, hi_scale, accepted), 4), hi_symbol);
}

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
