// Reading the values, times and numbers a person types for the tools: on
// the command line, in events files and in patch files.
//
// Library target se_tool_common: standard library, se_host_lib and se_units.
// Every function answers false with one line in `error` (when given); none
// falls back to a default.
#pragma once

#include <cstdint>
#include <string>

#include "host/instance.h"
#include "host/patch.h"
#include "modules/pin_meanings/pin_meaning.h"
#include "tools/common/text.h"  // ParseNumber

namespace setool {

// What a Stream value is read against: the pin table of the module the pin
// belongs to, and the conditions its readings depend on (the render's sample
// rate, the entries of the list pins given alongside). The default reads
// volts and raw samples only, as for a deliverable without a table; build
// one for a module with ValueContextFor (pin_values.h).
struct ValueContext {
    const pinmeaning::ModuleMeaning* table = nullptr;  // null: no table
    pinmeaning::Context conditions;
};

// Reads `text` for `pin`:
//   Stream: a number and a unit, through the units library (units.h):
//           volts, "7", "7V", "-2.5 v" (sample = volts / se::kVoltsPerUnit),
//           a raw sample "0.7raw", and the real units of the pin's readings
//           in `context` ("1kHz", "-6dB", "A4", "2oct" ...);
//   List:   an entry's text ("Peak"; exact, else the one entry equal when
//           letter case is ignored) or its number ("6");
//   Bool:   0, 1, true, false, on, off;  Int and others: a whole number.
// `context` matters for Stream pins only. Numbers must be finite. False
// with `error` naming the pin and, for lists, every valid entry; for a
// Stream pin the units library's line (a unit the pin does not take, a
// value out of reach naming the reachable range).
bool ParsePinValue(const sehost::PinDescription& pin, const std::string& text, const ValueContext& context,
                   sehost::PinValue* value, std::string* error);

// "PIN=VALUE" split at the first '='; false when there is none or the pin
// name is empty.
bool SplitAssignment(const std::string& text, std::string* pin, std::string* value);

// The longest time the tools take: 2^50 frames (over 700 years at 48 kHz),
// so frame counts and their sums stay exact.
constexpr int64_t kMaxFrames = INT64_C(1) << 50;

// A time as a frame count at `sample_rate`, in the units library's one
// time spelling (units::ParseTime): seconds ("1.5", "1.5s"), milliseconds
// ("250ms"), microseconds ("80us") or samples ("12000smp"). Seconds round to the
// nearest frame. False with `error` for text that is no time or a negative
// one ("... is not a time"), or one past kMaxFrames ("... is too long (at
// most ...)").
bool ParseTime(const std::string& text, double sample_rate, int64_t* frame, std::string* error);

// A whole number in [lo, hi] filling the whole text; false otherwise.
bool ParseWholeNumber(const std::string& text, int64_t lo, int64_t hi, int64_t* number);

}  // namespace setool
