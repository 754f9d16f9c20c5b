// Finding a module's pins by the names a person types, and the lists of
// names the tools' messages show.
//
// Library target se_tool_common: standard library and se_host_lib only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/instance.h"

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

// Finds an input or setting pin by name. -1 with `error` ("unknown pin ...;
// pins: ...", or "... is an output") otherwise.
int32_t FindInputPin(const sehost::Instance& instance, const std::string& module_label,
                     const std::string& name, std::string* error);
// Finds an output pin by name; -1 with `error` otherwise.
int32_t FindOutputPin(const sehost::Instance& instance, const std::string& module_label,
                      const std::string& name, std::string* error);

// The input Stream pins that take audio (PinDescription::IsAudioInput), in
// pin order: "Input", "L In (mono)", "R In"; the control inputs ("Cut",
// "Pitch", "Smooth Rate") are not among them.
std::vector<int32_t> AudioInputPins(const sehost::Instance& instance);
// The output Stream pins, in pin order.
std::vector<int32_t> OutputStreamPins(const sehost::Instance& instance);

}  // namespace setool
