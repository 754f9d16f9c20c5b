// The magnitude response a designed section promises, for the tests and the
// tools that compare what they measure with what the design says.
//
// Standard library only; reads the record, keeps nothing.
#pragma once

#include "modules/sieve/biquad.h"

namespace sieve {

// |H(e^jw)| at `hz` for a section at sample rate `rate`, w = 2 pi hz / rate,
// from the normalised coefficients Tick runs on (nb0..nb2, na1, na2, so after
// any mend a design made), evaluated in double:
//   |nb0 + nb1 z^-1 + nb2 z^-2| / |1 + na1 z^-1 + na2 z^-2|.
// Infinite or NaN where the denominator vanishes on the circle.
double Response(const BiquadState& s, double hz, double rate);

}  // namespace sieve
