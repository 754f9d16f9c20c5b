// T-Sieve: a biquad multimode filter on the earlier revision of the base
// layer. The three controls are read at the first sample of each stretch and
// mapped when they change; the section is designed anew only after a change
// of a control or of the Mode.
#pragma once

#include <cstdint>

#include "modules/sieve/biquad.h"
#include "modules/sieve/history_guard.h"
#include "modules/sieve/sieve_pin_numbers.h"
#include "se_sdk/se_module_base.h"

namespace sieve {

class Module : public SEModule_base {
public:
    // Selects ProcessSamples as the process function, once.
    explicit Module(HostCallback host_callback);
    ~Module() override;

    // After every pin update, at its sample clock: sends the greatest input
    // status on "Output". An update of "Mode" (value or status alone) also
    // makes the next stretch map all three controls again, Q with the new
    // Mode's mapping, and design the new response; the history is kept.
    void OnPinStatusChange(SEPin& pin) override;
    // Builds the pins and creates the section with zeroed history, designed
    // at once as the default controls give it (a 440 Hz low pass), so that it
    // never runs on undefined coefficients. No change is marked: the first
    // stretch designs again only if it finds a control sample other than 0.
    void OnOpen() override;
    void OnClose() override;
    bool DescribeModule(ModuleInfo& info) override;
    bool DescribePin(int32_t index, PinInfo& info) override;

    // The process function, run by the base over each stretch between
    // events. Writes nothing for `sampleFrames` <= 0; allocates nothing.
    virtual void ProcessSamples(int32_t buffer_offset, int32_t sampleFrames);

    // The section, for tests and diagnostics; null before open and after close.
    const BiquadState* filter() const { return m_filter; }

private:
    void Design();

    float* m_input = nullptr;
    float* m_freq_in = nullptr;
    float* m_q_in = nullptr;
    float* m_gain_in = nullptr;
    float* m_output = nullptr;
    // Bound to the list pin, which stores only the low 16 bits; OnOpen clears
    // all 32. Modes above 8 select no design.
    int32_t m_mode = 0;
    BiquadState* m_filter = nullptr;
    float m_samples_per_second = 44100.0f;
    float m_frequency = 440.0f;  // hertz
    float m_q_value = 0.5f;      // q, bandwidth or slope, as the Mode's design reads it
    float m_gain_db = 0.0f;
    // Control samples of the last mapping; only a sample that compares
    // unequal is a change (not-a-number never does).
    float m_last_freq_in = 0.0f;
    float m_last_q_in = 0.0f;
    float m_last_gain_in = 0.0f;
    int32_t m_changes = 0;  // changes since the last design
    HistoryGuard m_guard;
};

}  // namespace sieve
