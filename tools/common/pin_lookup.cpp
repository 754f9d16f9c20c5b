/*
 * Matches typed names to a module's pins and words the errors when that fails. The Find functions
 * trim the name and pass it to Matches, which tries ever looser comparisons on the inputs, the
 * outputs or both; only a single hit counts as found. FindPin turns a miss into a message, looking
 * at the opposite direction before it offers a suggestion. Pin numbers returned here also serve as
 * positions in instance.pins(), so a pin's index must equal its place in that list.
 */
#include "tools/common/pin_lookup.h"

#include <algorithm>
#include <cctype>
#include <functional>

#include "host/pin_symbols.h"
#include "tools/common/pin_values.h"

#include "tools/common/text.h"

namespace setool {
namespace {

// The cast matters: isalnum is undefined for a negative char, which a byte beyond ASCII can be.
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

enum class Side { Inputs, Outputs, Any };

bool OnSide(const sehost::PinDescription& pin, Side side) {
    return side == Side::Any || pin.IsOutput() == (side == Side::Outputs);
}

// The pins of `side` that `typed` names: those named so exactly; else those
// named so with letter case ignored; else those whose LV2 symbol the typed
// text makes ("smooth_rate", "smooth rate" and "Smooth-Rate" all name
// "Smooth Rate"). Several only where the module's names differ in case or
// punctuation alone.
std::vector<int32_t> Matches(const sehost::Instance& instance, const std::string& typed, Side side) {
    const auto& pins = instance.pins();
    // Made from the whole pin list, not just one side, so that symbols[i] belongs to pins[i].
    const std::vector<std::string> symbols = sehost::PinSymbols(pins);
    // Text without a letter or digit is kept out of the symbol test, so punctuation alone cannot
    // match a pin through whatever symbol is made of it.
    const bool has_word = std::any_of(typed.begin(), typed.end(), IsWordChar);
    const std::string lower = Lower(typed), symbol = sehost::MakeSymbol(typed, {});
    const std::function<bool(size_t)> tests[] = {
        [&](size_t i) { return pins[i].name == typed; },
        [&](size_t i) { return Lower(pins[i].name) == lower; },
        [&](size_t i) { return has_word && !symbols[i].empty() && symbols[i] == symbol; },
    };
    // The first test with a hit decides, and looser ones are not tried. With pins "Rate" and
    // "rate", typing "rate" finds one pin, while "RATE" fails the exact test and finds both in the
    // second.
    for (const auto& test : tests) {
        std::vector<int32_t> found;
        for (size_t i = 0; i < pins.size(); ++i)
            if (OnSide(pins[i], side) && test(i)) found.push_back(pins[i].index);
        if (!found.empty()) return found;
    }
    return {};
}

std::string Suggestion(const sehost::Instance& instance, const std::string& typed, Side side) {
    const auto& pins = instance.pins();
    const std::vector<std::string> symbols = sehost::PinSymbols(pins);
    std::vector<Spelling> spellings;
    for (size_t i = 0; i < pins.size(); ++i) {
        if (!OnSide(pins[i], side)) continue;
        // The name and the symbol carry the same number, so a slip in either spelling leads to the
        // pin's written name in the message.
        spellings.push_back({pins[i].name, static_cast<int>(i)});
        if (!symbols[i].empty()) spellings.push_back({symbols[i], static_cast<int>(i)});
    }
    const int closest = ClosestName(typed, spellings);
    return closest < 0 ? "" : " (did you mean " + Quoted(pins[static_cast<size_t>(closest)].name) + "?)";
}

int32_t FindPin(const sehost::Instance& instance, const std::string& module_label, const std::string& name,
                bool want_output, std::string* error) {
    const std::string wanted = Trim(name);
    const Side side = want_output ? Side::Outputs : Side::Inputs;
    const std::vector<int32_t> found = Matches(instance, wanted, side);
    if (found.size() == 1) return found[0];
    // A caller that passes no `error` gets its -1 here, before the work of composing a message.
    if (!error) return -1;
    const char* kind = want_output ? "output" : "input";
    // Several hits are reported as ambiguous, not settled by pin order; the exact spelling tells
    // the pins apart because Matches tries it first.
    if (found.size() > 1) {
        *error = Quoted(wanted) + " names " + std::to_string(found.size()) + " " + kind + " pins of " + module_label +
                 ": " + PinNames(instance, found) + "; give the name as written";
        return -1;
    }
    std::vector<std::string> names;
    for (const auto& pin : instance.pins())
        if (OnSide(pin, side)) names.push_back(pin.name);
    // The same name is tried on the other side: asking for input "Out" where "Out" is an output
    // gives "is an output", which helps more than "unknown". Several hits there fall through to
    // the unknown message.
    const std::vector<int32_t> other = Matches(instance, wanted, want_output ? Side::Inputs : Side::Outputs);
    if (other.size() == 1)
        *error = module_label + "." + instance.pins()[static_cast<size_t>(other[0])].name + " is an " +
                 (want_output ? "input" : "output");
    else
        *error = "unknown " + std::string(kind) + " pin " + Quoted(wanted) + " on " + module_label +
                 Suggestion(instance, wanted, side);
    *error += std::string("; ") + kind + "s: " + JoinNames(names);
    return -1;
}

}  // namespace

std::vector<std::string> ListEntries(const sehost::PinDescription& pin) { return pin.ListEntries(); }

std::string NumberedEntries(const std::vector<std::string>& entries) {
    std::vector<std::string> numbered;
    for (size_t i = 0; i < entries.size(); ++i) numbered.push_back(std::to_string(i) + " " + entries[i]);
    return JoinNames(numbered);
}

std::string InputPinNames(const sehost::Instance& instance) {
    std::vector<std::string> names;
    for (const auto& pin : instance.pins())
        if (!pin.IsOutput()) names.push_back(pin.name);
    return JoinNames(names);
}

std::string PinNames(const sehost::Instance& instance, const std::vector<int32_t>& pins) {
    return JoinNames(pins, [&](int32_t pin) { return instance.pins()[static_cast<size_t>(pin)].name; });
}

int32_t FindInputPin(const sehost::Instance& instance, const std::string& module_label, const std::string& name,
                     std::string* error) {
    return FindPin(instance, module_label, name, false, error);
}

int32_t FindAnyPin(const sehost::Instance& instance, const std::string& name) {
    // With both directions searched at once, a name shared by an input and an output gives two
    // hits and so -1.
    const std::vector<int32_t> found = Matches(instance, Trim(name), Side::Any);
    return found.size() == 1 ? found[0] : -1;
}

std::string PinSuggestion(const sehost::Instance& instance, const std::string& name) {
    return Suggestion(instance, Trim(name), Side::Any);
}

int32_t FindOutputPin(const sehost::Instance& instance, const std::string& module_label, const std::string& name,
                      std::string* error) {
    return FindPin(instance, module_label, name, true, error);
}

std::vector<int32_t> AudioInputPins(const sehost::Instance& instance, const pinmeaning::ModuleMeaning* table) {
    std::vector<int32_t> result;
    // The stream test comes first, so a setting is never taken for audio, whatever its name; the
    // pin's own IsAudioInput is handed on for TakesAudio to weigh.
    for (const auto& pin : instance.pins())
        if (pin.IsStreamInput() && pinmeaning::TakesAudio(table, pin.index, pin.name, pin.IsAudioInput()))
            result.push_back(pin.index);
    return result;
}

// Takes a non-const instance because PinTableOf needs one to ask the module for its id; callers
// that hold a const instance pass the table themselves.
std::vector<int32_t> AudioInputPins(sehost::Instance& instance) { return AudioInputPins(instance, PinTableOf(instance)); }

std::vector<int32_t> OutputStreamPins(const sehost::Instance& instance) {
    std::vector<int32_t> result;
    for (const auto& pin : instance.pins())
        if (pin.IsOutput() && pin.IsStream()) result.push_back(pin.index);
    return result;
}

}  // namespace setool
