#include "modules/sieve/sieve_module.h"

#include <cstddef>
#include <new>

#include "modules/sieve/control_mapping.h"

namespace sieve {
namespace {

constexpr ModuleSpec kModuleSpec = {
    kModuleName,
    kUniqueId,
    "Copyright 2003 Tessamoor, all rights reserved\n"
    "Version 0.90\n"
    "www.tessamoor.example",
};

// "HIgh Pass" with its capital I stays as it is: stored patches select a
// list entry by this exact text.
const char kModeList[] =
    "Low Pass,Band Pass CSG,Band Pass C0PK,Band Reject,HIgh Pass,Low Shelf,Peak,High Shelf,"
    "All Pass";

// "Gain"'s extra text, the host's slider range in volts: top, bottom, top,
// bottom ("24,-60,24,-60"), written from kGainRange.
struct GainText {
    char text[32] = {};
    std::size_t size = 0;
    constexpr void Append(int volts) {
        if (size > 0) text[size++] = ',';
        if (volts < 0) text[size++] = '-';
        const int magnitude = volts < 0 ? -volts : volts;
        int scale = 1;
        while (scale * 10 <= magnitude) scale *= 10;
        for (; scale > 0; scale /= 10) text[size++] = static_cast<char>('0' + magnitude / scale % 10);
    }
};
constexpr GainText MakeGainText() {
    GainText g;
    for (int i = 0; i < 2; ++i) {
        g.Append(kGainRange.high);
        g.Append(kGainRange.low);
    }
    return g;
}
constexpr GainText kGainText = MakeGainText();

inline float F(double v) { return static_cast<float>(v); }

// Unequal, with a not-a-number on either side counting as no change.
inline bool Differs(float sample, float last) { return sample < last || sample > last; }

// Read as unsigned, so that nothing above 8 selects a mapping or a design.
inline bool KnownMode(int32_t mode) { return static_cast<uint32_t>(mode) <= static_cast<uint32_t>(kModeAllPass); }

// The band passes, the band reject and the peak read "Q" as a bandwidth.
inline bool ReadsBandwidth(int32_t mode) {
    return mode == kModeBandPassCsg || mode == kModeBandPassC0pk || mode == kModeBandReject || mode == kModePeak;
}

// The last-seen value a Mode update leaves: the current sample + 0.1, so the
// next stretch sees every control as changed.
inline float PlusATenth(float sample) { return F(static_cast<double>(sample) + 0.1f); }

}  // namespace

Module::Module(HostCallback host_callback) : SEModule_base(host_callback) {
    SetProcessFunction(&Module::ProcessSamples);
}

Module::~Module() { delete m_filter; }

void Module::OnPinStatusChange(SEPin& pin) {
    // Statuses compare as signed integers; the greatest input status wins.
    int32_t status = GetPin(kInput).GetStatus();
    for (int32_t p = kCut; p <= kGain; ++p) {
        if (GetPin(p).GetStatus() >= status) status = GetPin(p).GetStatus();
    }
    if (pin.GetIndex() == kMode) {
        ++m_changes;
        m_last_freq_in = PlusATenth(GetPin(kCut).GetValue());
        m_last_q_in = PlusATenth(GetPin(kQ).GetValue());
        m_last_gain_in = PlusATenth(GetPin(kGain).GetValue());
    }
    if (GetPin(kMode).GetStatus() >= status) status = GetPin(kMode).GetStatus();
    GetPin(kOutput).TransmitStatus(SampleClock(), status);
}

void Module::OnOpen() {
    SEModule_base::OnOpen();
    // A second open starts from a fresh section as well.
    delete m_filter;
    m_filter = new (std::nothrow) BiquadState;
    if (m_filter) ResetHistory(*m_filter);
    m_samples_per_second = SampleRate();
    m_frequency = CutToFrequency(0.5f, m_samples_per_second);
    m_q_value = MapQ(0.5f);
    m_gain_db = MapGain(0.0f);
    m_last_gain_in = 0.0f;
    m_last_q_in = 0.0f;
    m_last_freq_in = 0.0f;
    m_mode = kModeLowPass;
    m_changes = 0;
    m_guard.Open(m_samples_per_second);
    Design();
}

void Module::OnClose() {
    delete m_filter;
    m_filter = nullptr;
}

bool Module::DescribeModule(ModuleInfo& info) { return DescribeFromTable(kModuleSpec, info); }

bool Module::DescribePin(int32_t index, PinInfo& info) {
    // The output has no default or extra text: the host keeps what the record held.
    static const PinSpec kPins[] = {  // in Pin order
        {"Input", PinDirection::In, PinDataType::Stream, "0", nullptr},
        {"Cut", PinDirection::In, PinDataType::Stream, "5", nullptr},
        {"Q", PinDirection::In, PinDataType::Stream, "5", nullptr},
        {"Gain", PinDirection::In, PinDataType::Stream, "0", kGainText.text},
        {"Output", PinDirection::Out, PinDataType::Stream, nullptr, nullptr},
        {"Mode", PinDirection::In, PinDataType::List, "0", kModeList},
    };
    void* const variables[] = {&m_input, &m_freq_in, &m_q_in, &m_gain_in, &m_output, &m_mode};
    static_assert(sizeof kPins / sizeof kPins[0] == kPinCount, "one row per Pin, in Pin order");
    return DescribeFromTable(kPins, variables, index, info);
}

void Module::Design() {
    if (!m_filter || !KnownMode(m_mode)) return;
    BiquadState& s = *m_filter;
    const float f = m_frequency;
    const float q = m_q_value;
    const float rate = m_samples_per_second;
    switch (static_cast<uint32_t>(m_mode)) {
    case kModeLowPass: DesignLowPass(s, f, q, rate); break;
    case kModeBandPassCsg: DesignBandPassCsg(s, f, q, rate); break;
    case kModeBandPassC0pk: DesignBandPassC0pk(s, f, q, rate); break;
    case kModeBandReject: DesignBandReject(s, f, q, rate); break;
    case kModeHighPass: DesignHighPass(s, f, q, rate); break;
    case kModeLowShelf: DesignLowShelf(s, f, m_gain_db, q, rate); break;
    case kModePeak: DesignPeak(s, f, m_gain_db, q, rate); break;
    case kModeHighShelf: DesignHighShelf(s, f, m_gain_db, q, rate); break;
    case kModeAllPass: DesignAllPass(s, f, q, rate); break;
    default: break;
    }
    m_guard.Learn(s);
}

void Module::ProcessSamples(int32_t buffer_offset, int32_t sampleFrames) {
    if (sampleFrames <= 0) return;

    const float cut = m_freq_in[buffer_offset];
    if (Differs(cut, m_last_freq_in)) {
        m_frequency = CutToFrequency(cut, m_samples_per_second);
        m_last_freq_in = cut;
        ++m_changes;
    }
    const float q = m_q_in[buffer_offset];
    if (Differs(q, m_last_q_in)) {
        m_last_q_in = q;
        ++m_changes;
        // Mapped with the Mode in force now; a later Mode change maps it again.
        if (KnownMode(m_mode)) m_q_value = ReadsBandwidth(m_mode) ? MapBandwidth(q) : MapQ(q);
    }
    const float gain = m_gain_in[buffer_offset];
    if (Differs(gain, m_last_gain_in)) {
        // Mapped in every Mode; only the shelves and the peak use it.
        m_gain_db = MapGain(gain);
        m_last_gain_in = gain;
        ++m_changes;
    }
    if (m_changes > 0) {
        Design();
        m_changes = 0;
    }

    float* out = m_output + buffer_offset;
    const float* in = m_input + buffer_offset;
    if (!m_filter) {
        // Only when the section could not be allocated at open: silence.
        for (int32_t k = 0; k < sampleFrames; ++k) out[k] = 0.0f;
        return;
    }
    // Tick, the guard and the output flush, sample by sample.
    m_guard.Run(*m_filter, in, out, sampleFrames);
    // Not finite only after a non-finite input; a clean start then lets the
    // output recover.
    m_guard.Check(*m_filter);
}

}  // namespace sieve
