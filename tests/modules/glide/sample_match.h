// Sample comparison for the smoother tests: exact where the maths library is
// the one the expectations were derived with, a few ulps under Windows, whose
// library may round the power function differently.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>

#include <gtest/gtest.h>

namespace glide_test {

// Distance in units in the last place between two finite floats.
inline int64_t UlpDistance(float a, float b)
{
    auto ordered = [](float f) {
        int32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        return bits < 0 ? int64_t{INT32_MIN} - bits : int64_t{bits};
    };
    const int64_t d = ordered(a) - ordered(b);
    return d < 0 ? -d : d;
}

inline ::testing::AssertionResult SamplesMatch(const char* expected_text, const char* actual_text, float expected,
                                               float actual)
{
    constexpr int64_t kWindowsUlps = 4;
    const bool exact = expected == actual;
#ifdef _WIN32
    const bool ok = exact || (std::isfinite(expected) && std::isfinite(actual) &&
                              UlpDistance(expected, actual) <= kWindowsUlps);
#else
    (void)kWindowsUlps;
    const bool ok = exact;
#endif
    if (ok) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << std::setprecision(9) << actual_text << " = " << actual << ", expected "
                                         << expected_text << " = " << expected;
}

}  // namespace glide_test

#define EXPECT_SAMPLE_EQ(expected, actual) EXPECT_PRED_FORMAT2(::glide_test::SamplesMatch, expected, actual)
