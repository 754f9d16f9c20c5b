// Check 1: seeded random valid sequences of host requests over many
// instances side by side, checking every answer the module gives and that
// everything allocated for the instances is freed once they are gone.
#include <cstring>
#include <memory>
#include <sstream>

#include "tools/validator/checks.h"
#include "tools/validator/driver.h"

namespace sevalidate {
namespace {

// One instance together with what the script expects of it, so that answers can be predicted
// without asking the module. A slot goes from empty to created, open and closed, and is then reset
// to empty for reuse.
struct Slot {
    std::unique_ptr<sehost::Instance> instance;
    bool open = false;
    bool described = false;
    int32_t block = 1024;
    std::vector<uint32_t> pending;  // stamps of queued events, as the module holds them
    uint32_t clock = 0;             // the module's clock (the host's, once open)
};

// Goes through Dispatch directly so that the caller can check the answer. The record is a local,
// valid only for the duration of the call.
int32_t SendRawUpdate(sehost::Instance& instance, int32_t pin, uint32_t stamp, int32_t status, int32_t value) {
    SeHostEvent record = HostRecordOf(PinUpdateEvent(stamp, pin, status, value));
    return instance.Dispatch(kSeAddEvent, 0, 0, record.bytes);
}

// Holds references to the subject and the generator, so both must outlive it.
class Script {
public:
    Script(const Subject& subject, Rng& rng, size_t slots) : m_subject(subject), m_rng(rng), m_slots(slots) {}

    // Runs `steps` random requests; answers what went wrong first, or "".
    std::string Run(int steps) {
        for (int step = 0; step < steps && m_failure.empty(); ++step) {
            m_step = step;
            Slot& slot = m_slots[m_rng.Below(static_cast<uint32_t>(m_slots.size()))];
            if (!slot.instance) {
                Create(slot);
            } else if (!slot.open) {
                BeforeOpen(slot);
            } else {
                WhileOpen(slot);
            }
        }
        // Instances that were never opened are closed too and must also answer 1. After a failure
        // nothing more is asked, and the instances go with m_slots.
        for (Slot& slot : m_slots)
            if (slot.instance && m_failure.empty()) Close(slot);
        return m_failure;
    }

    int64_t describe_allowance() const { return m_describe_allowance; }

private:
    void Fail(const std::string& what) {
        if (m_failure.empty()) m_failure = "request " + std::to_string(m_step) + ": " + what;
    }
    void Expect(int32_t answer, int32_t expected, const char* request) {
        if (answer != expected)
            Fail(std::string(request) + " answered " + std::to_string(answer) + ", expected " + std::to_string(expected));
    }

    void Create(Slot& slot) {
        slot = Slot{};
        slot.instance.reset(new sehost::Instance(m_subject.factory));
        if (!slot.instance->ok()) return Fail("\"main\" answered null");
        slot.instance->SetRecording(false, 0);
        // Some instances start near the end of the 32-bit clock, so that
        // their blocks cross its wrap.
        const uint32_t start = m_rng.Chance(0.25) ? 0xFFFFFFFFu - m_rng.Below(20000) : m_rng.Below(1u << 30);
        slot.instance->SetHostClock(start);
    }

    void BeforeOpen(Slot& slot) {
        sehost::Instance& m = *slot.instance;
        // Half of the draws (3, 4 and 5) open the instance, so it gets a few settings requests or
        // none first.
        switch (m_rng.Below(6)) {
        case 0:
            Expect(m.Dispatch(kSeSetSampleRate, 0, 0, nullptr, m_rng.Pick(TestRates())), 0, "sample rate (opcode 2)");
            break;
        case 1:
            SetBlock(slot);
            break;
        case 2:
            Describe(slot);
            break;
        default:
            Expect(m.Dispatch(kSeOpen), 0, "open (opcode 0)");
            slot.open = true;
            slot.clock = m.HostClock();
            break;
        }
    }

