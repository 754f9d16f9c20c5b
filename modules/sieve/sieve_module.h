// T-Sieve: a biquad multimode filter. Pins: 0 "Input", 1 "Cut", 2 "Q",
// 3 "Gain" (inputs, float streams), 4 "Output" (output), 5 "Mode" (input,
// list of nine responses). The three controls are read once per process
// call, at the stretch's first sample, and the section is designed anew only
// when one of them or the Mode has changed. Built on the earlier revision of
// the base layer.
#pragma once

#include <cstdint>

#include "modules/sieve/biquad.h"
#include "se_sdk/se_module_base.h"

class Module : public SEModule_base {
public:
    // Selects ProcessSamples as the process function, once: open and the pin
    // updates never change it.
    explicit Module(HostCallback host_callback);
    // Releases the section if the module is destroyed without a close.
    ~Module() override;

    // After every pin update, at the update's sample clock: sends on "Output"
    // the greatest status of the five inputs. For "Mode" (whatever changed,
    // value or status) it also marks a change and sets the three last-seen
    // control values to the controls' current samples + 0.1, so that the
    // next process call maps all three again (Q with the new Mode's mapping)
    // and designs the new response. Filter history is kept.
    void OnPinStatusChange(SEPin& pin) override;
    // Builds the pins, creates the section with zeroed history, takes the
    // sample rate, and sets the parameters of the default controls (440 Hz,
    // q 0.5, 0 dB) with every last-seen value 0 and Mode 0. The section is
    // designed from those (a 440 Hz low pass) at once, so it never runs on
    // undefined coefficients; no change is marked, so the first process call
    // designs again only if it finds a control sample other than 0.
    void OnOpen() override;
    // Releases the section.
    void OnClose() override;
    bool DescribeModule(ModuleInfo& info) override;
    bool DescribePin(int32_t index, PinInfo& info) override;

    // The process function, run by the base over each stretch between events:
    // maps any control whose first sample differs from the last one seen (or
    // is finite while the parameter it gave is not a number), designs if
    // anything changed (Modes 9 and above keep the last design), then filters
    // the stretch sample by sample. Afterwards it starts the history again
    // from zero if it is not finite or beyond kHistoryBound, so that the
    // output recovers from non-finite inputs and from controls moving at
    // audio rate. Writes nothing for `sampleFrames` <= 0. Allocates nothing.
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
    // Control samples of the last mapping; a sample that compares unequal
    // (not-a-number never does) is a change, and so is a finite sample while
    // the parameter is not a number.
    float m_last_freq_in = 0.0f;
    float m_last_q_in = 0.0f;
    float m_last_gain_in = 0.0f;
    int32_t m_changes = 0;  // changes since the last design
};
