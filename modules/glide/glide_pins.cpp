#include "modules/glide/glide_pins.h"

#include <memory>

#include "modules/glide/glide_core.h"
#include "modules/glide/glide_pin_numbers.h"
#include "se_sdk/se_numeric.h"

namespace glide_pins {
namespace {

using pinmeaning::Context;
using pinmeaning::Role;
using pinmeaning::Unit;
using pinmeaning::VoltRange;

// ---- the smoother's own ramp times: every call into its code is here ----

// The rate in volts as the smoother forms it from the sample.
float RateVolts(float sample) { return static_cast<float>(static_cast<double>(sample) * se::kVoltsPerUnit); }

// A core set up at `rate` (its ramp-time table filled), on the heap: it
// holds the table inline, about 40 kB.
std::unique_ptr<glide::GlideCore> CoreAt(double rate) {
    auto core = std::make_unique<glide::GlideCore>();
    core->Init(static_cast<float>(rate));
    return core;
}

// The table does not depend on the rate; one filled copy serves every
// ramp-time reading.
const glide::GlideCore& SharedCore() {
    static const std::unique_ptr<glide::GlideCore> core = CoreAt(44100.0);
    return *core;
}

// A sample not above 0 bypasses: no ramp at all.
double RampMilliseconds(float sample, const Context&) {
    if (!(sample > 0.0f)) return 0.0;
    return static_cast<double>(SharedCore().LookupPeriod(RateVolts(sample))) * 1000.0;
}

// Samples in each ramp after its first (0 is a one-sample delay).
double RampSamples(float sample, const Context& context) {
    if (!(sample > 0.0f)) return 0.0;
    const auto core = CoreAt(context.sample_rate);
    return core->RampLength(core->LookupPeriod(RateVolts(sample)));
}

// ---- ranges ----

// The ramp times run from 1 mV (the table's first entry) to 10 V (its last);
// the mapping is monotonic there.
VoltRange RampRange(const Context&) { return VoltRange{0.001, 10.0}; }
// 0 V bypasses, which is in range for the pin.
VoltRange RateRange(const Context&) { return VoltRange{0.0, 10.0}; }

pinmeaning::ModuleMeaning Build() {
    pinmeaning::ModuleMeaning m;
    m.name = glide::kModuleName;
    m.unique_id = glide::kUniqueId;
    m.deliverable = "se_glide";
    m.summary = "smoother: turns a stepped signal into straight-line ramps";
    // Each ramp heads for the input as sampled at its start, so what comes
    // out depends on where the input's changes fall: no linear filter.
    m.not_linear = "a sample-and-hold ramp";

    m.pins.push_back({0, "Input", "the signal to smooth, in any units; sampled at the start of each ramp",
                      Role::AudioIn, 0.0, nullptr, {}, {}});
    pinmeaning::PinMeaning rate{1, "Smooth Rate",
                                "ramp time, halved by each volt; 0 V or below (or unconnected) lets the input through",
                                Role::Control, 5.0, RateRange, {}, {}};
    rate.readings.push_back({"ramp time", Unit::Milliseconds, RampMilliseconds, RampRange, true, false, false, -1, {}});
    rate.readings.push_back({"ramp length", Unit::Samples, RampSamples, RampRange, false, true, false, -1, {}});
    m.pins.push_back(rate);
    m.pins.push_back({2, "Output", "the ramps, one ramp behind the input", Role::AudioOut, 0.0, nullptr, {}, {}});
    return m;
}

}  // namespace

const pinmeaning::ModuleMeaning& Table() {
    static const pinmeaning::ModuleMeaning table = Build();
    return table;
}

}  // namespace glide_pins
