/*
 * Runs a module instance block by block on planned input and checks the buffers around each call.
 * The constructor sizes the per-pin storage, the caller then opens the instance and connects its
 * inputs, and each Process call fills the buffers, runs the module, scans the results and appends
 * the block to the collected outputs. A running sample position links the calls, so consecutive
 * blocks read one continuous signal. CompareOutputs then sets the collected outputs of two runs
 * side by side.
 */
#include "tools/validator/driver.h"

#include <cmath>
#include <cstring>
#include <sstream>

#include "se_sdk/se_numeric.h"

namespace sevalidate {

using se::FromBits;
using se::ToBits;

namespace {

// Both patterns are quiet NaNs with different payloads, so input filler copied to an output is not
// mistaken for an unwritten sample.
constexpr uint32_t kOutputMarkerBits = 0x7FC5A5A5u;
constexpr uint32_t kInputFillerBits = 0x7FC3C3C3u;

}  // namespace

// Compares bits because the marker is a NaN, which never equals itself under ==.
bool IsOutputMarker(float value) { return ToBits(value) == kOutputMarkerBits; }
float OutputMarker() { return FromBits(kOutputMarkerBits); }

// Stricter than == for zeros, since +0 and -0 differ here, but looser for NaNs, whose payloads are
// ignored.
bool SameBits(float a, float b) { return ToBits(a) == ToBits(b) || (std::isnan(a) && std::isnan(b)); }

// Nine significant digits are enough to tell any two different floats apart in a message.
std::string Num(double value) {
    std::ostringstream text;
    text.precision(9);
    text << value;
    return text.str();
}

// The subject is held by reference and must outlive the driver. m_outputs is indexed by place in
// stream_outputs, m_snapshot by pin number.
Driver::Driver(const Subject& subject, float rate, int32_t block_size, size_t status_limit)
    : m_subject(subject), m_instance(new sehost::Instance(subject.factory)) {
    m_instance->SetRecording(false, status_limit);
    m_instance->SetSampleRate(rate);
    m_instance->SetBlockSize(block_size);
    m_outputs.resize(subject.stream_outputs.size());
    m_snapshot.resize(subject.pins.size());
}

void Driver::ConnectInputs(int32_t stream_status, const std::vector<int32_t>& values) {
    ConnectStreams(stream_status);
    const uint32_t clock = m_instance->HostClock();
    for (int32_t pin : m_subject.value_inputs) {
        const size_t at = static_cast<size_t>(pin);
        const int32_t value = at < values.size() ? values[at] : static_cast<int32_t>(m_subject.ranges[at].rest);
        m_instance->SendPinUpdate(pin, clock, PinStatus::Static, value);
    }
}

void Driver::ConnectStreams(int32_t stream_status) {
    const uint32_t clock = m_instance->HostClock();
    for (int32_t pin : m_subject.stream_inputs) m_instance->SendPinUpdate(pin, clock, stream_status, 0);
}

// Keeps one empty vector per output, which Process relies on when it appends; the sample position
// and call count run on.
void Driver::ClearOutputs() {
    for (auto& out : m_outputs) out.clear();
}

std::string Driver::Process(const InputPlan& plan, int32_t offset, int32_t frames, const CallChecks& checks) {
    sehost::Instance& m = *m_instance;
    // With offset 16 and 32 frames the window is 112 elements: the block is 16 to 47, and 0 to 15
    // and 48 to 111 are watched.
    const int32_t window = offset + frames + kGuardSamples;
    m.ReserveBuffers(window);
    const float marker = FromBits(kOutputMarkerBits);
    const float filler = FromBits(kInputFillerBits);
    for (int32_t pin : m_subject.stream_outputs) {
        float* out = m.Buffer(pin);
        for (int32_t i = 0; i < window; ++i) out[i] = marker;
    }
    for (int32_t pin : m_subject.stream_inputs) {
        float* in = m.Buffer(pin);
        const PinSignal& signal = plan[static_cast<size_t>(pin)];
        for (int32_t i = 0; i < offset; ++i) in[i] = filler;
        // The signal follows the running position, not the buffer offset, so changing the offset
        // leaves the samples the same.
        for (int32_t k = 0; k < frames; ++k) in[offset + k] = signal.At(m_position + k);
        for (int32_t i = offset + frames; i < window; ++i) in[i] = filler;
        // The copy covers the filler too, so a write to an input outside the block is also caught.
        if (checks.inputs) m_snapshot[static_cast<size_t>(pin)].assign(in, in + window);
    }

    if (checks.count_rt) {
        // Begin and End enclose the module call alone, which keeps the driver's own snapshot and
        // message allocations out of the counts.
        rtprobe::Begin();
        m.Process(offset, frames);
        const rtprobe::Counts counts = rtprobe::End();
        if (counts.Total() > 0) ++m_rt_dirty_calls;
        m_rt.Add(counts);
    } else {
        m.Process(offset, frames);
    }

    std::string failure;
    // Keeps the first failure only. The reported element counts from the start of the buffer, so
    // it includes the offset.
    auto fail = [&](int32_t pin, int32_t index, const std::string& what) {
        if (!failure.empty()) return;
        std::ostringstream text;
        text << "call " << (m_calls + 1) << " (offset " << offset << ", " << frames << " frames): pin " << pin
             << " \"" << m_subject.PinName(pin) << "\" ";
        if (index >= 0) text << "element " << index << " ";
        text << what;
        failure = text.str();
    };
    for (size_t o = 0; o < m_subject.stream_outputs.size(); ++o) {
        const int32_t pin = m_subject.stream_outputs[o];
        const float* out = m.Buffer(pin);
        if (checks.markers) {
            for (int32_t i = 0; i < offset && failure.empty(); ++i)
                if (!IsOutputMarker(out[i])) fail(pin, i, "written before the block");
            for (int32_t i = offset + frames; i < window && failure.empty(); ++i)
                if (!IsOutputMarker(out[i])) fail(pin, i, "written past the block");
        }
        for (int32_t k = 0; k < frames && failure.empty(); ++k) {
            const float v = out[offset + k];
            // Must come before the finite test: the marker is itself a NaN, and an unwritten
            // sample would otherwise be reported as "is NaN".
            if (checks.markers && IsOutputMarker(v)) {
                fail(pin, offset + k, "not written");
            } else if (checks.finite && !std::isfinite(v)) {
                fail(pin, offset + k, std::isnan(v) ? "is NaN" : "is infinite");
            } else if (checks.normal && std::fpclassify(v) == FP_SUBNORMAL) {
                fail(pin, offset + k, "is subnormal (" + Num(v) + ")");
            }
        }
        // Runs even after a failure, so every output grows by the same number of frames per call.
        if (m_collect) m_outputs[o].insert(m_outputs[o].end(), out + offset, out + offset + frames);
    }
    if (checks.inputs) {
        for (int32_t pin : m_subject.stream_inputs) {
            const float* in = m.Buffer(pin);
            const auto& before = m_snapshot[static_cast<size_t>(pin)];
            // A byte comparison is needed because the NaN filler would differ from itself as
            // floats.
            if (failure.empty() && std::memcmp(before.data(), in, sizeof(float) * static_cast<size_t>(window)) != 0) {
                int32_t i = 0;
                while (i < window && ToBits(before[static_cast<size_t>(i)]) == ToBits(in[i])) ++i;
                fail(pin, i, "input changed by the module");
            }
        }
    }
    // Advances after a failure as well, and by the frames alone, without the offset.
    m_position += frames;
    ++m_calls;
    return failure;
}

std::string CompareOutputs(const Subject& subject, const std::vector<std::vector<float>>& expected,
                           const std::vector<std::vector<float>>& actual) {
    for (size_t k = 0; k < expected.size() && k < actual.size(); ++k) {
        const auto& e = expected[k];
        const auto& a = actual[k];
        // The common part is compared first, so a wrong sample is reported ahead of a length
        // difference; 3 samples against 5 with the first 3 equal gives "output lengths differ".
        const size_t n = e.size() < a.size() ? e.size() : a.size();
        for (size_t i = 0; i < n; ++i) {
            if (!SameBits(e[i], a[i])) {
                const int32_t pin = subject.stream_outputs[k];
                return "pin " + std::to_string(pin) + " \"" + subject.PinName(pin) + "\" sample " +
                       std::to_string(i) + ": " + Num(a[i]) + " where " + Num(e[i]) + " was expected";
            }
        }
        if (e.size() != a.size()) return "output lengths differ";
    }
    return "";
}

}  // namespace sevalidate
