/*
 * Connects the host's pin buffers to a sine oscillator. The tables describe the module and its
 * pins, and DescribePin pairs the rows with the members that hold their buffers or value. OnOpen
 * prepares the oscillator before ProcessSamples hands it a stretch of pitch and output, with one
 * scale for the whole stretch.
 */
#include "modules/purewave/purewave_module.h"

#include <iterator>

namespace purewave {
namespace {

const ModuleSpec kModule = {
    kModuleName,
    kUniqueId,
    "Purewave module v 1.1\n"
    "Copyright 2003 brannick\n"
    "All rights reserved\n"
    "www.brannick-audio.example\n"
    "modules@brannick-audio.example",
};

// Rows in Pin order.
const PinSpec kPins[] = {
    {"Pitch", PinDirection::In, PinDataType::Stream, "5", nullptr},
    {"Signal Out", PinDirection::Out, PinDataType::Stream, "0", nullptr},
    {"Freq Scale", PinDirection::Setting, PinDataType::List, "0", "1 Volt/Octave,1 Volt/kHz"},
};
static_assert(std::size(kPins) == kPinCount, "one row per pin");

}  // namespace

void Module::OnOpen() {
    SetProcessFunction(&Module::ProcessSamples);
    // Must precede GetPin below, since the base's OnOpen builds the pins.
    SEModule_base::OnOpen();
    m_oscillator.Init(SampleRate());
    GetPin(kSignalOutPin).TransmitStatus(SampleClock(), PinStatus::Streaming);
}

bool Module::DescribeModule(ModuleInfo& info) { return DescribeFromTable(kModule, info); }

bool Module::DescribePin(int32_t index, PinInfo& info) {
    // Addresses in kPins row order, which is not the order the members are declared in.
    void* const variables[] = {&m_pitch, &m_signal_out, &m_freq_scale};
    return DescribeFromTable(kPins, variables, index, info);
}

void Module::ProcessSamples(int32_t buffer_offset, int32_t sampleFrames) {
    if (sampleFrames <= 0) return;
    m_oscillator.Process(m_pitch + buffer_offset, m_signal_out + buffer_offset, sampleFrames,
                         m_freq_scale);
}

}  // namespace purewave
