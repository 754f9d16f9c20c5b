// The stereo reverberation network: eight lowpass-feedback combs in parallel
// and four allpasses in series per channel, with wet/dry mix, stereo width
// and a freeze state.
#pragma once

#include <cstdint>

#include "modules/hall/allpass_filter.h"
#include "modules/hall/comb_bank.h"
#include "modules/hall/reverb_tuning.h"

namespace hall {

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
// vector arithmetic and bit for bit as the filters' Tick functions would: the
// sixteen combs through the CombBank (comb_bank.h), which owns their state and
// the one set of gains they share, each allpass stage four samples at a time
// (AllpassFilter::Run), the input sum and the mix four samples at a time too.
// SSE2 everywhere; AVX2 where the processor has it (the bank's choice, one
// path for a whole call), with the same results.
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

    // True when the lowpass state of every comb is finite: this cheap test of
    // sixteen values finds a poisoned network within a line length of the
    // damage (CombBank::StatesFinite).
    bool CombStatesFinite() const { return m_combs.StatesFinite(); }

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

    // The comb bank's path (CombBank::UseWideVectors): the widest the
    // processor has, unless turned off, as tests and benchmarks do to run
    // the SSE2 path where the wider one exists. Outputs are the same.
    void UseWideVectors(bool on) { m_combs.UseWideVectors(on); }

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
    // The combs (their gains, states, positions and lines) and the allpass
    // stages, index 0 = first stage.
    const CombBank& Combs() const { return m_combs; }
    const AllpassFilter& AllpassLeft(int j) const { return m_allpasses_left[j]; }
    const AllpassFilter& AllpassRight(int j) const { return m_allpasses_right[j]; }
    // The delay memory: every line, where CombOffset and AllpassOffset put it.
    const float* DelayMemory() const { return m_memory; }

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
    // Mix with AVX2, for the wide path: the same results.
    [[gnu::target("avx2")]] void MixWide(const float* dry_left, const float* dry_right,
                                         const float* wet_left, const float* wet_right,
                                         std::int32_t n, float* out_left,
                                         float* out_right) const;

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
    // Every delay line, one after another (reverb_tuning.h); declared before
    // the filters, which are built over it.
    alignas(16) float m_memory[kReverbDelaySamples];
    CombBank m_combs;  // over the first kReverbCombSamples samples of m_memory
    AllpassFilter m_allpasses_left[kReverbAllpassCount];
    AllpassFilter m_allpasses_right[kReverbAllpassCount];
};

}  // namespace hall
