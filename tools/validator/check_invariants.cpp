// Check 4: a host that breaks the base layer's invariants. Each case runs
// the module twice side by side, once as a correct host would and once with
// the broken request, and expects the base layer's documented reaction:
//   - blocks of 0 or fewer samples are ignored (nothing written, events stay queued);
//   - an event stamped before the module's clock is due at once;
//   - pin updates naming pins outside the table are dropped;
//   - pin updates that arrive before open are dropped;
//   - a process call before open is ignored;
//   - null records with opcodes 6, 7 and 9 and unknown opcodes answer 0;
//   - a second open and a close with events queued neither crash nor leak.
#include <climits>
#include <functional>
#include <sstream>

#include "tools/validator/checks.h"
#include "tools/validator/driver.h"

namespace sevalidate {
namespace {

// The points of a run at which RunInvariantCheck calls a case's actions, in the order they occur.
// kBeforeBlock comes once for each block processed, with its index; the other stages pass 0 as the
// index.
enum Stage { kBeforeOpen, kAfterOpen, kBeforeBlock, kBeforeClose };

// What a case does to one of the two runs at each stage; answers a failure
// text, or "".
using Action = std::function<std::string(Driver& driver, Stage stage, int block)>;

// Both actions are called at the same stages on two drivers that get the same plan, rate and
// values, so a difference in what is compared points to the broken request.
struct InvariantCase {
    const char* name;
    Action broken;   // the run with the broken request
    Action correct;  // the run of a correct host, or null (nothing done)
    // When false, the case is judged by the checks inside Driver::Process, by its own failure
    // texts and by the allocation count.
    bool compare;    // outputs and status reports must match the correct run
    bool set_values = true;  // value pins get their values after open (would hide updates sent before)
};

constexpr int kBlocks = 12;
// Blocks 0 to 3 bring both runs into motion before the request, and blocks 4 to 11 leave time for
// a wrong reaction to show in the output. With blocks of 1 sample, an event queued 3 samples ahead
// in block 4 is due in block 7.
constexpr int kTouchedBlock = 4;

// A process call that must write nothing: every output element from 0 to
// past the block holds the marker before and must hold it after. The host's
// clock moves on as Instance::Process moves it (not at all for no samples).
std::string EmptyCall(Driver& driver, int32_t offset, int32_t frames) {
    sehost::Instance& m = driver.instance();
    // A negative count adds nothing to the window, which also keeps INT_MIN out of the sum. With
    // offset 5 and -64 frames the window is 5 plus kGuardSamples.
    const int32_t window = offset + (frames > 0 ? frames : 0) + kGuardSamples;
    m.ReserveBuffers(window);
    const float marker = OutputMarker();
    for (int32_t pin : driver.subject().stream_outputs)
        for (int32_t i = 0; i < window; ++i) m.Buffer(pin)[i] = marker;
    m.Process(offset, frames);
    for (int32_t pin : driver.subject().stream_outputs)
        for (int32_t i = 0; i < window; ++i)
            if (!IsOutputMarker(m.Buffer(pin)[i]))
                return "a process call of " + std::to_string(frames) + " samples wrote element " + std::to_string(i) +
                       " of pin " + std::to_string(pin);
    return "";
}

std::string StatusText(const sehost::StatusReport& r) {
    return "pin " + std::to_string(r.pin) + " status " + std::to_string(r.status) + " at " + std::to_string(r.clock);
}

// The common prefix is compared before the lengths, so the first report that differs is named even
// when one run also has more of them. With 3 expected and 2 received, equal as far as they go, the
// text is about the counts.
std::string CompareStatus(const sehost::Instance& expected, const sehost::Instance& actual) {
    const auto& e = expected.status_reports();
    const auto& a = actual.status_reports();
    for (size_t i = 0; i < e.size() && i < a.size(); ++i)
        if (e[i].pin != a[i].pin || e[i].status != a[i].status || e[i].clock != a[i].clock)
            return "status report " + std::to_string(i) + " is " + StatusText(a[i]) + ", expected " + StatusText(e[i]);
    if (e.size() != a.size())
        return std::to_string(a.size()) + " status reports where " + std::to_string(e.size()) + " were expected";
    if (expected.idle_notices() != actual.idle_notices())
        return std::to_string(actual.idle_notices()) + " idle notices where " + std::to_string(expected.idle_notices()) +
               " were expected";
    return "";
}

std::vector<InvariantCase> Cases(const Subject& subject) {
    std::vector<int32_t> inputs = subject.stream_inputs;
    inputs.insert(inputs.end(), subject.value_inputs.begin(), subject.value_inputs.end());
    const int32_t pin_count = static_cast<int32_t>(subject.pins.size());
    const int32_t some_input = inputs.empty() ? 0 : inputs.front();
    // Picks a value other than the resting one where there is a choice, so that an update wrongly
    // applied or lost can change the output. With 4 entries and a rest of 3 it gives (3 + 1) % 4 =
    // 0; pins with one entry or none get 0. It keeps a reference to the subject, which must
    // outlive the returned cases.
    auto value_for = [&subject](int32_t pin) {
        const PinRange& range = subject.ranges[static_cast<size_t>(pin)];
        return range.entries > 1 ? (static_cast<int32_t>(range.rest) + 1) % range.entries : 0;
    };
    const bool current = subject.current_revision;

    std::vector<InvariantCase> cases;
    cases.push_back({"blocks of 0 and fewer samples",
                     [=](Driver& d, Stage stage, int block) -> std::string {
                         if (stage != kBeforeBlock || block != kTouchedBlock) return "";
                         sehost::Instance& m = d.instance();
                         // Three samples ahead, the event is not yet due when the empty calls
                         // arrive. A module that handled or dropped its queue there would differ
                         // from the correct run, which queues the same event and makes no empty
                         // calls.
                         m.SendPinUpdate(some_input, m.HostClock() + 3, PinStatus::Streaming, value_for(some_input));
                         for (int32_t frames : {0, -1, -64, INT_MIN}) {
                             const std::string failure = EmptyCall(d, 5, frames);
                             if (!failure.empty()) return failure;
                         }
                         // Asked only of the current revision: the earlier one is expected to
                         // answer 0 whatever its queue holds, which would prove nothing here.
                         if (current && m.QueueEmpty() != 0) return "the queued event was lost by an empty block";
                         return "";
                     },
                     [=](Driver& d, Stage stage, int block) -> std::string {
                         if (stage != kBeforeBlock || block != kTouchedBlock) return "";
                         sehost::Instance& m = d.instance();
                         m.SendPinUpdate(some_input, m.HostClock() + 3, PinStatus::Streaming, value_for(some_input));
                         return "";
                     },
                     true});
    for (uint32_t back : {1u, 1000u, 0x80000000u}) {
        cases.push_back({"an event stamped before the module's clock",
                         [=](Driver& d, Stage stage, int block) -> std::string {
                             if (stage != kBeforeBlock || block != kTouchedBlock) return "";
                             sehost::Instance& m = d.instance();
                             const uint32_t clock = m.HostClock();
                             // A distance that reaches back past 0 is cut to 0, since the unsigned
                             // difference would wrap to a stamp ahead of the clock. At clock 256
                             // the three distances give the stamps 255, 0 and 0.
                             m.SendPinUpdate(some_input, clock > back ? clock - back : 0, PinStatus::OneOff,
                                             value_for(some_input));
                             return "";
                         },
                         [=](Driver& d, Stage stage, int block) -> std::string {
                             if (stage != kBeforeBlock || block != kTouchedBlock) return "";
                             sehost::Instance& m = d.instance();
                             m.SendPinUpdate(some_input, m.HostClock(), PinStatus::OneOff, value_for(some_input));
                             return "";
                         },
                         true});
    }
    cases.push_back({"pin updates for pins outside the table",
                     [=](Driver& d, Stage stage, int block) -> std::string {
                         if (stage != kBeforeBlock || (block != kTouchedBlock && block != kTouchedBlock + 1)) return "";
                         sehost::Instance& m = d.instance();
                         // Covers the first indices past the table, larger ones, and negative ones
                         // down to INT_MIN, which a test of the upper bound alone would let
                         // through. With a block of 64 the second update's stamp falls inside the
                         // block, not at its start.
                         for (int32_t pin : {pin_count, pin_count + 1, 4096, 65535, -1, INT_MIN, INT_MAX}) {
                             m.SendPinUpdate(pin, m.HostClock(), PinStatus::Streaming, 1);
                             m.SendPinUpdate(pin, m.HostClock() + 7, PinStatus::OneOff, 65537);
                         }
                         return "";
                     },
                     // A dropped event still ends a stretch: the correct run
                     // gets events of a type that does nothing, at the same stamps.
                     [=](Driver& d, Stage stage, int block) -> std::string {
                         if (stage != kBeforeBlock || (block != kTouchedBlock && block != kTouchedBlock + 1)) return "";
                         sehost::Instance& m = d.instance();
                         SeEvent event{};
                         event.event_type = 99;
                         for (uint32_t stamp : {m.HostClock(), m.HostClock() + 7}) {
                             event.time_stamp = stamp;
                             d.instance().SendEvent(event);
                         }
                         return "";
                     },
                     true});
    cases.push_back({"pin updates before open",
                     [=](Driver& d, Stage stage, int) -> std::string {
                         if (stage != kBeforeOpen) return "";
                         sehost::Instance& m = d.instance();
                         // The values differ from rest where the pin has a choice, and no values
                         // are sent to the value pins later, so an update that was kept would stay
                         // visible in the output.
                         for (int32_t pin : inputs) {
                             m.SendPinUpdate(pin, 0, PinStatus::OneOff, value_for(pin));
                             m.SendPinUpdate(pin, 0, PinStatus::Streaming, value_for(pin));
                         }
                         return "";
                     },
                     nullptr, true, false});
    cases.push_back({"a process call before open",
                     [=](Driver& d, Stage stage, int) -> std::string {
                         if (stage != kBeforeOpen) return "";
                         return EmptyCall(d, 0, 64);  // the host's clock moves on to 64
                     },
                     [=](Driver& d, Stage stage, int) -> std::string {
                         // Status reports carry the clock and are compared with it, so without
                         // this step the correct run's reports would be 64 samples behind.
                         if (stage == kBeforeOpen) d.instance().SetHostClock(64);
                         return "";
                     },
                     true});
    cases.push_back({"null records and unknown opcodes",
                     [=](Driver& d, Stage stage, int block) -> std::string {
                         // Sent once right after open and once between blocks; the comparison then
                         // shows whether the requests also left the stream undisturbed.
                         if (stage != kAfterOpen && !(stage == kBeforeBlock && block == kTouchedBlock)) return "";
                         sehost::Instance& m = d.instance();
                         const struct {
                             int32_t opcode;
                             const char* text;
                         } requests[] = {{kSeDescribePin, "opcode 6 with a null record"},
                                         {kSeAddEvent, "opcode 7 with a null record"},
                                         {kSeDescribeModule, "opcode 9 with a null record"},
                                         {11, "opcode 11"},
                                         {255, "opcode 255"},
                                         {-1, "opcode -1"},
                                         {1000, "opcode 1000"}};
                         for (const auto& request : requests) {
                             const int32_t answer = m.Dispatch(request.opcode, 0, 0, nullptr);
                             if (answer != 0) return std::string(request.text) + " answered " + std::to_string(answer);
                         }
                         // Opcode 10 is not in the table because the current revision knows it and
                         // may answer nonzero when its queue is empty. In the earlier revision it
                         // counts as one more unknown opcode.
                         if (!current && m.QueueEmpty() != 0) return "opcode 10 answered nonzero in the earlier revision";
                         return "";
                     },
                     nullptr, true});
    cases.push_back({"a second open",
                     [=](Driver& d, Stage stage, int) -> std::string {
                         // The module then gets its inputs connected as in the other cases and has
                         // to run all 12 blocks with finite output; whether it restarted is not
                         // compared.
                         if (stage == kAfterOpen) d.instance().Open();
                         return "";
                     },
                     nullptr, false});
    cases.push_back({"close with events queued",
                     [=](Driver& d, Stage stage, int) -> std::string {
                         if (stage != kBeforeClose) return "";
                         sehost::Instance& m = d.instance();
                         for (int32_t pin : inputs) {
                             // No block is processed after this stage, so both events are still
                             // queued when the driver goes out of scope, and the allocation count
                             // shows whether their memory was given back.
                             m.SendPinUpdate(pin, m.HostClock() + 100, PinStatus::Streaming, value_for(pin));
                             m.SendPinUpdate(pin, m.HostClock() + 100000, PinStatus::OneOff, 0);
                         }
                         return "";
                     },
                     nullptr, false});
    return cases;
}

}  // namespace

CheckResult RunInvariantCheck(const CheckContext& context) {
    CaseLog log("invariants", 4, context);
    const Subject& subject = context.subject;
    const std::vector<InvariantCase> cases = Cases(subject);
    const int rounds = context.level == 1 ? 2 : context.level == 2 ? 6 : 20;
    const std::vector<int32_t> blocks = {64, 17, 256, 1};
    if (!context.caps.live) log.Note("leaks not counted in this process");
    WarmUpHost(subject, 8);

    int64_t index = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const InvariantCase& c : cases) {
            // The rate, values and noise below all come from the case's seed, so the order of the
            // draws must stay fixed for a seed to give the same case again.
            Rng rng(log.SeedOf(index));
            const float rate = rng.Pick(TestRates());
            // Rounds step through the list in turn, so level 1 with its 2 rounds sees blocks of 64
            // and 17, and round 4 starts again at 64.
            const int32_t block = blocks[static_cast<size_t>(round) % blocks.size()];
            const std::vector<int32_t> values = RandomValues(subject, rng);
            const uint64_t noise_seed = rng.Next();
            std::ostringstream inputs;
            inputs << c.name << ", rate " << RateText(rate) << ", block " << block << ", noise on every input";
            if (!subject.value_inputs.empty() && c.set_values) inputs << ", " << ValuesText(subject, values);
            log.Begin(index++, inputs.str());

            const InputPlan plan = PlanNoise(subject, noise_seed);
            std::string failure;
            // The buffer is taken before the count starts and assign copies into it, so a text of
            // up to 1024 characters adds nothing to the live count.
            failure.reserve(1024);
            const int64_t live_before = rtprobe::LiveAllocations();
            {
                // The inner scope ends both runs before the count is read again; a driver still
                // alive then would show up as a leak.
                Driver broken(subject, rate, block, 1u << 16);
                Driver correct(subject, rate, block, 1u << 16);
                // Keeps the first failure and ignores later ones. The correct action's answer is
                // not looked at, and a null action means the correct run does nothing extra.
                auto step = [&](Stage stage, int k) {
                    const std::string a = c.broken(broken, stage, k);
                    if (!a.empty() && failure.empty()) failure.assign(a);
                    if (c.correct) c.correct(correct, stage, k);
                };
                step(kBeforeOpen, 0);
                broken.Open();
                correct.Open();
                step(kAfterOpen, 0);
                if (c.set_values) {
                    broken.ConnectInputs(PinStatus::Streaming, values);
                    correct.ConnectInputs(PinStatus::Streaming, values);
                } else {
                    broken.ConnectStreams(PinStatus::Streaming);
                    correct.ConnectStreams(PinStatus::Streaming);
                }
                CallChecks checks;
                checks.finite = true;
                for (int k = 0; k < kBlocks && failure.empty(); ++k) {
                    step(kBeforeBlock, k);
                    // Both runs advance by the same block before either result is judged, which
                    // keeps them level; a failure of the broken run is reported ahead of one in
                    // the correct run.
                    const std::string a = broken.Process(plan, 2, block, checks);
                    const std::string b = correct.Process(plan, 2, block, checks);
                    if (!a.empty()) failure.assign(a);
                    else if (!b.empty()) failure.assign("the correct run failed: " + b);
                }
                if (failure.empty() && c.compare) {
                    std::string difference = CompareOutputs(subject, correct.outputs(), broken.outputs());
                    if (difference.empty()) difference = CompareStatus(correct.instance(), broken.instance());
                    if (!difference.empty()) failure.assign("the reaction differs from the documented one: " + difference);
                }
                step(kBeforeClose, 0);
            }
            const int64_t leaked = rtprobe::LiveAllocations() - live_before;
            if (!failure.empty()) {
                log.Fail(failure);
            } else if (context.caps.live && leaked != 0) {
                log.Fail(std::to_string(leaked) + " allocations still held after both instances were closed");
            }
        }
    }
    return log.Finish();
}

}  // namespace sevalidate
