// One series allpass stage of the reverb network.
#pragma once

#include <algorithm>
#include <cstdint>

#include <immintrin.h>

#include "modules/hall/sse2_lanes.h"
#include "se_sdk/se_numeric.h"

namespace hall {

// A delay-line allpass (feedback on the written value, the input subtracted
// from the delayed sample on the way out).
//
// It does not own its delay memory: the owner (ReverbModel) hands it an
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

    // Back to the state of a new stage that was given its line: every sample
    // and the position zero; the feedback stays. Called by ReverbModel::Reset.
    void Reset() {
        ClearBuffer();
        m_position = 0;
    }

    // Runs one sample: returns the (flushed) delayed sample minus x, and writes
    // x plus the fed-back delayed sample in its place. Requires SetBuffer.
    float Tick(float x) {
        const float b = se::FlushZeroOrSubnormal(m_buffer[m_position]);
        const float y = b - x;
        // Not flushed: only the value read back is.
        m_buffer[m_position] =
            static_cast<float>(static_cast<double>(x) + static_cast<double>(b) * m_feedback);
        if (++m_position >= m_length) m_position = 0;
        return y;
    }

    // Runs Tick over `count` consecutive samples in place: samples[k] becomes
    // Tick(samples[k]), bit for bit. The model calls it once per stage for
    // each stretch of its signal. Four samples go at once: their four reads
    // lie side by side in the line (up to the wrap), and each is read before
    // it is overwritten, as in Tick.
    void Run(float* samples, std::int32_t count) {
        const __m128d feedback = _mm_set1_pd(m_feedback);
        while (count > 0) {
            // A span of the line in which the position does not wrap.
            const std::int32_t span = std::min(count, m_length - m_position);
            float* const line = m_buffer + m_position;
            std::int32_t k = 0;
            for (; k + 4 <= span; k += 4) {
                const __m128 x = _mm_loadu_ps(samples + k);
                const __m128 b = FlushZeroOrSubnormal4(_mm_loadu_ps(line + k));
                const __m128d written_low =
                    _mm_add_pd(WidenLow(x), _mm_mul_pd(WidenLow(b), feedback));
                const __m128d written_high =
                    _mm_add_pd(WidenHigh(x), _mm_mul_pd(WidenHigh(b), feedback));
                _mm_storeu_ps(line + k, Narrow(written_low, written_high));
                _mm_storeu_ps(samples + k, _mm_sub_ps(b, x));
            }
            m_position += k;
            if (m_position >= m_length) m_position = 0;
            for (; k < span; ++k) samples[k] = Tick(samples[k]);
            samples += span;
            count -= span;
        }
    }

    // Run with AVX2: the four samples' doubles in one register; the same
    // operations, the same results. Only where the processor has AVX2
    // (CombBank::WideVectorsAvailable).
    [[gnu::target("avx2")]] void RunWide(float* samples, std::int32_t count) {
        const __m256d feedback = _mm256_set1_pd(m_feedback);
        while (count > 0) {
            const std::int32_t span = std::min(count, m_length - m_position);
            float* const line = m_buffer + m_position;
            std::int32_t k = 0;
            for (; k + 4 <= span; k += 4) {
                const __m128 x = _mm_loadu_ps(samples + k);
                const __m128 b = FlushZeroOrSubnormal4(_mm_loadu_ps(line + k));
                const __m256d written =
                    _mm256_add_pd(_mm256_cvtps_pd(x), _mm256_mul_pd(_mm256_cvtps_pd(b), feedback));
                _mm_storeu_ps(line + k, _mm256_cvtpd_ps(written));
                _mm_storeu_ps(samples + k, _mm_sub_ps(b, x));
            }
            m_position += k;
            if (m_position >= m_length) m_position = 0;
            for (; k < span; ++k) samples[k] = Tick(samples[k]);
            samples += span;
            count -= span;
        }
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

}  // namespace hall
