// The fixed tuning of the reverb network: delay lengths, where each delay
// line lies in the network's memory, and the gains and scales its setters
// apply. Standard library only, and nothing here needs SSE2, so the tools
// may include it (through hall_controls.h) to say what a control does.
#pragma once

#include <cstdint>

namespace hall {

// Delay lengths in samples, written once here. The right channel's lines are
// each 23 samples longer than the left's, which decorrelates the two
// networks. The lengths do not follow the sample rate.
constexpr int kReverbCombCount = 8;
constexpr int kReverbAllpassCount = 4;
constexpr std::int32_t kReverbStereoSpread = 23;
constexpr std::int32_t kReverbCombLengths[kReverbCombCount] = {1116, 1188, 1277, 1356,
                                                               1422, 1491, 1557, 1617};
constexpr std::int32_t kReverbAllpassLengths[kReverbAllpassCount] = {556, 441, 341, 225};

// Channel 0 is the left, 1 the right.
constexpr std::int32_t CombLength(int channel, int i) {
    return kReverbCombLengths[i] + channel * kReverbStereoSpread;
}
constexpr std::int32_t AllpassLength(int channel, int j) {
    return kReverbAllpassLengths[j] + channel * kReverbStereoSpread;
}

// The network's delay memory holds the lines one after another: comb 1
// left, comb 1 right, comb 2 left, ..., comb 8 right, then allpass 1 left,
// allpass 1 right, ..., allpass 4 right. Offsets in samples from its start.
constexpr std::int32_t CombOffset(int channel, int i) {
    std::int32_t offset = 0;
    for (int k = 0; k < i; ++k) offset += CombLength(0, k) + CombLength(1, k);
    return offset + (channel == 1 ? CombLength(0, i) : 0);
}
constexpr std::int32_t kReverbCombSamples = CombOffset(0, kReverbCombCount);
constexpr std::int32_t AllpassOffset(int channel, int j) {
    std::int32_t offset = kReverbCombSamples;
    for (int k = 0; k < j; ++k) offset += AllpassLength(0, k) + AllpassLength(1, k);
    return offset + (channel == 1 ? AllpassLength(0, j) : 0);
}
// Every delay line of both channels together.
constexpr std::int32_t kReverbDelaySamples = AllpassOffset(0, kReverbAllpassCount);
static_assert(kReverbDelaySamples == 25450, "the tuning's lines hold 25,450 samples");

// Fixed gains and scales of the network (single-precision values).
constexpr float kReverbInputGain = 0.015f;  // mono sum into the combs
constexpr float kReverbWetScale = 3.0f;
constexpr float kReverbDryScale = 2.0f;
constexpr float kReverbDampingScale = 0.4f;
constexpr float kReverbRoomScale = 0.28f;
constexpr float kReverbRoomOffset = 0.7f;
constexpr float kReverbFreezeThreshold = 0.5f;
constexpr float kReverbAllpassFeedback = 0.5f;

// What the network's setters make of their arguments; ReverbModel applies
// exactly these, so the tools and the module's control limits can ask them.
// Double precision inside, rounded to float.

// SetRoomSize: the comb feedback.
constexpr float RoomFeedbackFor(float size) {
    return static_cast<float>(static_cast<double>(size) * kReverbRoomScale + kReverbRoomOffset);
}
// SetDamping: the weight of the comb lowpass's previous state.
constexpr float CombDampingFor(float damp) {
    return static_cast<float>(static_cast<double>(damp) * kReverbDampingScale);
}
// SetWetLevel: the overall wet gain.
constexpr float WetLevelFor(float value) {
    return static_cast<float>(static_cast<double>(value) * kReverbWetScale);
}
// SetDryLevel: the gain of each input on its own output.
constexpr float DryLevelFor(float value) {
    return static_cast<float>(static_cast<double>(value) * kReverbDryScale);
}

}  // namespace hall
