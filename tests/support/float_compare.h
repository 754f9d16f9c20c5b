// Sample-exact comparison of module output with values the test computes
// from the same formulas. Exact on Linux; under Windows the C runtime's
// pow, sin, cos, ... may round differently by an ulp or so, and that error
// can carry through a recursion, so a few float ulps are allowed there.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace setest {

#if defined(_WIN32)
constexpr int32_t kTranscendentalUlps = 8;
#else
constexpr int32_t kTranscendentalUlps = 0;
#endif

// Distance in units in the last place between two finite floats.
inline int64_t UlpDistance(float a, float b) {
    int32_t ia, ib;
    std::memcpy(&ia, &a, sizeof a);
    std::memcpy(&ib, &b, sizeof b);
    const int64_t la = ia < 0 ? static_cast<int64_t>(INT32_MIN) - ia : ia;
    const int64_t lb = ib < 0 ? static_cast<int64_t>(INT32_MIN) - ib : ib;
    return la > lb ? la - lb : lb - la;
}

// Equal to the bit on Linux (NaN equals NaN); within `ulps` on Windows.
inline ::testing::AssertionResult SameSample(float expected, float actual,
                                             int32_t ulps = kTranscendentalUlps) {
    if (std::isnan(expected) && std::isnan(actual)) return ::testing::AssertionSuccess();
    if (expected == actual) return ::testing::AssertionSuccess();
    if (ulps > 0 && std::isfinite(expected) && std::isfinite(actual) &&
        UlpDistance(expected, actual) <= ulps)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << expected << " got " << actual
                                         << " (" << UlpDistance(expected, actual) << " ulps)";
}

// Path of a deliverable built beside the test program ("se_hall" -> "se_hall.so").
inline std::string DeliverablePath(const char* name) {
#if defined(_WIN32)
    return std::string(name) + ".dll";
#else
    return std::string("./") + name + ".so";
#endif
}

// Path of a test fixture module, built in the fixtures folder of the build
// folder ("vfixture_clean" -> "./fixtures/vfixture_clean.so").
inline std::string FixturePath(const char* name) {
#if defined(_WIN32)
    return std::string("fixtures\\") + name + ".dll";
#else
    return std::string("./fixtures/") + name + ".so";
#endif
}

}  // namespace setest
