#include "modules/hall/reverb_model.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <immintrin.h>

#include "modules/hall/comb_bank.h"
#include "modules/hall/sse2_lanes.h"
#include "se_sdk/se_numeric.h"

namespace hall {
namespace {

// Samples that each stage of the network (input sum, comb bank, allpass
// stages, mix) runs over before the next stage takes them: long enough for
// the vector loops, short enough to stay on the stack and in the first-level
// cache.
constexpr std::int32_t kStretch = 256;

// One divided by the wet scale: the construction's wet argument that makes
// the wet level exactly 1.
const float kInitialWet = 1.0f / kReverbWetScale;

}  // namespace

ReverbModel::ReverbModel()
    // Zero before the setters run: each setter recalculates from fields that
    // the later setters have not given their values yet.
    : m_input_gain(0.0f),
      m_room_size(0.0f),
      m_room_feedback(0.0f),
      m_damping(0.0f),
      m_comb_damping(0.0f),
      m_wet_level(0.0f),
      m_wet_direct(0.0f),
      m_wet_cross(0.0f),
      m_dry_level(0.0f),
      m_width(0.0f),
      m_freeze(0.0f),
      m_memory{},
      m_combs(m_memory) {
    for (int j = 0; j < kReverbAllpassCount; ++j) {
        m_allpasses_left[j].SetBuffer(m_memory + AllpassOffset(0, j), AllpassLength(0, j));
        m_allpasses_right[j].SetBuffer(m_memory + AllpassOffset(1, j), AllpassLength(1, j));
    }
    for (int j = 0; j < kReverbAllpassCount; ++j) {
        m_allpasses_left[j].SetFeedback(kReverbAllpassFeedback);
        m_allpasses_right[j].SetFeedback(kReverbAllpassFeedback);
    }

    SetWetLevel(kInitialWet);
    SetRoomSize(0.5f);
    SetDryLevel(0.0f);
    SetDamping(0.5f);
    SetWidth(1.0f);
    SetFreeze(0.0f);
    Clear();
}

void ReverbModel::SetRoomSize(float value) {
    m_room_size = RoomFeedbackFor(value);
    Recalculate();
}

void ReverbModel::SetDamping(float value) {
    m_damping = CombDampingFor(value);
    Recalculate();
}

void ReverbModel::SetWetLevel(float value) {
    m_wet_level = WetLevelFor(value);
    Recalculate();
}

void ReverbModel::SetDryLevel(float value) {
    // Used directly by Process; nothing derives from it.
    m_dry_level = DryLevelFor(value);
}

void ReverbModel::SetWidth(float value) {
    m_width = value;
    Recalculate();
}

void ReverbModel::SetFreeze(float value) {
    m_freeze = value;
    Recalculate();
}

void ReverbModel::Recalculate() {
    const double wet = m_wet_level;
    const double width = m_width;
    m_wet_direct = static_cast<float>(wet * (width * 0.5 + 0.5));
    m_wet_cross = static_cast<float>(wet * ((1.0 - width) * 0.5));

    if (IsFrozen()) {
        // Lossless loops: full feedback, no lowpass, nothing new coming in.
        m_room_feedback = 1.0f;
        m_comb_damping = 0.0f;
        m_input_gain = 0.0f;
    } else {
        m_room_feedback = m_room_size;
        m_comb_damping = m_damping;
        m_input_gain = kReverbInputGain;
    }

    m_combs.SetGains(m_room_feedback, m_comb_damping);
}

void ReverbModel::Clear() {
    if (IsFrozen()) return;
    std::fill(m_memory, m_memory + kReverbDelaySamples, 0.0f);
}

void ReverbModel::Reset() {
    m_combs.Reset();
    for (int j = 0; j < kReverbAllpassCount; ++j) {
        m_allpasses_left[j].Reset();
        m_allpasses_right[j].Reset();
    }
}

void ReverbModel::Process(const float* in_left, const float* in_right, float* out_left,
                          float* out_right, std::int32_t count, std::int32_t stride) {
    // Stage by stage over a stretch gives every sample the results of the
    // scalar order: the stages share no memory, and within each stage the
    // samples run in order.
    float x[kStretch];
    float wet_left[kStretch];
    float wet_right[kStretch];
    // Spaced samples are gathered here and the outputs scattered from the wet
    // arrays; consecutive ones are used where they lie.
    float gathered_left[kStretch];
    float gathered_right[kStretch];
    for (std::int32_t done = 0; done < count;) {
        const std::int32_t n = std::min(kStretch, count - done);
        // Indexed rather than stepped pointers, so no pointer is formed past
        // the last sample when stride > 1.
        const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(done) * stride;
        const float* dry_left = in_left + first;
        const float* dry_right = in_right + first;
        if (stride != 1) {
            for (std::int32_t k = 0; k < n; ++k) {
                gathered_left[k] = dry_left[static_cast<std::ptrdiff_t>(k) * stride];
                gathered_right[k] = dry_right[static_cast<std::ptrdiff_t>(k) * stride];
            }
            dry_left = gathered_left;
            dry_right = gathered_right;
        }
        MonoSum(dry_left, dry_right, n, x);

        m_combs.Run(x, wet_left, wet_right, n);
        // One path for the stretch, the comb bank's.
        const bool wide = m_combs.UsesWideVectors();
        for (int j = 0; j < kReverbAllpassCount; ++j) {
            if (wide) {
                m_allpasses_left[j].RunWide(wet_left, n);
                m_allpasses_right[j].RunWide(wet_right, n);
            } else {
                m_allpasses_left[j].Run(wet_left, n);
                m_allpasses_right[j].Run(wet_right, n);
            }
        }

        // An output that shares its buffer with an input overwrites only
        // samples that MonoSum has read and Mix reads before it writes them.
        // Spaced outputs are mixed into the wet arrays and scattered from there.
        float* const mix_left = stride == 1 ? out_left + first : wet_left;
        float* const mix_right = stride == 1 ? out_right + first : wet_right;
        if (wide) {
            MixWide(dry_left, dry_right, wet_left, wet_right, n, mix_left, mix_right);
        } else {
            Mix(dry_left, dry_right, wet_left, wet_right, n, mix_left, mix_right);
        }
        if (stride != 1) {
            for (std::int32_t k = 0; k < n; ++k) {
                const std::ptrdiff_t at = first + static_cast<std::ptrdiff_t>(k) * stride;
                out_left[at] = wet_left[k];
                out_right[at] = wet_right[k];
            }
        }
        done += n;
    }
}

void ReverbModel::MonoSum(const float* left, const float* right, std::int32_t n,
                          float* x) const {
    const double gain = m_input_gain;
    const __m128d gain2 = _mm_set1_pd(gain);
    std::int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m128 l = _mm_loadu_ps(left + k);
        const __m128 r = _mm_loadu_ps(right + k);
        _mm_storeu_ps(x + k, Narrow(_mm_mul_pd(_mm_add_pd(WidenLow(l), WidenLow(r)), gain2),
                                    _mm_mul_pd(_mm_add_pd(WidenHigh(l), WidenHigh(r)), gain2)));
    }
    for (; k < n; ++k) {
        x[k] = static_cast<float>((static_cast<double>(left[k]) + static_cast<double>(right[k])) *
                                  gain);
    }
}

