// The sleep after the idle notice and the wake on changed input, kept for
// one module as the real host keeps them. The patch (se_host's engine) and
// the LV2 bridge both run their modules' blocks through it:
//   - a module that sends the idle notice (host opcode 10) during a block is
//     not processed again, and its output Stream buffers hold silence, until
//     a block brings it a pin update or an input sample that differs from
//     the last one it saw;
//   - that block resumes it (opcode 8) before its updates are sent, since
//     the module's clock stood still while it slept.
//
// Per block, with the input buffers [0, frames) filled:
//     if (gate.Wake(instance, frames, !updates.empty())) {
//         send the updates ...
//         gate.Process(instance, frames);
//     }
//
// Real-time safe after Reset: nothing is allocated, locked or asked of the
// system.
#pragma once

#include <cstdint>
#include <vector>

#include "host/instance.h"

namespace sehost {

class IdleGate {
public:
    // For a module just made: awake, every last input sample 0.
    void Reset(const Instance& instance);

    // True from the block in which the module sent the idle notice until a
    // block wakes it.
    bool sleeping() const { return m_sleeping; }

    // Whether the block runs. False while the module sleeps and the block
    // brings no update (`updates` false) and the same input samples: the
    // module is not called, its output Stream buffers [0, frames) are
    // zeroed and the host clock moves on by `frames`. True otherwise; a
    // sleeping module is resumed first.
    bool Wake(Instance& instance, int32_t frames, bool updates);

    // Processes [0, frames) and notes an idle notice sent during it, and
    // each input Stream pin's last sample.
    void Process(Instance& instance, int32_t frames);

    // The last sample the module saw on input pin `pin` (0 before any).
    float last_input(int32_t pin) const { return m_last_inputs[static_cast<size_t>(pin)]; }

private:
    bool InputsChanged(const Instance& instance, int32_t frames) const;

    std::vector<float> m_last_inputs;  // per pin; only input Stream pins are written
    bool m_sleeping = false;
};

}  // namespace sehost
