#include "modules/hall/reverb_model.h"

#include <cstddef>

namespace {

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
      m_freeze(0.0f) {
    DelayMemory& m = m_memory;
    float* const comb_left[kReverbCombCount] = {m.comb1_left, m.comb2_left, m.comb3_left,
                                                m.comb4_left, m.comb5_left, m.comb6_left,
                                                m.comb7_left, m.comb8_left};
    float* const comb_right[kReverbCombCount] = {m.comb1_right, m.comb2_right, m.comb3_right,
                                                 m.comb4_right, m.comb5_right, m.comb6_right,
                                                 m.comb7_right, m.comb8_right};
    float* const allpass_left[kReverbAllpassCount] = {m.allpass1_left, m.allpass2_left,
                                                      m.allpass3_left, m.allpass4_left};
    float* const allpass_right[kReverbAllpassCount] = {m.allpass1_right, m.allpass2_right,
                                                       m.allpass3_right, m.allpass4_right};

    for (int i = 0; i < kReverbCombCount; ++i) {
        m_combs_left[i].SetBuffer(comb_left[i], kReverbCombLengths[i]);
        m_combs_right[i].SetBuffer(comb_right[i], kReverbCombLengths[i] + kReverbStereoSpread);
    }
    for (int j = 0; j < kReverbAllpassCount; ++j) {
        m_allpasses_left[j].SetBuffer(allpass_left[j], kReverbAllpassLengths[j]);
        m_allpasses_right[j].SetBuffer(allpass_right[j],
                                       kReverbAllpassLengths[j] + kReverbStereoSpread);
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
    m_room_size =
        static_cast<float>(static_cast<double>(value) * kReverbRoomScale + kReverbRoomOffset);
    Recalculate();
}

void ReverbModel::SetDamping(float value) {
    m_damping = value * kReverbDampingScale;
    Recalculate();
}

void ReverbModel::SetWetLevel(float value) {
    m_wet_level = value * kReverbWetScale;
    Recalculate();
}

void ReverbModel::SetDryLevel(float value) {
    // Used directly by Process; nothing derives from it.
    m_dry_level = value * kReverbDryScale;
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

    for (int i = 0; i < kReverbCombCount; ++i) {
        m_combs_left[i].SetFeedback(m_room_feedback);
        m_combs_right[i].SetFeedback(m_room_feedback);
    }
    for (int i = 0; i < kReverbCombCount; ++i) {
        m_combs_left[i].SetDamping(m_comb_damping);
        m_combs_right[i].SetDamping(m_comb_damping);
    }
}

void ReverbModel::Clear() {
    if (IsFrozen()) return;
    for (int i = 0; i < kReverbCombCount; ++i) {
        m_combs_left[i].ClearBuffer();
        m_combs_right[i].ClearBuffer();
    }
    for (int j = 0; j < kReverbAllpassCount; ++j) {
        m_allpasses_left[j].ClearBuffer();
        m_allpasses_right[j].ClearBuffer();
    }
}

void ReverbModel::Process(const float* in_left, const float* in_right, float* out_left,
                          float* out_right, std::int32_t count, std::int32_t stride) {
    // Indexed rather than stepped pointers, so no pointer is formed past the
    // last sample when stride > 1.
    for (std::int32_t n = 0; n < count; ++n) {
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(n) * stride;
        const float left = in_left[at];
        const float right = in_right[at];
        const float x = static_cast<float>(
            (static_cast<double>(left) + static_cast<double>(right)) * m_input_gain);

        // Single additions: float arithmetic rounds exactly as double arithmetic
        // rounded to float would.
        float sum_left = 0.0f;
        float sum_right = 0.0f;
        for (int i = 0; i < kReverbCombCount; ++i) {
            sum_left += m_combs_left[i].Tick(x);
            sum_right += m_combs_right[i].Tick(x);
        }
        for (int j = 0; j < kReverbAllpassCount; ++j) {
            sum_left = m_allpasses_left[j].Tick(sum_left);
            sum_right = m_allpasses_right[j].Tick(sum_right);
        }

        const double wet_left = sum_left;
        const double wet_right = sum_right;
        out_left[at] = static_cast<float>(wet_left * m_wet_direct + wet_right * m_wet_cross +
                                          static_cast<double>(left) * m_dry_level);
        out_right[at] = static_cast<float>(wet_right * m_wet_direct + wet_left * m_wet_cross +
                                           static_cast<double>(right) * m_dry_level);
    }
}
