// Check 7: determinism and independence. Two instances fed the same inputs
// give the same samples, bit for bit; and an instance gives the same samples
// whether it runs alone, beside another instance on the same thread, or
// while other instances run on other threads.
#include <sstream>
#include <thread>

#include "tools/validator/checks.h"
#include "tools/validator/driver.h"

namespace sevalidate {
namespace {

// One run's inputs: rate, block, list values, input noise and pin updates.
struct Script {
    float rate = 44100.0f;
    int32_t block = 64;
    // The least number of samples to run; a Runner works in whole blocks and may pass it.
    int64_t samples = 0;
    std::vector<int32_t> values;
    InputPlan plan;
    struct Update {
        uint32_t stamp;
        int32_t pin;
        int32_t status;
        int32_t value;
    };
    // Runner::Step walks this list once with a single index, so an update out of order would be
    // sent late.
    std::vector<Update> updates;  // in stamp order
};

// Draws everything from `rng` in a fixed order, so the same seed gives the same script. Adding or
// moving a draw changes every later one, and with it the cases that a given seed stands for.
Script MakeScript(const Subject& subject, Rng& rng, int64_t samples) {
    Script s;
    s.rate = rng.Pick(TestRates());
    const std::vector<int32_t> blocks = {17, 64, 256, 1000};
    s.block = rng.Pick(blocks);
    s.samples = samples;
    s.values = RandomValues(subject, rng);
    s.plan = PlanNoise(subject, rng.Next());
    std::vector<int32_t> inputs = subject.stream_inputs;
    inputs.insert(inputs.end(), subject.value_inputs.begin(), subject.value_inputs.end());
    // The step is at least 1, so stamps rise strictly and need no sorting. Scaling it with the
    // block size leaves some blocks without an update and gives others several. With no inputs the
    // loop never starts, so Pick is not called on an empty list.
    for (int64_t at = 0; at < samples && !inputs.empty(); at += 1 + rng.Below(static_cast<uint32_t>(3 * s.block))) {
        const int32_t pin = rng.Pick(inputs);
        const PinRange& range = subject.ranges[static_cast<size_t>(pin)];
        // Only a pin with list entries gets a drawn value, and it stays inside the list; a stream
        // pin's update carries 0.
        s.updates.push_back({static_cast<uint32_t>(at), pin, static_cast<int32_t>(rng.Below(3)),
                             range.entries > 0 ? static_cast<int32_t>(rng.Below(static_cast<uint32_t>(range.entries))) : 0});
    }
    return s;
}

// Runs a script through a driver, a block at a time; `between` runs after
// every block (another instance's turn).
class Runner {
public:
    // Keeps a reference to the script, not a copy, so the script must outlive the Runner. The
    // connection is made here, before the first Step, with the script's own list values.
    Runner(const Subject& subject, const Script& script) : m_script(script), m_driver(subject, script.rate, script.block) {
        m_driver.Open();
        m_driver.ConnectInputs(PinStatus::Streaming, script.values);
    }
    bool done() const { return m_driver.position() >= m_script.samples; }
    std::string Step() {
        const int64_t end = m_driver.position() + m_script.block;
        // Updates that fall within the coming block are queued before it is processed, and
        // `m_next` makes sure that each is sent once. With blocks of 64 the first Step sends
        // stamps 0 to 63 and leaves 64 for the second.
        while (m_next < m_script.updates.size() && m_script.updates[m_next].stamp < end) {
            const auto& u = m_script.updates[m_next++];
            m_driver.instance().SendPinUpdate(u.pin, u.stamp, u.status, u.value);
        }
        CallChecks checks;
        checks.markers = false;
        checks.inputs = false;
        return m_driver.Process(m_script.plan, 0, m_script.block, checks);
    }
    // Stops at the first failing block and answers its message; an empty string means the script
    // ran through. With 20000 samples in blocks of 17 it takes 1177 steps and ends at 20009, as
    // does every other run of that script, so their outputs have equal length.
    std::string RunAll() {
        std::string failure;
        while (!done() && failure.empty()) failure = Step();
        return failure;
    }
    const std::vector<std::vector<float>>& outputs() const { return m_driver.outputs(); }

private:
    const Script& m_script;
    Driver m_driver;
    size_t m_next = 0;
};

}  // namespace

// Each round runs the four kinds of case once, so the levels give 4, 12 and 32 cases. A case first
// runs its script alone as the reference, then again in company, and compares the samples.
CheckResult RunDeterminismCheck(const CheckContext& context) {
    CaseLog log("determinism", 7, context);
    const Subject& subject = context.subject;
    const int64_t samples = context.level == 1 ? 20000 : context.level == 2 ? 100000 : 400000;
    const int rounds = context.level == 1 ? 1 : context.level == 2 ? 3 : 8;
    const int threads = 4;
    // kKinds comes last and serves as the count, so a new kind goes before it and needs a name in
    // the same place in kNames.
    enum Kind { kTwins, kBesideSameThread, kBesideOtherThread, kManyThreads, kKinds };
    const char* const kNames[kKinds] = {"two instances, same inputs, one thread",
                                        "beside another instance on the same thread",
                                        "beside another instance on another thread",
                                        "four instances on four threads, same inputs"};

    int64_t index = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int kind = 0; kind < kKinds; ++kind, ++index) {
            // Seeded from the case's index, so a case draws the same scripts whatever the cases
            // before it consumed.
            Rng rng(log.SeedOf(index));
            const Script mine = MakeScript(subject, rng, samples);
            const Script other = MakeScript(subject, rng, samples);
            std::ostringstream inputs;
            inputs << kNames[kind] << ", rate " << RateText(mine.rate) << ", block " << mine.block << ", "
                   << mine.updates.size() << " pin updates";
            log.Begin(index, inputs.str());

            Runner reference(subject, mine);
            std::string failure = reference.RunAll();
            std::vector<std::string> differences;
            if (failure.empty() && kind == kTwins) {
                Runner a(subject, mine), b(subject, mine);
                // The twins take turns block by block, so state shared between instances would be
                // disturbed in mid-run. They are compared with each other, not with the reference.
                while (!a.done() && failure.empty()) {
                    failure = a.Step();
                    if (failure.empty()) failure = b.Step();
                }
                if (failure.empty()) differences.push_back(CompareOutputs(subject, a.outputs(), b.outputs()));
            } else if (failure.empty() && kind == kBesideSameThread) {
                Runner x(subject, mine), y(subject, other);
                // Only x decides when to stop; y is there to disturb and its output is not
                // compared. Their block sizes may differ: if x takes 20 steps of 1000 samples, a y
                // with blocks of 17 gets through just 340.
                while (!x.done() && failure.empty()) {
                    failure = x.Step();
                    if (failure.empty() && !y.done()) failure = y.Step();
                }
                if (failure.empty()) differences.push_back(CompareOutputs(subject, reference.outputs(), x.outputs()));
            } else if (failure.empty() && kind == kBesideOtherThread) {
                // Here both sides are checked, so the other script needs a reference of its own,
                // made before the thread starts.
                Runner other_alone(subject, other);
                failure = other_alone.RunAll();
                Runner x(subject, mine), y(subject, other);
                std::string y_failure;
                std::thread worker([&] { y_failure = y.RunAll(); });
                if (failure.empty()) failure = x.RunAll();
                // Joined even after a failure, because destroying a joinable std::thread ends the
                // program. `y_failure` belongs to the worker until this point and may only be read
                // afterwards.
                worker.join();
                if (failure.empty()) failure = y_failure;
                if (failure.empty()) {
                    differences.push_back(CompareOutputs(subject, reference.outputs(), x.outputs()));
                    differences.push_back(CompareOutputs(subject, other_alone.outputs(), y.outputs()));
                }
            } else if (failure.empty() && kind == kManyThreads) {
                std::vector<std::unique_ptr<Runner>> runners;
                // All the instances are created and connected on this thread before any worker
                // starts, so only the processing runs in parallel.
                for (int t = 0; t < threads; ++t) runners.emplace_back(new Runner(subject, mine));
                // Sized in advance so that each thread writes its own element and the vector never
                // reallocates under them.
                std::vector<std::string> failures(static_cast<size_t>(threads));
                std::vector<std::thread> workers;
                for (int t = 0; t < threads; ++t)
                    workers.emplace_back([&, t] { failures[static_cast<size_t>(t)] = runners[static_cast<size_t>(t)]->RunAll(); });
                for (auto& worker : workers) worker.join();
                for (int t = 0; t < threads && failure.empty(); ++t) failure = failures[static_cast<size_t>(t)];
                if (failure.empty())
                    for (auto& runner : runners) differences.push_back(CompareOutputs(subject, reference.outputs(), runner->outputs()));
            }
            // An empty string stands for equal outputs; the first real difference becomes the
            // case's failure.
            for (const std::string& difference : differences)
                if (failure.empty() && !difference.empty()) failure = "outputs differ: " + difference;
            if (!failure.empty()) log.Fail(failure);
        }
    }
    return log.Finish();
}

}  // namespace sevalidate
