#include "bench/bench_support.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace sebench {
namespace {
// A pin index beyond every module's table.
constexpr int32_t kNoSuchPin = 0x7FFF;
// More than the spare event nodes the base makes at open.
constexpr int32_t kMostSpareEvents = 1024;
}  // namespace

std::string ProgramDirectory() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return ".";
    const std::string program(path, static_cast<size_t>(length));
    const size_t slash = program.rfind('/');
    return slash == std::string::npos ? "." : program.substr(0, slash);
}

std::vector<float> Noise(size_t count, float amplitude, uint32_t seed) {
    std::vector<float> samples(count);
    uint32_t state = seed;
    for (float& s : samples) {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits as a fraction in [0, 1), mapped to [-1, 1).
        const double unit = static_cast<double>(state >> 8) / 16777216.0;
        s = static_cast<float>((unit * 2.0 - 1.0) * amplitude);
    }
    return samples;
}

void SetFrameCounters(benchmark::State& state, int64_t frames_per_iteration) {
    const double frames = static_cast<double>(frames_per_iteration);
    // Rate counters divide by the CPU time; inverted, frames * 1e-9 per
    // iteration gives nanoseconds per frame.
    state.counters["ns_per_frame"] = benchmark::Counter(
        frames * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["rtf"] = benchmark::Counter(frames / static_cast<double>(kSampleRate),
                                               benchmark::Counter::kIsIterationInvariantRate);
}

void RegisterPerBlock(const std::string& prefix,
                      const std::function<void(benchmark::State&, int32_t)>& body) {
    for (const int32_t block : kBlockSizes) {
        const std::string name = prefix + "/" + std::to_string(block);
        benchmark::RegisterBenchmark(
            name.c_str(), [body, block](benchmark::State& state) { body(state, block); });
    }
}

bool FailOnHeapCalls(benchmark::State& state, const HeapCalls& heap, const char* where) {
    if (heap.allocations == 0 && heap.deallocations == 0) return false;
    // Kept alive past the call, whatever the library does with the pointer.
    static thread_local std::string message;
    message = std::to_string(heap.allocations) + " allocations and " +
              std::to_string(heap.deallocations) + " deallocations inside " + where;
    state.SkipWithError(message.c_str());
    return true;
}

bool DeliverableRig::Open(benchmark::State& state, const char* deliverable, int32_t block) {
    static thread_local std::string message;
    const std::string path = ProgramDirectory() + "/" + deliverable + sehost::DeliverableSuffix();
    std::string error;
    m_library = sehost::Library::Open(path, &error);
    if (!m_library) {
        message = error;
        state.SkipWithError(message.c_str());
        return false;
    }
    m_instance = std::make_unique<sehost::Instance>(m_library->factory());
    if (!m_instance->ok()) {
        message = path + ": main answered null";
        state.SkipWithError(message.c_str());
        return false;
    }
    m_instance->SetRecording(false, 0);
    m_instance->SetSampleRate(kSampleRate);
    m_instance->SetBlockSize(block);
    m_instance->Open();
    m_block = block;

    // The counter must see the deliverable's own heap calls, or a clean
    // result would mean nothing. The base makes a bounded number of spare
    // event nodes at open; queueing events past them makes it allocate. The
    // events name no pin and are dropped when the first block handles them.
    HeapCalls probe;
    for (int32_t sent = 0; sent <= kMostSpareEvents && probe.allocations == 0; ++sent) {
        AllocationWindow window(probe);  // adds its counts as it closes
        m_instance->SendPinUpdate(kNoSuchPin, m_instance->HostClock(), PinStatus::Static);
    }
    if (probe.allocations == 0) {
        message = path + ": the allocation counter does not see the module's heap calls";
        state.SkipWithError(message.c_str());
        return false;
    }
    return true;
}

void DeliverableRig::Fill(int32_t pin, const std::vector<float>& samples) {
    float* buffer = Buffer(pin);
    const size_t n = std::min(samples.size(), static_cast<size_t>(m_instance->BufferCapacity()));
    std::copy(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(n), buffer);
}

void DeliverableRig::Fill(int32_t pin, float value) {
    float* buffer = Buffer(pin);
    std::fill(buffer, buffer + m_instance->BufferCapacity(), value);
}

void DeliverableRig::Update(int32_t pin, int32_t status, int32_t value, uint32_t delay) {
    m_instance->SendPinUpdate(pin, m_instance->HostClock() + delay, status, value);
}

void DeliverableRig::WarmUp(int blocks) {
    for (int i = 0; i < blocks; ++i) m_instance->Process(0, m_block);
}

void DeliverableRig::Finish(benchmark::State& state) {
    SetFrameCounters(state, m_block);
    // A network gone to NaN or infinity would be timed on its slow paths.
    for (const sehost::PinDescription& pin : m_instance->pins()) {
        if (!pin.IsStream() || !pin.IsOutput()) continue;
        const float* out = Buffer(pin.index);
        if (!std::all_of(out, out + m_block, [](float v) { return std::isfinite(v); })) {
            static thread_local std::string message;
            message = "output \"" + pin.name + "\" is not finite";
            state.SkipWithError(message.c_str());
            return;
        }
    }
    state.counters["allocs_per_call"] =
        m_calls > 0 ? static_cast<double>(m_heap.allocations) / static_cast<double>(m_calls) : 0.0;
    FailOnHeapCalls(state, m_heap, "process calls");
}

}  // namespace sebench
