// Purewave: a sine oscillator of amplitude 5 V on a 1 V/octave or 1 V/kHz
// pitch input. Built on the current revision of the base layer.
#pragma once

#include <cstdint>

#include "modules/purewave/purewave_pin_numbers.h"
#include "modules/purewave/sine_oscillator.h"
#include "se_sdk/se_module_base.h"

namespace purewave {

class Module : public SEModule_base {
public:
    explicit Module(HostCallback host_callback) : SEModule_base(host_callback) {}
    ~Module() override = default;

    // Neither a status change nor a new scale acts by itself: the scale
    // takes effect at the next pitch change.
    void OnPinStatusChange(SEPin&) override {}
    // Chooses ProcessSamples, builds the pins, resets the oscillator and
    // reports the output as streaming from now on.
    void OnOpen() override;
    bool DescribeModule(ModuleInfo& info) override;
    bool DescribePin(int32_t index, PinInfo& info) override;

    // The process function: one oscillator step per sample of the stretch.
    virtual void ProcessSamples(int32_t buffer_offset, int32_t sampleFrames);

private:
    float* m_pitch = nullptr;
    int16_t m_freq_scale = 0;  // kVoltPerOctave, or anything else for 1 V/kHz
    float* m_signal_out = nullptr;
    SineOscillator m_oscillator;
};

}  // namespace purewave
