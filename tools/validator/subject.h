// The module under validation: its factory, what it says about itself, and
// the documented ranges of its input pins, all learned through the host
// library from the module's own descriptions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/instance.h"
#include "host/library.h"
#include "modules/pin_meanings/pin_meaning.h"

namespace sevalidate {

// The values an input pin is documented to take. Streams: [lo, hi] in
// sample units (1.0 = 10 V). Value pins (List, Bool, Int): entries 0 ..
// entries - 1 are the valid values.
struct PinRange {
    float lo = -1.0f;
    float hi = 1.0f;
    float rest = 0.0f;    // an in-range value the pin rests at (its default, limited to the range)
    int32_t entries = 0;  // value pins only
    std::string source;   // where the range came from, for messages
    // False where the module's own definition makes its output grow without
    // bound beyond the range (the reverb's size and damping): checks that
    // drive a control far beyond its range leave such a pin inside.
    bool stable_beyond = true;
};

// Finds the documented ranges for every pin, in pin order. Streams take the
// four-number text ("max,min,max,min" in volts) when the pin has one, then
// the range the module's pin table gives for the checks (`table`, null for a
// module without one), then the full scale of the signal convention, -10 V
// to +10 V. Lists count their choices.
std::vector<PinRange> DocumentedRanges(const pinmeaning::ModuleMeaning* table,
                                       const std::vector<sehost::PinDescription>& pins);
// The same with the table found by display name or deliverable.
std::vector<PinRange> DocumentedRanges(const std::string& module_name,
                                       const std::vector<sehost::PinDescription>& pins);

// A condition under which the output holds its tail by definition instead of
// decaying: list pin `list_pin` at `entry` and control `gate_pin` above
// `gate_above` (sample units); -1 leaves that part out.
struct HeldTail {
    int32_t list_pin = -1;
    int32_t entry = 0;
    int32_t gate_pin = -1;
    float gate_above = 0.0f;
    std::string source;  // "pin table" or the option as typed
};

// What a module's developer declares for the checks where the pin texts
// cannot say it (validate --range, --holds-tail), as typed:
//   range: "PIN=LO..HI" in volts, with ":grows" when the output grows
//          without bound by design beyond it (the checks then stay inside);
//   held:  "always", or conditions joined by commas, each "LIST=ENTRY"
//          (an entry by name or number) or "CONTROL>VOLTS".
// Pins by name (any case) or number.
struct Declarations {
    std::vector<std::string> ranges;
    std::vector<std::string> held_tails;
    bool empty() const { return ranges.empty() && held_tails.empty(); }
};

struct Subject {
    std::string path;
    std::unique_ptr<sehost::Library> library;  // null when the factory came from elsewhere
    ModuleFactory factory = nullptr;
    std::string name;       // display name, or the file name when the module gives none
    std::string unique_id;
    bool current_revision = false;  // answers opcode 10 with 1 on a fresh module
    std::vector<sehost::PinDescription> pins;
    std::vector<PinRange> ranges;  // per pin
    std::vector<int32_t> stream_inputs;
    std::vector<int32_t> stream_outputs;
    std::vector<int32_t> value_inputs;  // List, Bool and Int pins the host sets by events
    std::vector<int32_t> audio_inputs;    // the stream inputs that carry audio ("Input", "L In (mono)")
    std::vector<int32_t> control_inputs;  // the other stream inputs ("Cut", "Pitch", "Gate")
    std::vector<HeldTail> held_tails;     // where the output need not decay (any one of them)
    Declarations declared;                // what ApplyDeclarations took, so a check's own process can apply it again

    const char* PinName(int32_t pin) const;
};

// Applies `declared` over what the subject learned from the module; false
// with one line in `error` for a declaration that names no pin or does not
// parse.
bool ApplyDeclarations(const Declarations& declared, Subject& subject, std::string& error);
// How a failure message tells a developer to declare these.
extern const char kHeldTailHint[];
extern const char kRangeHint[];

// Opens the deliverable at `path` and reads its descriptions. On failure
// answers false with one line in `error`.
bool LoadSubject(const std::string& path, Subject& subject, std::string& error);
// The same for a factory that is already at hand (tests, fuzzing).
bool DescribeSubject(ModuleFactory factory, const std::string& label, Subject& subject,
                     std::string& error);

// Asks a module for its description through opcode 9 and keeps the texts
// alive for the rest of the run: a module may hand over a buffer it never
// frees (the host owns it from then on), and the validator holds on to it as
// a host would, so leak checkers see it as reachable.
bool DescribeAndKeep(sehost::Instance& instance, ModuleInfo& info);

}  // namespace sevalidate
