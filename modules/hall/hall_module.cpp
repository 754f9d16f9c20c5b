#include "modules/hall/hall_module.h"

#include <cmath>
#include <cstdio>

#include "modules/hall/hall_controls.h"

namespace hall {
namespace {

const char kVersion[] = "v1.2.1";
const char kAboutFormat[] =
    "TB-Hall module %s\n"
    "Copyright 2003 Tessamoor and Orrin Vale\n"
    "All rights reserved\n"
    "\n"
    "www.tessamoor.example\n"
    "www.orrinvale.example";
constexpr int kAboutSize = 512;

constexpr float kFreezeOn = 0.5f;
constexpr double kSilenceThreshold = 1e-8;

// The about text, formatted once into storage that outlives every module
// object, so the pointer the host keeps never dangles and nothing leaks.
const char* AboutText() {
    static char text[kAboutSize];
    static const bool formatted = (std::snprintf(text, sizeof text, kAboutFormat, kVersion), true);
    static_cast<void>(formatted);
    return text;
}

// The silence test on a stretch's first and last output samples of both
// channels: silent only when their magnitudes together stay within the
// threshold. A plain sum of the four would call a loud stretch silent
// whenever its samples cancel (+a and -a, most often at one sample per
// stretch, where first and last coincide), and the host would stop a
// sounding tail. The magnitudes, added in the same order, are never smaller
// than the magnitude of the sum, so every stretch that the sum calls loud
// stays loud. A sum that is not a number counts as silent, as it does for
// the plain sum (the comparison fails).
bool EndsAreSilent(float left_first, float left_last, float right_first, float right_last) {
    const double magnitudes = std::fabs(static_cast<double>(left_first)) +
                              std::fabs(static_cast<double>(left_last)) +
                              std::fabs(static_cast<double>(right_first)) +
                              std::fabs(static_cast<double>(right_last));
    return !(magnitudes > kSilenceThreshold);
}

}  // namespace

Module::Module(HostCallback host_callback) : SEModule_base(host_callback) {
    SetProcessFunction(&Module::ProcessReverb);
}

void Module::OnOpen() {
    SEModule_base::OnOpen();
    m_mono = 1;  // "R In" counts as unconnected until its status says otherwise
    m_mode = kModeNormal;
    m_fade = 0.0f;
    m_gate_level = 0.0f;
}

bool Module::DescribeModule(ModuleInfo& info) {
    info.name = kModuleName;
    info.unique_id = kUniqueId;
    info.about = AboutText();
    return true;
}

bool Module::DescribePin(int32_t index, PinInfo& info) {
    // The outputs have no default text: the host keeps what the record held.
    static const PinSpec kPins[] = {
        {"L In (mono)", PinDirection::In, PinDataType::Stream, "8", nullptr},
        {"R In", PinDirection::In, PinDataType::Stream, "8", nullptr},
        {"L Out", PinDirection::Out, PinDataType::Stream, nullptr, nullptr},
        {"R Out", PinDirection::Out, PinDataType::Stream, nullptr, nullptr},
        {"Gate", PinDirection::In, PinDataType::Stream, "0", nullptr},
        {"Size", PinDirection::In, PinDataType::Stream, "5", nullptr},
        {"Width", PinDirection::In, PinDataType::Stream, "5", nullptr},
        {"Damp", PinDirection::In, PinDataType::Stream, "5", nullptr},
        {"Mix", PinDirection::In, PinDataType::Stream, "0", "5,-5,5,-5"},
        {"Mode", PinDirection::In, PinDataType::List, "0", "Normal,Freeze,Gated"},
    };
    void* const variables[] = {&m_left_in, &m_right_in, &m_left_out, &m_right_out, &m_gate_in,
                               &m_size_in, &m_width_in, &m_damp_in, &m_mix_in, &m_mode};
    static_assert(sizeof kPins / sizeof kPins[0] == kPinCount, "one entry per pin");
    static_assert(sizeof variables / sizeof variables[0] == kPinCount, "one variable per pin");
    return DescribeFromTable(kPins, variables, index, info);
}

void Module::OnPinStatusChange(SEPin& pin) {
    const int32_t left_status = GetPin(kLeftInPin).GetStatus();
    const int32_t right_status = GetPin(kRightInPin).GetStatus();
    const int32_t status = left_status > right_status ? left_status : right_status;

    if (pin.GetIndex() == kRightInPin) m_mono = pin.IsConnected() ? 0 : 1;
    if (pin.GetIndex() == kLeftInPin && !pin.IsConnected()) {
        // Nothing feeds the network any more: drop the tail, frozen or not.
        m_model.SetFreeze(0.0f);
        m_model.Clear();
    }

    GetPin(kLeftOutPin).TransmitStatus(SampleClock(), status);
    GetPin(kRightOutPin).TransmitStatus(SampleClock(), status);

    if (status >= PinStatus::Streaming) {
        SetProcessFunction(&Module::ProcessReverb);
    } else {
        m_countdown = BlockSize();
        SetProcessFunction(&Module::ProcessTail);
    }
}

void Module::ProcessReverb(int32_t buffer_offset, int32_t sampleFrames) {
    if (sampleFrames <= 0) return;  // the base never passes one; the silence test needs a sample
    const int32_t n = sampleFrames;
    const float* left_in = m_left_in + buffer_offset;
    const float* right_in = m_right_in + buffer_offset;
    const float* gate_in = m_gate_in + buffer_offset;
    float* left_out = m_left_out + buffer_offset;
    float* right_out = m_right_out + buffer_offset;
    const float step = 1.0f / static_cast<float>(n);

    // Controls act once per stretch, at its first sample.
    const float mix = LimitMix(m_mix_in[buffer_offset]);
    m_model.SetRoomSize(LimitSize(m_size_in[buffer_offset]));
    m_model.SetWidth(LimitWidth(m_width_in[buffer_offset]));
    m_model.SetDamping(LimitDamp(m_damp_in[buffer_offset]));
    m_model.SetWetLevel(WetArgument(mix));
    m_model.SetDryLevel(DryArgument(mix));

    const float* model_right_in = m_mono ? left_in : right_in;

    switch (m_mode) {
    case kModeFreeze:
        m_model.SetFreeze(gate_in[0] > 0.0f ? kFreezeOn : 0.0f);
        break;
    case kModeGated:
        ApplyGatedMode(gate_in[0], mix, step);
        break;
    default:
        // Normal leaves the freeze state as the last Freeze-mode call set it.
        break;
    }

    m_model.Process(left_in, model_right_in, left_out, right_out, n, 1);

    m_silent = EndsAreSilent(left_out[0], left_out[n - 1], right_out[0], right_out[n - 1]);

    RecoverFromNonFinite(left_out[n - 1], right_out[n - 1]);
}

// A NaN or an infinity on an audio input (or an overflow) gets into the
// delay lines, and the loops would recirculate it for good: the module
// would give NaN for as long as it lives. So, once per stretch, the network
// is started again from silence when it shows a non-finite value. The comb
// states keep any damage that has passed through a comb (found within one
// line length of it); the last outputs catch what the dry path or the
// allpasses show before that. The stretch that shows the damage is not
// mended, the ones after it are clean as soon as the inputs are finite.
// Clear would not do: it keeps the comb states and a frozen tail.
void Module::RecoverFromNonFinite(float last_left, float last_right) {
    if (!std::isfinite(last_left) || !std::isfinite(last_right) || !m_model.CombStatesFinite()) {
        m_model.Reset();
    }
}

// Gated mode gates the wet level only; the combs keep hearing the input.
// After the gate falls the wet level steps down by 1/n of its full value per
// stretch until the fade reaches 1; a gate that rises meanwhile keeps the
// fade where it stands.
void Module::ApplyGatedMode(float gate, float mix, float step) {
    if (gate > 0.0f) {
        m_gate_level = gate;
    } else if (m_gate_level > 0.0f) {
        m_model.SetWetLevel(static_cast<float>((static_cast<double>(mix) + 0.5) *
                                               (1.0 - static_cast<double>(m_fade))));
        if (m_fade >= 1.0f) {
            m_gate_level = 0.0f;
        } else {
            m_fade += step;
        }
    } else {
        m_fade = 0.0f;
        m_model.SetWetLevel(0.0f);
    }
}

void Module::ProcessTail(int32_t buffer_offset, int32_t sampleFrames) {
    ProcessReverb(buffer_offset, sampleFrames);
    // Stops at 0 rather than counting on into a signed overflow after some
    // thirteen hours of idling.
    if (m_countdown > 0) m_countdown -= sampleFrames;
    if (m_countdown <= 0 && m_silent && !HasQueuedEvents()) CallHost(kHostIdle);
}

}  // namespace hall
