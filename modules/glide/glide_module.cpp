#include "modules/glide/glide_module.h"

#include <algorithm>
#include <iterator>

namespace glide {
namespace {

const ModuleSpec kModule = {
    kModuleName,
    kUniqueId,
    "Copyright 2003 Tessamoor, all rights reserved\n"
    "Version 0.8\n"
    "www.tessamoor.example",
};

// Rows in Pin order. The output has no default text: the host keeps what the
// record held.
const PinSpec kPins[] = {
    {"Input", PinDirection::In, PinDataType::Stream, "0", nullptr},
    {"Smooth Rate", PinDirection::In, PinDataType::Stream, "5", nullptr},
    {"Output", PinDirection::Out, PinDataType::Stream, nullptr, nullptr},
};
static_assert(std::size(kPins) == kPinCount, "one row per pin");

}  // namespace

Module::Module(HostCallback host_callback) : SEModule_base(host_callback) {
    SetProcessFunction(&Module::ProcessSamples);
}

void Module::OnPinStatusChange(SEPin&) {
    // Both inputs shape the output, so it carries the livelier of the two.
    const int32_t status = std::max(GetPin(kInputPin).GetStatus(), GetPin(kSmoothRatePin).GetStatus());
    GetPin(kOutputPin).TransmitStatus(SampleClock(), status);
}

void Module::OnOpen() {
    SEModule_base::OnOpen();
    m_glide.Init(SampleRate());
}

bool Module::DescribeModule(ModuleInfo& info) { return DescribeFromTable(kModule, info); }

bool Module::DescribePin(int32_t index, PinInfo& info) {
    void* const variables[] = {&m_input, &m_rate, &m_output};
    return DescribeFromTable(kPins, variables, index, info);
}

void Module::ProcessSamples(int32_t buffer_offset, int32_t sampleFrames) {
    if (sampleFrames <= 0) return;
    const float* input = m_input + buffer_offset;
    float* output = m_output + buffer_offset;

    // One host request per stretch, not per sample: the one that
    // IsConnected() on "Smooth Rate" sends, sent directly. The pin table has
    // the described pins while the module is open (the base runs this only
    // then), so the pin's request names this module and the pin's own
    // number; going through the table to the pin and back to the module
    // would only add loads, each waiting for the one before, to the path
    // into the host.
    if (CallHost(kHostIsPinConnected, kSmoothRatePin) == 0) {
        // Flushed like every other output sample, so that the module never
        // writes a subnormal, whichever way it passes the input through; a
        // host may aim both pins at one buffer.
        GlideCore::CopyFlushed(input, output, sampleFrames);
        return;
    }
    m_glide.Process(input, m_rate + buffer_offset, output, sampleFrames);
}

}  // namespace glide
