// Keeps zeros and subnormal values out of the reverb's recirculating state.
#pragma once

#include <cstdint>
#include <cstring>

#include "modules/hall/sse2_lanes.h"

// Returns +0.0 when v is a zero or a subnormal, v itself otherwise.
//
// Called by the comb and allpass ticks on the values they read back from
// their delay lines and on the comb's lowpass state. A decaying tail would
// otherwise sink into the subnormal range, where arithmetic on many CPUs is
// far slower. The test looks at the exponent bits only, so it works the same
// whatever the FPU's flush/denormals-are-zero modes are, and -0.0 becomes
// +0.0 as well. Infinities and NaNs pass unchanged.
inline float FlushSubnormal(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits & 0x7F800000u) == 0 ? 0.0f : v;
}

// FlushSubnormal on each of four lanes, with the same exponent-bits test as a
// mask, for the comb bank and the allpass stages when they run four values at
// once.
inline __m128 FlushSubnormal4(__m128 v) {
    const __m128i exponent = _mm_and_si128(_mm_castps_si128(v), _mm_set1_epi32(0x7F800000));
    const __m128i zero_or_subnormal = _mm_cmpeq_epi32(exponent, _mm_setzero_si128());
    return _mm_andnot_ps(_mm_castsi128_ps(zero_or_subnormal), v);
}
