/*
 * Runs a graph of modules block by block, with samples and pin statuses flowing along the wires
 * between them. Modules are added first, then wired, driven and tapped for output; Start freezes
 * that graph, sorts it upstream first and opens the modules. Run then takes the modules in that
 * order: host signals fill the input buffers, updates are sent by time, the module processes, and
 * its statuses and samples go to the modules downstream within the same block. Frames count from 0
 * at the start of the run in 64 bits, while the modules see a 32-bit clock.
 */
#include "host/patch.h"

#include <algorithm>

#include "host/idle_gate.h"

namespace sehost {

HostSignal HostSignal::Constant(float sample, int32_t value) {
    HostSignal signal;
    signal.kind = Kind::Constant;
    signal.points.push_back({0, {sample, value}});
    return signal;
}

HostSignal HostSignal::FromSource(std::shared_ptr<SampleSource> source) {
    HostSignal signal;
    signal.kind = Kind::Source;
    signal.source = std::move(source);
    return signal;
}

// What fills one pin of a module.
struct PinFeed {
    // An input stays None until Connect or Drive claims it, and Start turns the inputs still None
    // into Default. Outputs stay None for good, which is why FillFeeds passes over them.
    enum class Type { None, Default, Signal, Wire };
    Type type = Type::None;
    HostSignal signal;          // Default and Signal
    size_t next = 0;            // Steps and Ramp: first point not yet reached
    std::string by;             // for "fed twice" messages
};

// The module a wire leaves is not stored, as the wire sits in that module's Node. `to` is an index
// into m_nodes.
struct WireOut {
    int32_t from_pin;
    int to;
    int32_t to_pin;
};

struct Patch::Node {
    std::string name;
    std::shared_ptr<Library> library;  // declared first: outlives the instance
    std::unique_ptr<Instance> instance;
    std::vector<PinFeed> feeds;        // one per pin
    std::vector<WireOut> wires;        // wires leaving this module
    std::vector<char> output_used;     // per pin: wired onwards or a patch output
    std::vector<PendingUpdate> pending;    // the host's own updates for this block
    std::vector<PendingUpdate> forwarded;  // statuses that came along the wires
    IdleGate idle;                     // the sleep after the idle notice
    int64_t processed_blocks = 0;
};

Patch::Patch(float sample_rate, int32_t block_size) : m_sample_rate(sample_rate), m_block_size(block_size) {}

// Modules not in m_order, as when the patch was never started, are left to the destructor of their
// Instance, which closes them.
Patch::~Patch() {
    // Close downstream modules first, the reverse of the opening order.
    for (auto it = m_order.rbegin(); it != m_order.rend(); ++it) m_nodes[static_cast<size_t>(*it)]->instance->Close();
}

int Patch::AddModule(const std::string& name, ModuleFactory factory, std::shared_ptr<Library> library,
                     std::string* error) {
    // The Instance is built before any check is made, so the module's main has already run when an
    // add is refused.
    return AddModule(name, std::make_unique<Instance>(factory), std::move(library), error);
}

int Patch::AddModule(const std::string& name, std::unique_ptr<Instance> instance, std::shared_ptr<Library> library,
                     std::string* error) {
    // The first rule that fails gives the message. Dots are refused in names because a pin is
    // written as module name, dot, pin name.
    std::string why;
    if (m_started)
        why = "modules must be added before the patch starts";
    else if (name.empty() || name.find('.') != std::string::npos)
        why = "module name \"" + name + "\" must be non-empty and contain no '.'";
    else if (FindModule(name) >= 0)
        why = "module name \"" + name + "\" is used twice";
    else if (!instance || !instance->ok())
        why = name + ": the module's main returned null";
    else if (instance->pins().empty())
        why = name + ": the module describes no pins";
    if (!why.empty()) {
        instance.reset();  // closes the module while its code is still loaded
        if (error) *error = why;
        return -1;
    }
    // The per-pin vectors get their size here once, so any pin number that passes CheckPin is also
    // a valid index into feeds and output_used.
    const size_t pins = instance->pins().size();
    auto node = std::make_unique<Node>();
    node->name = name;
    node->library = std::move(library);
    node->instance = std::move(instance);
    node->feeds.resize(pins);
    node->output_used.assign(pins, 0);
    node->idle.Reset(*node->instance);
    m_nodes.push_back(std::move(node));
    // The index is the module's handle in every other call. It stays valid because modules are
    // only ever appended.
    return static_cast<int>(m_nodes.size()) - 1;
}

int Patch::FindModule(const std::string& name) const {
    for (size_t i = 0; i < m_nodes.size(); ++i)
        if (m_nodes[i]->name == name) return static_cast<int>(i);
    return -1;
}

const std::string& Patch::module_name(int module) const { return m_nodes[static_cast<size_t>(module)]->name; }
Instance& Patch::instance(int module) { return *m_nodes[static_cast<size_t>(module)]->instance; }
const Instance& Patch::instance(int module) const { return *m_nodes[static_cast<size_t>(module)]->instance; }

// Gives the value a pin holds at frame 0, before or after Start: an unfed pin answers its default,
// a constant or stepped one its first point. Wires, ramps and sources answer false, as do bad
// indices, and `value` is then left untouched.
bool Patch::StartValue(int module, int32_t pin, PinValue* value) const {
    if (module < 0 || static_cast<size_t>(module) >= m_nodes.size()) return false;
    const Node& node = *m_nodes[static_cast<size_t>(module)];
    if (pin < 0 || static_cast<size_t>(pin) >= node.feeds.size()) return false;
    const PinFeed& feed = node.feeds[static_cast<size_t>(pin)];
    if (feed.type == PinFeed::Type::None || feed.type == PinFeed::Type::Default) {
        *value = DefaultValue(node.instance->pins()[static_cast<size_t>(pin)]);
        return true;
    }
    const bool held = feed.signal.kind == HostSignal::Kind::Constant || feed.signal.kind == HostSignal::Kind::Steps;
    if (feed.type != PinFeed::Type::Signal || !held || feed.signal.points.empty()) return false;
    *value = feed.signal.points[0].to;
    return true;
}

std::string Patch::PinLabel(int module, int32_t pin) const {
    const Node& node = *m_nodes[static_cast<size_t>(module)];
    const auto& pins = node.instance->pins();
    // An out-of-range pin still gets a usable label, such as "osc.#7", so error texts can be built
    // without a check first.
    if (pin < 0 || static_cast<size_t>(pin) >= pins.size()) return node.name + ".#" + std::to_string(pin);
    return node.name + "." + pins[static_cast<size_t>(pin)].name;
}

// Besides the index this enforces that the graph is fixed once started, and through CheckPin the
// rule covers Connect, Drive and AddOutput as well.
bool Patch::CheckModule(int module, std::string* error) const {
    if (module >= 0 && static_cast<size_t>(module) < m_nodes.size() && !m_started) return true;
    if (error) *error = m_started ? "the patch has started already" : "no such module";
    return false;
}

bool Patch::CheckPin(int module, int32_t pin, std::string* error) const {
    if (!CheckModule(module, error)) return false;
    const auto& pins = m_nodes[static_cast<size_t>(module)]->instance->pins();
    if (pin >= 0 && static_cast<size_t>(pin) < pins.size()) return true;
    if (error) *error = m_nodes[static_cast<size_t>(module)]->name + " has no pin " + std::to_string(pin);
    return false;
}

bool Patch::Connect(int from, int32_t from_pin, int to, int32_t to_pin, std::string* error) {
    if (!CheckPin(from, from_pin, error) || !CheckPin(to, to_pin, error)) return false;
    const PinDescription& out = instance(from).pins()[static_cast<size_t>(from_pin)];
    const PinDescription& in = instance(to).pins()[static_cast<size_t>(to_pin)];
    const std::string label = PinLabel(from, from_pin) + " -> " + PinLabel(to, to_pin);
    // Only IsOutput is asked, so a pin that is neither input nor output, a setting, can also be
    // the end of a wire.
    if (!out.IsOutput() || in.IsOutput()) {
        if (error) {
            if (out.IsOutput())
                *error = "wire " + label + " connects an output to an output; a wire runs from an output to an input";
            else if (!in.IsOutput())
                *error = "wire " + label + " connects an input to an input; a wire runs from an output to an input";
            else
                *error = "wire " + label + " runs backwards; a wire runs from an output to an input";
        }
        return false;
    }
    if (!out.IsStream() || !in.IsStream()) {
        if (error) *error = "wire " + label + ": only Stream pins can be wired";
        return false;
    }
    PinFeed& feed = m_nodes[static_cast<size_t>(to)]->feeds[static_cast<size_t>(to_pin)];
    // An input takes one feed only, since a second would overwrite the first one's samples in the
    // shared buffer. An output may have many wires, so nothing of the kind is tested for from_pin.
    if (feed.type != PinFeed::Type::None) {
        if (error) *error = PinLabel(to, to_pin) + " is fed twice: by " + feed.by + " and by a wire from " + PinLabel(from, from_pin);
        return false;
    }
    feed.type = PinFeed::Type::Wire;
    feed.by = "a wire from " + PinLabel(from, from_pin);
    Node& source = *m_nodes[static_cast<size_t>(from)];
    source.wires.push_back({from_pin, to, to_pin});
    // Start reads this mark to tell the source module that its output is connected.
    source.output_used[static_cast<size_t>(from_pin)] = 1;
    return true;
}

bool Patch::Drive(int module, int32_t pin, HostSignal signal, std::string* error) {
    if (!CheckPin(module, pin, error)) return false;
    const PinDescription& description = instance(module).pins()[static_cast<size_t>(pin)];
    const std::string label = PinLabel(module, pin);
    if (description.IsOutput()) {
        if (error) *error = label + " is an output: the host drives inputs only";
        return false;
    }
    // Ramps and sources give a new sample for each frame, which only a Stream pin's buffer can
    // carry. Other pins get their values through single pin updates.
    const bool needs_stream = signal.kind == HostSignal::Kind::Ramp || signal.kind == HostSignal::Kind::Source;
    if (needs_stream && !description.IsStream()) {
        if (error) *error = label + " is not a Stream pin: it takes constants and steps, not ramps or audio";
        return false;
    }
    if (signal.kind == HostSignal::Kind::Source ? !signal.source : signal.points.empty()) {
        if (error) *error = label + ": the signal has no values";
        return false;
    }
    // Equal times are allowed and make a jump: with points at frames 0, 100, 100 and 200, a ramp
    // reaches the second point's level just before frame 100 and goes on from the third point's.
    for (size_t i = 1; i < signal.points.size(); ++i) {
        if (signal.points[i].frame < signal.points[i - 1].frame) {
            if (error) *error = label + ": the signal's times must not go backwards";
            return false;
        }
    }
    PinFeed& feed = m_nodes[static_cast<size_t>(module)]->feeds[static_cast<size_t>(pin)];
    if (feed.type != PinFeed::Type::None) {
        if (error) *error = label + " is fed twice: by " + feed.by + " and by a host signal";
        return false;
    }
    feed.type = PinFeed::Type::Signal;
    feed.signal = std::move(signal);
    feed.by = "a host signal";
    return true;
}

int Patch::AddOutput(int module, int32_t pin, std::string* error) {
    if (!CheckPin(module, pin, error)) return -1;
    const PinDescription& description = instance(module).pins()[static_cast<size_t>(pin)];
    if (!description.IsOutput() || !description.IsStream()) {
        if (error) *error = PinLabel(module, pin) + " is not an output Stream pin";
        return -1;
    }
    m_nodes[static_cast<size_t>(module)]->output_used[static_cast<size_t>(pin)] = 1;
    // The channel holds one full block, which is enough because Run never processes more than
    // m_block_size frames.
    m_outputs.push_back({module, pin, std::vector<float>(static_cast<size_t>(m_block_size), 0.0f)});
    return static_cast<int>(m_outputs.size()) - 1;
}

// Upstream first; among modules free to go, the one added first.
bool Patch::OrderModules(std::string* error) {
    const size_t count = m_nodes.size();
    // Counts wires, not modules: two wires between the same pair count as 2 and are taken off one
    // by one when the source module is placed.
    std::vector<int> waiting(count, 0);
    for (const auto& node : m_nodes)
        for (const WireOut& wire : node->wires) ++waiting[static_cast<size_t>(wire.to)];
    std::vector<char> done(count, 0);
    m_order.clear();
    for (size_t round = 0; round < count; ++round) {
        size_t next = count;
        // The scan starts at index 0 in each round, which gives the order of adding among free
        // modules and the same result for the same patch.
        for (size_t i = 0; i < count && next == count; ++i)
            if (!done[i] && waiting[i] == 0) next = i;
        if (next == count) break;
        done[next] = 1;
        m_order.push_back(static_cast<int>(next));
        for (const WireOut& wire : m_nodes[next]->wires) --waiting[static_cast<size_t>(wire.to)];
    }
    if (m_order.size() == count) return true;
    // Every module left waits on another one left: walk upstream until a
    // module repeats, which names one cycle.
    std::vector<int> upstream(count, -1);
    // Notes for each module left one feeder that is also left. There must be one, or its count
    // would have dropped to 0 and it would have been placed, so the walk below never meets -1.
    for (size_t i = 0; i < count; ++i) {
        if (done[i]) continue;
        for (const WireOut& wire : m_nodes[i]->wires)
            if (!done[static_cast<size_t>(wire.to)]) upstream[static_cast<size_t>(wire.to)] = static_cast<int>(i);
    }
    int at = -1;
    for (size_t i = 0; i < count && at < 0; ++i)
        if (!done[i]) at = static_cast<int>(i);
    // `seen` holds a module's position in `path`, so the part before the cycle can be cut off. Say
    // module 0 hangs below a cycle of 1 and 2: the walk goes 0, 1, 2 and back to 1, seen[1] is 1,
    // and the cycle is 1, 2 without module 0.
    std::vector<int> seen(count, -1), path;
    while (seen[static_cast<size_t>(at)] < 0) {
        seen[static_cast<size_t>(at)] = static_cast<int>(path.size());
        path.push_back(at);
        at = upstream[static_cast<size_t>(at)];
    }
    std::vector<int> cycle(path.begin() + seen[static_cast<size_t>(at)], path.end());
    std::reverse(cycle.begin(), cycle.end());  // in the direction the signal flows
    // Starting at the lowest index makes the message independent of where the walk entered the
    // cycle.
    std::rotate(cycle.begin(), std::min_element(cycle.begin(), cycle.end()), cycle.end());
    if (error) {
        std::string text = "the wires form a cycle: ";
        for (int m : cycle) text += m_nodes[static_cast<size_t>(m)]->name + " -> ";
        *error = text + m_nodes[static_cast<size_t>(cycle.front())]->name;
    }
    return false;
}

bool Patch::Start(std::string* error) {
    if (m_started) {
        if (error) *error = "the patch has started already";
        return false;
    }
    if (!OrderModules(error)) return false;
    // From here on AddModule, Connect, Drive and AddOutput refuse. A cycle returns before this
    // line, so no module has been opened then.
    m_started = true;
    for (int m : m_order) {
        Node& node = *m_nodes[static_cast<size_t>(m)];
        Instance& inst = *node.instance;
        const auto& pins = inst.pins();
        for (size_t p = 0; p < pins.size(); ++p) {
            PinFeed& feed = node.feeds[p];
            if (pins[p].IsOutput()) {
                // Only an output that is wired or read by the patch is reported to the module as
                // connected.
                inst.SetConnected(static_cast<int32_t>(p), node.output_used[p] != 0);
                continue;
            }
            if (feed.type == PinFeed::Type::None) {
                // The default becomes an ordinary constant signal, so FillFeeds needs no case of
                // its own for unfed pins. The type stays Default so that the module is told the
                // pin is not connected.
                feed.type = PinFeed::Type::Default;
                feed.signal.kind = HostSignal::Kind::Constant;
                feed.signal.points.assign(1, SignalPoint{0, DefaultValue(pins[p])});
            }
            inst.SetConnected(static_cast<int32_t>(p), feed.type != PinFeed::Type::Default);
        }
        inst.SetRecording(false);
        // Rate, block size, clock and connections are set on all modules before the loop below
        // opens the first one, so a module that asks for them while opening gets the final
        // answers.
        inst.SetSampleRate(m_sample_rate);
        inst.SetBlockSize(m_block_size);
        inst.SetHostClock(0);
        // Both lists are cleared but not freed after use, so a block allocates for them only when
        // it brings more updates than any before it and than the room reserved here.
        node.pending.reserve(64);
        node.forwarded.reserve(64);
    }
    for (int m : m_order) m_nodes[static_cast<size_t>(m)]->instance->Open();
    // Statuses sent while opening reach the inputs at the start of the run.
    for (int m : m_order) Forward(*m_nodes[static_cast<size_t>(m)], 0);
    return true;
}

// Writes this block's samples of every host-fed pin and queues the pin
// updates the host's signals make in it.
void Patch::FillFeeds(Node& node, int64_t start, int32_t frames) {
    Instance& inst = *node.instance;
    const int64_t end = start + frames;
    for (size_t p = 0; p < node.feeds.size(); ++p) {
        PinFeed& feed = node.feeds[p];
        // Wired inputs are skipped because Deliver has already copied the upstream module's
        // samples into their buffers in this block.
        if (feed.type != PinFeed::Type::Default && feed.type != PinFeed::Type::Signal) continue;
        const HostSignal& signal = feed.signal;
        const bool stream = inst.pins()[p].IsStream();
        float* buffer = inst.Buffer(static_cast<int32_t>(p));
        const int32_t pin = static_cast<int32_t>(p);
        // Times are frames of the whole run, not offsets into the block; RunNode cuts them to the
        // 32-bit clock when sending.
        auto update = [&](int64_t frame, int32_t status, int32_t value) {
            node.pending.push_back({frame, pin, status, value});
        };
        switch (signal.kind) {
        case HostSignal::Kind::Constant: {
            const PinValue& point = signal.points.front().to;
            if (stream) std::fill(buffer, buffer + frames, point.sample);
            // The update goes out once, in the first block. On a Stream pin its value is 0, as the
            // samples carry the level.
            if (start == 0) update(0, PinStatus::Static, stream ? 0 : point.value);
            break;
        }
        case HostSignal::Kind::Steps: {
            // The first point counts from frame 0, whatever its own time, so `next` starts at 1
            // and points[next - 1] below exists.
            if (start == 0) {
                update(0, PinStatus::Static, stream ? 0 : signal.points.front().to.value);
                feed.next = 1;
            }
            // Each pass fills the stretch up to the next point. With a block at 64 of 64 frames
            // and a point at 100, the first pass fills elements 0 to 35 with the old sample; the
            // second queues the update at 100 and fills 36 to 63 with the new one. After the inner
            // loop the next point lies beyond `frame`, so every pass moves forward.
            for (int32_t k = 0; k < frames;) {
                const int64_t frame = start + k;
                while (feed.next < signal.points.size() && signal.points[feed.next].frame <= frame) {
                    // Points with negative times are all met in the first block, where they are
                    // raised to its start.
                    update(std::max(signal.points[feed.next].frame, start), PinStatus::OneOff,
                           stream ? 0 : signal.points[feed.next].to.value);
                    ++feed.next;
                }
                const int64_t until = feed.next < signal.points.size() ? std::min(end, signal.points[feed.next].frame) : end;
                const float sample = signal.points[feed.next - 1].to.sample;
                if (stream) std::fill(buffer + k, buffer + (until - start), sample);
                k = static_cast<int32_t>(until - start);
            }
            break;
        }
        case HostSignal::Kind::Ramp: {
            const auto& points = signal.points;
            const int64_t first = points.front().frame, last = points.back().frame;
            // The pin is Streaming while the ramp moves and Static around it. Points at 100 and
            // 300 with blocks of 256 give Static at 0 and Streaming at 100 in the first block,
            // then Static at 300 in the second. A ramp whose points share one time never streams.
            if (start == 0) update(0, first <= 0 && last > first ? PinStatus::Streaming : PinStatus::Static, 0);
            if (first > 0 && last > first && first >= start && first < end) update(first, PinStatus::Streaming, 0);
            if (last > 0 && last > first && last >= start && last < end) update(last, PinStatus::Static, 0);
            for (int32_t k = 0; k < frames; ++k) {
                const int64_t frame = start + k;
                while (feed.next < points.size() && points[feed.next].frame <= frame) ++feed.next;
                float sample;
                // Before its first point the ramp holds that point's sample, and from the last
                // point on it holds the last.
                if (feed.next == 0) {
                    sample = points.front().to.sample;
                } else if (feed.next >= points.size()) {
                    sample = points.back().to.sample;
                } else {
                    const SignalPoint& a = points[feed.next - 1];
                    const SignalPoint& b = points[feed.next];
                    // The divisor can't be 0, since the search above leaves a.frame <= frame <
                    // b.frame. Between 0.0 at frame 100 and 1.0 at frame 300, frame 150 gives t =
                    // 50 / 200 = 0.25 and a sample of 0.25.
                    const double t = static_cast<double>(frame - a.frame) / static_cast<double>(b.frame - a.frame);
                    sample = static_cast<float>(static_cast<double>(a.to.sample) +
                                                (static_cast<double>(b.to.sample) - static_cast<double>(a.to.sample)) * t);
                }
                buffer[k] = sample;
            }
            break;
        }
        case HostSignal::Kind::Source: {
            const int64_t length = signal.source->length();
            // An empty source is Static from the start; others stream until their length is
            // reached. A negative length gets Streaming with no Static to end it.
            if (start == 0) update(0, length == 0 ? PinStatus::Static : PinStatus::Streaming, 0);
            if (length > 0 && length >= start && length < end) update(length, PinStatus::Static, 0);
            // Called in each block, after the end as well, so what the buffer holds past the
            // length is up to the source.
            signal.source->Read(start, frames, buffer);
            break;
        }
        }
    }
}

// Passes the statuses the module sent during this block to the inputs its
// wires feed, at the clock the module gave (never before the block).
void Patch::Forward(Node& node, int64_t start) {
    Instance& inst = *node.instance;
    for (const StatusReport& report : inst.status_reports()) {
        // Subtracting in 32 bits and reading the result as signed keeps this right when the
        // module's clock wraps. At start 4294967300, which is 4 in 32 bits, a clock of 14 gives 10
        // ahead; a clock from just before the wrap gives a negative number, which the next line
        // raises to the block's start.
        const int32_t ahead = static_cast<int32_t>(report.clock - static_cast<uint32_t>(start));
        const int64_t frame = start + std::max<int32_t>(ahead, 0);
        // One status goes to every wire leaving that pin. The value sent along is 0, since only
        // Stream pins can be wired.
        for (const WireOut& wire : node.wires)
            if (wire.from_pin == report.pin)
                m_nodes[static_cast<size_t>(wire.to)]->forwarded.push_back({frame, wire.to_pin, report.status, 0});
    }
    // Without this the same statuses would be passed on again after the next block.
    inst.ClearStatusReports();
}

// Copies the block's output samples along the wires.
void Patch::Deliver(Node& node, int32_t frames) {
    Instance& inst = *node.instance;
    for (const WireOut& wire : node.wires) {
        const float* from = inst.Buffer(wire.from_pin);
        float* to = m_nodes[static_cast<size_t>(wire.to)]->instance->Buffer(wire.to_pin);
        std::copy(from, from + frames, to);
    }
}

void Patch::RunNode(Node& node, int64_t start, int32_t frames) {
    Instance& inst = *node.instance;
    // Must come before the idle gate is asked, so the input buffers are current and the host's
    // updates are already in `pending`.
    FillFeeds(node, start, frames);
    // At equal clocks the host's own updates go first, then the wires'.
    node.pending.insert(node.pending.end(), node.forwarded.begin(), node.forwarded.end());
    node.forwarded.clear();
    // When the gate answers false the module gets no events and no process call, and the block is
    // not counted.
    if (!node.idle.Wake(inst, frames, !node.pending.empty())) return;
    // Updates were gathered pin by pin, so a step at frame 90 on pin 0 may stand before one at 70
    // on pin 1. The sort must be stable to keep the order described above for equal frames.
    std::stable_sort(node.pending.begin(), node.pending.end(),
                     [](const PendingUpdate& a, const PendingUpdate& b) { return a.frame < b.frame; });
    for (const PendingUpdate& update : node.pending)
        inst.SendPinUpdate(update.pin, static_cast<uint32_t>(update.frame), update.status, update.value);
    node.pending.clear();
    // Comes after the updates are sent, so the module has this block's events before it processes
    // the samples.
    node.idle.Process(inst, frames);
    ++node.processed_blocks;
    Forward(node, start);
}

void Patch::Run(int32_t frames) {
    if (!m_started || frames < 1) return;
    // A longer request is cut, not split: asking for 100 frames with a block size of 64 runs 64,
    // and the clock moves on by 64. The caller has to ask again for the rest.
    if (frames > m_block_size) frames = m_block_size;
    // Upstream modules come first, so each one finds its wired samples and forwarded statuses
    // ready. Deliver runs for a sleeping module too and then copies its output buffer as it
    // stands.
    for (int m : m_order) {
        Node& node = *m_nodes[static_cast<size_t>(m)];
        RunNode(node, m_frame, frames);
        Deliver(node, frames);
    }
    for (OutputChannel& channel : m_outputs) {
        const float* samples = m_nodes[static_cast<size_t>(channel.module)]->instance->Buffer(channel.pin);
        std::copy(samples, samples + frames, channel.samples.begin());
    }
    // Moved on last, since every module in the loop must see the same start frame. FillFeeds
    // relies on frame 0 coming up in the first block only.
    m_frame += frames;
}

// Only the frames of the latest Run are fresh; after a shorter block the rest still holds earlier
// samples.
const float* Patch::Output(int channel) const { return m_outputs[static_cast<size_t>(channel)].samples.data(); }

bool Patch::sleeping(int module) const { return m_nodes[static_cast<size_t>(module)]->idle.sleeping(); }

// Counts only blocks in which the module was really processed, so it stands still while the module
// sleeps.
int64_t Patch::processed_blocks(int module) const { return m_nodes[static_cast<size_t>(module)]->processed_blocks; }

}  // namespace sehost
