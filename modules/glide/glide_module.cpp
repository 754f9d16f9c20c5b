#include "modules/glide/glide_module.h"

#include <algorithm>

namespace {
constexpr int32_t kInputPin = 0;
constexpr int32_t kRatePin = 1;
constexpr int32_t kOutputPin = 2;

const char kName[] = "T-Glide";
const char kUniqueId[] = "Tessamoor Smoother";
const char kAbout[] =
    "Copyright 2003 Tessamoor, all rights reserved\n"
    "Version 0.8\n"
    "www.tessamoor.example";
}  // namespace

Module::Module(HostCallback host_callback) : SEModule_base(host_callback) {
    SetProcessFunction(&Module::ProcessSamples);
}

void Module::OnPinStatusChange(SEPin&) {
    // Both inputs shape the output, so it carries the livelier of the two.
    const int32_t status = std::max(GetPin(kInputPin).GetStatus(), GetPin(kRatePin).GetStatus());
    GetPin(kOutputPin).TransmitStatus(SampleClock(), status);
}

void Module::OnOpen() {
    SEModule_base::OnOpen();
    m_glide.Init(SampleRate());
}

bool Module::DescribeModule(ModuleInfo& info) {
    info.name = kName;
    info.unique_id = kUniqueId;
    info.about = kAbout;
    return true;
}

bool Module::DescribePin(int32_t index, PinInfo& info) {
    // The output has no default text: the host keeps what the record held.
    static const PinSpec kPins[] = {
        {"Input", PinDirection::In, PinDataType::Stream, "0", nullptr},
        {"Smooth Rate", PinDirection::In, PinDataType::Stream, "5", nullptr},
        {"Output", PinDirection::Out, PinDataType::Stream, nullptr, nullptr},
    };
    void* const variables[] = {&m_input, &m_rate, &m_output};
    return DescribeFromTable(kPins, variables, index, info);
}

void Module::ProcessSamples(int32_t buffer_offset, int32_t sampleFrames) {
    if (sampleFrames <= 0) return;
    const float* input = m_input + buffer_offset;
    float* output = m_output + buffer_offset;

    // One host request per stretch, not per sample.
    if (!GetPin(kRatePin).IsConnected()) {
        // Element by element, so that a host aiming both pins at one buffer
        // is served as well. Flushed like every other output sample, so that
        // the module never writes a subnormal, whichever way it passes the
        // input through.
        for (int32_t k = 0; k < sampleFrames; ++k) output[k] = glide::FlushSubnormal(input[k]);
        return;
    }
    m_glide.Process(input, m_rate + buffer_offset, output, sampleFrames);
}
