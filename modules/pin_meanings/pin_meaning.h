// What a module's pins mean to a person: a description of every pin and, for
// every control, its readings in real units (hertz, decibels, milliseconds,
// ...) as the module itself computes them from the volts on the pin, with
// the range over which the module responds and the default.
//
// One table per module, beside the module's code (modules/<name>/<name>_pins.*),
// each the library <name>_pins of the module's folder, written in the types
// here (library se_pin_meaning); se_pin_meanings looks them up (AllModules,
// FindByUniqueId, FindByName). The tools (se_host) and the LV2
// bridge read it; the deliverables never do: the binary contract carries
// volts only. A table calls its module's own mapping functions (the DSP
// core's), so a reading cannot drift from what the module does.
//
// Standard library only. Everything here is pure and reentrant; the tables
// are built on first use and live as long as the program.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pinmeaning {

// The units a reading comes in. Volts is the pins' own unit (a sample of 1.0
// stands for 10 V).
enum class Unit {
    Volts,
    Hertz,
    Decibels,
    Seconds,
    Milliseconds,
    Percent,
    Octaves,
    Coefficient,  // a plain number: q, a slope, a feedback gain
    Samples,
};

struct UnitInfo {
    const char* symbol;   // as printed after a value ("Hz", "dB", "" for a coefficient)
    const char* name;     // "hertz"
    const char* lv2_uri;  // the LV2 units URI ("http://lv2plug.in/ns/extensions/units#hz"); "" for volts
};
// Never fails: every Unit has an entry.
const UnitInfo& Describe(Unit unit);

// The conditions a reading is computed under: the sample rate (some mappings
// and ranges depend on it) and the values of the module's list pins (some
// readings depend on a "Mode"). A list pin that `choices` does not name
// holds its default.
struct Context {
    double sample_rate = 48000.0;
    std::vector<std::pair<int32_t, int32_t>> choices;  // (list pin index, entry)

    // The entry of list pin `pin`, or `fallback` when `choices` does not name it.
    int32_t Choice(int32_t pin, int32_t fallback) const;
};

// An interval of volts, lo <= hi.
struct VoltRange {
    double lo;
    double hi;
};

// One way to read a control: a quantity in a real unit.
struct Reading {
    const char* quantity;  // "cutoff", "q", "low-frequency decay (-60 dB)"
    Unit unit;
    // The module's own mapping of the pin's sample (1.0 = 10 V) at `context`.
    // Monotonic over `range` when `settable`.
    double (*map)(float sample, const Context& context);
    // The volts over which this reading changes (the module limits what lies
    // outside); may depend on the sample rate.
    VoltRange (*range)(const Context& context);
    // True when a value in this unit may be turned back into volts (the
    // mapping is monotonic); false for readings shown alongside only.
    bool settable;
    // True when `map` or `range` depends on context.sample_rate.
    bool rate_dependent;
    // True for a pitch: the value in hertz also reads as a note name, and a
    // note name ("A4", "C#3") may be given for it.
    bool notes;
    // -1, or the list pin whose entry decides whether this reading applies.
    int32_t when_pin;
    // The entries of `when_pin` under which it applies (empty: always).
    std::vector<int32_t> when_entries;
    // True when `map` never allocates, locks or calls the system once it has
    // been called one time, so that a plug-in may call it on its audio
    // thread; false (the default) for mappings that, say, build a model.
    bool realtime_safe = false;

    // Whether the reading applies; `context` must name every list pin
    // (ModuleMeaning::Complete).
    bool AppliesIn(const Context& context) const;
};

enum class Role {
    AudioIn,   // a signal to process
    AudioOut,  // a signal the module writes
    Control,   // volts that set a parameter
    Gate,      // volts read as on (> 0) or off
    List,      // a choice among named entries
};

// A control whose lower volts make the module's output quieter (a gain, a
// wet level): what a person turns down when the output clips. Its reading
// in decibels tells the level it sets.
struct LevelControl {
    bool lowers_output = false;
    // -1, or the list pin whose entry decides whether the control acts on
    // the output's level ("Gain" only in the shelves and the peak).
    int32_t when_pin = -1;
    std::vector<int32_t> when_entries;  // the entries under which it acts (empty: always)
};

