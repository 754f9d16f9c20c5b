/*
 * Joins the amplifier core to the module base. The base builds its pin table from the descriptions
 * here, then calls ProcessSamples for each stretch between events; pin updates arrive between
 * stretches and only pass a status on.
 */
#include "modules/@NAME@/@NAME@_module.h"

#include <algorithm>
#include <iterator>

namespace @NAME@ {
namespace {

const ModuleSpec kModule = {
    kModuleName,
    kUniqueId,
    "@TITLE@ version 1.0\n"
    "a voltage-controlled amplifier",
};

// Rows in Pin order: name, direction, type, default volts, and for a
// control its range (highest, lowest, highest, lowest volts) or a list's
// entries ("Off,On").
const PinSpec kPins[] = {
    {"Input", PinDirection::In, PinDataType::Stream, "0", nullptr},
    {"Level", PinDirection::In, PinDataType::Stream, "10", "10,0,10,0"},
    {"Output", PinDirection::Out, PinDataType::Stream, "0", nullptr},
};
static_assert(std::size(kPins) == kPinCount, "one row per pin");

}  // namespace

Module::Module(HostCallback host_callback) : SEModule_base(host_callback) {
    SetProcessFunction(&Module::ProcessSamples);
}

void Module::OnPinStatusChange(SEPin&) {
    // Reads both pins whichever one changed; the larger number wins.
    const int32_t status = std::max(GetPin(kInputPin).GetStatus(), GetPin(kLevelPin).GetStatus());
    GetPin(kOutputPin).TransmitStatus(SampleClock(), status);
}

void Module::OnOpen() { SEModule_base::OnOpen(); }

bool Module::DescribeModule(ModuleInfo& info) { return DescribeFromTable(kModule, info); }

bool Module::DescribePin(int32_t index, PinInfo& info) {
    // Keep in kPins row order: the index selects the pin's buffer pointer too.
    void* const variables[] = {&m_input, &m_level, &m_output};
    return DescribeFromTable(kPins, variables, index, info);
}

void Module::ProcessSamples(int32_t buffer_offset, int32_t sampleFrames) {
    if (sampleFrames <= 0) return;
    // With an event 20 samples into a 64-sample block at offset 0, the calls are (0, 20) and (20,
    // 44).
    ProcessLevel(m_input + buffer_offset, m_level + buffer_offset, m_output + buffer_offset, sampleFrames);
}

}  // namespace @NAME@
