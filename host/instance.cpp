/*
 * Drives one module object: requests go down through its dispatcher and process entries, and its
 * callbacks come back through a static function that must find the Instance from the plug's
 * address. A mutex-guarded registry holds that mapping, and a per-thread copy of the last answer
 * spares the lock until Close raises the epoch. Construction runs the factory, registers the plug,
 * then reads the pins and sizes one buffer per pin. Stream variables are aimed at those buffers on
 * Open and again before each block, because growing a buffer can move it.
 */
#include "host/instance.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace sehost {

std::vector<std::string> PinDescription::ListEntries() const {
    std::vector<std::string> entries;
    if (!has_extra) return entries;
    size_t from = 0;
    // The <= keeps the empty entry after a final comma: "a," gives "a" and "", and an empty text
    // gives one empty entry. When no comma is left, find answers npos and min turns it into the
    // end of the text.
    while (from <= extra.size()) {
        const size_t to = std::min(extra.find(',', from), extra.size());
        entries.push_back(extra.substr(from, to - from));
        from = to + 1;
    }
    return entries;
}
namespace {

// The callback carries only the module's SEPlug address; this maps it back to
// the instance. Distinct instances may live on distinct threads.
std::mutex g_registry_mutex;
std::unordered_map<const SEPlug*, Instance*>& Registry() {
    static std::unordered_map<const SEPlug*, Instance*> registry;
    return registry;
}
// Set while `main` runs, before the plug is known.
thread_local Instance* t_constructing = nullptr;

// See Instance::SetCallbackObserver; written before instances are driven.
Instance::CallbackObserver g_callback_observer;

// Each thread remembers its last answer, so a module's callbacks cost no lock;
// any close moves the epoch on and makes every remembered answer stale.
std::atomic<uint64_t> g_registry_epoch{0};
struct LastLookup {
    const SEPlug* plug = nullptr;
    Instance* instance = nullptr;
    uint64_t epoch = 0;
};
thread_local LastLookup t_last;

Instance* Lookup(const SEPlug* plug) {
    // Read before the search: if a Close slips in after the lookup, the remembered answer carries
    // the older epoch and is dropped next time.
    const uint64_t epoch = g_registry_epoch.load(std::memory_order_acquire);
    if (t_last.instance && t_last.plug == plug && t_last.epoch == epoch) return t_last.instance;
    {
        std::lock_guard<std::mutex> lock(g_registry_mutex);
        auto it = Registry().find(plug);
        if (it != Registry().end()) {
            t_last = {plug, it->second, epoch};
            return it->second;
        }
    }
    // During the factory call this is the instance being built; otherwise it is null and the
    // callback is answered 0.
    return t_constructing;
}

// A texts field the module left null reads as unset.
void CopyText(const char* text, std::string& out, bool& has) {
    has = text != nullptr;
    out = text ? text : "";
}

}  // namespace

Instance::Instance(ModuleFactory factory) {
    if (!factory) return;
    // Callbacks made inside the factory come before the plug can be registered, so this thread's
    // pointer stands in for the registry until the call returns.
    t_constructing = this;
    m_plug = factory(&Instance::CallbackEntry);
    t_constructing = nullptr;
    if (!m_plug) return;
    {
        // Registered before the pins are read, so a callback made while describing them already
        // finds this instance.
        std::lock_guard<std::mutex> lock(g_registry_mutex);
        Registry()[m_plug] = this;
    }
    DescribePins();
    ReserveBuffers(m_block_size);
}

Instance::~Instance() {
    if (m_plug) Close();
}

void Instance::SetCallbackObserver(CallbackObserver observer) { g_callback_observer = observer; }

int32_t SE_CDECL Instance::CallbackEntry(SEPlug* plug, int32_t opcode, int32_t index,
                                         int32_t value, void* ptr, float opt) {
    // A local copy, so enter and leave come from the same pair.
    const CallbackObserver observer = g_callback_observer;
    if (observer.enter) observer.enter();
    Instance* instance = Lookup(plug);
    const int32_t answer = instance ? instance->OnCallback(opcode, index, value, ptr, opt) : 0;
    if (observer.leave) observer.leave();
    return answer;
}

int32_t Instance::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    if (!m_plug) return 0;
    return m_plug->dispatcher(m_plug, opcode, index, value, ptr, opt);
}

void Instance::DescribePins() {
    m_pins.clear();
    for (int32_t i = 0;; ++i) {
        // Zeroed for each pin, so a field the module does not set reads as unset instead of
        // keeping the previous pin's value.
        PinInfo info{};
        if (!Dispatch(kSeDescribePin, i, 0, &info)) break;
        PinDescription pin;
        pin.index = i;
        pin.variable = info.variable;
        pin.direction = info.direction;
        pin.data_type = info.data_type;
        CopyText(info.name, pin.name, pin.has_name);
        CopyText(info.default_value, pin.default_value, pin.has_default);
        CopyText(info.extra, pin.extra, pin.has_extra);
        m_pins.push_back(pin);
        if (i >= 65535) break;  // a module that never says "no more pins"
    }
    // Connected is the starting state, and -1 marks a pin that has sent no status yet.
    m_connected.assign(m_pins.size(), 1);
    m_last_status.assign(m_pins.size(), -1);
    m_host_pin_count = static_cast<int32_t>(m_pins.size());
}

void Instance::SetSampleRate(float rate) {
    m_sample_rate = rate;
    Dispatch(kSeSetSampleRate, 0, 0, nullptr, rate);
}

