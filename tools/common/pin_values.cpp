/*
 * Reads pin values in the light of a module's pin table and reports those the module limits. A
 * ValueContext carries the table, the sample rate and the list entries that decide how a Stream
 * value is read; ValueContextFor builds it for values that hold from the start, ListTimeline for
 * any frame. TimedValues feeds list changes into its timeline as they are added and reads Stream
 * text only in Finish, when the timeline is complete. Warnings go to stderr and do not make a call
 * fail.
 */
#include "tools/common/pin_values.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "se_sdk/se_numeric.h"
#include "tools/common/units.h"

namespace setool {
namespace {

// The row must agree with the pin in name as well as index; a pin whose name differs from the
// table's is treated as having no row.
const pinmeaning::PinMeaning* RowOf(const ValueContext& context, const sehost::PinDescription& pin) {
    const pinmeaning::PinMeaning* row = context.table ? context.table->PinAt(pin.index) : nullptr;
    return row && pin.name == row->name ? row : nullptr;
}

void PrintValueWarning(const std::string& warning) {
    if (!warning.empty()) std::fprintf(stderr, "se_host: warning: %s\n", warning.c_str());
}

}  // namespace

const pinmeaning::ModuleMeaning* PinTableOf(sehost::Instance& instance) {
    ModuleInfo info{};
    if (!instance.DescribeModule(info) || !info.unique_id) return nullptr;
    return pinmeaning::FindByUniqueId(info.unique_id);
}

ValueContext ValueContextFor(const pinmeaning::ModuleMeaning* table, double rate,
                             const std::map<int32_t, sehost::PinValue>& values) {
    ValueContext context;
    context.table = table;
    context.conditions.sample_rate = rate;
    if (!table) return context;
    // Only pins the table marks as lists become choices, because those entries select which
    // readings and ranges apply to other pins.
    for (const auto& value : values) {
        const pinmeaning::PinMeaning* pin = table->PinAt(value.first);
        if (pin && pin->role == pinmeaning::Role::List)
            context.conditions.choices.emplace_back(value.first, value.second.value);
    }
    return context;
}

std::string ValueWarning(const ValueContext& context, const sehost::PinDescription& pin,
                         const sehost::PinValue& value) {
    const pinmeaning::PinMeaning* row = RowOf(context, pin);
    if (!row) return "";
    if (row->role == pinmeaning::Role::List) return units::ListWarning(*row, value.value);
    if (!pin.IsStream()) return "";
    // The stored sample is scaled back to volts, the unit the range check works in. The table
    // cannot be null here, since RowOf found a row in it.
    return units::RangeWarning(*context.table, *row, context.conditions,
                               static_cast<double>(value.sample) * se::kVoltsPerUnit);
}

void WarnAboutValues(sehost::Instance& instance, const std::map<int32_t, sehost::PinValue>& values, double rate,
                     int32_t only) {
    const ValueContext context = ValueContextFor(PinTableOf(instance), rate, values);
    if (!context.table) return;
    for (const auto& value : values) {
        // The context above is built from all the values even when only one pin is reported, so
        // that pin is still judged against the list entries given with it.
        if ((only >= 0 && value.first != only) || value.first < 0 ||
            value.first >= static_cast<int32_t>(instance.pins().size()))
            continue;
        PrintValueWarning(ValueWarning(context, instance.pins()[static_cast<size_t>(value.first)], value.second));
    }
}

void ListTimeline::Change(int32_t pin, int64_t frame, int32_t entry) {
    m_changes[pin].push_back({frame, entry});
    m_sorted = false;
}

// Sorting is put off until a context is asked for, so a run of Change calls costs one sort. It
// happens inside a const method, which is why the changes and the flag are mutable.
ValueContext ListTimeline::At(int64_t frame) const {
    using Change = std::pair<int64_t, int32_t>;
    if (!m_sorted) {
        for (auto& changes : m_changes)
            std::stable_sort(changes.second.begin(), changes.second.end(),
                             [](const Change& a, const Change& b) { return a.first < b.first; });
        m_sorted = true;
    }
    std::map<int32_t, int32_t> entries = m_start;
    for (const auto& changes : m_changes) {
        // The last change at or before `frame`: among equal frames, the last given.
        const auto after = std::upper_bound(changes.second.begin(), changes.second.end(), frame,
                                            [](int64_t f, const Change& c) { return f < c.first; });
        // With changes (0, 1), (100, 2), (100, 3) and frame 100, the search ends past the last one
        // and the step back gives entry 3. When no change is that early, the start entry stays, if
        // there is one.
        if (after != changes.second.begin()) entries[changes.first] = std::prev(after)->second;
    }
    ValueContext context;
    context.table = m_table;
    context.conditions.sample_rate = m_rate;
    for (const auto& entry : entries) context.conditions.choices.emplace_back(entry.first, entry.second);
    return context;
}

TimedValues::TimedValues(sehost::Instance& instance, double rate, const std::map<int32_t, sehost::PinValue>& sets)
    : m_instance(instance), m_rate(rate), m_sets(sets), m_lists(PinTableOf(instance), rate) {
    for (const auto& set : sets)
        if (set.first >= 0 && set.first < static_cast<int32_t>(instance.pins().size()) &&
            !instance.pins()[static_cast<size_t>(set.first)].IsStream())
            m_lists.Start(set.first, set.second.value);
}

bool TimedValues::Add(int32_t pin, int64_t frame, const std::string& text, const std::string& where,
                      std::vector<TimedPinValue>* changes, std::string* error) {
    const sehost::PinDescription& description = m_instance.pins()[static_cast<size_t>(pin)];
    sehost::PinValue value;
    // Anything but a Stream value is read now, because later Stream values may depend on it. A
    // failure returns before either list has grown.
    if (!description.IsStream()) {
        if (!ParsePinValue(description, text, ValueContext{}, &value, error)) return false;
        m_lists.Change(pin, frame, value.value);
    }
    // The place is kept as an index taken before the push, since growing the vector may move its
    // elements.
    m_held.push_back({pin, frame, text, where, changes, changes->size()});
    changes->push_back({frame, value});
    return true;
}

bool TimedValues::Finish(std::string* error) {
    for (const Held& held : m_held) {
        const sehost::PinDescription& description = m_instance.pins()[static_cast<size_t>(held.pin)];
        const ValueContext context = m_lists.At(held.frame);
        sehost::PinValue& value = (*held.changes)[held.index].second;
        // Other types were already read by Add. Reading stops at the first failure, before any
        // warning is printed; values read before it stay in their places.
        if (description.IsStream() && !ParsePinValue(description, held.text, context, &value, error)) {
            if (error) *error = held.where + *error;
            return false;
        }
    }
    WarnAboutValues(m_instance, m_sets, m_rate);
    for (const Held& held : m_held) {
        const std::string warning = ValueWarning(
            m_lists.At(held.frame), m_instance.pins()[static_cast<size_t>(held.pin)], (*held.changes)[held.index].second);
        if (!warning.empty()) PrintValueWarning(held.where + warning);
    }
    return true;
}

}  // namespace setool
