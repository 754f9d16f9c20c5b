// Keeps zeros and subnormal values out of the reverb's recirculating state.
#pragma once

#include <cstdint>
#include <cstring>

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
