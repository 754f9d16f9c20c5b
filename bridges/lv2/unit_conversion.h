// A control port in a real unit (hertz, decibels, milliseconds, ...) turned
// into the volts its pin takes, on the audio thread.
//
// The pin-meaning table has an exact inverse, pinmeaning::ToVolts: the float
// sample whose mapped value lies closest to the value, by bisection over
// every float of the range. It cannot run in run() as it is: it calls the
// mapping some 30 times per value, some mappings allocate (TB-Hall's build
// a reverb model per call), and it formats a text when the value is out of
// reach. So the inverse is prepared here, at instantiate: the mapping is
// sampled at kNodes float samples spread evenly in volts over the reading's
// range; a value then finds its pair of neighbouring nodes by binary search
// (no allocation), and between them
//   - a reading whose mapping is real-time safe (Reading::realtime_safe) is
//     bisected exactly as ToVolts does, over the floats between the two
//     nodes only (about 15 calls): the same sample as ToVolts, to the bit;
//   - any other reading is interpolated linearly between the two nodes, so
//     the mapping is never called in run(): within a few float samples of
//     ToVolts's answer (see the bridge's tests for how close).
// Values outside the reachable range are limited to it; a NaN reads as the
// default. The default itself (the port's lv2:default, read as a float)
// gives exactly the pin's default volts: a host starts every port there, and
// a pin left alone must get what every other host gives it, though a few
// neighbouring samples may map to the same value. Mappings are assumed monotonic over the range, as the tables
// promise for settable readings.
#pragma once

#include <cstdint>
#include <vector>

#include "modules/pin_meanings/pin_meaning.h"

namespace selv2 {

class UnitConversion {
public:
    static constexpr int kNodes = 2048;

    // Samples `reading` at `context` (allocates; calls the mapping kNodes
    // times). `reading` must outlive this object (the tables live as long as
    // the program). `default_value` is in the reading's unit, the value of
    // `default_volts` on the pin.
    UnitConversion(const pinmeaning::Reading& reading, const pinmeaning::Context& context, double default_value,
                   double default_volts);

    // The volts for `value` in the reading's unit: exactly ten times a float
    // sample, so volts / 10 gives that sample back. Real-time safe.
    double ToVolts(double value) const;

    // The reachable values at the context's rate, lower first.
    double lowest() const { return m_lowest; }
    double highest() const { return m_highest; }
    bool exact() const { return m_reading->realtime_safe; }

private:
    struct Node {
        uint32_t key;  // the float sample, as an ordered key
        double goal;   // its mapped value, negated for a falling mapping: rises with the key
    };
    double Goal(uint32_t key) const;
    uint32_t Interpolate(const Node& below, const Node& above, double goal) const;

    const pinmeaning::Reading* m_reading;
    pinmeaning::Context m_context;
    bool m_rising = true;
    double m_lowest = 0.0;
    double m_highest = 0.0;
    float m_default = 0.0f;     // as a port carries it
    double m_default_volts = 0.0;
    uint32_t m_lo_key = 0;
    std::vector<Node> m_nodes;  // keys rising, goals not falling
};

}  // namespace selv2
