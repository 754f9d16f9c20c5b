/*
 * Keeps the last sample each input stream pin gave its module and compares new blocks with it, to
 * decide whether a sleeping module must run. Wake comes first in a block and either silences the
 * outputs or lets the module run; Process follows only when it answered true. Both rely on Reset
 * having sized the stored samples to the pins.
 */
#include "host/idle_gate.h"

#include <algorithm>
#include <cstring>

namespace sehost {
namespace {

// Compares bits, not values: a steady NaN counts as unchanged, while -0 after +0 counts as a
// change.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool IsInputStream(const PinDescription& pin) { return !pin.IsOutput() && pin.IsStream(); }

}  // namespace

void IdleGate::Reset(const Instance& instance) {
    m_last_inputs.assign(instance.pins().size(), 0.0f);
    m_sleeping = false;
}

bool IdleGate::InputsChanged(const Instance& instance, int32_t frames) const {
    const auto& pins = instance.pins();
    for (size_t p = 0; p < pins.size(); ++p) {
        if (!IsInputStream(pins[p])) continue;
        const float* buffer = instance.Buffer(static_cast<int32_t>(p));
        for (int32_t k = 0; k < frames; ++k)
            if (!SameBits(buffer[k], m_last_inputs[p])) return true;
    }
    return false;
}

bool IdleGate::Wake(Instance& instance, int32_t frames, bool updates) {
    if (!m_sleeping) return true;
    if (!updates && !InputsChanged(instance, frames)) {
        const auto& pins = instance.pins();
        for (size_t p = 0; p < pins.size(); ++p) {
            if (!pins[p].IsOutput() || !pins[p].IsStream()) continue;
            float* buffer = instance.Buffer(static_cast<int32_t>(p));
            std::fill(buffer, buffer + frames, 0.0f);
        }
        instance.SetHostClock(instance.HostClock() + static_cast<uint32_t>(frames));
        return false;
    }
    m_sleeping = false;
    instance.Resume();
    return true;
}

void IdleGate::Process(Instance& instance, int32_t frames) {
    // The instance only counts notices, so a rise across the call means one came in this block.
    const int64_t notices = instance.idle_notices();
    instance.Process(0, frames);
    if (instance.idle_notices() > notices) m_sleeping = true;
    const auto& pins = instance.pins();
    // Needs at least one frame, since the sample kept is at frames - 1.
    for (size_t p = 0; p < pins.size(); ++p)
        if (IsInputStream(pins[p])) m_last_inputs[p] = instance.Buffer(static_cast<int32_t>(p))[frames - 1];
}

}  // namespace sehost
