// One feedback comb of the reverb network, with a one-pole lowpass in its loop.
#pragma once

#include <cstdint>

#include "se_sdk/se_numeric.h"

namespace hall {

// A delay line whose output is lowpassed and fed back into its input: the
// definition of one comb of the network, one sample at a time. The network
// runs its sixteen combs through a CombBank (comb_bank.h), which gives the
// same samples; the tests hold the bank to this class.
//
// The filter does not own its delay memory: its user hands it an array with
// SetBuffer before the first Tick and keeps that array alive and unmoved for
// as long as the filter is used. A new filter has lowpass state 0, position 0
// and all gains 0.
//
// Arithmetic: every formula runs in double precision and its result is
// rounded to float when stored (state, delay sample).
class CombFilter {
public:
    // Gives the filter its delay line of `length` (> 0) samples. Does not touch
    // the samples or the position.
    void SetBuffer(float* buffer, std::int32_t length) {
        m_buffer = buffer;
        m_length = length;
    }

    // Gain of the lowpassed delay output fed back into the line.
    void SetFeedback(float feedback) { m_feedback = feedback; }

    // Weight d of the previous lowpass state; the delayed sample gets 1 - d.
    void SetDamping(float d) {
        m_state_weight = d;
        m_input_weight = static_cast<float>(1.0 - static_cast<double>(d));
    }

    // Zeroes every sample of the delay line. The lowpass state and the position
    // are left as they are, so a comb cleared while ringing still writes its
    // decaying state back into the emptied line.
    void ClearBuffer() {
        for (std::int32_t i = 0; i < m_length; ++i) m_buffer[i] = 0.0f;
    }

    // Runs one sample: returns the (flushed) delayed sample and writes x plus
    // the fed-back lowpass state in its place. Requires SetBuffer.
    float Tick(float x) {
        const float y = se::FlushZeroOrSubnormal(m_buffer[m_position]);
        m_filter_state = se::FlushZeroOrSubnormal(
            static_cast<float>(static_cast<double>(y) * m_input_weight +
                               static_cast<double>(m_filter_state) * m_state_weight));
        // Not flushed: only the values read back are.
        m_buffer[m_position] = static_cast<float>(static_cast<double>(x) +
                                                  static_cast<double>(m_filter_state) * m_feedback);
        if (++m_position >= m_length) m_position = 0;
        return y;
    }

    float Feedback() const { return m_feedback; }
    float FilterState() const { return m_filter_state; }
    float StateWeight() const { return m_state_weight; }
    float InputWeight() const { return m_input_weight; }
    const float* Buffer() const { return m_buffer; }
    std::int32_t Length() const { return m_length; }
    std::int32_t Position() const { return m_position; }

private:
    float m_feedback = 0.0f;
    float m_filter_state = 0.0f;
    float m_state_weight = 0.0f;
    float m_input_weight = 0.0f;  // always 1 - m_state_weight once damped
    float* m_buffer = nullptr;
    std::int32_t m_length = 0;
    std::int32_t m_position = 0;  // read, then overwritten, next
};

}  // namespace hall
