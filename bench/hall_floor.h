// The reverb floor: the bare per-frame arithmetic of the network (16 comb
// ticks and 8 allpass ticks with their flushes, and the mix), scalar, on
// plain arrays, in the order the network's definition gives.
#pragma once

#include <cstdint>
#include <vector>

#include "modules/hall/reverb_tuning.h"
#include "se_sdk/se_numeric.h"

namespace sebench {

using namespace hall;  // the tuning
using se::FlushZeroOrSubnormal;

// Filter index c = 2 i + side: comb i + 1 (allpass i + 1), side 0 left, 1 right.
constexpr int kFloorCombs = 2 * kReverbCombCount;
constexpr int kFloorAllpasses = 2 * kReverbAllpassCount;

// The delay memory and where each line lies in it.
struct FloorLines {
    std::vector<float> memory = std::vector<float>(static_cast<size_t>(kReverbDelaySamples), 0.0f);
    float* comb_buffer[kFloorCombs];
    int32_t comb_length[kFloorCombs];
    float* allpass_buffer[kFloorAllpasses];
    int32_t allpass_length[kFloorAllpasses];

    FloorLines() {
        float* next = memory.data();
        for (int i = 0; i < kReverbCombCount; ++i) {
            for (int side = 0; side < 2; ++side) {
                comb_buffer[2 * i + side] = next;
                comb_length[2 * i + side] = kReverbCombLengths[i] + side * kReverbStereoSpread;
                next += comb_length[2 * i + side];
            }
        }
        for (int j = 0; j < kReverbAllpassCount; ++j) {
            for (int side = 0; side < 2; ++side) {
                allpass_buffer[2 * j + side] = next;
                allpass_length[2 * j + side] =
                    kReverbAllpassLengths[j] + side * kReverbStereoSpread;
                next += allpass_length[2 * j + side];
            }
        }
    }
    FloorLines(const FloorLines&) = delete;
    FloorLines& operator=(const FloorLines&) = delete;
};

// Positions and comb lowpass states. Kept apart from the lines, so a copy
// in a local tells the compiler that the delay-line stores cannot touch it.
struct FloorState {
    int32_t comb_position[kFloorCombs] = {};
    float comb_state[kFloorCombs] = {};
    int32_t allpass_position[kFloorAllpasses] = {};
};

// The model's gains at the module's default controls (size, width, damp at
// 5 V, mix at 0 V), not frozen, each the float the model would hold.
struct FloorGains {
    double input = kReverbInputGain;
    double feedback =
        static_cast<float>(0.5 * static_cast<double>(kReverbRoomScale) + kReverbRoomOffset);
    double state_weight = static_cast<float>(0.5 * static_cast<double>(kReverbDampingScale));
    double input_weight = static_cast<float>(1.0 - state_weight);
    double wet_direct = static_cast<float>(1.5 * (0.5 * 0.5 + 0.5));
    double wet_cross = static_cast<float>(1.5 * ((1.0 - 0.5) * 0.5));
    double dry = 1.0;
    double allpass_feedback = kReverbAllpassFeedback;
};

// One comb tick: the flushed delayed sample out, x plus the fed-back lowpass
// state in.
inline float FloorComb(const FloorLines& n, FloorState& s, const FloorGains& g, int c, float x) {
    float* line = n.comb_buffer[c];
    int32_t& pos = s.comb_position[c];
    const float y = FlushZeroOrSubnormal(line[pos]);
    s.comb_state[c] =
        FlushZeroOrSubnormal(static_cast<float>(static_cast<double>(y) * g.input_weight +
                                       static_cast<double>(s.comb_state[c]) * g.state_weight));
    line[pos] = static_cast<float>(static_cast<double>(x) +
                                   static_cast<double>(s.comb_state[c]) * g.feedback);
    if (++pos >= n.comb_length[c]) pos = 0;
    return y;
}

// One allpass tick: the flushed delayed sample minus x out, x plus half the
// delayed sample in.
inline float FloorAllpass(const FloorLines& n, FloorState& s, const FloorGains& g, int a, float x) {
    float* line = n.allpass_buffer[a];
    int32_t& pos = s.allpass_position[a];
    const float b = FlushZeroOrSubnormal(line[pos]);
    line[pos] =
        static_cast<float>(static_cast<double>(x) + static_cast<double>(b) * g.allpass_feedback);
    if (++pos >= n.allpass_length[a]) pos = 0;
    return b - x;
}

// One frame of the network, in the model's order of operations.
inline void FloorFrame(const FloorLines& n, FloorState& s, const FloorGains& g, float l, float r,
                       float& out_l, float& out_r) {
    const float x = static_cast<float>((static_cast<double>(l) + r) * g.input);
    float sum_left = 0.0f;
    float sum_right = 0.0f;
    for (int i = 0; i < kReverbCombCount; ++i) {
        sum_left += FloorComb(n, s, g, 2 * i, x);
        sum_right += FloorComb(n, s, g, 2 * i + 1, x);
    }
    for (int j = 0; j < kReverbAllpassCount; ++j) {
        sum_left = FloorAllpass(n, s, g, 2 * j, sum_left);
        sum_right = FloorAllpass(n, s, g, 2 * j + 1, sum_right);
    }
    out_l = static_cast<float>(sum_left * g.wet_direct + sum_right * g.wet_cross +
                               static_cast<double>(l) * g.dry);
    out_r = static_cast<float>(sum_right * g.wet_direct + sum_left * g.wet_cross +
                               static_cast<double>(r) * g.dry);
}

// `frames` frames through the floor, with the state in a local copy.
inline void FloorRun(const FloorLines& n, FloorState& state, const FloorGains& g, const float* l,
                     const float* r, float* out_l, float* out_r, int32_t frames) {
    FloorState s = state;
    for (int32_t k = 0; k < frames; ++k) FloorFrame(n, s, g, l[k], r[k], out_l[k], out_r[k]);
    state = s;
}

}  // namespace sebench
