// A sketch of the reverb network on SSE2, to measure what vectorising the
// comb bank can give against the scalar floor (bench/hall_floor.h). Not the
// module's code: it runs on the floor's plain arrays, and it checks itself
// against the scalar floor sample for sample before it is timed.
//
// Frames go in tiles of four. Per tile:
//   - each comb's four delayed samples are one unaligned load from its own
//     line; four combs' loads, transposed, give one vector per frame with a
//     comb in each lane, so the lowpass recursion runs four combs at once
//     (in double, two lanes per register, as the scalar code rounds);
//   - the values written back are transposed again and stored four at a
//     time into each line; the comb sums are vector additions over the four
//     frames, in comb order;
//   - each allpass stage runs over the four frames at once: inside a tile no
//     sample it writes is read again (every line is longer than four);
//   - the mix runs over the four frames at once.
// A tile in which any line would wrap runs frame by frame through the scalar
// floor instead, until all lines have four samples of room again.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/bench_support.h"
#include "bench/hall_floor.h"

namespace sebench {
namespace {

constexpr int32_t kTile = 4;
constexpr int32_t kSettleFrames = 4096;

// The four combs of each group: left 1-4, left 5-8, right 1-4, right 5-8.
constexpr int kGroups[4][4] = {{0, 2, 4, 6}, {8, 10, 12, 14}, {1, 3, 5, 7}, {9, 11, 13, 15}};

struct Wide {
    __m128d lo, hi;
};

inline Wide Widen(__m128 v) { return {_mm_cvtps_pd(v), _mm_cvtps_pd(_mm_movehl_ps(v, v))}; }
inline __m128 Narrow(__m128d lo, __m128d hi) { return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)); }

// +0 for every lane whose exponent field is zero (zeros and subnormals).
inline __m128 FlushLanes(__m128 v) {
    const __m128i exponent = _mm_and_si128(_mm_castps_si128(v), _mm_set1_epi32(0x7F800000));
    return _mm_andnot_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(exponent, _mm_setzero_si128())), v);
}

class Sse2Sketch {
public:
    explicit Sse2Sketch(const FloorGains& g) : m_g(g) {}

    void Run(const float* l, const float* r, float* out_l, float* out_r, int32_t frames) {
        int32_t k = 0;
        while (k < frames) {
            if (frames - k >= kTile && Room() >= kTile) {
                Tile(l + k, r + k, out_l + k, out_r + k);
                k += kTile;
            } else {
                FloorFrame(m_lines, m_state, m_g, l[k], r[k], out_l[k], out_r[k]);
                ++k;
            }
        }
    }

private:
    // Frames until the first line wraps.
    int32_t Room() const {
        int32_t room = m_lines.comb_length[0] - m_state.comb_position[0];
        for (int c = 1; c < kFloorCombs; ++c) room = std::min(room, m_lines.comb_length[c] - m_state.comb_position[c]);
        for (int a = 0; a < kFloorAllpasses; ++a)
            room = std::min(room, m_lines.allpass_length[a] - m_state.allpass_position[a]);
        return room;
    }

    // Four combs over four frames; answers their (flushed) outputs, one
    // vector per comb over the frames. `x` holds each frame's input in both
    // lanes.
    void CombGroup(const int* combs, const __m128d* x, __m128* out) {
        __m128 t[4];
        for (int q = 0; q < 4; ++q) {
            const int c = combs[q];
            out[q] = FlushLanes(_mm_loadu_ps(m_lines.comb_buffer[c] + m_state.comb_position[c]));
            t[q] = out[q];
        }
        _MM_TRANSPOSE4_PS(t[0], t[1], t[2], t[3]);  // now one frame per vector, one comb per lane
        __m128 state = _mm_setr_ps(m_state.comb_state[combs[0]], m_state.comb_state[combs[1]],
                                   m_state.comb_state[combs[2]], m_state.comb_state[combs[3]]);
        const __m128d iw = _mm_set1_pd(m_g.input_weight), sw = _mm_set1_pd(m_g.state_weight);
        const __m128d fb = _mm_set1_pd(m_g.feedback);
        for (int f = 0; f < 4; ++f) {
            const Wide y = Widen(t[f]);
            const Wide s = Widen(state);
            state = FlushLanes(Narrow(_mm_add_pd(_mm_mul_pd(y.lo, iw), _mm_mul_pd(s.lo, sw)),
                                      _mm_add_pd(_mm_mul_pd(y.hi, iw), _mm_mul_pd(s.hi, sw))));
            const Wide n = Widen(state);
            t[f] = Narrow(_mm_add_pd(x[f], _mm_mul_pd(n.lo, fb)), _mm_add_pd(x[f], _mm_mul_pd(n.hi, fb)));
        }
        _MM_TRANSPOSE4_PS(t[0], t[1], t[2], t[3]);  // back to one comb per vector
        alignas(16) float states[4];
        _mm_store_ps(states, state);
        for (int q = 0; q < 4; ++q) {
            const int c = combs[q];
            _mm_storeu_ps(m_lines.comb_buffer[c] + m_state.comb_position[c], t[q]);
            int32_t& pos = m_state.comb_position[c];
            pos += kTile;
            if (pos == m_lines.comb_length[c]) pos = 0;  // the tile ended the line
            m_state.comb_state[c] = states[q];
        }
    }

