// The event path: pin-update events sent to a module (dispatcher opcode 7)
// and handled inside the next process call, where the base cuts the block at
// their time stamps. Purewave's "Freq Scale" pin is the target: its update
// stores a list value and its handler does nothing, so what is measured is
// the base layer's queue, block splitting and pin update.
#include <vector>

#include "bench/bench_support.h"
#include "modules/purewave/purewave_pin_numbers.h"

namespace sebench {
namespace {

using purewave::kFreqScalePin;
using purewave::kPitchPin;
constexpr int32_t kOutPin = purewave::kSignalOutPin;
constexpr int32_t kEventBlock = 1024;

enum class Layout { kNone, kSpread, kOneStamp };

// Time stamps, as offsets into the coming block: spread evenly (each in the
// middle of its share of the block), or all at the block's middle.
std::vector<uint32_t> Offsets(Layout layout, int32_t events) {
    std::vector<uint32_t> offsets;
    for (int32_t e = 0; e < events; ++e) {
        const int32_t share = kEventBlock / events;
        offsets.push_back(static_cast<uint32_t>(layout == Layout::kSpread ? e * share + share / 2
                                                                          : kEventBlock / 2));
    }
    return offsets;
}

void EventBench(benchmark::State& state, Layout layout, int32_t events) {
    DeliverableRig rig;
    if (!rig.Open(state, "se_purewave", kEventBlock)) return;
    rig.Fill(kPitchPin, 0.5f);
    const std::vector<uint32_t> offsets = Offsets(layout, layout == Layout::kNone ? 0 : events);
    // Once round, so the base has its spare event nodes before timing starts.
    for (const uint32_t offset : offsets) rig.Update(kFreqScalePin, PinStatus::Static, 0, offset);
    rig.WarmUp(2);

    HeapCalls send_heap;
    for (auto _ : state) {
        {
            AllocationWindow window(send_heap);
            for (const uint32_t offset : offsets)
                rig.Update(kFreqScalePin, PinStatus::Static, 0, offset);
        }
        rig.Process();
        benchmark::DoNotOptimize(rig.Buffer(kOutPin)[kEventBlock - 1]);
    }
    rig.Finish(state);
    if (!offsets.empty()) {
        const double sent =
            static_cast<double>(state.iterations()) * static_cast<double>(offsets.size());
        state.counters["ns_per_event"] = benchmark::Counter(
            static_cast<double>(offsets.size()) * 1e-9,
            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
        state.counters["allocs_per_event"] = static_cast<double>(send_heap.allocations) / sent;
    }
}

[[maybe_unused]] const bool registered = [] {
    benchmark::RegisterBenchmark("purewave/events/none/0",
                                 [](benchmark::State& s) { EventBench(s, Layout::kNone, 0); });
    for (const int32_t events : {1, 16, 256}) {
        const std::string count = std::to_string(events);
        benchmark::RegisterBenchmark(
            ("purewave/events/spread/" + count).c_str(),
            [events](benchmark::State& s) { EventBench(s, Layout::kSpread, events); });
        benchmark::RegisterBenchmark(
            ("purewave/events/one_stamp/" + count).c_str(),
            [events](benchmark::State& s) { EventBench(s, Layout::kOneStamp, events); });
    }
    return true;
}();

}  // namespace
}  // namespace sebench
