// The stereo reverberation network: eight lowpass-feedback combs in parallel
// and four allpasses in series per channel, with wet/dry mix, stereo width
// and a freeze state.
#pragma once

#include <cstdint>

#include "modules/hall/allpass_filter.h"
#include "modules/hall/comb_filter.h"

// Delay lengths in samples. The right channel's lines are each 23 samples
// longer than the left's, which decorrelates the two networks. The lengths
// do not follow the sample rate.
constexpr int kReverbCombCount = 8;
constexpr int kReverbAllpassCount = 4;
constexpr std::int32_t kReverbStereoSpread = 23;
constexpr std::int32_t kReverbCombLengths[kReverbCombCount] = {1116, 1188, 1277, 1356,
                                                               1422, 1491, 1557, 1617};
constexpr std::int32_t kReverbAllpassLengths[kReverbAllpassCount] = {556, 441, 341, 225};
// Every delay line of both channels together.
constexpr std::int32_t kReverbDelaySamples = 25450;

// Fixed gains and scales of the network.
constexpr float kReverbInputGain = 0.015f;  // mono sum into the combs
constexpr float kReverbWetScale = 3.0f;
constexpr float kReverbDryScale = 2.0f;
constexpr float kReverbDampingScale = 0.4f;
constexpr float kReverbRoomScale = 0.28f;
constexpr float kReverbRoomOffset = 0.7f;
constexpr float kReverbFreezeThreshold = 0.5f;
constexpr float kReverbAllpassFeedback = 0.5f;

// The network, delay memory included (about 100 kB held by value): nothing
// is allocated, neither at construction nor later, so the owner may hold it
// inside an object that the host creates once and never needs to fail.
//
// Used by the reverb module from its process functions and pin handler, one
// call at a time; the model takes no lock. The filters point into the
// model's own memory, so it can be neither copied nor moved.
//
// Setters do not validate their arguments: the owner limits the controls
// before it calls them. Arithmetic: samples, gains and states are floats;
// formulas run in double precision and are rounded to float when stored.
//
// Process runs the network stage by stage over stretches of samples, with
// SSE2 and bit for bit as the filters' Tick functions would: the sixteen
// combs through a CombBank (comb_bank.h), four combs to a register, and each
// allpass stage four samples at a time (AllpassFilter::Run). For that the
// combs of each channel sit in an array of eight and always share their
// gains.
class ReverbModel {
public:
    // Silent and not frozen: wet level 1, room size 0.84, dry level 0,
    // damping 0.2, width 1, every delay sample 0.
    ReverbModel();
    ReverbModel(const ReverbModel&) = delete;
    ReverbModel& operator=(const ReverbModel&) = delete;

    // Comb feedback requested: value * 0.28 + 0.7. Values above about 1.0714
    // give a feedback of 1 or more, a tail that never decays.
    void SetRoomSize(float value);
    // Comb damping requested: value * 0.4 (weight of the lowpass's old state).
    void SetDamping(float value);
    // Overall wet gain: value * 3.
    void SetWetLevel(float value);
    // Gain of each input on its own output: value * 2.
    void SetDryLevel(float value);
    // 1: each output carries its own channel's network; 0: the two networks
    // mixed equally into both outputs.
    void SetWidth(float value);
    // Frozen while value >= 0.5: no input enters the combs, which then loop
    // without loss. Below 0.5 (or NaN) the stored room size and damping return.
    void SetFreeze(float value);
    bool IsFrozen() const { return m_freeze >= kReverbFreezeThreshold; }

    // Zeroes all delay memory unless frozen (a frozen tail is kept). Positions
    // and the combs' lowpass states stay, so a model cleared while ringing is
    // not exactly silent afterwards.
    void Clear();

    // Starts the network again from silence, frozen or not: every delay
    // sample, every comb's lowpass state and every position zero, as after
    // construction. The parameters (gains, freeze value) stay as they are.
    // Clear alone cannot do this, since it keeps the comb states and a frozen
    // tail. The owner calls it when CombStatesFinite or its outputs show that
    // a non-finite input (NaN, infinity) or an overflow has got into the
    // loops, which would otherwise keep it for good.
    void Reset();

