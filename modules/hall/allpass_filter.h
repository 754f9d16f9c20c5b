// One series allpass stage of the reverb network.
#pragma once

#include <cstdint>

#include "modules/hall/subnormal_flush.h"

// A delay-line allpass (feedback on the written value, the input subtracted
// from the delayed sample on the way out).
//
// Like CombFilter it does not own its delay memory: the owner hands it an
// array with SetBuffer before the first Tick and keeps it alive and unmoved.
// A new stage has position 0 and feedback 0.
class AllpassFilter {
public:
    // Gives the stage its delay line of `length` (> 0) samples. Does not touch
    // the samples or the position.
    void SetBuffer(float* buffer, std::int32_t length) {
        m_buffer = buffer;
        m_length = length;
    }

    void SetFeedback(float feedback) { m_feedback = feedback; }

    // Zeroes every sample of the delay line; the position stays.
    void ClearBuffer() {
        for (std::int32_t i = 0; i < m_length; ++i) m_buffer[i] = 0.0f;
    }

    // Runs one sample: returns the (flushed) delayed sample minus x, and writes
    // x plus the fed-back delayed sample in its place. Requires SetBuffer.
    float Tick(float x) {
        const float b = FlushSubnormal(m_buffer[m_position]);
        const float y = b - x;
        // Not flushed: only the value read back is.
        m_buffer[m_position] =
            static_cast<float>(static_cast<double>(x) + static_cast<double>(b) * m_feedback);
        if (++m_position >= m_length) m_position = 0;
        return y;
    }

    float Feedback() const { return m_feedback; }
    const float* Buffer() const { return m_buffer; }
    std::int32_t Length() const { return m_length; }
    std::int32_t Position() const { return m_position; }

private:
    float m_feedback = 0.0f;
    float* m_buffer = nullptr;
    std::int32_t m_length = 0;
    std::int32_t m_position = 0;  // read, then overwritten, next
};
