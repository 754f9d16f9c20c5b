/*
 * Evaluates a section's transfer function directly at one point on the unit circle, without
 * running samples.
 */
#include "modules/sieve/biquad_response.h"

#include <complex>

namespace sieve {

double Response(const BiquadState& s, double hz, double rate) {
    // This is z^-1, hence the negative angle: at hz = rate / 4, z1 is about -j and z2 about -1.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * 3.14159265358979323846 * hz / rate);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> num =
        static_cast<double>(s.nb0) + static_cast<double>(s.nb1) * z1 + static_cast<double>(s.nb2) * z2;
    const std::complex<double> den = 1.0 + static_cast<double>(s.na1) * z1 + static_cast<double>(s.na2) * z2;
    return std::abs(num / den);
}

}  // namespace sieve
