// Drives one instance of the module under validation the way a host does,
// and checks every process call: output buffers are pre-filled with a
// marker so that unwritten samples and writes outside the block show, input
// buffers are compared before and after, and output values can be required
// to be finite and not subnormal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/instance.h"
#include "tools/validator/rt_probe.h"
#include "tools/validator/stimulus.h"
#include "tools/validator/subject.h"

namespace sevalidate {

// Samples past the end of each block that are watched for stray writes.
constexpr int32_t kGuardSamples = 64;

struct CallChecks {
    bool markers = true;     // every output sample of the block written, nothing around it
    bool inputs = true;      // input buffers unchanged
    bool finite = false;     // no NaN or infinity in the outputs
    bool normal = false;     // no subnormal output
    bool count_rt = false;   // count allocations, locks and system calls inside the call
};

class Driver {
public:
    // Creates the instance (the module's "main"), sets rate and block size.
    // Status reports are kept up to `status_limit` (other callbacks are not
    // recorded, so a long run allocates nothing on the host's side).
    Driver(const Subject& subject, float rate, int32_t block_size, size_t status_limit = 0);

    bool ok() const { return m_instance->ok(); }
    sehost::Instance& instance() { return *m_instance; }
    const Subject& subject() const { return m_subject; }

    void Open() { m_instance->Open(); }
    // A pin update at the host clock for every input: streams get
    // `stream_status`, value pins the entry in `values` (by pin index; a
    // pin beyond its size gets its resting value) with status Static.
    void ConnectInputs(int32_t stream_status, const std::vector<int32_t>& values = {});
    // The same for the stream inputs alone.
    void ConnectStreams(int32_t stream_status);

    // One process call over `frames` samples at buffer offset `offset`, the
    // inputs read from `plan` at this driver's running sample position. Answers
    // an empty text, or what went wrong first.
    std::string Process(const InputPlan& plan, int32_t offset, int32_t frames, const CallChecks& checks);

    // Outputs of every call so far, one vector per stream output (in the
    // order of Subject::stream_outputs), while collecting is on (default).
    const std::vector<std::vector<float>>& outputs() const { return m_outputs; }
    void SetCollect(bool on) { m_collect = on; }
    void ClearOutputs();

    int64_t position() const { return m_position; }
    int64_t calls() const { return m_calls; }
    // Counts summed over the calls run with count_rt.
    const rtprobe::Counts& rt_counts() const { return m_rt; }
    int64_t rt_calls_with_activity() const { return m_rt_dirty_calls; }

private:
    const Subject& m_subject;
    std::unique_ptr<sehost::Instance> m_instance;
    std::vector<std::vector<float>> m_outputs;
    std::vector<std::vector<float>> m_snapshot;
    bool m_collect = true;
    int64_t m_position = 0;
    int64_t m_calls = 0;
    rtprobe::Counts m_rt;
    int64_t m_rt_dirty_calls = 0;
};

// Bit patterns that no module writes: the output marker and the filler of
// input buffers around the block.
bool IsOutputMarker(float value);
float OutputMarker();
// Equal as bit patterns, or both not a number.
bool SameBits(float a, float b);
// Compares two runs' outputs; empty text when they match sample for sample.
std::string CompareOutputs(const Subject& subject, const std::vector<std::vector<float>>& expected,
                           const std::vector<std::vector<float>>& actual);
// "12.5" style short number for messages.
std::string Num(double value);

}  // namespace sevalidate
