// Seeded random numbers for the validator. Every case draws from its own
// generator, seeded from the run's seed, the check and the case number, so a
// case reproduces with the same --seed whatever else runs before it.
#pragma once

#include <cstdint>
#include <vector>

namespace sevalidate {

// Mixes two 64-bit values into one well-spread value.
inline uint64_t Mix(uint64_t a, uint64_t b) {
    uint64_t z = a + 0x9E3779B97F4A7C15ull * (b + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The seed of case `index` of check `check` in a run seeded with `seed`.
inline uint64_t CaseSeed(uint64_t seed, int check, int64_t index) {
    return Mix(Mix(seed, static_cast<uint64_t>(check)), static_cast<uint64_t>(index));
}

// A uniform float in [lo, hi] that depends only on (seed, n): noise that can
// be read at any sample position, so two runs over the same positions see
// the same signal however their blocks are cut.
inline float HashUniform(uint64_t seed, int64_t n, float lo, float hi) {
    const uint64_t bits = Mix(seed, static_cast<uint64_t>(n)) >> 40;  // 24 bits
    const double unit = static_cast<double>(bits) / static_cast<double>((1u << 24) - 1);
    return static_cast<float>(static_cast<double>(lo) + (static_cast<double>(hi) - lo) * unit);
}

class Rng {
public:
    explicit Rng(uint64_t seed) : m_state(seed) {}

    uint64_t Next() {
        m_state += 0x9E3779B97F4A7C15ull;
        return Mix(m_state, 0);
    }
    // 0 .. n-1 (0 when n is 0).
    uint32_t Below(uint32_t n) { return n ? static_cast<uint32_t>(Next() % n) : 0; }
    // lo .. hi inclusive.
    int32_t Range(int32_t lo, int32_t hi) {
        return lo + static_cast<int32_t>(Next() % (static_cast<uint64_t>(static_cast<int64_t>(hi) - lo) + 1));
    }
    float Uniform(float lo, float hi) { return HashUniform(Next(), 0, lo, hi); }
    bool Chance(double p) { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0) < p; }
    template <class T>
    const T& Pick(const std::vector<T>& items) {
        return items[Below(static_cast<uint32_t>(items.size()))];
    }

private:
    uint64_t m_state;
};

}  // namespace sevalidate
