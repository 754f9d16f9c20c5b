// @TITLE@: a voltage-controlled amplifier, the "Input" times a gain that the
// "Level" control sets at every sample. Built on the current revision of the
// base layer.
#pragma once

#include <cstdint>

#include "modules/@NAME@/@NAME@_core.h"
#include "modules/@NAME@/@NAME@_pin_numbers.h"
#include "se_sdk/se_module_base.h"

namespace @NAME@ {

class Module : public SEModule_base {
public:
    explicit Module(HostCallback host_callback);
    ~Module() override = default;

    // Both inputs shape the output: it carries the livelier status of the two.
    void OnPinStatusChange(SEPin& pin) override;
    void OnOpen() override;
    bool DescribeModule(ModuleInfo& info) override;
    bool DescribePin(int32_t index, PinInfo& info) override;

    // The process function, run over each stretch between two events.
    virtual void ProcessSamples(int32_t buffer_offset, int32_t sampleFrames);

private:
    float* m_input = nullptr;
    float* m_level = nullptr;
    float* m_output = nullptr;
};

}  // namespace @NAME@
