// Shared pieces of the benchmark suite: the host-side rig that loads a
// deliverable and drives it through its real entry points, the counters every
// benchmark reports, test signals, and registration by block size.
//
// Benchmark names have four parts, read by bench/make_table.py:
//     <module>/<layer>/<scenario>/<block>
// layer "module": the built deliverable through main, the dispatcher and the
// process entry; "core": the module's DSP core called directly; "floor": the
// bare per-sample arithmetic the module's definition prescribes, written as a
// plain loop in the benchmark. Event-path benchmarks use the layer "events".
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/instance.h"
#include "host/library.h"
#include "tools/validator/rt_probe.h"

namespace sebench {

constexpr float kSampleRate = 44100.0f;

// Heap calls seen inside windows, accumulated by the window that saw them.
struct HeapCalls {
    int64_t allocations = 0;    // malloc, calloc, realloc, operator new
    int64_t deallocations = 0;  // free, operator delete
};

// Counts the calling thread's heap calls into `total` from construction to
// destruction, through the validator's real-time probe: the program then
// sees a loaded deliverable's heap calls as the validator does. Nothing on
// the audio path may touch the heap; the benchmarks open one window around
// each process call. Windows do not nest.
class AllocationWindow {
public:
    explicit AllocationWindow(HeapCalls& total) : m_total(total) {
        static const sevalidate::rtprobe::Capabilities attached = sevalidate::rtprobe::Attach(nullptr);
        (void)attached;
        sevalidate::rtprobe::Begin();
    }
    ~AllocationWindow() {
        const sevalidate::rtprobe::Counts counts = sevalidate::rtprobe::End();
        m_total.allocations += counts.allocations;
        m_total.deallocations += counts.frees;
    }
    AllocationWindow(const AllocationWindow&) = delete;
    AllocationWindow& operator=(const AllocationWindow&) = delete;

private:
    HeapCalls& m_total;
};

// The host block sizes every module is measured at.
constexpr int32_t kBlockSizes[] = {16, 64, 1024};

// Directory of the running program: the build folder, where the deliverables lie.
std::string ProgramDirectory();

// Deterministic white noise in [-amplitude, amplitude], the same on every
// target (a 32-bit linear congruential generator).
std::vector<float> Noise(size_t count, float amplitude, uint32_t seed);

// Sets the counters of a benchmark whose iteration processes
// `frames_per_iteration` sample frames: "ns_per_frame" (CPU time) and "rtf",
// the real-time factor at 44.1 kHz (seconds of audio per second of CPU).
void SetFrameCounters(benchmark::State& state, int64_t frames_per_iteration);

// Registers `body(state, block)` as "<prefix>/<block>" for every block size.
void RegisterPerBlock(const std::string& prefix,
                      const std::function<void(benchmark::State&, int32_t)>& body);

// A deliverable loaded with the host library and driven by an Instance, as
// the real host drives it: main, sample rate, block size, open, then events
// and process calls. Callback recording is off, so the host side allocates
// nothing while processing.
class DeliverableRig {
public:
    // Loads `<ProgramDirectory()>/<deliverable>.so`, creates the module at
    // 44.1 kHz with host blocks of `block` frames and opens it. On failure
    // marks the benchmark skipped with the reason and answers false.
    bool Open(benchmark::State& state, const char* deliverable, int32_t block);

    sehost::Instance& instance() { return *m_instance; }
    float* Buffer(int32_t pin) { return m_instance->Buffer(pin); }
    // Copies `samples` (at least one block) into the pin's buffer.
    void Fill(int32_t pin, const std::vector<float>& samples);
    // Sets every sample of the pin's buffer to `value`.
    void Fill(int32_t pin, float value);

    // A pin update `delay` samples after the host's clock.
    void Update(int32_t pin, int32_t status, int32_t value = 0, uint32_t delay = 0);

    // One host block through the process entry, with its heap calls counted.
    void Process() {
        AllocationWindow window(m_heap);
        m_instance->Process(0, m_block);
        ++m_calls;
    }

    // Process calls outside the measurement (settling, first designs), with
    // the heap calls not counted.
    void WarmUp(int blocks);

    // The frame counters plus "allocs_per_call"; marks the benchmark failed
    // if any process call touched the heap or the last block's outputs are
    // not all finite.
    void Finish(benchmark::State& state);

    int32_t block() const { return m_block; }

private:
    std::unique_ptr<sehost::Library> m_library;
    std::unique_ptr<sehost::Instance> m_instance;
    int32_t m_block = 0;
    int64_t m_calls = 0;
    HeapCalls m_heap;
};

// Marks the benchmark failed when `heap` saw any call; answers whether it did.
bool FailOnHeapCalls(benchmark::State& state, const HeapCalls& heap, const char* where);

// The loop every core benchmark runs: `process()` once per iteration inside
// an allocation window, with memory clobbered so the work cannot be dropped;
// then the frame counters and the heap check. `process` hands its outputs to
// benchmark::DoNotOptimize.
template <class Process>
void RunCore(benchmark::State& state, int64_t frames_per_iteration, const char* where,
             Process&& process) {
    HeapCalls heap;
    for (auto _ : state) {
        AllocationWindow window(heap);
        process();
        benchmark::ClobberMemory();
    }
    SetFrameCounters(state, frames_per_iteration);
    FailOnHeapCalls(state, heap, where);
}

}  // namespace sebench
