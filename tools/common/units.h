// Values in the units a person thinks in, for the tools: reading "1kHz",
// "-6dB", "A4", "30%" for a pin, turning them into the volts (and the
// sample) the module is sent, and the one-line warnings for values the
// module will limit.
//
// The spellings of a value for a Stream pin (spaces between number and unit
// allowed, units in any letter case):
//   7, 7V, -2.5 v      volts, the pins' own unit (a sample of 1.0 is 10 V)
//   0.7raw             a raw sample, sent as it is (formerly "0.7s": the
//                      ending s now means seconds only)
//   440Hz, 1.5kHz      hertz, for a reading in hertz ("Cut", "Pitch")
//   A4, C#3, Bb2, A-1  an equal-tempered note (A4 = 440 Hz), the same
//   -6dB               decibels ("Gain", "Mix" as the wet level)
//   250ms, 1.5s, 80us  a time ("Smooth Rate" ramp time, "Size" decay time);
//   480smp             also a whole number of samples at the render's rate
//   30%                percent ("Mix" wet share, "Width")
//   2oct               octaves ("Q" as a bandwidth)
//   0.7x               a plain coefficient ("Q" as q or slope, "Size" as
//                      the comb feedback, "Damp")
// Which units a pin takes, and what they mean, its pin table says; some
// depend on a list pin (T-Sieve's "Q" reads as q or as octaves by "Mode").
// A value the mapping cannot reach is an error naming the reachable range.
//
// Library target se_units: standard library and se_pin_meanings only, so it
// builds for every target. Every function answers failure as one line of
// text, worded to follow "se_host: error: ".
#pragma once

#include <string>

#include "modules/pin_meanings/pin_meaning.h"

namespace units {

// What a value's spelling says it is.
enum class Kind {
    Volts,
    Raw,          // a sample
    Hertz,
    Note,         // a note, held as its frequency in hertz
    Decibels,
    Seconds,      // any time, held in seconds
    Samples,      // a time as a whole number of samples ("480smp")
    Percent,
    Octaves,
    Coefficient,
};

struct Typed {
    Kind kind = Kind::Volts;
    double value = 0.0;  // volts, sample, Hz (notes too), dB, seconds, %, octaves or plain
    bool bare = false;   // a number written without a unit (read as volts)
};

// Reads one value. False with `error` ("\"abc\" is no value; ...") for text
// that is none of the spellings above, or a number that is not finite.
bool Parse(const std::string& text, Typed* typed, std::string* error);

// ---- times ----
// The one spelling of a time, for pin values above and for the tools'
// times (lengths, event times, tails): a number with s, ms, us (or the
// micro sign) or smp for a whole number of samples; a bare number is
// seconds here (a bare pin value is volts).
enum class TimeUnit { Seconds, Milliseconds, Microseconds, Samples };
struct TimeText {
    double number = 0.0;  // as written, in `unit`
    TimeUnit unit = TimeUnit::Seconds;
    bool bare = false;  // written without a unit
};
// False for text that is no time: no number, another unit, a fraction of a
// sample, a number that is not finite. Negative times pass (callers refuse
// them in their own words).
bool ParseTime(const std::string& text, TimeText* time);
// The time as a frame count at `sample_rate`, not yet rounded.
double Frames(const TimeText& time, double sample_rate);

// Frequency of an equal-tempered note name ("A4" 440 Hz, "C#3", "Bb2",
// "A-1"); false for anything else.
bool NoteFrequency(const std::string& name, double* hertz);

// A value resolved for a pin.
struct Resolved {
    double volts = 0.0;   // what the value means on the pin, in volts
    float sample = 0.0f;  // what the host sends: volts / 10 as a float, or the raw sample
    // The reading the value was given in; null for volts and raw samples.
    const pinmeaning::Reading* reading = nullptr;
};

// Resolves `text` for a Stream pin named `pin_name`. `module` and `pin` are
// the pin's table and row, or null when the deliverable has none (then
// only volts and raw samples are accepted). `context` gives the sample rate
// and the list pins' entries the readings depend on. False with `error`,
// one line starting with the pin's name: text that is no value, a unit the
// pin does not take (naming the ones it takes), a value out of reach
// (naming the reachable range), or a bare number that lies far outside the
// pin's volts and within its real unit's reach ("Cut=1000": "did you mean
// 1000Hz?"). A bare number within the volts, or near them, is volts.
bool Resolve(const pinmeaning::ModuleMeaning* module, const pinmeaning::PinMeaning* pin,
             const std::string& pin_name, const pinmeaning::Context& context, const std::string& text,
             Resolved* resolved, std::string* error);

// The units `pin` takes in `context`, for messages: "volts (7, 7V), a raw
// sample (0.7raw) or hertz (1kHz, A4)".
std::string AcceptedSpellings(const pinmeaning::ModuleMeaning* module, const pinmeaning::PinMeaning* pin,
                              const pinmeaning::Context& context);

// ---- warnings ----
// Each answers an empty text when all is well, else one line for stderr
// (the caller prefixes "se_host: warning: "). Nothing is refused: the module
// limits such values itself.

// A Stream value of `volts` outside the pin's range.
std::string RangeWarning(const pinmeaning::ModuleMeaning& module, const pinmeaning::PinMeaning& pin,
                         const pinmeaning::Context& context, double volts);
// A list value that is no entry of the list pin's table.
std::string ListWarning(const pinmeaning::PinMeaning& pin, int32_t value);

}  // namespace units
