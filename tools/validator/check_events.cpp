// Check 3: pin-event storms. For every input pin, values at the ends of its
// range and beyond it, changing every 1, 10, 100 and 1000 samples, with
// events at each block's first and last sample, several sharing one time
// stamp, and the three statuses in every order. Afterwards the inputs return
// to their ranges and the outputs must be finite again. The same run is
// repeated with the host's blocks cut at every event, which must give the
// same samples.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <sstream>

#include "tools/validator/checks.h"
#include "tools/validator/driver.h"

namespace sevalidate {
namespace {

// One pin event as it is handed to SendPinUpdate; `stamp` counts samples from the start of the
// run.
struct Update {
    uint32_t stamp;
    int32_t pin;
    int32_t status;
    int32_t value;
};

// Every order of the three statuses, one after another.
const int32_t kStatusOrders[] = {
    PinStatus::Static,  PinStatus::OneOff,    PinStatus::Streaming, PinStatus::Static,    PinStatus::Streaming,
    PinStatus::OneOff,  PinStatus::OneOff,    PinStatus::Static,    PinStatus::Streaming, PinStatus::OneOff,
    PinStatus::Streaming, PinStatus::Static,  PinStatus::Streaming, PinStatus::Static,    PinStatus::OneOff,
    PinStatus::Streaming, PinStatus::OneOff,  PinStatus::Static,
};
// Six orders of three statuses make 18 entries; Schedule wraps round at this count.
constexpr size_t kStatusCount = sizeof kStatusOrders / sizeof kStatusOrders[0];

// The values a stream pin steps through: the ends of its range and, with `beyond`, large, infinite
// and NaN samples as well.
std::vector<float> StreamValues(const PinRange& range, bool beyond) {
    std::vector<float> values = {range.lo, range.hi};
    if (beyond) {
        const float inf = std::numeric_limits<float>::infinity();
        values.insert(values.end(), {1.0e5f, -1.0e5f, inf, -inf, std::numeric_limits<float>::quiet_NaN()});
    }
    return values;
}

// The same for a list pin. With 4 entries `last` is 3, and `beyond` adds 4, 9, 65535, 65539, -1
// and the two int32 extremes. 65539 has 3 in its low 16 bits, so a module that cuts the value to
// 16 bits would take it for a valid entry.
std::vector<int32_t> ListValues(const PinRange& range, bool beyond) {
    const int32_t last = range.entries > 0 ? range.entries - 1 : 0;
    std::vector<int32_t> values = {0, last};
    if (beyond) values.insert(values.end(), {last + 1, 9, 65535, 65536 + last, -1, INT32_MIN, INT32_MAX});
    return values;
}

// One storm: the pin under test, the samples between its changes, and the host settings it runs
// with.
struct StormCase {
    int32_t pin;
    int32_t period;
    bool beyond;
    float rate;
    int32_t block;
    // Passed to Process as the offset in the whole-block run only; the cut run uses 0.
    int32_t offset;
};

// The events of one storm, in the order the host sends them.
std::vector<Update> Schedule(const Subject& subject, const StormCase& c, int64_t length, Rng& rng) {
    const PinRange& range = subject.ranges[static_cast<size_t>(c.pin)];
    const bool value_pin = range.entries > 0;
    // A stream pin gets a one-element list, so the modulo in `next` has something to divide by;
    // its events carry 0 in any case.
    const std::vector<int32_t> values = value_pin ? ListValues(range, c.beyond) : std::vector<int32_t>{0};
    std::vector<int32_t> inputs = subject.stream_inputs;
    inputs.insert(inputs.end(), subject.value_inputs.begin(), subject.value_inputs.end());

    std::vector<Update> updates;
    size_t status_at = 0, value_at = 0;
    // Status and value advance by separate counters with separate cycle lengths, so a value meets
    // different statuses as the storm goes on.
    auto next = [&](uint32_t stamp) {
        const int32_t value = values[value_at++ % values.size()];
        updates.push_back({stamp, c.pin, kStatusOrders[status_at++ % kStatusCount], value_pin ? value : 0});
    };
    for (int64_t n = 0; n < length; n += c.period) {
        next(static_cast<uint32_t>(n));
        // Holds for every third change: with a period of 10, at samples 10, 40, 70 and so on.
        if ((n / c.period) % 3 == 1) {
            // Several events with one time stamp: this pin again, and another input.
            next(static_cast<uint32_t>(n));
            // May draw the tested pin itself, which then gets a third event with this stamp.
            const int32_t other = rng.Pick(inputs);
            const PinRange& other_range = subject.ranges[static_cast<size_t>(other)];
            updates.push_back({static_cast<uint32_t>(n), other, PinStatus::Streaming,
                               other_range.entries > 0 ? static_cast<int32_t>(other_range.rest) : 0});
        }
    }
    // `length` is a whole number of blocks, so the last event here falls on sample length - 1.
    // With blocks of 1 both events share one stamp.
    for (int64_t start = 0; start < length; start += c.block) {
        next(static_cast<uint32_t>(start));
        next(static_cast<uint32_t>(start + c.block - 1));
    }
    // The pin returns to its resting value once the storm is over.
    updates.push_back({static_cast<uint32_t>(length), c.pin, PinStatus::Static,
                       value_pin ? static_cast<int32_t>(range.rest) : 0});
    // The events were added in two passes and have to be merged by time. The sort must be stable:
    // events with equal stamps keep the order they were added in, and both runs have to send them
    // in that same order.
    std::stable_sort(updates.begin(), updates.end(),
                     [](const Update& a, const Update& b) { return a.stamp < b.stamp; });
    return updates;
}

void Send(Driver& driver, const Update& u) { driver.instance().SendPinUpdate(u.pin, u.stamp, u.status, u.value); }

}  // namespace

// Runs each case on two instances in step, one given whole blocks with their events queued, the
// other the same samples cut at the events, and then compares all their outputs.
CheckResult RunEventCheck(const CheckContext& context) {
    CaseLog log("events", 3, context);
    const Subject& subject = context.subject;
    const std::vector<int32_t> periods = {1, 10, 100, 1000};
    const std::vector<int32_t> blocks = {64, 17, 1000, 256, 1, 4096};
    const int64_t storm_minimum = context.level == 1 ? 2048 : context.level == 2 ? 8192 : 32768;
    const double recovery_seconds = context.level == 1 ? 0.5 : 1.0;
    constexpr int64_t kWatched = 4096;  // samples at the end that must be finite

    std::vector<int32_t> pins = subject.stream_inputs;
    pins.insert(pins.end(), subject.value_inputs.begin(), subject.value_inputs.end());
    std::vector<StormCase> cases;
    for (int32_t pin : pins)
        for (int32_t period : periods)
            for (bool beyond : {false, true}) {
                // Rate, block size and offset rotate with the case number instead of multiplying
                // the cases, so each pin costs 8 cases: four periods, each within and beyond the
                // range.
                const size_t k = cases.size();
                cases.push_back({pin, period, beyond, TestRates()[k % TestRates().size()], blocks[k % blocks.size()],
                                 static_cast<int32_t>(k % 3)});
            }
    // Doubles the cases with other hosts. Even case numbers stay in range and odd ones go beyond,
    // so the first pass gives each kind just three of the six block sizes; moving on by 3 gives it
    // the other three.
    if (context.level >= 2) {
        // The count is fixed before the loop because the loop itself adds to `cases`. For the same
        // reason `c` is a copy: push_back may move the elements.
        const size_t n = cases.size();
        for (size_t k = 0; k < n; ++k) {
            StormCase c = cases[k];
            c.block = blocks[(k + 3) % blocks.size()];
            c.rate = TestRates()[(k + 5) % TestRates().size()];
            cases.push_back(c);
        }
    }

    for (size_t index = 0; index < cases.size(); ++index) {
        const StormCase& c = cases[index];
        Rng rng(log.SeedOf(static_cast<int64_t>(index)));
        const PinRange& range = subject.ranges[static_cast<size_t>(c.pin)];
        const bool value_pin = range.entries > 0;
        // Whole blocks of storm, so that the return to range falls on a block start.
        int64_t storm = std::max<int64_t>(storm_minimum, 8 * static_cast<int64_t>(c.period));
        // Rounds up: with a period of 1000 at level 1 the storm needs 8000 samples, which in
        // blocks of 17 become 8007.
        storm = (storm + c.block - 1) / c.block * c.block;
        // The recovery is rounded down to whole blocks, and the last part always exceeds kWatched,
        // for example 241 blocks of 17, or 4097 samples. So no watched block begins before the
        // recovery is over.
        const int64_t total =
            storm + static_cast<int64_t>(recovery_seconds * c.rate) / c.block * c.block + (kWatched / c.block + 1) * c.block;
        const std::vector<int32_t> values = RandomValues(subject, rng);

        std::ostringstream inputs;
        inputs << "pin " << c.pin << " \"" << subject.PinName(c.pin) << "\" "
               << (c.beyond ? "at and beyond its range" : "at the ends of its range") << " (";
        if (value_pin) {
            const auto list = ListValues(range, c.beyond);
            for (size_t i = 0; i < list.size(); ++i) inputs << (i ? " " : "") << list[i];
        } else {
            const auto list = StreamValues(range, c.beyond);
            for (size_t i = 0; i < list.size(); ++i) inputs << (i ? " " : "") << Num(list[i]);
        }
        inputs << ") changing every " << c.period << " samples for " << storm << ", rate " << RateText(c.rate)
               << ", block " << c.block << ", offset " << c.offset;
        log.Begin(static_cast<int64_t>(index), inputs.str());

        const std::vector<Update> updates = Schedule(subject, c, storm, rng);
        const uint64_t noise_seed = rng.Next();
        InputPlan storm_plan = PlanNoise(subject, noise_seed);
        // Copied before the tested pin's signal is replaced, so that after the storm the pin goes
        // back to noise within its range.
        const InputPlan calm_plan = storm_plan;
        // A list pin gets its storm through the updates alone, so its plan stays as it is. A
        // stream pin also needs its samples to step through the values, at the same period as its
        // events.
        if (!value_pin) {
            PinSignal& s = storm_plan[static_cast<size_t>(c.pin)];
            s = PinSignal{};
            s.kind = PinSignal::Steps;
            s.steps = StreamValues(range, c.beyond);
            s.period = c.period;
        }

        Driver whole(subject, c.rate, c.block);
        Driver cut(subject, c.rate, c.block);
        if (!whole.ok() || !cut.ok()) {
            log.Fail("\"main\" answered null");
            continue;
        }
        whole.Open();
        cut.Open();
        whole.ConnectInputs(PinStatus::Streaming, values);
        cut.ConnectInputs(PinStatus::Streaming, values);

        CallChecks plain;
        // Demands finite outputs, which would be unfair while infinities and NaN are still being
        // fed; it is used only for blocks that reach into the last kWatched samples.
        CallChecks watched;
        watched.finite = true;
        // Each run has its own place in the same list of events, as they send them at different
        // moments.
        size_t next_update = 0, next_cut = 0;
        std::string failure;
        for (int64_t start = 0; start < total && failure.empty(); start += c.block) {
            const InputPlan& plan = start < storm ? storm_plan : calm_plan;
            const int64_t end = start + c.block;
            // One call with every event of the block queued first.
            while (next_update < updates.size() && updates[next_update].stamp < end) Send(whole, updates[next_update++]);
            failure = whole.Process(plan, c.offset, c.block, end > total - kWatched ? watched : plain);
            if (!failure.empty()) {
                failure = (end > total - kWatched ? "once the inputs are back in range, " : "during the storm, ") + failure;
                break;
            }
            // The same samples as separate calls cut at every event.
            int64_t at = start;
            // Sends what is due at `at`, then runs up to the next event or the block's end. With
            // events at 0, 10 and 63 in a block of 64 the calls take 10, 53 and 1 samples.
            // Everything still waiting has a later stamp, so no call is empty and the loop always
            // moves on.
            while (at < end && failure.empty()) {
                while (next_cut < updates.size() && updates[next_cut].stamp <= at) Send(cut, updates[next_cut++]);
                const int64_t stop = next_cut < updates.size() && updates[next_cut].stamp < end ? updates[next_cut].stamp : end;
                failure = cut.Process(plan, 0, static_cast<int32_t>(stop - at), plain);
                if (!failure.empty()) failure = "blocks cut at the events, " + failure;
                at = stop;
            }
        }
        // Compared only when both runs got to the end, and over the whole length, storm included.
        if (failure.empty()) {
            const std::string difference = CompareOutputs(subject, whole.outputs(), cut.outputs());
            if (!difference.empty()) failure = "one block with events differs from the blocks cut at the events: " + difference;
        }
        if (!failure.empty()) log.Fail(failure);
    }
    return log.Finish();
}

}  // namespace sevalidate
