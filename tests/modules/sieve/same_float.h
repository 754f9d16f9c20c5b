// Float comparison for outputs that the test recomputes itself.
//
// On Linux the section and the test's own arithmetic round identically, so
// every value must match bit for bit. Under Windows (and wine) the maths
// library may round cos, sin, sinh, sqrt or pow differently from one build
// of it to another, so a few units in the last place are allowed there.
#ifndef SE_TESTS_MODULES_SIEVE_SAME_FLOAT_H
#define SE_TESTS_MODULES_SIEVE_SAME_FLOAT_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace sieve_test {

// Distance in units in the last place between two finite floats, counting
// +0 and -0 as equal.
inline int64_t UlpDistance(float a, float b) {
  auto key = [](float v) {
    int32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits < 0 ? -static_cast<int64_t>(bits & 0x7fffffff) : static_cast<int64_t>(bits);
  };
  const int64_t d = key(a) - key(b);
  return d < 0 ? -d : d;
}

inline ::testing::AssertionResult SameFloatWithin(const char* a_expr, const char* b_expr,
                                                  float a, float b, int64_t ulps) {
  if (std::isnan(a) || std::isnan(b) || UlpDistance(a, b) > ulps) {
    return ::testing::AssertionFailure()
           << a_expr << " = " << ::testing::PrintToString(a) << " and " << b_expr << " = "
           << ::testing::PrintToString(b) << " differ by more than " << ulps << " ulps";
  }
  return ::testing::AssertionSuccess();
}

#if defined(_WIN32)
constexpr int64_t kAllowedUlps = 4;
#else
constexpr int64_t kAllowedUlps = 0;
#endif

inline ::testing::AssertionResult SameFloat(const char* a_expr, const char* b_expr, float a,
                                            float b) {
  if (kAllowedUlps == 0) {
    // Bit for bit, except that +0 and -0 must not be confused either.
    if (std::memcmp(&a, &b, sizeof a) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << a_expr << " = " << ::testing::PrintToString(a) << " and " << b_expr << " = "
           << ::testing::PrintToString(b) << " are not the same float";
  }
  return SameFloatWithin(a_expr, b_expr, a, b, kAllowedUlps);
}

}  // namespace sieve_test

#define EXPECT_SAME_FLOAT(a, b) EXPECT_PRED_FORMAT2(::sieve_test::SameFloat, a, b)
#define ASSERT_SAME_FLOAT(a, b) ASSERT_PRED_FORMAT2(::sieve_test::SameFloat, a, b)

#endif  // SE_TESTS_MODULES_SIEVE_SAME_FLOAT_H