    // True when the lowpass state of every comb is finite. A non-finite value
    // that enters a comb's line is read back within one line length and then
    // stays in that comb's state for good (the state feeds itself), so this
    // cheap test of sixteen values finds a poisoned network within a line
    // length of the damage.
    bool CombStatesFinite() const;

    // Runs `count` samples (nothing when count <= 0). Consecutive samples lie
    // `stride` elements apart in all four buffers. The outputs are overwritten;
    // an output may be the same buffer as an input, since each sample's inputs
    // are read before its outputs are written.
    //
    // Each output sample is flushed (zero and subnormal values written as
    // +0.0). The flushes inside the loops keep subnormals out of the
    // recirculating state, but the mix can still make one: a subnormal or
    // smallest-normal input times the dry gain, or a decayed tail whose
    // allpass differences and wet gains land below the normal range. A
    // subnormal handed on to the host would slow down whatever processes it
    // next, so none leaves the model.
    void Process(const float* in_left, const float* in_right, float* out_left, float* out_right,
                 std::int32_t count, std::int32_t stride);

    // Parameters in force, for the owner's and the tests' inspection.
    float InputGain() const { return m_input_gain; }
    float RoomSize() const { return m_room_size; }
    float RoomFeedback() const { return m_room_feedback; }
    float Damping() const { return m_damping; }
    float CombDamping() const { return m_comb_damping; }
    float WetLevel() const { return m_wet_level; }
    float WetDirect() const { return m_wet_direct; }
    float WetCross() const { return m_wet_cross; }
    float DryLevel() const { return m_dry_level; }
    float Width() const { return m_width; }
    float Freeze() const { return m_freeze; }
    // Filters, index 0 = shortest comb / first allpass stage.
    const CombFilter& CombLeft(int i) const { return m_combs_left[i]; }
    const CombFilter& CombRight(int i) const { return m_combs_right[i]; }
    const AllpassFilter& AllpassLeft(int j) const { return m_allpasses_left[j]; }
    const AllpassFilter& AllpassRight(int j) const { return m_allpasses_right[j]; }

private:
    // Derives the gains in force from the requested ones and the freeze value.
    void Recalculate();

    // Stages of Process over one stretch of n consecutive samples.
    // MonoSum: the comb input x = (left + right) * input gain.
    // Mix: each output = own wet * direct + other wet * cross + input * dry,
    // flushed.
    // Reads every input of a sample before it writes that sample's outputs,
    // so an output may be one of the wet or dry arrays.
    void MonoSum(const float* left, const float* right, std::int32_t n, float* x) const;
    void Mix(const float* dry_left, const float* dry_right, const float* wet_left,
             const float* wet_right, std::int32_t n, float* out_left, float* out_right) const;

    // One array per delay line, left and right of each filter side by side.
    struct DelayMemory {
        float comb1_left[1116], comb1_right[1139];
        float comb2_left[1188], comb2_right[1211];
        float comb3_left[1277], comb3_right[1300];
        float comb4_left[1356], comb4_right[1379];
        float comb5_left[1422], comb5_right[1445];
        float comb6_left[1491], comb6_right[1514];
        float comb7_left[1557], comb7_right[1580];
        float comb8_left[1617], comb8_right[1640];
        float allpass1_left[556], allpass1_right[579];
        float allpass2_left[441], allpass2_right[464];
        float allpass3_left[341], allpass3_right[364];
        float allpass4_left[225], allpass4_right[248];
    };
    static_assert(sizeof(DelayMemory) == sizeof(float) * kReverbDelaySamples,
                  "delay lines must be exactly as long as the tuning");

    float m_input_gain;
    float m_room_size;
    float m_room_feedback;
    float m_damping;
    float m_comb_damping;
    float m_wet_level;
    float m_wet_direct;
    float m_wet_cross;
    float m_dry_level;
    float m_width;
    float m_freeze;
    CombFilter m_combs_left[kReverbCombCount];
    CombFilter m_combs_right[kReverbCombCount];
    AllpassFilter m_allpasses_left[kReverbAllpassCount];
    AllpassFilter m_allpasses_right[kReverbAllpassCount];
    DelayMemory m_memory;
};