void ReverbModel::Mix(const float* dry_left, const float* dry_right, const float* wet_left,
                      const float* wet_right, std::int32_t n, float* out_left,
                      float* out_right) const {
    const double direct = m_wet_direct;
    const double cross = m_wet_cross;
    const double dry = m_dry_level;
    // One output pair of lanes: own * direct + other * cross + in * dry.
    const __m128d direct2 = _mm_set1_pd(direct);
    const __m128d cross2 = _mm_set1_pd(cross);
    const __m128d dry2 = _mm_set1_pd(dry);
    auto mix = [&](__m128d own, __m128d other, __m128d in) {
        return _mm_add_pd(_mm_add_pd(_mm_mul_pd(own, direct2), _mm_mul_pd(other, cross2)),
                          _mm_mul_pd(in, dry2));
    };
    // Each output is flushed as it is written, so that no subnormal reaches
    // the host (see Process); the network's own flushes cannot catch what
    // the mix itself rounds into the subnormal range.
    std::int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m128 wl = _mm_loadu_ps(wet_left + k);
        const __m128 wr = _mm_loadu_ps(wet_right + k);
        const __m128 dl = _mm_loadu_ps(dry_left + k);
        const __m128 dr = _mm_loadu_ps(dry_right + k);
        const __m128d wl_low = WidenLow(wl), wl_high = WidenHigh(wl);
        const __m128d wr_low = WidenLow(wr), wr_high = WidenHigh(wr);
        const __m128 left = FlushZeroOrSubnormal4(Narrow(mix(wl_low, wr_low, WidenLow(dl)),
                                                   mix(wl_high, wr_high, WidenHigh(dl))));
        const __m128 right = FlushZeroOrSubnormal4(Narrow(mix(wr_low, wl_low, WidenLow(dr)),
                                                    mix(wr_high, wl_high, WidenHigh(dr))));
        _mm_storeu_ps(out_left + k, left);
        _mm_storeu_ps(out_right + k, right);
    }
    for (; k < n; ++k) {
        const double left = wet_left[k];
        const double right = wet_right[k];
        const double in_left = dry_left[k];
        const double in_right = dry_right[k];
        out_left[k] =
            se::FlushZeroOrSubnormal(static_cast<float>(left * direct + right * cross + in_left * dry));
        out_right[k] =
            se::FlushZeroOrSubnormal(static_cast<float>(right * direct + left * cross + in_right * dry));
    }
}

