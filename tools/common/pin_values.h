// Reading and checking pin values against a loaded module's pin table: the
// context a Stream value in real units is read in (the module's table, the
// sample rate, the list pins' entries given alongside or in force at a
// change's time), and the one-line warnings for values the module limits.
//
// se_host's render, patch and plot use these; they find the table from the
// module's unique id, so a deliverable without one reads volts and raw
// samples only and earns no warnings. Library target se_tool_common.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/instance.h"
#include "host/patch.h"
#include "tools/common/values.h"

namespace setool {

// The pin table of the module `instance` was made from (its unique id,
// dispatcher opcode 9), or null when the module describes none or has no
// table.
const pinmeaning::ModuleMeaning* PinTableOf(sehost::Instance& instance);

// The context for values of a module with `table` (may be null) at `rate`,
// with the entries of the list pins among `values` (other pins are ignored;
// list pins not among them hold their defaults).
ValueContext ValueContextFor(const pinmeaning::ModuleMeaning* table, double rate,
                             const std::map<int32_t, sehost::PinValue>& values);

// An empty text when the module takes `value` on `pin` as it is; else one
// line ("Q: 12 V lies outside ..."): a Stream value outside the pin's range
// in `context`, a list value that is no entry. Empty for a pin without a
// table row.
std::string ValueWarning(const ValueContext& context, const sehost::PinDescription& pin,
                         const sehost::PinValue& value);

// Prints "se_host: warning: " and a line on stderr for each of `values`
// (pin index -> value) the module limits, read against each other (their
// list pins decide the ranges) at `rate`; only for pin `only` when it is
// not -1. Nothing is refused.
void WarnAboutValues(sehost::Instance& instance, const std::map<int32_t, sehost::PinValue>& values, double rate,
                     int32_t only = -1);

// The entries of a module's list pins over time: from the start, then
// changed at frames. A change given later for the same frame wins, as the
// host signal built from the changes keeps their order among equal frames.
class ListTimeline {
public:
    ListTimeline(const pinmeaning::ModuleMeaning* table, double rate) : m_table(table), m_rate(rate) {}
    void Start(int32_t pin, int32_t entry) { m_start[pin] = entry; }
    void Change(int32_t pin, int64_t frame, int32_t entry);
    // The context at `frame`: the start entries with the last change at or
    // before `frame` of each pin applied (others at their defaults). A few
    // binary searches, so a long events file is read in n log n.
    ValueContext At(int64_t frame) const;

private:
    const pinmeaning::ModuleMeaning* m_table;
    double m_rate;
    std::map<int32_t, int32_t> m_start;
    // Per list pin, its changes (frame, entry) in the order given; sorted by
    // frame (stably) on the first At after a Change.
    mutable std::map<int32_t, std::vector<std::pair<int64_t, int32_t>>> m_changes;
    mutable bool m_sorted = true;
};

// A pin's value from a frame on.
using TimedPinValue = std::pair<int64_t, sehost::PinValue>;

// The timed changes of one module (render's --at and --events), read once
// every change is known: a Stream value whose unit depends on a list pin
// ("Q=2oct" by "Mode") is read with the entries in force at its time, in
// whatever order the changes and the list's changes were given.
//
// Use: construct after the --set values are read; Add every change; then
// Finish once, before the changes are used.
class TimedValues {
public:
    // `sets`: the values from the start, already read.
    TimedValues(sehost::Instance& instance, double rate, const std::map<int32_t, sehost::PinValue>& sets);

    // Appends the change of input `pin` to `text` at `frame` to `changes`.
    // Values of other types are read at once (false with `error` when one
    // does not suit the pin); a Stream value is held as a place in `changes`
    // (which must outlive Finish and only grow) and read by Finish.
    bool Add(int32_t pin, int64_t frame, const std::string& text, const std::string& where,
             std::vector<TimedPinValue>* changes, std::string* error);

    // Reads the held Stream values into their places; false with `error`
    // (the change's `where` first) for the first that does not suit its pin.
    // Then prints a warning line (WarnAboutValues) for each --set value and
    // each change the module limits.
    bool Finish(std::string* error);

private:
    struct Held {
        int32_t pin;
        int64_t frame;
        std::string text;
        std::string where;
        std::vector<TimedPinValue>* changes;
        size_t index;
    };
    sehost::Instance& m_instance;
    double m_rate;
    std::map<int32_t, sehost::PinValue> m_sets;
    ListTimeline m_lists;
    std::vector<Held> m_held;  // every change, in the order given
};

}  // namespace setool