    __m128 Allpass(int a, __m128 in) {
        float* at = m_lines.allpass_buffer[a] + m_state.allpass_position[a];
        const __m128 b = FlushLanes(_mm_loadu_ps(at));
        const Wide bi = Widen(b), ii = Widen(in);
        const __m128d half = _mm_set1_pd(m_g.allpass_feedback);
        _mm_storeu_ps(at, Narrow(_mm_add_pd(ii.lo, _mm_mul_pd(bi.lo, half)), _mm_add_pd(ii.hi, _mm_mul_pd(bi.hi, half))));
        int32_t& pos = m_state.allpass_position[a];
        pos += kTile;
        if (pos == m_lines.allpass_length[a]) pos = 0;
        return _mm_sub_ps(b, in);
    }

    void Tile(const float* l, const float* r, float* out_l, float* out_r) {
        const __m128 left = _mm_loadu_ps(l), right = _mm_loadu_ps(r);
        const Wide wl = Widen(left), wr = Widen(right);
        const __m128d gain = _mm_set1_pd(m_g.input);
        const Wide x = Widen(Narrow(_mm_mul_pd(_mm_add_pd(wl.lo, wr.lo), gain),
                                    _mm_mul_pd(_mm_add_pd(wl.hi, wr.hi), gain)));
        const __m128d xf[4] = {_mm_unpacklo_pd(x.lo, x.lo), _mm_unpackhi_pd(x.lo, x.lo),
                               _mm_unpacklo_pd(x.hi, x.hi), _mm_unpackhi_pd(x.hi, x.hi)};

        // Sums in comb order: 1-4, then 5-8, of each side.
        __m128 sum[2] = {_mm_setzero_ps(), _mm_setzero_ps()};
        for (int group = 0; group < 4; ++group) {
            __m128 y[4];
            CombGroup(kGroups[group], xf, y);
            __m128& s = sum[group / 2];
            for (int q = 0; q < 4; ++q) s = _mm_add_ps(s, y[q]);
        }
        for (int j = 0; j < kReverbAllpassCount; ++j) {
            sum[0] = Allpass(2 * j, sum[0]);
            sum[1] = Allpass(2 * j + 1, sum[1]);
        }
        const Wide sl = Widen(sum[0]), sr = Widen(sum[1]);
        const __m128d wd = _mm_set1_pd(m_g.wet_direct), wc = _mm_set1_pd(m_g.wet_cross);
        const __m128d dry = _mm_set1_pd(m_g.dry);
        auto mix = [&](const Wide& own, const Wide& other, const Wide& in) {
            return Narrow(_mm_add_pd(_mm_add_pd(_mm_mul_pd(own.lo, wd), _mm_mul_pd(other.lo, wc)), _mm_mul_pd(in.lo, dry)),
                          _mm_add_pd(_mm_add_pd(_mm_mul_pd(own.hi, wd), _mm_mul_pd(other.hi, wc)), _mm_mul_pd(in.hi, dry)));
        };
        _mm_storeu_ps(out_l, mix(sl, sr, wl));
        _mm_storeu_ps(out_r, mix(sr, sl, wr));
    }

    FloorLines m_lines;
    FloorState m_state;
    FloorGains m_g;
};

// The sketch against the scalar floor on the same input, from silence:
// answers whether every output sample is identical.
bool SameAsFloor(int32_t block, int32_t frames) {
    const FloorGains g;
    auto sketch = std::make_unique<Sse2Sketch>(g);
    auto lines = std::make_unique<FloorLines>();
    FloorState state;
    const std::vector<float> l = Noise(static_cast<size_t>(frames), 0.5f, 21);
    const std::vector<float> r = Noise(static_cast<size_t>(frames), 0.5f, 22);
    std::vector<float> a_l(l.size()), a_r(l.size()), b_l(l.size()), b_r(l.size());
    for (int32_t k = 0; k < frames; k += block) {
        const int32_t n = std::min(block, frames - k);
        sketch->Run(&l[k], &r[k], &a_l[k], &a_r[k], n);
        FloorRun(*lines, state, g, &l[k], &r[k], &b_l[k], &b_r[k], n);
    }
    return std::memcmp(a_l.data(), b_l.data(), a_l.size() * sizeof(float)) == 0 &&
           std::memcmp(a_r.data(), b_r.data(), a_r.size() * sizeof(float)) == 0;
}

void SketchBench(benchmark::State& state, int32_t block) {
    // Long enough for every line to wrap several times.
    if (!SameAsFloor(block, 20000)) {
        state.SkipWithError("the SSE2 sketch differs from the scalar floor");
        return;
    }
    auto sketch = std::make_unique<Sse2Sketch>(FloorGains{});
    const std::vector<float> left = Noise(static_cast<size_t>(block), 0.5f, 11);
    const std::vector<float> right = Noise(static_cast<size_t>(block), 0.5f, 12);
    std::vector<float> out_left(static_cast<size_t>(block));
    std::vector<float> out_right(static_cast<size_t>(block));
    for (int32_t done = 0; done < kSettleFrames; done += block) {
        sketch->Run(left.data(), right.data(), out_left.data(), out_right.data(), block);
    }
    for (auto _ : state) {
        sketch->Run(left.data(), right.data(), out_left.data(), out_right.data(), block);
        benchmark::DoNotOptimize(out_left.data());
        benchmark::DoNotOptimize(out_right.data());
        benchmark::ClobberMemory();
    }
    SetFrameCounters(state, block);
}

[[maybe_unused]] const bool registered = [] {
    RegisterPerBlock("hall/floor/sse2_sketch", [](benchmark::State& s, int32_t b) { SketchBench(s, b); });
    return true;
}();

}  // namespace
}  // namespace sebench
