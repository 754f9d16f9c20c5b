// Finding a module's pins by the names a person types, and the lists of
// names the tools' messages show.
//
// Library target se_tool_common: standard library, se_host_lib and the pin
// tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/instance.h"
#include "modules/pin_meanings/pin_meaning.h"

namespace setool {

// The entries of a list pin's extra text ("Normal,Freeze,Gated").
std::vector<std::string> ListEntries(const sehost::PinDescription& pin);
// "0 Normal, 1 Freeze, 2 Gated": entries with the numbers that select them.
std::string NumberedEntries(const std::vector<std::string>& entries);

// Names of the pins a value can be given to (inputs and settings),
// comma-separated, for error messages.
std::string InputPinNames(const sehost::Instance& instance);
// The names of `pins` (pin numbers of `instance`), comma-separated.
std::string PinNames(const sehost::Instance& instance, const std::vector<int32_t>& pins);

// Finds an input or setting pin by the name a person types: as the module
// writes it, else with letter case ignored, else by its LV2 symbol ("cut",
// "smooth_rate"; host/pin_symbols.h). -1 with `error` otherwise: "unknown
// input pin ... (did you mean ...?); inputs: ...", "... is an output", or
// the pins a name matches when the module's names differ in case alone.
int32_t FindInputPin(const sehost::Instance& instance, const std::string& module_label,
                     const std::string& name, std::string* error);
// Finds an output pin the same way; -1 with `error` otherwise.
int32_t FindOutputPin(const sehost::Instance& instance, const std::string& module_label,
                      const std::string& name, std::string* error);
// Finds a pin of either direction the same way (a patch's wires and
// signals); -1 when no pin, or several, answer to `name`.
int32_t FindAnyPin(const sehost::Instance& instance, const std::string& name);
// " (did you mean \"Pitch\"?)" for a name no pin answers to but one lies
// close to (a slip of typing, a name cut short); "" otherwise.
std::string PinSuggestion(const sehost::Instance& instance, const std::string& name);

// The input Stream pins that take audio, in pin order: "Input", "L In
// (mono)", "R In"; the control inputs ("Cut", "Pitch", "Smooth Rate") are
// not among them. `table` (the module's pin table, or null) decides by its
// roles where it knows a pin (pinmeaning::TakesAudio), the pin's name where
// it does not.
std::vector<int32_t> AudioInputPins(const sehost::Instance& instance, const pinmeaning::ModuleMeaning* table);
// The same with the module's own table (PinTableOf in pin_values.h).
std::vector<int32_t> AudioInputPins(sehost::Instance& instance);
// The output Stream pins, in pin order.
std::vector<int32_t> OutputStreamPins(const sehost::Instance& instance);

}  // namespace setool
