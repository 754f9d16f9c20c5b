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
    // h[0] = nb0; for k >= 1 and poles p1 != p2, |h[k]| <= ring * r^(k-1),
    // r the larger pole radius.
    const double a1 = s.na1, a2 = s.na2, b0 = s.nb0;
    const double e1 = s.nb1 - b0 * a1;
    const double e2 = s.nb2 - b0 * a2;
    const double disc = a1 * a1 - 4.0 * a2;
    double radius, ring;
    if (disc < 0.0) {
        radius = std::sqrt(a2);
        const double mode = e1 * e1 * a2 - e1 * e2 * a1 + e2 * e2;
        ring = 2.0 * std::sqrt(mode > 0.0 ? mode : 0.0) / std::sqrt(-disc);
    } else {
        const double root = std::sqrt(disc);
        const double p1 = 0.5 * (-a1 + root), p2 = 0.5 * (-a1 - root);
        radius = std::fmax(std::fabs(p1), std::fabs(p2));
        // A double pole has no such split: only a guard that never acts is safe.
        ring = root > 0.0 ? (std::fabs(e1 * p1 + e2) + std::fabs(e1 * p2 + e2)) / root : kUnbounded;
    }
    // The float output decays more slowly than the exact response where
    // poles crowd near the circle: the rounding moves a pole by up to
    // 2^-24 r^2 / |p1 - p2|. The bound decays no faster than halfway there.
    const double spread = std::sqrt(std::fabs(disc));
    const double moved = spread > 0.0 ? 2.0 * kRounding * radius * radius / spread : kUnbounded;
    const double slowest = std::fmin(radius + moved, std::sqrt(radius));
    ResponseBound bound;
    // Within [1/2, 1]: the bound outlasts the numerator's two taps and never
    // grows; not-a-number (a broken sample rate) counts as 1/2 and unbounded.
    bound.decay = Clamp(slowest, 0.5, 1.0);
    bound.direct = Clamp(std::fabs(b0), 0.0, kUnbounded);
    // The rounding of each output rings on too, at the level of the direct term.
    bound.ring = Clamp(ring + moved * bound.direct, 0.0, kUnbounded);
    if (!(ring >= 0.0)) bound.ring = kUnbounded;
    return bound;
}

void HistoryGuard::Open(float rate) {
    // A twentieth of a second holds a period of the lowest "Cut", 20 Hz.
    const double r = rate > 1.0f && rate < 1e9f ? rate : 44100.0;  // not-a-number included
    m_window = static_cast<int32_t>(r / 20.0) + 1;
    m_fade = std::exp(std::log(1e-3) / r);
    Restart();
}

void HistoryGuard::Learn(const BiquadState& s) {
    const double gain = PeakGain(s);
    m_gain = gain > 1.0 ? gain : 1.0;
    m_decay = BoundResponse(s).decay;
    m_peak_decay = m_decay > m_fade ? m_decay : m_fade;
    if (m_silent) ++m_silent_designs;
}

void HistoryGuard::Restart() {
    m_peak = 0.0;
    m_silent = false;
    m_recovering = false;
}

double HistoryGuard::Silence(double ay, double far) {
    constexpr double kNone = 1e300;
    if (!m_silent) {
        m_silent = true;
        m_count = 0;
        m_silent_designs = 0;
        m_window_peak = 0.0;
        m_lowest = kNone;  // no whole window yet
        m_growing = false;
    }
    if (ay > m_window_peak && ay <= kLargest) m_window_peak = ay;
    if (++m_count == m_window) {
        if (m_window_peak < m_lowest) m_lowest = m_window_peak;
        m_window_peak = 0.0;
        m_count = 0;
    }
    if (m_silent_designs < 2) return far;
    double limit = kSilentGrowth * m_lowest;
    if (far < limit) limit = far;
    if (m_growing) {
        const double fall = m_decay < m_fade ? m_decay : m_fade;
        m_ceiling = m_ceiling > kNegligible ? m_ceiling * fall : 0.0;
        if (m_ceiling < limit) limit = m_ceiling;
    }
    if (ay > limit) {
        m_growing = true;
        m_ceiling = limit;
    }
    return limit;
}

float HistoryGuard::Decide(BiquadState& s, double level, double ay, float y) {
    double limit = kFarFactor * m_peak * m_gain;
    if (m_recovering) limit = Recovery(limit);
    if (level > kSilent) {
        m_silent = false;
    } else {
        limit = Silence(ay, limit);
    }
    if (!(ay > limit) || !(ay <= kLargest)) return y;
    return Act(s, limit / ay, limit);
}

double HistoryGuard::Recovery(double limit) {
    const double floor = kSettleFactor * m_peak * m_gain;
    const double fall = m_decay < m_fade ? m_decay : m_fade;
    const double next = m_fall_limit * fall;
    if (next > floor && next > kNegligible) {
        m_fall_limit = next;
    } else {
        m_fall_limit = floor;
        if (++m_settled >= m_window) m_recovering = false;
    }
    return m_fall_limit < limit ? m_fall_limit : limit;
}

float HistoryGuard::Act(BiquadState& s, double factor, double limit) {
    s.y1 = static_cast<float>(s.y1 * factor);
    s.y2 = static_cast<float>(s.y2 * factor);
    if (!m_recovering || limit < m_fall_limit) m_fall_limit = limit;
    m_recovering = true;
    m_settled = 0;
    return s.y1;
}

bool HistoryGuard::Check(BiquadState& s) {
    const bool finite = std::fabs(s.x1) <= FLT_MAX && std::fabs(s.x2) <= FLT_MAX &&
                        std::fabs(s.y1) <= FLT_MAX && std::fabs(s.y2) <= FLT_MAX;
    if (m_peak < kNegligible) m_peak = 0.0;
    if (finite) return false;
    ResetHistory(s);
    Restart();
    return true;
}

}  // namespace sieve
