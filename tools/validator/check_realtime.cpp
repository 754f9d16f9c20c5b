// Check 6: real-time safety. Many process calls, with pin updates of every
// kind handled inside them, must allocate, free, lock and call the system
// not once (see rt_probe.h for what each build can see).
#include <sstream>

#include "tools/validator/checks.h"
#include "tools/validator/driver.h"

namespace sevalidate {

// Counts allocations, frees, locks and system calls made during a long run of small process calls
// on noise, and fails a case if the total is above zero. Each case sets up its driver first, then
// queues random pin updates ahead of some calls so that they are handled while counting is on. The
// counts add up in the driver and are read once after the last call.
CheckResult RunRealtimeCheck(const CheckContext& context) {
    CaseLog log("realtime", 6, context);
    const Subject& subject = context.subject;
    const rtprobe::Capabilities& caps = context.caps;
    // One working counter is enough to run the check; it is skipped only when all three are
    // missing.
    if (!caps.allocations && !caps.locks && !caps.syscalls) {
        log.Skip("nothing can be counted in this process: " + caps.detail);
        return log.Finish();
    }
    // The note drops the last two characters of the detail text, while the skip message above
    // keeps them.
    if (!caps.detail.empty()) log.Note(caps.detail.substr(0, caps.detail.size() - 2));

    const int64_t calls = context.level == 1 ? 100000 : context.level == 2 ? 300000 : 1000000;
    const std::vector<float> rates = {48000.0f, 44100.0f, 8000.0f};
    const int cases = context.level == 1 ? 1 : 3;
    std::vector<int32_t> inputs = subject.stream_inputs;
    inputs.insert(inputs.end(), subject.value_inputs.begin(), subject.value_inputs.end());

    for (int index = 0; index < cases; ++index) {
        Rng rng(log.SeedOf(index));
        // Level 1 has a single case and so runs at 48000 only; the other levels give each rate one
        // case.
        const float rate = rates[static_cast<size_t>(index) % rates.size()];
        constexpr int32_t kBlock = 64;
        const std::vector<int32_t> values = RandomValues(subject, rng);
        std::ostringstream text;
        text << calls << " process calls of 1 to " << kBlock << " samples at " << RateText(rate)
             << ", noise on every input, pin updates before a third of the calls";
        log.Begin(index, text.str());

        Driver driver(subject, rate, kBlock);
        driver.SetCollect(false);
        // The buffers are reserved at the largest block plus the guard samples before the counted
        // calls begin.
        driver.instance().ReserveBuffers(kBlock + kGuardSamples);
        driver.Open();
        driver.ConnectInputs(PinStatus::Streaming, values);
        const InputPlan plan = PlanNoise(subject, rng.Next());
        CallChecks checks;
        checks.markers = false;
        checks.inputs = false;
        checks.count_rt = true;
        for (int64_t call = 0; call < calls; ++call) {
            const int32_t frames = rng.Range(1, kBlock);
            if (!inputs.empty() && rng.Chance(0.33)) {
                sehost::Instance& m = driver.instance();
                for (uint32_t e = 1 + rng.Below(3); e > 0; --e) {
                    const int32_t pin = rng.Pick(inputs);
                    const PinRange& range = subject.ranges[static_cast<size_t>(pin)];
                    // List pins also get values just outside the list: with 4 entries, numbered 0
                    // to 3, the draw runs from -1 to 4. Pins without a list get 0.
                    const int32_t value = range.entries > 0 ? rng.Range(-1, range.entries) : 0;
                    // The time lies 0 to frames - 1 samples after the current clock, inside the
                    // block about to be processed, which is why frames is drawn first.
                    m.SendPinUpdate(pin, m.HostClock() + rng.Below(static_cast<uint32_t>(frames)),
                                    static_cast<int32_t>(rng.Below(3)), value);
                }
            }
            driver.Process(plan, 0, frames, checks);
        }
        const rtprobe::Counts& counts = driver.rt_counts();
        if (counts.Total() > 0) {
            std::ostringstream what;
            what << driver.rt_calls_with_activity() << " of " << calls << " process calls did something a process call must not:";
            if (counts.allocations) what << " " << counts.allocations << " allocations";
            if (counts.frees) what << " " << counts.frees << " frees";
            if (counts.locks) what << " " << counts.locks << " lock operations";
            if (counts.syscalls) what << " " << counts.syscalls << " calls with system calls";
            // A null name for the first event prints as "?", and the system call number is added
            // only when it is not negative.
            what << " (first: " << (counts.first ? counts.first : "?");
            if (counts.first_syscall >= 0) what << " " << counts.first_syscall;
            what << ")";
            log.Fail(what.str());
        }
    }
    return log.Finish();
}

}  // namespace sevalidate
