#include "modules/sieve/history_guard.h"

#include <cfloat>
#include <cmath>

namespace sieve {

void HistoryGuard::Learn(const BiquadState& s) {
    const double gain = PeakGain(s);
    m_gain = static_cast<float>(gain > 1.0 ? (gain < 1e30 ? gain : 1e30) : 1.0);
    const double decay = std::sqrt(PoleRadius(s));
    // At least 1/2, so that the envelope outlasts the numerator's two taps;
    // a radius that is not a number (only after a broken sample rate) takes 1/2.
    m_decay = static_cast<float>(decay > 0.5 ? (decay < 1.0 ? decay : 1.0) : 0.5);
}

bool HistoryGuard::Check(BiquadState& s) {
    if (!(m_envelope <= FLT_MAX)) m_envelope = FLT_MAX;
    const double bound = kGuardFactor * m_envelope;
    // The bound is finite; not-a-number fails the comparison, as infinity does.
    const bool kept = std::fabs(s.x1) <= bound && std::fabs(s.x2) <= bound && std::fabs(s.y1) <= bound &&
                      std::fabs(s.y2) <= bound;
    if (kept) return false;
    ResetHistory(s);
    Restart();
    return true;
}

}  // namespace sieve
