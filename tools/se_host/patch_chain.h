// A patch file used as an effect chain: what `se_host patch FILE --in AUDIO
// --set MODULE.PIN=VALUE` adds to the patch the file describes.
//   --in: the audio file's channels feed, in order, the pins the patch's
//         "inputs" names; a patch without "inputs" has every "file" signal
//         read the --in file instead of its own.
//   --set: a module's pin value that wins over any value the file gives the
//         pin (a "set" entry or a signal); a pin fed by a wire or by --in
//         cannot take one.
// The patch file's loader calls these hooks while it builds the patch; each
// answers false with one line in `error`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/patch.h"

namespace setool {

class PatchChain {
public:
    // `input`: the --in file's path (empty: none); `sets`: the --set texts.
    PatchChain(std::string input, std::vector<std::string> sets);

    // Before the "file" signals are read: whether --in takes their place.
    void SetHasInputs(bool has_inputs) { m_replaces_files = !m_input.empty() && !has_inputs; }
    // The file a "file" signal naming `path` reads.
    std::string FileFor(const std::string& path);

    // Right after module `module` is added, before its own values: reads the
    // --set texts that name it.
    bool ReadOverrides(sehost::Patch& patch, int module, double rate, std::string* error);
    // Whether --set gives this pin its value (the file's value is then skipped).
    bool Overrides(int module, int32_t pin) const;

    // Once the file's signals are in: feeds `inputs` ("module.pin" labels,
    // `has_inputs` telling whether the file has the key) from the --in
    // file's channels opened at `sample_rate`, then drives every --set pin.
    // Fails for a --set that names no module, an --in with nothing to feed
    // or "inputs" without --in. `longest` grows to the --in file's length.
    bool Finish(sehost::Patch& patch, bool has_inputs, const std::vector<std::string>& inputs, double sample_rate,
                int64_t* longest, std::string* error);

private:
    struct Override {
        int module;
        int32_t pin;
        sehost::PinValue value;
        std::string text;
    };
    std::string m_input;
    std::vector<std::string> m_sets;
    std::vector<bool> m_set_used;
    std::vector<Override> m_overrides;
    bool m_replaces_files = false;
    bool m_input_used = false;
};

}  // namespace setool