    void WhileOpen(Slot& slot) {
        sehost::Instance& m = *slot.instance;
        const uint32_t r = m_rng.Below(100);
        if (r < 40) {
            Process(slot);
        } else if (r < 65) {
            Update(slot);
        } else if (r < 72) {
            // The host's clock jumps (a pause, a seek) and the module is told.
            m.SetHostClock(m.HostClock() + m_rng.Below(5000));
            Expect(m.Dispatch(kSeResume), 0, "resume (opcode 8)");
            slot.clock = m.HostClock();
            // A jump past a queued event makes it due at the new clock. Going from 1000 to 3000
            // moves a stamp of 1500 to 3000 and leaves one of 4000 alone.
            for (uint32_t& stamp : slot.pending)
                if (stamp < slot.clock) stamp = slot.clock;
        } else if (r < 80) {
            // The earlier revision must answer 0 in either case; the current one must answer 1
            // only when the pending list has run dry, so this request tests the script's
            // bookkeeping against the module's queue.
            const int32_t expected = m_subject.current_revision && slot.pending.empty() ? 1 : 0;
            Expect(m.Dispatch(kSeQueueEmpty), expected, "queue empty (opcode 10)");
        } else if (r < 84) {
            Expect(m.Dispatch(kSeSetSampleRate, 0, 0, nullptr, m_rng.Pick(TestRates())), 0, "sample rate (opcode 2)");
        } else if (r < 88) {
            SetBlock(slot);
        } else if (r < 92) {
            Describe(slot);
        } else if (r < 96) {
            const int32_t pin = m_subject.stream_inputs.empty() ? 0 : m_rng.Pick(m_subject.stream_inputs);
            m.SetConnected(pin, m_rng.Chance(0.5));
        } else {
            Close(slot);
        }
    }

    void SetBlock(Slot& slot) {
        // Half the draws stay within 64 samples, which makes short blocks common; the full range
        // alone would give them about 1 time in 64.
        slot.block = m_rng.Chance(0.5) ? m_rng.Range(1, 64) : m_rng.Range(1, 4096);
        Expect(slot.instance->Dispatch(kSeSetBlockSize, 0, slot.block), 0, "block size (opcode 3)");
        slot.instance->ReserveBuffers(slot.block);
    }

    void Describe(Slot& slot) {
        sehost::Instance& m = *slot.instance;
        const int32_t count = static_cast<int32_t>(m_subject.pins.size());
        // The range includes count itself, one past the last pin, which must be answered with 0.
        // With 5 pins, index 4 expects 1 and index 5 expects 0.
        const int32_t index = m_rng.Range(0, count);
        PinInfo info{};
        const int32_t answer = m.Dispatch(kSeDescribePin, index, 0, &info);
        Expect(answer, index < count ? 1 : 0, "describe pin (opcode 6)");
        if (answer && index < count) {
            const sehost::PinDescription& pin = m_subject.pins[static_cast<size_t>(index)];
            if (info.direction != pin.direction || info.data_type != pin.data_type ||
                (info.name ? std::string(info.name) : std::string()) != pin.name)
                Fail("pin " + std::to_string(index) + " is described differently the second time");
        }
        // A module may allocate the texts of its description; the host keeps them.
        if (!slot.described) {
            slot.described = true;
            // Growth during this call is kept apart from leaks and subtracted later. It is
            // measured once for each instance, as Close resets the described flag along with the
            // slot.
            const int64_t before = rtprobe::LiveAllocations();
            ModuleInfo module_info{};
            if (!DescribeAndKeep(m, module_info)) Fail("describe module (opcode 9) answered 0");
            m_describe_allowance += rtprobe::LiveAllocations() - before;
        }
    }

    void Process(Slot& slot) {
        sehost::Instance& m = *slot.instance;
        const int32_t frames = m_rng.Range(1, slot.block);
        const int32_t offset = m_rng.Chance(0.3) ? m_rng.Range(1, 50) : 0;
        m.ReserveBuffers(offset + frames);
        for (int32_t pin : m_subject.stream_inputs) {
            float* buffer = m.Buffer(pin);
            const PinRange& range = m_subject.ranges[static_cast<size_t>(pin)];
            for (int32_t k = 0; k < frames; ++k) buffer[offset + k] = m_rng.Uniform(range.lo, range.hi);
        }
        m.Process(offset, frames);
        const uint32_t start = slot.clock;
        std::vector<uint32_t> still;
        // An event is used up if it lies less than frames after the block's start, which is
        // slot.clock as it was before the call. With start 1000 and 32 frames, a stamp of 1030 is
        // dropped and 1032 stays for the next call.
        for (uint32_t stamp : slot.pending)
            if (static_cast<uint32_t>(stamp - start) >= static_cast<uint32_t>(frames)) still.push_back(stamp);
        slot.pending.swap(still);
        slot.clock = m.HostClock();
    }

