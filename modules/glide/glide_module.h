// T-Glide: turns a stepped signal into straight-line ramps. An unconnected
// rate pin, or a rate sample not above 0, lets the input through (subnormal
// samples flushed to zero). Built on the earlier revision of the base layer.
#pragma once

#include <cstdint>

#include "modules/glide/glide_core.h"
#include "modules/glide/glide_pin_numbers.h"
#include "se_sdk/se_module_base.h"

namespace glide {

class Module : public SEModule_base {
public:
    // Selects ProcessSamples as the process function, once: open and the pin
    // updates never change it.
    explicit Module(HostCallback host_callback);
    ~Module() override = default;

    // After any pin update: sends the larger of the two input statuses on
    // "Output", at the update's sample clock, whether or not it changed.
    void OnPinStatusChange(SEPin& pin) override;
    // Builds the pins, then clears the ramp, keeps the sample rate and fills
    // the ramp-time table. A later rate change waits for the next open.
    void OnOpen() override;
    bool DescribeModule(ModuleInfo& info) override;
    bool DescribePin(int32_t index, PinInfo& info) override;

    // The process function, run by the base over each stretch between
    // events. Asks the host once whether "Smooth Rate" is connected: if not,
    // copies the input and leaves the ramp alone; if so, smooths sample by
    // sample. Either way every sample written goes through
    // se::FlushBelowFltMin(), so no subnormal ever reaches "Output".
    // Writes nothing for `sampleFrames` <= 0.
    virtual void ProcessSamples(int32_t buffer_offset, int32_t sampleFrames);

    // Ramp time in seconds for a rate in volts; valid after open.
    float LookupPeriod(float volts) const { return m_glide.LookupPeriod(volts); }
    // The smoother's state, for diagnostics and tests.
    const GlideCore& glide() const { return m_glide; }

private:
    float* m_input = nullptr;
    float* m_rate = nullptr;
    float* m_output = nullptr;
    // Sample rate, ramp state and the ramp-time table, all held inline.
    GlideCore m_glide;
};

}  // namespace glide
