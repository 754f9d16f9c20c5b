// A second, deliberately plain implementation of the reverb network for the
// tests: growable vectors for the lines, the gains re-derived on every run,
// and the flush written with the library's classification instead of the bit
// mask. The production model must agree with it bit for bit.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace hall_test {

// Models a stereo reverb: one mono sum of the input feeds eight parallel combs per side, whose sum
// then passes through four allpasses in series. Setters store scaled settings, and Run turns them
// into gains once per call before it walks the frames. Sums are formed in double and rounded to
// float at fixed points, so the order of operations is part of the result. Lines and comb states
// carry over between runs until Reset. Flushing turns subnormals and both zeros into +0 and lets
// NaN and infinity through.
inline float RefFlush(float v) {
    const int c = std::fpclassify(v);
    return (c == FP_ZERO || c == FP_SUBNORMAL) ? 0.0f : v;
}

// Circular delay line: pos marks the oldest sample, so Read must come before Write, which
// overwrites that slot and steps on. A sample returns after data.size() writes. A line of length 0
// is just a placeholder, since Write takes the remainder by the size.
struct RefLine {
    std::vector<float> data;
    std::size_t pos = 0;
    explicit RefLine(std::size_t n = 0) : data(n, 0.0f) {}
    float Read() const { return data[pos]; }
    void Write(float v) {
        data[pos] = v;
        pos = (pos + 1) % data.size();
    }
};

