#include "modules/purewave/purewave_module.h"

namespace {
constexpr int32_t kPitchPin = 0;
constexpr int32_t kSignalOutPin = 1;
constexpr int32_t kFreqScalePin = 2;

const char kName[] = "Purewave";
const char kUniqueId[] = "brannick Purewave";
const char kAbout[] =
    "Purewave module v 1.1\n"
    "Copyright 2003 brannick\n"
    "All rights reserved\n"
    "www.brannick-audio.example\n"
    "modules@brannick-audio.example";
}  // namespace

void Module::OnOpen() {
    SetProcessFunction(&Module::ProcessSamples);
    SEModule_base::OnOpen();
    m_oscillator.Init(SampleRate());
    GetPin(kSignalOutPin).TransmitStatus(SampleClock(), PinStatus::Streaming);
}

bool Module::DescribeModule(ModuleInfo& info) {
    info.name = kName;
    info.unique_id = kUniqueId;
    info.about = kAbout;
    return true;
}

bool Module::DescribePin(int32_t index, PinInfo& info) {
    switch (index) {
    case kPitchPin:
        info.name = "Pitch";
        info.direction = PinDirection::In;
        info.data_type = PinDataType::Stream;
        info.variable = &m_pitch;
        info.default_value = "5";
        return true;
    case kSignalOutPin:
        info.name = "Signal Out";
        info.direction = PinDirection::Out;
        info.data_type = PinDataType::Stream;
        info.variable = &m_signal_out;
        info.default_value = "0";
        return true;
    case kFreqScalePin:
        info.name = "Freq Scale";
        info.direction = PinDirection::Setting;
        info.data_type = PinDataType::List;
        info.variable = &m_freq_scale;
        info.default_value = "0";
        info.extra = "1 Volt/Octave,1 Volt/kHz";
        return true;
    default:
        return false;
    }
}

void Module::ProcessSamples(int32_t buffer_offset, int32_t sampleFrames) {
    if (sampleFrames <= 0) return;
    m_oscillator.Process(m_pitch + buffer_offset, m_signal_out + buffer_offset, sampleFrames,
                         m_freq_scale);
}
