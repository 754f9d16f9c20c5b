/*
 * Lays the command line's --in file and --set values over a patch while its file is being loaded.
 * ReadOverrides runs once per module as it is added and collects the values meant for it;
 * Overrides then tells the loader which of the file's own values to skip. FileFor swaps in the
 * --in file and notes that it was used. Finish has to come last: it reports --set texts that no
 * module claimed and an --in that nothing read, and only then drives the collected values into the
 * patch.
 */
#include "tools/se_host/patch_chain.h"

#include <algorithm>
#include <map>

#include "tools/common/pin_lookup.h"
#include "tools/common/pin_values.h"
#include "tools/common/text.h"
#include "tools/common/values.h"
#include "tools/se_host/signals.h"

namespace setool {
namespace {

// A label without a dot comes back whole: "osc.Pitch" and "osc" both give "osc". A --set text that
// lacks its pin thus still reaches its module's turn and gets FindPin's message.
std::string ModulePart(const std::string& label) { return label.substr(0, label.find('.')); }

// "module.pin" -> module and input pin; false with `error`.
bool FindPin(const sehost::Patch& patch, const std::string& label, int* module, int32_t* pin, std::string* error) {
    // The first dot separates the two names, so a pin name may hold further dots: "osc.Fine.Tune"
    // is pin "Fine.Tune" of module "osc".
    const size_t dot = label.find('.');
    if (dot == std::string::npos) {
        if (error) *error = "\"" + label + "\" should read module.pin";
        return false;
    }
    *module = patch.FindModule(label.substr(0, dot));
    if (*module < 0) {
        std::vector<std::string> names;
        for (int m = 0; m < patch.module_count(); ++m) names.push_back(patch.module_name(m));
        if (error) *error = "no module named \"" + label.substr(0, dot) + "\" (modules: " + JoinNames(names) + ")";
        return false;
    }
    *pin = FindInputPin(patch.instance(*module), label.substr(0, dot), label.substr(dot + 1), error);
    return *pin >= 0;
}

}  // namespace

// `m_set_used` takes its size from the member `m_sets`, which is declared and so initialised
// before it; the parameter `sets` has been moved from by then.
PatchChain::PatchChain(std::string input, std::vector<std::string> sets)
    : m_input(std::move(input)), m_sets(std::move(sets)), m_set_used(m_sets.size(), false) {}

std::string PatchChain::FileFor(const std::string& path) {
    if (!m_replaces_files) return path;
    // Finish looks at this flag to tell whether --in fed anything, so the "file" signals must be
    // read before it runs.
    m_input_used = true;
    return m_input;
}

bool PatchChain::ReadOverrides(sehost::Patch& patch, int module, double rate, std::string* error) {
    // Lists first, so that a Stream value in a unit that depends on a list
    // ("Q=2oct" with "Mode=Peak") is read with the list's overridden entry.
    const ValueContext lists_only = ValueContextFor(PinTableOf(patch.instance(module)), rate, {});
    std::map<int32_t, sehost::PinValue> given;
    // Pass 0 takes the pins that are not streams, pass 1 the Stream pins. With "f.Q=2oct" given
    // before "f.Mode=Peak", pass 0 skips Q and stores Mode in `given`; pass 1 then reads Q in a
    // context that knows Mode is Peak.
    for (int pass = 0; pass < 2; ++pass) {
        const ValueContext context =
            pass == 0 ? lists_only : ValueContextFor(PinTableOf(patch.instance(module)), rate, given);
        for (size_t i = 0; i < m_sets.size(); ++i) {
            const std::string& text = m_sets[i];
            std::string label, value;
            if (!SplitAssignment(text, &label, &value)) {
                if (error) *error = "--set " + text + ": expected MODULE.PIN=VALUE";
                return false;
            }
            // Left for the turn of the module it names. The form was checked above, so a malformed
            // text fails at the first module, whichever it was meant for.
            if (ModulePart(label) != patch.module_name(module)) continue;
            int found_module;
            int32_t pin;
            std::string problem;
            if (!FindPin(patch, label, &found_module, &pin, &problem)) {
                if (error) *error = "--set " + text + ": " + problem;
                return false;
            }
            const sehost::PinDescription& description = patch.instance(module).pins()[static_cast<size_t>(pin)];
            // Skips a pin that belongs to the other pass, before it is marked as used or parsed,
            // so each text is stored once.
            if ((description.data_type == PinDataType::Stream) != (pass == 1)) continue;
            m_set_used[i] = true;
            sehost::PinValue parsed;
            if (!ParsePinValue(description, value, context, &parsed, &problem)) {
                if (error) *error = "--set " + text + ": " + problem;
                return false;
            }
            // Compared by resolved module and pin number, not by spelling. `m_overrides` therefore
            // holds at most one value per pin.
            if (Overrides(module, pin)) {
                if (error) *error = "--set " + text + ": names " + label + " twice";
                return false;
            }
            given[pin] = parsed;
            m_overrides.push_back({module, pin, parsed, text});
        }
    }
    return true;
}

bool PatchChain::Overrides(int module, int32_t pin) const {
    return std::any_of(m_overrides.begin(), m_overrides.end(),
                       [&](const Override& o) { return o.module == module && o.pin == pin; });
}

bool PatchChain::Finish(sehost::Patch& patch, bool has_inputs, const std::vector<std::string>& inputs,
                        double sample_rate, int64_t* longest, std::string* error) {
    for (size_t i = 0; i < m_sets.size(); ++i) {
        // ReadOverrides has seen each module by now, so a text still unused names no module, or is
        // malformed in a patch without modules. FindPin is called here for the message it leaves
        // in `problem`.
        if (m_set_used[i]) continue;
        int module;
        int32_t pin;
        std::string label, value, problem;
        if (!SplitAssignment(m_sets[i], &label, &value)) problem = "expected MODULE.PIN=VALUE";
        else FindPin(patch, label, &module, &pin, &problem);
        if (error) *error = "--set " + m_sets[i] + ": " + problem;
        return false;
    }
    // Goes by the presence of the key: an empty "inputs" list also demands --in.
    if (has_inputs) {
        if (m_input.empty()) {
            if (error) *error = "the patch takes its audio from --in (its \"inputs\"): give --in FILE";
            return false;
        }
        std::string problem;
        const auto sources = OpenFileChannels(m_input, sample_rate, &problem);
        if (sources.empty()) {
            if (error) *error = "--in: " + (problem.empty() ? m_input + " has no channels" : problem);
            return false;
        }
        // Too many channels is an error, too few is not: a stereo file on three "inputs" drives
        // the first two and leaves the third without a signal from here.
        if (sources.size() > inputs.size()) {
            if (error)
                *error = "--in: " + m_input + " has " + std::to_string(sources.size()) + " channels but the patch has " +
                         std::to_string(inputs.size()) + " \"inputs\"";
            return false;
        }
        for (size_t c = 0; c < sources.size(); ++c) {
            int module;
            int32_t pin;
            const std::string where = "inputs[" + std::to_string(c) + "]: ";
            // FindPin must succeed first, as it fills in the module and pin that Drive uses.
            if (!FindPin(patch, inputs[c], &module, &pin, &problem) ||
                !patch.Drive(module, pin, sehost::HostSignal::FromSource(sources[c]), &problem)) {
                if (error) *error = where + problem;
                return false;
            }
            *longest = std::max(*longest, sources[c]->length());
        }
        m_input_used = true;
    }
    if (!m_input.empty() && !m_input_used) {
        if (error) *error = "--in: the patch has no \"file\" signal and no \"inputs\" for it to feed";
        return false;
    }
    // The text is kept with each value so that a pin the patch refuses is reported as the user
    // typed it.
    for (const Override& o : m_overrides) {
        std::string problem;
        if (!patch.Drive(o.module, o.pin, sehost::HostSignal::Constant(o.value.sample, o.value.value), &problem)) {
            if (error) *error = "--set " + o.text + ": " + problem;
            return false;
        }
    }
    return true;
}

}  // namespace setool
