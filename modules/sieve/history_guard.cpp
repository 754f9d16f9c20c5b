#include "modules/sieve/history_guard.h"

#include <cfloat>
#include <cmath>

namespace sieve {
namespace {

constexpr double kUnbounded = 1e30;
constexpr double kRounding = 1.0 / 16777216.0;  // 2^-24, a float's relative rounding

inline double Clamp(double v, double lo, double hi) {
    if (!(v >= lo)) return lo;  // not-a-number included
    return v < hi ? v : hi;
}

}  // namespace

ResponseBound BoundResponse(const BiquadState& s) {
    // H = nb0 + (e1 z^-1 + e2 z^-2) / (1 + na1 z^-1 + na2 z^-2): h[0] = nb0, and
    // for k >= 1, with poles p1 != p2,
    //   h[k] = (p1^(k-1) (e1 p1 + e2) - p2^(k-1) (e1 p2 + e2)) / (p1 - p2),
    // so |h[k]| <= ring * r^(k-1), r the larger pole radius.
    const double a1 = s.na1, a2 = s.na2, b0 = s.nb0;
    const double e1 = s.nb1 - b0 * a1;
    const double e2 = s.nb2 - b0 * a2;
    const double disc = a1 * a1 - 4.0 * a2;
    double radius, ring;
    if (disc < 0.0) {
        // A complex pair: |e1 p + e2| is the same for both, |p1 - p2| = sqrt(-disc).
        radius = std::sqrt(a2);
        const double mode = e1 * e1 * a2 - e1 * e2 * a1 + e2 * e2;
        ring = 2.0 * std::sqrt(mode > 0.0 ? mode : 0.0) / std::sqrt(-disc);
    } else {
        const double root = std::sqrt(disc);
        const double p1 = 0.5 * (-a1 + root), p2 = 0.5 * (-a1 - root);
        radius = std::fmax(std::fabs(p1), std::fabs(p2));
        // A double pole (root 0) has no such split; only a guard that never
        // acts is safe there.
        ring = root > 0.0 ? (std::fabs(e1 * p1 + e2) + std::fabs(e1 * p2 + e2)) / root : kUnbounded;
    }
    // Tick rounds each output to float: that is the recursion run with its
    // coefficients off by up to 2^-24 relative, which moves a pole by up to
    // 2^-24 r^2 / |p1 - p2|. Where poles crowd near the circle (the lowest
    // frequencies at high rates, the deepest shelf cuts) that is as large as
    // the pole's own distance from the circle, and the float output decays
    // more slowly than the exact response (the -84 dB high shelf at 20 Hz
    // and 44.1 kHz: 1 - 1.5e-4 per sample against 1 - 1.9e-4). The bound
    // then decays at the square root of the radius, halfway to the circle.
    const double spread = std::sqrt(std::fabs(disc));
    const double moved = spread > 0.0 ? 2.0 * kRounding * radius * radius / spread : kUnbounded;
    const double slowest = std::fmin(radius + moved, std::sqrt(radius));
    ResponseBound bound;
    // At least 1/2, so that the bound outlasts the numerator's two taps (a
    // faster section is covered by the slower decay); at most 1 (a pole on
    // the circle, only after a broken sample rate: the bound never decays).
    // Not-a-number (a broken sample rate) counts as 1/2 and as unbounded.
    bound.decay = Clamp(slowest, 0.5, 1.0);
    bound.direct = Clamp(std::fabs(b0), 0.0, kUnbounded);
    // The rounding of an output sample is itself an input to the recursion,
    // whose impulse response is at most 2 r^2 / |p1 - p2| r^(k-1) (moved
    // holds that times 2^-24, and twice over): where the direct term is
    // large, as in a narrow peak, its rounding rings on at that level.
    bound.ring = Clamp(ring + moved * bound.direct, 0.0, kUnbounded);
    if (!(ring >= 0.0)) bound.ring = kUnbounded;
    return bound;
}

void HistoryGuard::Learn(const BiquadState& s) {
    const ResponseBound bound = BoundResponse(s);
    m_direct = bound.direct;
    m_ring_gain = bound.ring;
    m_decay = bound.decay;
}

bool HistoryGuard::Check(BiquadState& s) {
    // The bounds are finite; not-a-number fails every comparison, as
    // infinity fails the bound. The input history is the input itself: it
    // only has to be finite.
    const double bound1 = kGuardFactor * (m_envelope <= FLT_MAX ? m_envelope : FLT_MAX);
    const double bound2 = kGuardFactor * (m_previous <= FLT_MAX ? m_previous : FLT_MAX);
    const bool kept = std::fabs(s.x1) <= FLT_MAX && std::fabs(s.x2) <= FLT_MAX && std::fabs(s.y1) <= bound1 &&
                      std::fabs(s.y2) <= bound2;
    if (kept) return false;
    ResetHistory(s);
    Restart();
    return true;
}

}  // namespace sieve