// Mix with AVX2: each output's four doubles in one register, the same
// operations in the same order.
void ReverbModel::MixWide(const float* dry_left, const float* dry_right, const float* wet_left,
                          const float* wet_right, std::int32_t n, float* out_left,
                          float* out_right) const {
    const __m256d direct = _mm256_set1_pd(static_cast<double>(m_wet_direct));
    const __m256d cross = _mm256_set1_pd(static_cast<double>(m_wet_cross));
    const __m256d dry = _mm256_set1_pd(static_cast<double>(m_dry_level));
    std::int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m256d wl = _mm256_cvtps_pd(_mm_loadu_ps(wet_left + k));
        const __m256d wr = _mm256_cvtps_pd(_mm_loadu_ps(wet_right + k));
        const __m256d dl = _mm256_cvtps_pd(_mm_loadu_ps(dry_left + k));
        const __m256d dr = _mm256_cvtps_pd(_mm_loadu_ps(dry_right + k));
        const __m256d left = _mm256_add_pd(
            _mm256_add_pd(_mm256_mul_pd(wl, direct), _mm256_mul_pd(wr, cross)),
            _mm256_mul_pd(dl, dry));
        const __m256d right = _mm256_add_pd(
            _mm256_add_pd(_mm256_mul_pd(wr, direct), _mm256_mul_pd(wl, cross)),
            _mm256_mul_pd(dr, dry));
        _mm_storeu_ps(out_left + k, FlushZeroOrSubnormal4(_mm256_cvtpd_ps(left)));
        _mm_storeu_ps(out_right + k, FlushZeroOrSubnormal4(_mm256_cvtpd_ps(right)));
    }
    // The last few samples as Mix writes them.
    Mix(dry_left + k, dry_right + k, wet_left + k, wet_right + k, n - k, out_left + k,
        out_right + k);
}

}  // namespace hall
