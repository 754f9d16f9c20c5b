#include "tools/common/pin_lookup.h"

#include <algorithm>
#include <cctype>

#include "tools/common/text.h"

namespace setool {
namespace {

int32_t FindPin(const sehost::Instance& instance, const std::string& module_label, const std::string& name,
                bool want_output, std::string* error) {
    const std::string wanted = Trim(name);
    bool other_side = false;
    std::vector<std::string> names;
    for (const auto& pin : instance.pins()) {
        if (pin.IsOutput() == want_output) {
            if (pin.name == wanted) return pin.index;
            names.push_back(pin.name);
        } else if (pin.name == wanted) {
            other_side = true;
        }
    }
    if (error) {
        const char* side = want_output ? "output" : "input";
        *error = other_side ? module_label + "." + Excerpt(wanted) + " is an " + (want_output ? "input" : "output")
                            : "unknown " + std::string(side) + " pin " + Quoted(wanted) + " on " + module_label;
        *error += std::string("; ") + side + "s: " + JoinNames(names);
    }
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

int32_t FindOutputPin(const sehost::Instance& instance, const std::string& module_label, const std::string& name,
                      std::string* error) {
    return FindPin(instance, module_label, name, true, error);
}

std::vector<int32_t> AudioInputPins(const sehost::Instance& instance) {
    std::vector<int32_t> result;
    for (const auto& pin : instance.pins())
        if (pin.IsAudioInput()) result.push_back(pin.index);
    return result;
}

std::vector<int32_t> OutputStreamPins(const sehost::Instance& instance) {
    std::vector<int32_t> result;
    for (const auto& pin : instance.pins())
        if (pin.IsOutput() && pin.IsStream()) result.push_back(pin.index);
    return result;
}

}  // namespace setool