void Instance::SetBlockSize(int32_t frames) {
    m_block_size = frames;
    Dispatch(kSeSetBlockSize, 0, frames);
    // The module is told of a size of zero or less too, but the buffers then stay as they are.
    if (frames > 0) ReserveBuffers(frames);
}

void Instance::Open() {
    if (!m_plug) return;
    Dispatch(kSeOpen);
    m_open = true;
    // Aimed after the module's own open, so whatever that stored in the Stream variables is
    // replaced.
    AimStreams();
}

int32_t Instance::Close() {
    if (!m_plug) return 0;
    // Sent while the plug is still registered, so callbacks made during closing are answered.
    const int32_t result = Dispatch(kSeClose);
    {
        std::lock_guard<std::mutex> lock(g_registry_mutex);
        Registry().erase(m_plug);
        // A later module may be created at the same address; without a new epoch, a thread could
        // still take it for this closed instance.
        g_registry_epoch.fetch_add(1, std::memory_order_acq_rel);
    }
    // From here Dispatch answers 0, and the destructor does not close a second time.
    m_plug = nullptr;
    m_open = false;
    return result;
}

bool Instance::DescribeModule(ModuleInfo& info) { return Dispatch(kSeDescribeModule, 0, 0, &info) != 0; }

void Instance::SendEvent(const SeEvent& event) {
    // The record is a local, so the pointer handed over is good for the length of this request
    // alone.
    SeHostEvent record = HostRecordOf(event);
    Dispatch(kSeAddEvent, 0, 0, record.bytes);
}

void Instance::SendPinUpdate(int32_t pin, uint32_t clock, int32_t status, int32_t value) {
    SendEvent(PinUpdateEvent(clock, pin, status, value));
}

void Instance::Resume() { Dispatch(kSeResume); }
int32_t Instance::QueueEmpty() { return Dispatch(kSeQueueEmpty); }

void Instance::ReserveBuffers(int32_t frames) {
    // Buffers never shrink. New elements are zero, and growth can leave the module's Stream
    // variables pointing at old memory until AimStreams runs.
    if (frames <= m_capacity) return;
    m_capacity = frames;
    m_buffers.resize(m_pins.size());
    for (auto& buffer : m_buffers) buffer.resize(static_cast<size_t>(frames), 0.0f);
}

float* Instance::Buffer(int32_t pin) {
    if (pin < 0 || static_cast<size_t>(pin) >= m_buffers.size()) return nullptr;
    return m_buffers[static_cast<size_t>(pin)].data();
}

void Instance::AimStreams() {
    for (size_t i = 0; i < m_pins.size(); ++i) {
        if (m_pins[i].IsStream() && m_pins[i].variable) {
            float* data = m_buffers[i].data();
            // The variable is the module's own float pointer, known here by its address alone, so
            // the buffer's address is copied in as bytes.
            std::memcpy(m_pins[i].variable, &data, sizeof data);
        }
    }
}

void Instance::Process(int32_t offset, int32_t frames) {
    if (!m_plug) return;
    if (frames > 0 && offset >= 0) ReserveBuffers(offset + frames);
    AimStreams();
    // The clock of element 0: with the host clock at 1000 and an offset of 16 it is 984. Unsigned
    // arithmetic lets it wrap below zero consistently with the 32-bit clock.
    m_buffer_start = m_host_clock - static_cast<uint32_t>(offset);
    m_plug->process(m_plug, offset, frames);
    // Moved on after the call, so clock callbacks during the block read the time of its first
    // frame.
    if (frames > 0) m_host_clock += static_cast<uint32_t>(frames);
}

int32_t Instance::FindPin(const std::string& name) const {
    // When several pins share a name, the lowest index is answered.
    for (const auto& pin : m_pins)
        if (pin.name == name) return pin.index;
    return -1;
}

void Instance::SetConnected(int32_t pin, bool connected) {
    if (pin >= 0 && static_cast<size_t>(pin) < m_connected.size()) m_connected[static_cast<size_t>(pin)] = connected;
}

bool Instance::IsConnected(int32_t pin) const {
    return pin >= 0 && static_cast<size_t>(pin) < m_connected.size() && m_connected[static_cast<size_t>(pin)];
}

int32_t Instance::LastStatus(int32_t pin) const {
    if (pin < 0 || static_cast<size_t>(pin) >= m_last_status.size()) return -1;
    return m_last_status[static_cast<size_t>(pin)];
}

int32_t Instance::OnCallback(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    if (m_recording && m_calls.size() < m_record_limit)
        m_calls.push_back({opcode, index, value, reinterpret_cast<uintptr_t>(ptr), opt});
    switch (opcode) {
    case kHostSetPinStatus:
        // A status for an unknown pin is not kept here, but it still enters the report list below
        // while there is room.
        if (index >= 0 && static_cast<size_t>(index) < m_last_status.size())
            m_last_status[static_cast<size_t>(index)] = value;
        if (m_status_reports.size() < m_record_limit)
            m_status_reports.push_back(
                {index, value, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr))});
        return 0;
    case kHostIsPinConnected:
        return IsConnected(index) ? 1 : 0;
    case kHostGetSampleClock:
        return static_cast<int32_t>(m_host_clock);
    case kHostGetBufferStart:
        return static_cast<int32_t>(m_buffer_start);
    case kHostIdle:
        ++m_idle_notices;
        return 0;
    case kHostGetPinCount:
        return m_host_pin_count;
    default:  // opcode 2 and anything unknown: noted, answered 0
        return 0;
    }
}

}  // namespace sehost
