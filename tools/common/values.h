// Reading the values, times and numbers a person types for the tools: on
// the command line, in events files and in patch files.
//
// Library target se_tool_common: standard library and se_host_lib only.
// Every function answers false with one line in `error` (when given); none
// falls back to a default.
#pragma once

#include <cstdint>
#include <string>

#include "host/instance.h"
#include "host/patch.h"

namespace setool {

// Reads `text` for `pin`:
//   Stream: a number and a unit: volts, "7", "7V", "-2.5 v" (sample =
//           volts / se::kVoltsPerUnit), or a raw sample, "0.7s";
//   List:   an entry's text ("Peak"; exact, else the one entry equal when
//           letter case is ignored) or its number ("6");
//   Bool:   0, 1, true, false, on, off;  Int and others: a whole number.
// Numbers must be finite. False with `error` naming the pin and, for
// lists, every valid entry.
bool ParsePinValue(const sehost::PinDescription& pin, const std::string& text, sehost::PinValue* value,
                   std::string* error);

// "PIN=VALUE" split at the first '='; false when there is none or the pin
// name is empty.
bool SplitAssignment(const std::string& text, std::string* pin, std::string* value);

// A time as a frame count at `sample_rate`: seconds ("1.5", "1.5s"),
// milliseconds ("250ms") or samples ("12000smp"). Seconds round to the
// nearest frame. False with `error` for text that is no time or a negative one.
bool ParseTime(const std::string& text, double sample_rate, int64_t* frame, std::string* error);

// A finite decimal number filling the whole text (spaces around allowed);
// false for anything else (also "nan", "inf").
bool ParseNumber(const std::string& text, double* number);

// A whole number in [lo, hi] filling the whole text; false otherwise.
bool ParseWholeNumber(const std::string& text, int64_t lo, int64_t hi, int64_t* number);

}  // namespace setool