struct PinMeaning {
    int32_t index;
    const char* name;         // the pin's own name, as the module describes it
    const char* description;  // one line, for a person
    Role role;
    double default_volts;     // controls and gates; lists: the default entry
    // The volts over which the module responds to the pin (it limits, or
    // ignores, what lies outside), at `context`; null for audio pins and
    // lists. Values outside it earn a warning (CheckVolts).
    VoltRange (*volts)(const Context& context);
    std::vector<Reading> readings;
    // List pins: one line per entry, in entry order.
    std::vector<const char*> entries;
    // What the module does with `volts` outside `volts` at `context` (which
    // names every list pin), as the end of a warning ("28.16 kHz lies above
    // half the rate and sounds as 19.84 kHz"); null for a module that holds
    // such volts at the nearer end ("the module limits it").
    std::string (*beyond)(double volts, const Context& context) = nullptr;
    LevelControl level = {};
    // For the validator's checks (tools/validator), where the pin's own texts
    // give no range: the volts they drive a control over (lo == hi: the full
    // scale, -10 V to +10 V), and whether beyond them the output grows
    // without bound by design, so that the checks stay inside.
    VoltRange checked_volts{0.0, 0.0};
    bool grows_beyond = false;
};

// A condition under which a module's output holds its tail by definition
// instead of decaying (an oscillator sounds as long as it runs; a freeze
// holds): list pin `list_pin` at `entry`, and control `gate_pin` above 0 V;
// -1 leaves that part out, so {-1, 0, -1} holds always.
struct TailHold {
    int32_t list_pin;
    int32_t entry;
    int32_t gate_pin;
};

struct ModuleMeaning {
    const char* name;         // display name ("T-Sieve")
    const char* unique_id;    // exactly as the module describes it
    const char* deliverable;  // file name without ending ("se_sieve")
    const char* summary;      // one line
    std::vector<PinMeaning> pins;
    // Null for a linear, time-invariant module (a filter, a reverb), whose
    // response to an impulse says what it does to any input. Otherwise what
    // it is instead, in a few words ("a sample-and-hold ramp"), for the tools
    // that measure a frequency response and must not draw one for it.
    const char* not_linear = nullptr;
    // Where the output does not decay by definition (any one of these); empty
    // for a module whose output always dies away once its input is silent.
    std::vector<TailHold> holds_tail;

    // The pin named `name`, or null.
    const PinMeaning* Pin(const std::string& name) const;
    // The pin with `index`, or null.
    const PinMeaning* PinAt(int32_t index) const;
    // `context` with every list pin that it does not name at its default.
    Context Complete(const Context& context) const;
};

// ---- readings of a pin in force ----

// The first settable reading of `pin` that applies in `context`, or null (a
// pin without a mapping, or a list pin).
const Reading* PrimaryReading(const ModuleMeaning& module, const PinMeaning& pin, const Context& context);
// Every reading of `pin` that applies in `context`, the primary first.
std::vector<const Reading*> ReadingsInForce(const ModuleMeaning& module, const PinMeaning& pin,
                                            const Context& context);
// The volts over which `pin` acts in `context` (PinMeaning::volts), with
// every list pin that `context` does not name at its default; {0, 0} for a
// pin without a range.
VoltRange ActiveRange(const ModuleMeaning& module, const PinMeaning& pin, const Context& context);

// The value of `reading` for `volts` on the pin, as the module computes it
// from the sample the host sends (volts / 10 rounded to a float).
double ValueAt(const Reading& reading, double volts, const Context& context);

// Floats in the order of their values, as unsigned keys: every float between
// two bounds has a key between theirs, so a bisection over keys visits each
// float sample in turn (ToVolts, and the LV2 bridge's run-time inverse).
uint32_t OrderedKey(float f);
float FloatOfOrderedKey(uint32_t key);

// The sample the host sends for `volts`: volts / 10, rounded to a float.
float SampleForVolts(double volts);

