#include "bridges/lv2/unit_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "se_sdk/se_numeric.h"

namespace selv2 {
using pinmeaning::FloatOfOrderedKey;
using pinmeaning::OrderedKey;

UnitConversion::UnitConversion(const pinmeaning::Reading& reading, const pinmeaning::Context& context,
                               double default_value, double default_volts)
    : m_reading(&reading),
      m_context(context),
      m_default(static_cast<float>(default_value)),
      m_default_volts(static_cast<double>(pinmeaning::SampleForVolts(default_volts)) * se::kVoltsPerUnit) {
    const pinmeaning::VoltRange range = reading.range(context);
    m_lo_key = OrderedKey(pinmeaning::SampleForVolts(range.lo));
    const uint32_t hi_key = OrderedKey(pinmeaning::SampleForVolts(range.hi));
    const double at_lo = reading.map(FloatOfOrderedKey(m_lo_key), context);
    const double at_hi = reading.map(FloatOfOrderedKey(hi_key), context);
    m_rising = at_hi >= at_lo;
    m_lowest = std::min(at_lo, at_hi);
    m_highest = std::max(at_lo, at_hi);

    m_nodes.reserve(kNodes);
    for (int i = 0; i < kNodes; ++i) {
        uint32_t key = i == 0 ? m_lo_key : i == kNodes - 1 ? hi_key
                                 : OrderedKey(pinmeaning::SampleForVolts(range.lo + (range.hi - range.lo) * i / (kNodes - 1)));
        key = std::min(std::max(key, m_lo_key), hi_key);
        if (!m_nodes.empty() && key <= m_nodes.back().key) continue;
        m_nodes.push_back(Node{key, Goal(key)});
    }
}

double UnitConversion::Goal(uint32_t key) const {
    const double v = m_reading->map(FloatOfOrderedKey(key), m_context);
    return m_rising ? v : -v;
}

double UnitConversion::ToVolts(double value) const {
    if (std::isnan(value) || static_cast<float>(value) == m_default) return m_default_volts;
    const double target = std::min(std::max(value, m_lowest), m_highest);
    const double goal = m_rising ? target : -target;
    // The first node at or past the goal; the first float at or past it lies
    // after the node before (whose goal falls short), up to this node.
    const auto at = std::lower_bound(m_nodes.begin(), m_nodes.end(), goal,
                                     [](const Node& node, double g) { return node.goal < g; });
    uint32_t key = m_lo_key;
    if (at == m_nodes.end())
        key = m_nodes.back().key;  // only for a mapping that is not monotonic after all
    else if (at != m_nodes.begin())
        key = exact() ? pinmeaning::ClosestKey(*m_reading, m_context, m_rising, std::prev(at)->key + 1, at->key, m_lo_key,
                                         target)
                      : Interpolate(*std::prev(at), *at, goal);
    // Ten times a float is exact in double, and a tenth of it is that float.
    return static_cast<double>(FloatOfOrderedKey(key)) * se::kVoltsPerUnit;
}

// The float sample on the straight line between the two nodes, in volts.
uint32_t UnitConversion::Interpolate(const Node& below, const Node& above, double goal) const {
    const double a = FloatOfOrderedKey(below.key), b = FloatOfOrderedKey(above.key);
    const double share = above.goal > below.goal ? (goal - below.goal) / (above.goal - below.goal) : 1.0;
    const uint32_t key = OrderedKey(static_cast<float>(a + (b - a) * share));
    return std::min(std::max(key, below.key), above.key);
}

}  // namespace selv2
