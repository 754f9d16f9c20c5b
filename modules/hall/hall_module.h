// TB-Hall: a stereo reverberator with size, width, damping, mix and gate
// inputs and the modes Normal, Freeze and Gated. Built on the current
// revision of the base layer.
//
// Controls are read at the first sample of each stretch and limited to their
// ranges (hall_controls.h); the module then applies the mode and runs the
// network over the stretch. While both audio inputs are static it keeps
// running until its outputs have died away, then tells the host it may idle
// (host opcode 10).
#pragma once

#include <cstdint>

#include "modules/hall/hall_pin_numbers.h"
#include "modules/hall/reverb_model.h"
#include "se_sdk/se_module_base.h"

namespace hall {

class Module : public SEModule_base {
public:

    // Created by `main`: the model silent and not frozen, ProcessReverb chosen.
    explicit Module(HostCallback host_callback);
    ~Module() override = default;

    // After any pin update (SampleClock() is the event's time stamp): follows
    // the connection of "R In" (mono), unfreezes and clears the network when
    // "L In (mono)" is disconnected, reports the larger audio input status
    // on both outputs and chooses ProcessReverb (streaming input) or
    // ProcessTail (static input, countdown restarted).
    void OnPinStatusChange(SEPin& pin) override;
    // Builds the pins; then mono, Normal mode, no release pending.
    void OnOpen() override;
    // Name, identifier and the about text; the texts live as long as the
    // library, so the host may keep the pointers. Written by hand rather
    // than from a module table: the about text is formatted at run time.
    bool DescribeModule(ModuleInfo& info) override;
    bool DescribePin(int32_t index, PinInfo& info) override;

    // Process function while an audio input streams: reads the controls at
    // the stretch's first sample, applies the mode, runs the network over the
    // stretch and notes whether its outputs look silent. A network that a
    // non-finite input has poisoned is reset at the end of the stretch that
    // shows it, so the module recovers once its inputs are finite again.
    void ProcessReverb(int32_t buffer_offset, int32_t sampleFrames);
    // Process function while both audio inputs are static: ProcessReverb,
    // then, once BlockSize() samples have passed since the last status
    // change, the idle notice on every stretch that ends silent with no
    // event queued.
    void ProcessTail(int32_t buffer_offset, int32_t sampleFrames);

    // The network, for inspection by tests.
    const ReverbModel& Model() const { return m_model; }

private:
    void ApplyGatedMode(float gate, float mix, float step);
    // Called at the end of every stretch with its last output samples: resets
    // the network when they or its comb states are not finite.
    void RecoverFromNonFinite(float last_left, float last_right);

    ReverbModel m_model;
    float* m_gate_in = nullptr;
    float* m_left_in = nullptr;
    float* m_right_in = nullptr;
    float* m_left_out = nullptr;
    float* m_right_out = nullptr;
    float* m_size_in = nullptr;
    float* m_width_in = nullptr;
    float* m_damp_in = nullptr;
    float* m_mix_in = nullptr;
    int32_t m_mode = kModeNormal;  // the pin layer writes the low 16 bits
    float m_gate_level = 0.0f;     // Gated: last gate sample above 0; > 0 while a release is due
    float m_fade = 0.0f;           // Gated: release progress, 0 up to at least 1
    int32_t m_mono = 1;            // nonzero while "R In" is not connected
    int32_t m_countdown = 0;       // ProcessTail: samples still to run before idling
    bool m_silent = false;         // the last stretch passed the silence test
};

}  // namespace hall