// The key in [lo, hi] whose float sample `reading` maps closest to `target`,
// for a mapping monotonic there (rising, or falling when `rising` is false):
// the first key whose value reaches the target, found by bisection, or the
// key before it where that maps closer, never stepping below `floor`. The
// search of ToVolts, and of the LV2 bridge's run-time inverse between two of
// its nodes; calls `reading.map` only, so it is as real-time safe as that.
uint32_t ClosestKey(const Reading& reading, const Context& context, bool rising, uint32_t lo, uint32_t hi,
                    uint32_t floor, double target);

// ---- back to volts ----

// The reading's values at the two ends of its range, lower first.
struct ValueRange {
    double lo;
    double hi;
};
ValueRange ReachableValues(const Reading& reading, const Context& context);
// Whether `value` counts as within `reach`: within a relative tolerance of
// 1e-6 of its ends, for values printed with fewer digits; never a NaN.
bool WithinReach(const ValueRange& reach, double value);

// Turns `value` (in the reading's unit) into volts: the volts of the float
// sample within the reading's range whose mapped value lies closest to
// `value`, found by bisection over the floats (the mappings need not have a
// closed-form inverse). The returned volts are exactly ten times a float,
// so the host sends that very sample and the module maps it to the value
// found. False when `value` lies outside ReachableValues (beyond a relative
// tolerance of 1e-6, for values printed with fewer digits), or is not a
// number (WithinReach); `error` then names the reachable range, in the unit
// and in volts.
bool ToVolts(const Reading& reading, double value, const Context& context, double* volts, std::string* error);

// ---- warnings ----

// An empty text when `volts` lies within the pin's active range (judged by
// the sample sent, so a value the host sends as the very sample of an end is
// within); otherwise one line: "<pin>: <v> V lies outside <lo> V to <hi> V
// (<values>); <what the module does: PinMeaning::beyond>", with the ends as
// FormatVoltRange prints them and <v> to as many digits as it takes to read
// outside them. For a list pin `volts` is ignored: use CheckEntry.
std::string CheckVolts(const ModuleMeaning& module, const PinMeaning& pin, const Context& context, double volts);
// An empty text when `entry` names an entry of list pin `pin`; otherwise one
// line naming the entries.
std::string CheckEntry(const PinMeaning& pin, int32_t entry);

// ---- formatting ----

// `value` with its unit symbol, to `digits` significant digits, with a
// prefix where it reads better: "440 Hz", "1.5 kHz", "-6 dB", "71.3 us",
// "0.84"; magnitudes from 1e9 up, or below 1e-4, with an exponent
// ("1e+38 V"). Infinities read "inf".
std::string FormatValue(double value, Unit unit, int digits = 4);
// Volts as "5 V", to 4 significant digits.
std::string FormatVolts(double volts);
// A range as messages print it, "0 V to 10.76 V", "20 Hz to 24 kHz": each end
// to 4 digits, rounded towards the inside where the nearest would lie
// outside the range (volts judged by the sample they are sent as, values by
// WithinReach), so that every end printed is a value the range takes.
std::string FormatVoltRange(const VoltRange& range);
std::string FormatValueRange(const ValueRange& values, Unit unit);
// A limit as FormatValue prints it, rounded towards the inside: down for an
// upper limit ("at most ..."), up for a lower one.
std::string FormatLimit(double value, Unit unit, bool upper);
// The nearest equal-tempered note and its offset in cents ("A4", "C#3 +12c");
// A4 = 440 Hz. Empty for a frequency that is not above 0 or not finite.
std::string NoteName(double hertz);

// ---- lookup ----

// Every table, in a fixed order.
const std::vector<const ModuleMeaning*>& AllModules();
// The table of the module with this unique id (exactly, as the module
// describes it: a trailing blank counts), or null.
const ModuleMeaning* FindByUniqueId(const std::string& unique_id);
// The table by display name ("TB-Hall") or deliverable ("se_hall", with or
// without a file ending), or null.
const ModuleMeaning* FindByName(const std::string& name);

// Whether the loaded module's Stream input `index`, which it names `name`,
// takes audio: its row's Role::AudioIn where `module` (the module's table,
// or null) has a row of that index and name; `name_rule` (the host's rule
// by name, sehost::PinDescription::IsAudioInput) where it has none.
bool TakesAudio(const ModuleMeaning* module, int32_t index, const std::string& name, bool name_rule);

}  // namespace pinmeaning
