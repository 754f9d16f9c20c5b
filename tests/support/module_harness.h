// Drives a module the way the host does, for module tests: an Instance made
// from a factory (the test's own, linking the module, or a deliverable's
// "main"), opened at a rate, fed input buffers, with pin updates at stamps.
#pragma once

#include <cstdint>
#include <vector>

#include "host/instance.h"

namespace setest {

// The factory of a module linked into the test program (no "main" export:
// that symbol name belongs to the test program).
template <class M>
SEPlug* SE_CDECL LinkedFactory(HostCallback callback) {
    M* module = new M(callback);
    return module->Plug();
}

// Runs `frames` samples through `instance` in blocks of `block`, taking the
// input pins' samples from `inputs` (pin -> signal) and collecting `output`.
struct Signal {
    int32_t pin;
    std::vector<float> samples;
};

inline std::vector<float> Run(sehost::Instance& instance, const std::vector<Signal>& inputs,
                              int32_t output, int32_t frames, int32_t block, int32_t offset = 0) {
    std::vector<float> out;
    out.reserve(static_cast<size_t>(frames));
    for (int32_t done = 0; done < frames; done += block) {
        const int32_t n = frames - done < block ? frames - done : block;
        instance.ReserveBuffers(offset + n);
        for (const auto& in : inputs) {
            float* buffer = instance.Buffer(in.pin);
            for (int32_t k = 0; k < n; ++k) {
                const size_t at = static_cast<size_t>(done + k);
                buffer[offset + k] = at < in.samples.size() ? in.samples[at] : in.samples.back();
            }
        }
        instance.Process(offset, n);
        const float* o = instance.Buffer(output);
        out.insert(out.end(), o + offset, o + offset + n);
    }
    return out;
}

}  // namespace setest
