// The SSE2 forms of the network's arithmetic, for the parts that run several
// samples or filters at once: conversions between four float lanes and two
// pairs of double lanes, and the subnormal flush on four lanes.
#pragma once

// Every target has SSE2: x86-64 always, the 32-bit builds through -msse2.
#if !defined(__SSE2__)
#error "the reverb network needs SSE2 (build 32-bit x86 with -msse2 -mfpmath=sse)"
#endif

#include <emmintrin.h>

namespace hall {

// The network stores floats and computes in double. A vector step widens
// four floats into two double pairs, runs the same double operations on each
// pair that the scalar code runs on one value, and rounds back to four floats.
// Widening is exact and the narrowing rounds as a scalar conversion does
// (both follow the current rounding mode), so each lane ends bit for bit where
// the scalar code would.

// Lanes 0 and 1 of v as doubles.
[[gnu::always_inline]] inline __m128d WidenLow(__m128 v) { return _mm_cvtps_pd(v); }

// Lanes 2 and 3 of v as doubles.
[[gnu::always_inline]] inline __m128d WidenHigh(__m128 v) { return _mm_cvtps_pd(_mm_movehl_ps(v, v)); }

// Rounds low (lanes 0, 1) and high (lanes 2, 3) back to four floats.
[[gnu::always_inline]] inline __m128 Narrow(__m128d low, __m128d high) {
    return _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
}

// se::FlushZeroOrSubnormal (se_sdk/se_numeric.h) lane by lane, with the same
// exponent-field test as a mask: +0.0 in each lane holding a zero (of either
// sign) or a subnormal, the lane unchanged otherwise.
[[gnu::always_inline]] inline __m128 FlushZeroOrSubnormal4(__m128 v) {
    const __m128i exponent = _mm_and_si128(_mm_castps_si128(v), _mm_set1_epi32(0x7F800000));
    const __m128i zero_or_subnormal = _mm_cmpeq_epi32(exponent, _mm_setzero_si128());
    return _mm_andnot_ps(_mm_castsi128_ps(zero_or_subnormal), v);
}

}  // namespace hall
