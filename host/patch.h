// Several modules wired into a patch and driven block by block as a modular
// host drives them:
//   - modules run in an order taken from the wires, upstream first; the
//     wires may not form a cycle;
//   - a wire copies an output pin's samples into an input pin's buffer every
//     block, and every status the upstream module transmits on that output
//     reaches the input as a pin update at the clock the module gave;
//   - the host's own signals (constants, steps, ramps, samples from outside)
//     feed input pins: constants are Static, every step is a OneOff update at
//     its exact sample, ramps and outside samples are Streaming while they
//     move and Static once they stop;
//   - pins fed by nothing hold their default value (volts for streams, the
//     entry number for lists), get one Static update at the start, and answer
//     "not connected" to host opcode 1, as do outputs that go nowhere;
//   - a module that sends the idle notice is not processed again (its outputs
//     hold silence) until one of its inputs gets a pin update or a sample that
//     differs from the last one it saw; it is then resumed (opcode 8) first
//     (host/idle_gate.h, which the LV2 bridge keeps the same way).
//
// Typical use:
//     Patch patch(48000, 64);
//     int osc = patch.AddModule("osc", factory, library, &error);
//     patch.Drive(osc, pitch_pin, HostSignal::Constant(0.5f), &error);
//     patch.AddOutput(osc, out_pin, &error);
//     patch.Start(&error);
//     while (...) { patch.Run(64); read patch.Output(0) ... }
//
// No exceptions; every building call answers false (or -1) with one line in
// `error`. Memory does not grow with the length of a run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/instance.h"
#include "host/library.h"

namespace sehost {

// The value a host signal takes from `frame` on.
struct SignalPoint {
    int64_t frame = 0;
    PinValue to;
};

// Samples the host plays into a pin from outside the patch (a channel of an
// audio file, an impulse).
class SampleSource {
public:
    virtual ~SampleSource() = default;
    // Writes samples [frame, frame + n) to `out`. The patch calls it once per
    // block with consecutive frames; past its end a source writes silence.
    virtual void Read(int64_t frame, int32_t n, float* out) = 0;
    // Frames the source plays before it falls silent for good; -1 for none.
    virtual int64_t length() const = 0;
};

// What the host drives into one input pin.
struct HostSignal {
    enum class Kind {
        Constant,  // points[0] throughout; Static
        Steps,     // points[0] from the start, points[i] from its frame on; a OneOff update at each i > 0
        Ramp,      // held at points[0] up to its frame, straight lines between points, held at the last;
                   // Streaming from the first point to the last, Static before and after (Stream pins only)
        Source,    // samples from `source`; Streaming until its end, then Static (Stream pins only)
    };
    Kind kind = Kind::Constant;
    std::vector<SignalPoint> points;  // ascending frames; Constant, Steps and Ramp need at least one
    std::shared_ptr<SampleSource> source;

    static HostSignal Constant(float sample, int32_t value = 0);
    static HostSignal FromSource(std::shared_ptr<SampleSource> source);
};

class Patch {
public:
    // The rate and block size every module is given before it opens.
    // Block sizes from 1 to kMaxBlockSize are the ones a host uses.
    Patch(float sample_rate, int32_t block_size);
    ~Patch();
    Patch(const Patch&) = delete;
    Patch& operator=(const Patch&) = delete;

    float sample_rate() const { return m_sample_rate; }
    int32_t block_size() const { return m_block_size; }

    // ---- building (before Start) ----

    // Creates a module with `factory` (a deliverable's "main") and names it
    // `name` (unique, without '.'). `library` keeps the deliverable loaded
    // for as long as the patch lives; null for a factory linked into the
    // program. Answers the module's number, or -1 with `error` when the name
    // is taken or invalid, "main" answers null, or no pin is described.
    int AddModule(const std::string& name, ModuleFactory factory, std::shared_ptr<Library> library,
                  std::string* error);
    // The same for a module object made already (not opened).
    int AddModule(const std::string& name, std::unique_ptr<Instance> instance, std::shared_ptr<Library> library,
                  std::string* error);
    int module_count() const { return static_cast<int>(m_nodes.size()); }
    // -1 when no module has that name.
    int FindModule(const std::string& name) const;
    const std::string& module_name(int module) const;
    Instance& instance(int module);
    const Instance& instance(int module) const;

    // A wire from output pin `from_pin` of `from` to input pin `to_pin` of
    // `to`. False when it joins two outputs or two inputs, when a pin is not
    // a Stream pin, or when the input is already fed.
    bool Connect(int from, int32_t from_pin, int to, int32_t to_pin, std::string* error);
    // Drives an input (or setting) pin with a host signal. False when the
    // pin is an output, already fed, or the signal does not suit its type.
    bool Drive(int module, int32_t pin, HostSignal signal, std::string* error);
    // Adds a channel to the patch output: the samples of an output Stream
    // pin. Answers the channel's number, or -1 with `error`.
    int AddOutput(int module, int32_t pin, std::string* error);

    // Orders the modules by their wires (false with the cycle in `error`),
    // tells each which pins are connected, sets rate and block size, opens
    // them all and queues every pin's starting status. Call once.
    bool Start(std::string* error);

    // ---- running (after Start) ----

    // Runs the next `frames` samples (1 to block_size()) through every
    // module in order; Output(channel) then holds the block's samples.
    void Run(int32_t frames);
    const float* Output(int channel) const;
    int output_count() const { return static_cast<int>(m_outputs.size()); }
    // Frames run so far.
    int64_t frame() const { return m_frame; }

    // ---- what the host did, for tests and reports ----
    const std::vector<int>& order() const { return m_order; }
    // True from the block in which the module sent the idle notice until it
    // is woken again.
    bool sleeping(int module) const;
    // Blocks in which the module's process entry was called.
    int64_t processed_blocks(int module) const;
    // "name.pin" for messages.
    std::string PinLabel(int module, int32_t pin) const;
    // The value input `pin` of `module` starts with: a constant's or the
    // first step's, or for a pin fed by nothing its default. False for a
    // pin fed by a wire, a ramp or outside samples, and for a bad number.
    bool StartValue(int module, int32_t pin, PinValue* value) const;

private:
    struct Node;
    struct PendingUpdate {
        int64_t frame;
        int32_t pin;
        int32_t status;
        int32_t value;
    };

    bool CheckModule(int module, std::string* error) const;
    bool CheckPin(int module, int32_t pin, std::string* error) const;
    bool OrderModules(std::string* error);
    void FillFeeds(Node& node, int64_t start, int32_t frames);
    void RunNode(Node& node, int64_t start, int32_t frames);
    void Forward(Node& node, int64_t start);
    void Deliver(Node& node, int32_t frames);

    float m_sample_rate;
    int32_t m_block_size;
    std::vector<std::unique_ptr<Node>> m_nodes;
    std::vector<int> m_order;
    struct OutputChannel {
        int module;
        int32_t pin;
        std::vector<float> samples;
    };
    std::vector<OutputChannel> m_outputs;
    int64_t m_frame = 0;
    bool m_started = false;
};

}  // namespace sehost
