/*
 * Drives one module: calls go out through Dispatch and Process, and the module's own calls come
 * back through the static CallbackEntry, which finds the instance by plug address and passes them
 * to OnCallback. The constructor makes the plug, registers it, reads its pins and then makes a
 * buffer per pin; each step relies on the one before. Process points the stream pins at those
 * buffers, runs the module and then advances the host clock that callbacks report. After Close or
 * a failed construction the plug is null, and Dispatch and Process do nothing.
 */
#include "host/instance.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "se_sdk/se_numeric.h"

namespace sehost {

// Splits at each comma and keeps empty entries: "a,b" gives two, "a," gives "a" and an empty one,
// and an extra text that is present but empty gives one empty entry.
std::vector<std::string> PinDescription::ListEntries() const {
    std::vector<std::string> entries;
    if (!has_extra) return entries;
    size_t from = 0;
    while (from <= extra.size()) {
        // find answers npos when no comma is left; min turns that into the end of the text, so the
        // last entry is cut there and the next `from` ends the loop.
        const size_t to = std::min(extra.find(',', from), extra.size());
        entries.push_back(extra.substr(from, to - from));
        from = to + 1;
    }
    return entries;
}
// Looks for "in" or "input" as a whole word of the name, in any case: "Audio In 2" matches, "Gain"
// does not. Anything but a letter or digit separates words.
bool PinDescription::IsAudioInput() const {
    if (!IsStreamInput()) return false;
    const auto is_word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    for (size_t at = 0; at < name.size();) {
        size_t end = at;
        while (end < name.size() && is_word(name[end])) ++end;
        std::string word = name.substr(at, end - at);
        for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (word == "in" || word == "input") return true;
        at = end + 1;
    }
    return false;
}

// Takes the number the text begins with, so "5 V" reads as 5. Text without one, an infinity or a
// NaN answers false and leaves `number` untouched.
bool DefaultNumber(const PinDescription& pin, double* number) {
    if (!pin.has_default) return false;
    const char* text = pin.default_value.c_str();
    char* end = nullptr;
    const double read = std::strtod(text, &end);
    if (end == text || !std::isfinite(read)) return false;
    *number = read;
    return true;
}

// A stream pin's default is divided down to a sample; other pins get it truncated toward zero, so
// 2.9 becomes 2. A missing, unreadable or out-of-range number leaves the PinValue as constructed.
PinValue DefaultValue(const PinDescription& pin) {
    PinValue point;
    double number = 0.0;
    if (!DefaultNumber(pin, &number)) return point;
    if (pin.IsStream())
        point.sample = static_cast<float>(number / se::kVoltsPerUnit);
    else if (number > -2147483649.0 && number < 2147483648.0)  // a cast outside int32 is undefined
        point.value = static_cast<int32_t>(number);
    return point;
}

namespace {

// The callback carries only the module's SEPlug address; this maps it back to
// the instance. Distinct instances may live on distinct threads, and a
// callback may come from an audio thread, so the map takes no lock to read:
// tables of kTableSlots slots chained one after the other, a new table
// joining the chain when all are full and none ever leaving it (it grows as
// far as memory goes). Slots are claimed and cleared, and tables added,
// under a lock, when an instance is made or closed. Within a table a slot is
// chosen from the address and probed onwards, the whole table at worst.
constexpr size_t kTableSlots = 1024;

// A null plug marks the slot as free.
struct Slot {
    std::atomic<const SEPlug*> plug{nullptr};
    std::atomic<Instance*> instance{nullptr};
};
struct Table {
    Slot slots[kTableSlots];
    std::atomic<Table*> next{nullptr};
};
Table g_first_table;
std::mutex g_registry_mutex;

// The grown tables go with the library: no instance runs once it unloads.
struct GrownTables {
    ~GrownTables() {
        Table* table = g_first_table.next.exchange(nullptr);
        while (table) {
            Table* next = table->next.load();
            delete table;
            table = next;
        }
    }
} g_grown_tables;

// Drops the low four bits, which are the same for addresses aligned to 16 bytes and would crowd
// the slots. Address 0x5010 becomes 0x501, or 1281, and lands in slot 257.
size_t Home(const SEPlug* plug) { return (reinterpret_cast<uintptr_t>(plug) >> 4) % kTableSlots; }

// Takes the first free slot from the home slot onwards, wrapping at the end; false when the table
// is full. The caller holds the registry lock, so relaxed loads are enough to look for one.
bool Claim(Table& table, const SEPlug* plug, Instance* instance) {
    for (size_t i = 0, at = Home(plug); i < kTableSlots; ++i, at = (at + 1) % kTableSlots) {
        Slot& slot = table.slots[at];
        if (slot.plug.load(std::memory_order_relaxed) != nullptr) continue;
        // The instance first: a reader that sees the plug sees its instance.
        slot.instance.store(instance, std::memory_order_release);
        slot.plug.store(plug, std::memory_order_release);
        return true;
    }
    return false;
}

// Tries the tables in chain order, so slots freed in early tables are used again before a new
// table is made. False only when memory for a new table runs out.
bool Register(const SEPlug* plug, Instance* instance) {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    for (Table* table = &g_first_table;;) {
        if (Claim(*table, plug, instance)) return true;
        Table* next = table->next.load(std::memory_order_relaxed);
        if (!next) {
            next = new (std::nothrow) Table;
            if (!next) return false;
            // Release order makes the new table's empty slots visible to a Lookup that follows the
            // link without the lock.
            table->next.store(next, std::memory_order_release);
        }
        table = next;
    }
}

void Unregister(const SEPlug* plug) {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    for (Table* table = &g_first_table; table; table = table->next.load(std::memory_order_relaxed)) {
        for (size_t i = 0, at = Home(plug); i < kTableSlots; ++i, at = (at + 1) % kTableSlots) {
            Slot& slot = table->slots[at];
            if (slot.plug.load(std::memory_order_relaxed) != plug) continue;
            // The plug goes first, so new searches stop matching; a reader that had already
            // matched may get a null instance, which CallbackEntry answers with 0.
            slot.plug.store(nullptr, std::memory_order_release);
            slot.instance.store(nullptr, std::memory_order_release);
            return;
        }
    }
}

// Set while `main` runs, before the plug is known.
thread_local Instance* t_constructing = nullptr;

// See Instance::SetCallbackObserver; written before instances are driven.
Instance::CallbackObserver g_callback_observer;

// A free slot does not end the search: Unregister leaves gaps, and an entry placed past one must
// still be found. An address not in any table falls back to the instance this thread is
// constructing, or null if there is none.
Instance* Lookup(const SEPlug* plug) {
    if (plug) {
        for (const Table* table = &g_first_table; table; table = table->next.load(std::memory_order_acquire)) {
            for (size_t i = 0, at = Home(plug); i < kTableSlots; ++i, at = (at + 1) % kTableSlots) {
                const Slot& slot = table->slots[at];
                if (slot.plug.load(std::memory_order_acquire) == plug) return slot.instance.load(std::memory_order_acquire);
            }
        }
    }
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
    // The factory may call back before it returns, when its plug cannot be registered yet; Lookup
    // then finds this instance through the thread's own pointer.
    t_constructing = this;
    m_plug = factory(&Instance::CallbackEntry);
    t_constructing = nullptr;
    if (!m_plug) return;
    if (!Register(m_plug, this)) {
        // No memory for the registry: the module could not reach this host.
        m_plug->dispatcher(m_plug, kSeClose, 0, 0, nullptr, 0.0f);
        m_plug = nullptr;
        return;
    }
    DescribePins();
    ReserveBuffers(m_block_size);
}

Instance::~Instance() {
    if (m_plug) Close();
}

// Stored without a lock, so it must not be changed while callbacks may be running.
void Instance::SetCallbackObserver(CallbackObserver observer) { g_callback_observer = observer; }

int32_t SE_CDECL Instance::CallbackEntry(SEPlug* plug, int32_t opcode, int32_t index,
                                         int32_t value, void* ptr, float opt) {
    // One copy serves the whole call, so `enter` and `leave` come from the same observer.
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
        // Zeroed for each pin, so a text field the module does not fill in reads as unset.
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
    // Each pin counts as connected until SetConnected says otherwise; a last status of -1 means
    // none was reported.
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
    if (frames > 0) ReserveBuffers(frames);
}

void Instance::Open() {
    if (!m_plug) return;
    Dispatch(kSeOpen);
    m_open = true;
    AimStreams();
}

int32_t Instance::Close() {
    if (!m_plug) return 0;
    // The plug stays registered during this call, so callbacks the module makes while closing
    // still reach the instance.
    const int32_t result = Dispatch(kSeClose);
    Unregister(m_plug);
    m_plug = nullptr;
    m_open = false;
    return result;
}

bool Instance::DescribeModule(ModuleInfo& info) { return Dispatch(kSeDescribeModule, 0, 0, &info) != 0; }

void Instance::SendEvent(const SeEvent& event) {
    // The record lives only until the dispatch returns; the module has to copy what it wants to
    // keep.
    SeHostEvent record = HostRecordOf(event);
    Dispatch(kSeAddEvent, 0, 0, record.bytes);
}

void Instance::SendPinUpdate(int32_t pin, uint32_t clock, int32_t status, int32_t value) {
    SendEvent(PinUpdateEvent(clock, pin, status, value));
}

void Instance::Resume() { Dispatch(kSeResume); }
int32_t Instance::QueueEmpty() { return Dispatch(kSeQueueEmpty); }

// Buffers grow and never shrink; samples already there are kept and new ones are 0. Growing can
// move them, so pointers taken earlier from Buffer() no longer hold, and stream pins must be aimed
// again.
void Instance::ReserveBuffers(int32_t frames) {
    if (frames <= m_capacity) return;
    m_capacity = frames;
    m_buffers.resize(m_pins.size());
    for (auto& buffer : m_buffers) buffer.resize(static_cast<size_t>(frames), 0.0f);
}

float* Instance::Buffer(int32_t pin) {
    if (pin < 0 || static_cast<size_t>(pin) >= m_buffers.size()) return nullptr;
    return m_buffers[static_cast<size_t>(pin)].data();
}

const float* Instance::Buffer(int32_t pin) const { return const_cast<Instance*>(this)->Buffer(pin); }

// Writes each buffer's address into the pointer variable the module named for that stream pin, for
// inputs and outputs alike. Pins without a variable are skipped.
void Instance::AimStreams() {
    for (size_t i = 0; i < m_pins.size(); ++i) {
        if (m_pins[i].IsStream() && m_pins[i].variable) {
            float* data = m_buffers[i].data();
            std::memcpy(m_pins[i].variable, &data, sizeof data);
        }
    }
}

void Instance::Process(int32_t offset, int32_t frames) {
    if (!m_plug) return;
    // The module works on [offset, offset + frames), so offset 32 with 64 frames needs 96 samples
    // per buffer. This must precede AimStreams, since growing may move the buffers.
    if (frames > 0 && offset >= 0) ReserveBuffers(offset + frames);
    AimStreams();
    // The clock of the buffer's sample 0: with the clock at 1000 and offset 32 it is 968. Unsigned
    // arithmetic wraps modulo 2^32.
    m_buffer_start = m_host_clock - static_cast<uint32_t>(offset);
    m_plug->process(m_plug, offset, frames);
    // Advanced after the call, so callbacks made during the block read the clock of its first
    // sample.
    if (frames > 0) m_host_clock += static_cast<uint32_t>(frames);
}

// Matches the name exactly, case included; when pins share a name the first one is answered, and
// -1 means no match.
int32_t Instance::FindPin(const std::string& name) const {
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

// -1 stands both for a pin that does not exist and for one without a report.
int32_t Instance::LastStatus(int32_t pin) const {
    if (pin < 0 || static_cast<size_t>(pin) >= m_last_status.size()) return -1;
    return m_last_status[static_cast<size_t>(pin)];
}

// Calls are recorded only while recording is on; status reports are kept either way. Both lists
// stop growing at the record limit, while the last status per pin and the idle count go on being
// updated.
int32_t Instance::OnCallback(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    if (m_recording && m_calls.size() < m_record_limit)
        m_calls.push_back({opcode, index, value, reinterpret_cast<uintptr_t>(ptr), opt});
    switch (opcode) {
    case kHostSetPinStatus:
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
        // Only counted here; IdleGate compares the count before and after a block to put the
        // module to sleep.
        ++m_idle_notices;
        return 0;
    case kHostGetPinCount:
        return m_host_pin_count;
    default:  // opcode 2 and anything unknown: noted, answered 0
        return 0;
    }
}

}  // namespace sehost