class RefReverb {
public:
    RefReverb() {
        const std::size_t comb[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
        const std::size_t allpass[4] = {556, 441, 341, 225};
        for (int side = 0; side < 2; ++side) {
            // The right side's lines are 23 samples longer, which decorrelates the two sides: the
            // first comb is 1116 samples on the left and 1139 on the right.
            const std::size_t extra = side == 0 ? 0 : 23;
            for (int i = 0; i < 8; ++i) combs_[side][i] = RefLine(comb[i] + extra);
            for (int j = 0; j < 4; ++j) allpasses_[side][j] = RefLine(allpass[j] + extra);
        }
        // These go through the setters, so the fields receive scaled values: 1/3 becomes a wet
        // level of 1, and a size of 0.5 becomes 0.5 * 0.28 + 0.7 = 0.84.
        SetWetLevel(1.0f / 3.0f);
        SetRoomSize(0.5f);
        SetDryLevel(0.0f);
        SetDamping(0.5f);
        SetWidth(1.0f);
        SetFreeze(0.0f);
    }

    // The setters' formulas, constants taken as single-precision values.
    void SetRoomSize(float v) {
        room_size = static_cast<float>(double(v) * double(0.28f) + double(0.7f));
    }
    void SetDamping(float v) { damping = static_cast<float>(double(v) * double(0.4f)); }
    void SetWetLevel(float v) { wet_level = static_cast<float>(double(v) * 3.0); }
    void SetDryLevel(float v) { dry_level = static_cast<float>(double(v) * 2.0); }
    void SetWidth(float v) { width = v; }
    void SetFreeze(float v) { freeze = v; }
    bool Frozen() const { return freeze >= 0.5f; }

    void Clear() {
        // A frozen network keeps its tail. When not frozen, the lines are zeroed but positions and
        // comb states stay, so a comb state can still feed sound back in.
        if (Frozen()) return;
        for (auto& side : combs_)
            for (auto& line : side) std::fill(line.data.begin(), line.data.end(), 0.0f);
        for (auto& side : allpasses_)
            for (auto& line : side) std::fill(line.data.begin(), line.data.end(), 0.0f);
    }

    // Silence again, frozen or not: lines, positions and comb states zero.
    void Reset() {
        for (auto& side : combs_)
            for (auto& line : side) line = RefLine(line.data.size());
        for (auto& side : allpasses_)
            for (auto& line : side) line = RefLine(line.data.size());
        for (auto& side : comb_state_)
            for (float& state : side) state = 0.0f;
    }
    bool CombStatesFinite() const {
        for (const auto& side : comb_state_)
            for (float state : side)
                if (!std::isfinite(state)) return false;
        return true;
    }

    // Width splits the wet level between a side's own sum and the other's: width 1 gives all and
    // nothing, width 0 gives half and half.
    float WetDirect() const {
        return static_cast<float>(double(wet_level) * (double(width) * 0.5 + 0.5));
    }
    float WetCross() const {
        return static_cast<float>(double(wet_level) * ((1.0 - double(width)) * 0.5));
    }
    // Freezing sets feedback 1, damping 0 and input gain 0 together, so the combs recirculate what
    // they hold without loss and take in nothing new.
    float Feedback() const { return Frozen() ? 1.0f : room_size; }
    float CombDamping() const { return Frozen() ? 0.0f : damping; }
    float InputGain() const { return Frozen() ? 0.0f : 0.015f; }

    void Run(const float* in_l, const float* in_r, float* out_l, float* out_r, int count,
             int stride) {
        const float fb = Feedback();
        const float sw = CombDamping();
        const float iw = static_cast<float>(1.0 - double(sw));
        const float gain = InputGain();
        const float wd = WetDirect();
        const float wc = WetCross();
        for (int n = 0; n < count; ++n) {
            const std::size_t k = std::size_t(n) * std::size_t(stride);
            // Both inputs are read before either output is written, so a run may work in place.
            const float l = in_l[k];
            const float r = in_r[k];
            const float x = static_cast<float>((double(l) + double(r)) * double(gain));
            float sum[2] = {0.0f, 0.0f};
            for (int i = 0; i < 8; ++i) {
                for (int side = 0; side < 2; ++side) {
                    RefLine& line = combs_[side][i];
                    float& state = comb_state_[side][i];
                    const float y = Flush(line.Read());
                    // The damping filter sits in the feedback path alone: the line gets the
                    // filtered state, while the side's sum gets the undamped y.
                    state = Flush(static_cast<float>(double(y) * iw + double(state) * sw));
                    line.Write(static_cast<float>(double(x) + double(state) * fb));
                    sum[side] = static_cast<float>(double(sum[side]) + double(y));
                }
            }
            for (int j = 0; j < 4; ++j) {
                for (int side = 0; side < 2; ++side) {
                    RefLine& line = allpasses_[side][j];
                    const float b = Flush(line.Read());
                    // The input is kept because sum[side] is overwritten with this stage's output,
                    // which the next stage reads. An impulse of 1 into an empty line gives -1 at
                    // once and stores 1.
                    const float in = sum[side];
                    line.Write(static_cast<float>(double(in) + double(b) * 0.5));
                    sum[side] = static_cast<float>(double(b) - double(in));
                }
            }
            // Written flushed: no subnormal (and no -0.0) leaves the network.
            out_l[k] = Flush(static_cast<float>(double(sum[0]) * wd + double(sum[1]) * wc +
                                                double(l) * dry_level));
            out_r[k] = Flush(static_cast<float>(double(sum[1]) * wd + double(sum[0]) * wc +
                                                double(r) * dry_level));
        }
    }

    float CombState(int side, int i) const { return comb_state_[side][i]; }

    // Off: the network as it would run without its flushes, subnormals and
    // -0.0 kept wherever the arithmetic makes them.
    bool flush = true;

    // Values after the setters' scaling: room_size is the comb feedback itself, not the argument
    // of SetRoomSize.
    float room_size = 0, damping = 0, wet_level = 0, dry_level = 0, width = 0, freeze = 0;

private:
    float Flush(float v) const { return flush ? RefFlush(v) : v; }

    RefLine combs_[2][8];
    float comb_state_[2][8] = {};
    RefLine allpasses_[2][4];
};

// Deterministic noise in [-amplitude, amplitude), the same on every target.
class TestNoise {
public:
    explicit TestNoise(unsigned seed) : state_(seed * 2654435761u + 1u) {}
    // Unsigned arithmetic wraps, which the generator relies on. Unit keeps the upper 24 of 32
    // bits, which a double holds exactly.
    unsigned NextBits() {
        state_ = state_ * 1664525u + 1013904223u;
        return state_;
    }
    // Uniform in [0, 1).
    double Unit() { return double(NextBits() >> 8) / double(1u << 24); }
    float Next(float amplitude) { return static_cast<float>((Unit() * 2.0 - 1.0) * amplitude); }

private:
    unsigned state_;
};

}  // namespace hall_test
