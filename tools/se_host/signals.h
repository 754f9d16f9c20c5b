// The host signals se_host builds from its command line and patch files:
// the channels of an audio file, an impulse, and pin values that change at
// given times.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/patch.h"
#include "host/instance.h"
#include "tools/common/pin_values.h"

namespace setool {

// Opens an audio file to play into pins: one source per channel, all
// reading the file once, in chunks of many frames (constant memory). The file's
// rate must be `sample_rate`: se_host does not resample. Empty with `error`
// when the file is missing, unreadable or at another rate.
std::vector<std::shared_ptr<sehost::SampleSource>> OpenFileChannels(const std::string& path, double sample_rate,
                                                                    std::string* error);

// `amplitude` at frame 0, silence after; endless (it stays Streaming, so a
// module that idles on static inputs keeps ringing out).
std::shared_ptr<sehost::SampleSource> ImpulseSource(float amplitude);

// Reads "PIN=VALUE" texts (--set) for the inputs of `instance`, whose
// name in messages is `label`, at the render's `rate`. Stream values in
// real units are read with the list values given among `assignments`
// (in any order; other list pins at their defaults). False with `error` for
// a text without '=', an unknown pin, a value that does not suit it, or a
// pin named twice.
bool ParseAssignments(sehost::Instance& instance, const std::string& label,
                      const std::vector<std::string>& assignments, double rate,
                      std::map<int32_t, sehost::PinValue>* values, std::string* error);

// A change of a pin's value at a frame.
using TimedValue = TimedPinValue;

// `initial` from the start, then each change at its frame (sorted here,
// keeping the given order among equal frames): a Constant when there are no
// changes, Steps otherwise.
sehost::HostSignal ValueSignal(const sehost::PinValue& initial, std::vector<TimedValue> changes);

}  // namespace setool