    void Update(Slot& slot) {
        sehost::Instance& m = *slot.instance;
        std::vector<int32_t> inputs = m_subject.stream_inputs;
        inputs.insert(inputs.end(), m_subject.value_inputs.begin(), m_subject.value_inputs.end());
        if (inputs.empty()) return;
        const int32_t pin = m_rng.Pick(inputs);
        const PinRange& range = m_subject.ranges[static_cast<size_t>(pin)];
        const int32_t value = range.entries > 0 ? static_cast<int32_t>(m_rng.Below(static_cast<uint32_t>(range.entries))) : 0;
        const int32_t status = static_cast<int32_t>(m_rng.Below(3));
        // Reaches up to two full blocks ahead, so that some events fall in the next call and
        // others stay queued over several.
        const uint32_t delta = m_rng.Below(static_cast<uint32_t>(2 * slot.block + 1));
        // A stamp beyond the clock's wrap would lie in the past.
        const uint32_t stamp = slot.clock + delta < slot.clock ? slot.clock : slot.clock + delta;
        Expect(SendRawUpdate(m, pin, stamp, status, value), 0, "event (opcode 7)");
        // Kept for every status and pin type, as each event occupies the queue until its stamp is
        // reached.
        slot.pending.push_back(stamp);
    }

    void Close(Slot& slot) {
        Expect(slot.instance->Close(), 1, "close (opcode 1)");
        // Destroys the instance and clears the expectations, so the next request to this slot
        // creates a new one.
        slot = Slot{};
    }

    const Subject& m_subject;
    Rng& m_rng;
    std::vector<Slot> m_slots;
    std::string m_failure;
    int m_step = 0;
    int64_t m_describe_allowance = 0;
};

}  // namespace

CheckResult RunLifecycleCheck(const CheckContext& context) {
    CaseLog log("lifecycle", 1, context);
    // Level 1 spreads 400 requests over 8 instances in each case, about 50 for each slot.
    const int cases = context.level == 1 ? 20 : context.level == 2 ? 60 : 200;
    const size_t slots = context.level == 1 ? 8 : context.level == 2 ? 16 : 32;
    const int steps = context.level == 1 ? 400 : context.level == 2 ? 1500 : 4000;
    const bool count_leaks = context.caps.live;
    if (!count_leaks) log.Note("leaks not counted in this process");

    WarmUpHost(context.subject, static_cast<int>(slots) * 2);
    TestRates();  // built on first use; not the module's allocation
    for (int index = 0; index < cases; ++index) {
        Rng rng(log.SeedOf(index));
        log.Begin(index, std::to_string(slots) + " instances, " + std::to_string(steps) + " requests");
        std::string failure;
        failure.reserve(512);
        int64_t allowance = 0;
        const int64_t before = rtprobe::LiveAllocations();
        {
            Script script(context.subject, rng, slots);
            const std::string result = script.Run(steps);
            // The script's own string is freed with the inner scope, before the count is read;
            // only its text is copied into the buffer reserved earlier.
            failure.assign(result);
            allowance = script.describe_allowance();
        }
        // The script and its instances are gone by now. With 1000 live allocations before, 1012
        // after and an allowance of 12, nothing counts as leaked.
        const int64_t leaked = rtprobe::LiveAllocations() - before - allowance;
        if (!failure.empty()) {
            log.Fail(failure);
        } else if (count_leaks && leaked != 0) {
            log.Fail(std::to_string(leaked) + " allocations still held after every instance was closed");
        }
    }
    return log.Finish();
}

}  // namespace sevalidate
