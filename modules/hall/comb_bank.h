// The parallel combs of both reverb channels, ticked together four combs at
// a time.
#pragma once

#include <cstdint>

#include "modules/hall/reverb_tuning.h"

namespace hall {

// The sixteen combs of the network (eight per channel), advanced in lockstep:
// the one owner of their state (positions, lowpass states) and of the one
// set of gains they share. Their delay lines lie in the network's memory,
// which the owner hands over at construction.
//
// The eight combs of a channel are independent of one another and all see the
// same input, so they can share registers: the bank holds the sixteen combs
// as four groups of four lanes (left combs 1-4, left 5-8, right 1-4, right
// 5-8; a group's doubles in two SSE2 registers, or one AVX2 register) and
// runs each step of CombFilter::Tick on a whole group at once, with
// the same float and double operations in the same order, which gives each
// lane exactly the scalar result; the flushes are the same exponent-bits test
// as a mask. The lowpass recursion runs across the combs, one sample after
// the other. What does not recur runs along the samples instead, four at a
// time: a comb reads (and then overwrites) consecutive positions, so four
// samples of one comb are one unaligned load and store, and the channel sums
// add the combs' four-sample vectors in the scalar order. A 4 x 4 transpose
// turns a group's four per-comb vectors into four per-sample vectors and back.
//
// CombFilter (comb_filter.h) is the definition: run over the same lines with
// the same gains, sixteen of them give the bank's sums, states and line
// contents sample for sample. Used by ReverbModel, one call at a time.
class CombBank {
public:
    static constexpr int kChannelCombs = kReverbCombCount;
    static constexpr int kCombs = 2 * kChannelCombs;  // comb c: channel c / 8, comb c % 8 + 1

    // `lines` is the start of the network's delay memory, whose first
    // kReverbCombSamples samples hold the combs' lines where CombOffset puts
    // them; it must outlive the bank and stay where it is. The lines are not
    // touched; positions, lowpass states and gains start at 0.
    explicit CombBank(float* lines) : m_lines(lines) {}
    CombBank(const CombBank&) = delete;
    CombBank& operator=(const CombBank&) = delete;

    // Every comb's feedback, and its damping d: the lowpass weighs its
    // previous state by d and the delayed sample by 1 - d.
    void SetGains(float feedback, float damping);

    // Runs `count` samples (none when count <= 0), bit for bit the same as
    //     for (n = 0; n < count; ++n) {
    //         sum_left[n] = 0.0f;
    //         sum_right[n] = 0.0f;
    //         for (i = 0; i < 8; ++i) {
    //             sum_left[n] += left[i].Tick(x[n]);
    //             sum_right[n] += right[i].Tick(x[n]);
    //         }
    //     }
    // on sixteen CombFilters holding the bank's state. The three arrays must
    // not overlap.
    void Run(const float* x, float* sum_left, float* sum_right, std::int32_t count);

    // Zeroes every sample of the lines; states and positions stay, so combs
    // cleared while ringing still write their decaying states back.
    void ClearLines();
    // Back to the state after construction: lines, lowpass states and
    // positions zero. The gains stay.
    void Reset();
    // True when every comb's lowpass state is finite. A non-finite value that
    // enters a line is read back within one line length and then stays in
    // that comb's state for good (the state feeds itself).
    bool StatesFinite() const;

    // The gains in force and each comb's state, for inspection.
    float Feedback() const { return m_feedback; }
    float StateWeight() const { return m_state_weight; }
    float InputWeight() const { return m_input_weight; }
    float State(int channel, int i) const { return m_state[channel * kChannelCombs + i]; }
    std::int32_t Position(int channel, int i) const {
        return m_position[channel * kChannelCombs + i];
    }
    const float* Line(int channel, int i) const { return m_lines + CombOffset(channel, i); }

    // Run takes one of two paths with the same results: SSE2 everywhere, or,
    // where the processor and the system have it, AVX2 (four double lanes to
    // a register: a group of four combs in one). The wider one is chosen at
    // construction. Tests turn it off to hold both to the scalar combs.
    static bool WideVectorsAvailable();
    void UseWideVectors(bool on) { m_wide = on && WideVectorsAvailable(); }
    bool UsesWideVectors() const { return m_wide; }

private:
    float* const m_lines;
    bool m_wide = WideVectorsAvailable();
    std::int32_t m_position[kCombs] = {};
    float m_state[kCombs] = {};
    float m_feedback = 0.0f;
    float m_state_weight = 0.0f;
    float m_input_weight = 0.0f;
};

}  // namespace hall
