// Check 2: output validity over sample rates, block sizes, buffer offsets
// and input kinds, with in-range inputs and controls.
#include <sstream>

#include "tools/validator/checks.h"
#include "tools/validator/driver.h"

namespace sevalidate {

// Builds a list of cases up front, one per combination of block size, stimulus and sample rate
// (level 1 spreads the rates over the cases instead), then runs each on a fresh driver. A case's
// generator is seeded from its index and supplies the buffer offset, pin values and signals.
// Process returns a failure text that is logged against the case begun just before.
CheckResult RunOutputCheck(const CheckContext& context) {
    CaseLog log("output", 2, context);
    const Subject& subject = context.subject;
    const std::vector<float>& rates = TestRates();
    const std::vector<int32_t> blocks = {1, 2, 10, 17, 64, 1000, 2027, 4096, 8192, 0};  // 0: a random size per call
    const std::vector<int32_t> offsets = {0, 1, 3, 100};
    const int64_t samples = context.level == 1 ? 3000 : context.level == 2 ? 12000 : 48000;
    constexpr int32_t kRandomBlockLimit = 4096;

    struct Case {
        float rate;
        int32_t block;
        Stimulus stimulus;
    };
    std::vector<Case> cases;
    // Level 1 makes one outer pass and picks the rate from the number of cases so far, so with
    // three rates, case 4 would take rates[1]. Higher levels run the full product.
    for (size_t r = 0; r < (context.level == 1 ? 1 : rates.size()); ++r)
        for (int32_t block : blocks)
            for (Stimulus stimulus : AllStimuli())
                cases.push_back({context.level == 1 ? rates[cases.size() % rates.size()] : rates[r], block, stimulus});

    for (size_t index = 0; index < cases.size(); ++index) {
        const Case& c = cases[index];
        // All draws of a case come from this one generator in order, so adding or moving a draw
        // changes the later ones in that case but leaves other cases alone.
        Rng rng(log.SeedOf(static_cast<int64_t>(index)));
        const int32_t offset = rng.Pick(offsets);
        const std::vector<int32_t> values = RandomValues(subject, rng);
        const uint64_t signal_seed = rng.Next();
        InputPlan plan = PlanAll(subject, c.stimulus, signal_seed);
        // Every other case feeds the stimulus to one input and holds the
        // others at random in-range values, as a patch with fixed controls.
        int32_t only_pin = -1;
        if ((index & 1) && !subject.stream_inputs.empty()) {
            only_pin = rng.Pick(subject.stream_inputs);
            for (int32_t pin : subject.stream_inputs)
                if (pin != only_pin) plan[static_cast<size_t>(pin)] = MakeSignal(Stimulus::Dc, subject.ranges[static_cast<size_t>(pin)], rng.Next());
        }
        // Every third case reports some inputs as not connected.
        std::vector<int32_t> unconnected;
        // This overlaps with the odd-index rule above: case 2 has only unconnected pins, case 3
        // only constant inputs, and case 5 can have both.
        if (index % 3 == 2)
            for (int32_t pin : subject.stream_inputs)
                if (rng.Chance(0.3)) unconnected.push_back(pin);

        std::ostringstream inputs;
        inputs << "rate " << RateText(c.rate) << ", block "
               << (c.block > 0 ? std::to_string(c.block) : std::string("random 1..") + std::to_string(kRandomBlockLimit))
               << ", offset " << offset << ", " << StimulusName(c.stimulus) << " on "
               << (only_pin < 0 ? std::string("every input") : std::string("\"") + subject.PinName(only_pin) + "\", the others constant");
        if (!subject.value_inputs.empty()) inputs << ", " << ValuesText(subject, values);
        for (int32_t pin : unconnected) inputs << ", \"" << subject.PinName(pin) << "\" not connected";
        log.Begin(static_cast<int64_t>(index), inputs.str());

        // The driver gets the largest block the case can use, so random sizes need the limit here
        // rather than the 0 in the table.
        Driver driver(subject, c.rate, c.block > 0 ? c.block : kRandomBlockLimit);
        if (!driver.ok()) {
            log.Fail("\"main\" answered null");
            continue;
        }
        driver.SetCollect(false);
        for (int32_t pin : unconnected) driver.instance().SetConnected(pin, false);
        driver.Open();
        driver.ConnectInputs(PinStatus::Streaming, values);
        CallChecks checks;
        checks.finite = true;
        checks.normal = true;
        // Large blocks still get three calls: at level 1, blocks of 8192 pass 3000 samples at once
        // but run on to 24576.
        while (driver.position() < samples || driver.calls() < 3) {
            const int32_t frames = c.block > 0 ? c.block : rng.Range(1, kRandomBlockLimit);
            const std::string failure = driver.Process(plan, offset, frames, checks);
            if (!failure.empty()) {
                log.Fail(failure);
                break;
            }
        }
    }
    return log.Finish();
}

}  // namespace sevalidate
