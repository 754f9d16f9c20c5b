#include "se_module_base.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace se_sdk {
void InvariantFailed(const char* expression, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: invariant failed: %s\n", file, line, expression);
    std::fflush(stderr);
    std::abort();
}
}  // namespace se_sdk

#if SE_SDK_CURRENT
namespace {
// Extra pins a host may ask for beyond the described ones: far more than any
// patch wires to one module, and a bound that keeps a wild answer to opcode
// 14 (up to 2^31 - 1) from asking for gigabytes. The table then costs at most
// a few megabytes; where even that cannot be had, OnOpen falls back to the
// described pins alone.
constexpr int32_t kMaxHostPins = 65536;
}  // namespace
#endif

namespace {
// Spare queue nodes made at open: two updates per pin, the starting one a
// host queues for each pin at open and one change per pin before the first
// block, so that neither makes the queue allocate. Bounded for tables with
// many host pins; beyond it the queue grows on demand as before.
constexpr int32_t kSpareEventsPerPin = 2;
constexpr int32_t kMaxReservedEvents = 1024;
}  // namespace

SEModule_base::SEModule_base(HostCallback host_callback)
    : m_host_callback(host_callback),
      m_process_function(static_cast<ProcessFunction>(&SEModule_base::ProcessNothing)) {
    std::memset(&m_plug, 0, sizeof m_plug);
    m_plug.magic = kSePlugMagic;
    m_plug.dispatcher = &SEModule_base::DispatcherEntryPoint;
    m_plug.object = this;
    m_plug.one = 1;
    m_plug.process = &SEModule_base::ProcessEntryPoint;
}

SEModule_base::~SEModule_base() {
    ReleasePins();
    ReleaseEvents(m_events);
    ReleaseEvents(m_spare_events);
}

int32_t SE_CDECL SEModule_base::DispatcherEntryPoint(SEPlug* plug, int32_t opcode, int32_t index,
                                                     int32_t value, void* ptr, float opt) {
    SEModule_base* module = static_cast<SEModule_base*>(plug->object);
    const int32_t result = module->Dispatch(opcode, index, value, ptr, opt);
    if (opcode == kSeClose) {
        delete module;  // the record goes with it
        return 1;
    }
    return result;
}

void SE_CDECL SEModule_base::ProcessEntryPoint(SEPlug* plug, int32_t buffer_offset,
                                               int32_t sample_frames) {
    static_cast<SEModule_base*>(plug->object)->ProcessBlock(buffer_offset, sample_frames);
}

int32_t SEModule_base::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr,
                                float opt) {
    switch (opcode) {
    case kSeOpen:
        OnOpen();
        return 0;
    case kSeClose:
        OnClose();
        return 1;
    case kSeSetSampleRate:
        SetSampleRate(opt);
        return 0;
    case kSeSetBlockSize:
        SetBlockSize(value);
        return 0;
    case kSeHostQuery4:
        return HostQuery4(ptr) ? 1 : 0;
    case kSeHostQuery5:
        return HostQuery5(ptr) ? 1 : 0;
    case kSeDescribePin:
        return ptr && DescribePin(index, *static_cast<PinInfo*>(ptr)) ? 1 : 0;
    case kSeAddEvent:
        if (ptr) {
            // The host's record holds only the first five fields.
            SeEvent event{};
            std::memcpy(&event, ptr, kSeHostEventSize);
            AddEvent(event);
        }
        return 0;
    case kSeResume:
        Resume();
        return 0;
    case kSeDescribeModule:
        return ptr && DescribeModule(*static_cast<ModuleInfo*>(ptr)) ? 1 : 0;
#if SE_SDK_CURRENT
    case kSeQueueEmpty:
        return m_events == nullptr ? 1 : 0;
#endif
    default:
        return 0;
    }
}

void SEModule_base::ProcessBlock(int32_t buffer_offset, int32_t sampleFrames) {
    if (!SE_INVARIANT(sampleFrames > 0)) return;
    if (!m_open) return;  // no pins yet: nothing to read or write

    uint32_t current_sample_clock = m_sample_clock;
    const uint32_t end = current_sample_clock + static_cast<uint32_t>(sampleFrames);
    while (m_events) {
        SeEvent* next_event = m_events;
        if (!SE_INVARIANT(next_event->time_stamp >= current_sample_clock)) {
            next_event->time_stamp = current_sample_clock;  // overdue: due at once
        }
        // Distances from the stretch start rather than `time_stamp < end`, so
        // that a block whose end wraps past 2^32 still cuts at an event
        // stamped before the wrap. A stamp past the wrap is numerically below
        // the clock: it was made due at once above, or when it was queued.
        const uint32_t due = next_event->time_stamp - current_sample_clock;
        const uint32_t left = end - current_sample_clock;
        const int32_t d = static_cast<int32_t>(due < left ? due : left);
        if (d > 0) {
            (this->*m_process_function)(buffer_offset, d);
            current_sample_clock += static_cast<uint32_t>(d);
            m_sample_clock = current_sample_clock;
            sampleFrames -= d;
            if (sampleFrames == 0) return;  // the head event waits for a later block
            buffer_offset += d;
        }
        m_events = next_event->next;
        HandleEvent(*next_event);
        RecycleEventNode(next_event);
    }
    SE_CHECK(sampleFrames > 0);
    (this->*m_process_function)(buffer_offset, sampleFrames);
    m_sample_clock = end;
}

SeEvent* SEModule_base::NewEventNode() {
    if (m_spare_events) {
        SeEvent* node = m_spare_events;
        m_spare_events = node->next;
        return node;
    }
    return new (std::nothrow) SeEvent;
}

void SEModule_base::RecycleEventNode(SeEvent* node) {
    node->next = m_spare_events;
    m_spare_events = node;
}

void SEModule_base::ReserveEventNodes(int32_t count) {
    // A second open keeps the nodes it has: only the missing ones are made.
    for (SeEvent* node = m_spare_events; node && count > 0; node = node->next) --count;
    for (; count > 0; --count) {
        SeEvent* node = new (std::nothrow) SeEvent;
        if (!node) return;  // short of memory: later events allocate, or are lost, as before
        node->event_type = kSeEventPinUpdate;  // never a deferred call: the release frees no payload
        node->data = nullptr;
        RecycleEventNode(node);
    }
}

void SEModule_base::ReleaseEvents(SeEvent* list) {
    while (list) {
        SeEvent* next = list->next;
        if (list->event_type == kSeEventDeferredCall) delete static_cast<DeferredCall*>(list->data);
        delete list;
        list = next;
    }
}

void SEModule_base::AddEvent(const SeEvent& event) {
    if (!m_open) return;  // before open there is no clock and no pin to name
    QueueCopy(event);
}

bool SEModule_base::QueueCopy(const SeEvent& event) {
    SeEvent* p_event = NewEventNode();
    if (!p_event) return false;  // out of memory: the event is lost rather than the host
    p_event->time_stamp = event.time_stamp;
    p_event->event_type = event.event_type;
    p_event->int_value = event.int_value;
    p_event->int_value2 = event.int_value2;
    p_event->data = event.data;
    p_event->next = nullptr;
    if (!SE_INVARIANT(p_event->time_stamp >= SampleClock())) {
        p_event->time_stamp = SampleClock();  // in the past: due at once
    }

    // Hosts send events mostly in time order: an event not earlier than the
    // last queued one goes straight to the tail, so a block's worth of
    // events costs linear, not quadratic, time.
    if (m_events && m_events_tail->time_stamp <= p_event->time_stamp) {
        m_events_tail->next = p_event;
        m_events_tail = p_event;
        return true;
    }
    SeEvent** link = &m_events;
    while (*link && (*link)->time_stamp <= p_event->time_stamp) link = &(*link)->next;
    p_event->next = *link;
    *link = p_event;
    if (!p_event->next) m_events_tail = p_event;
    return true;
}

void SEModule_base::QueueDeferredCall(uint32_t time_stamp, void (SEModule_base::*function)()) {
    DeferredCall* call = new (std::nothrow) DeferredCall{this, function};
    if (!call) return;
    SeEvent event{};
    event.time_stamp = time_stamp;
    event.event_type = kSeEventDeferredCall;
    event.data = call;
    if (!QueueCopy(event)) delete call;
}

void SEModule_base::HandleEvent(SeEvent& event) {
    SeEvent* e = &event;
    SE_CHECK(e->time_stamp == SampleClock());
    switch (e->event_type) {
    case kSeEventPinUpdate: {
        const intptr_t pin = reinterpret_cast<intptr_t>(e->data);
        if (pin < 0 || pin >= m_pin_count) return;  // no such pin: dropped
        GetPin(static_cast<int32_t>(pin)).OnUpdate(e->int_value, e->int_value2);
        break;
    }
    case kSeEventData:
        OnDataEvent(e->time_stamp, e->int_value, static_cast<int16_t>(e->int_value2 & 0xFFFF));
        break;
    case kSeEventDeferredCall: {
        DeferredCall* call = static_cast<DeferredCall*>(e->data);
        if (call) (call->object->*call->function)();
        delete call;
        e->data = nullptr;
        break;
    }
    default:
        break;
    }
}

SEPin& SEModule_base::GetPin(int32_t index) {
    SE_CHECK(m_pins != 0);
    if (m_pins == nullptr || index < 0 || index >= m_pin_count) return m_detached_pin;
    return m_pins[index];
}

void SEModule_base::ReleasePins() {
    delete[] m_pins;
    m_pins = nullptr;
    m_pin_count = 0;
}

void SEModule_base::OnOpen() {
    m_sample_clock = static_cast<uint32_t>(CallHost(kHostGetSampleClock));

    PinInfo info{};
    int32_t described = 0;
    while (DescribePin(described, info)) ++described;

    int32_t count = described;
#if SE_SDK_CURRENT
    const int32_t host_count = CallHost(kHostGetPinCount);
    // Extra pins copy the last described pin, so there must be one.
    if (described > 0 && host_count > count) {
        count = host_count - described > kMaxHostPins ? described + kMaxHostPins : host_count;
    }
#endif

    ReleasePins();  // a second open rebuilds the table
    m_pins = new (std::nothrow) SEPin[count > 0 ? count : 1];
    if (!m_pins && count > described) {
        count = described;  // fall back to the described pins alone
        m_pins = new (std::nothrow) SEPin[count > 0 ? count : 1];
    }
    if (!m_pins) return;  // out of memory: the module stays unopened
    m_pin_count = count;
    m_open = true;

    for (int32_t i = 0; i < described; ++i) {
        DescribePin(i, info);
        m_pins[i].Init(this, i, info.data_type, info.variable);
    }
    if (count > described) {
        DescribePin(described - 1, info);
        for (int32_t i = described; i < count; ++i) {
            m_pins[i].Init(this, described - 1, info.data_type, info.variable);
        }
    }
    ReserveEventNodes(count > kMaxReservedEvents / kSpareEventsPerPin ? kMaxReservedEvents
                                                                      : count * kSpareEventsPerPin);
}

void SEModule_base::Resume() {
    m_sample_clock = static_cast<uint32_t>(CallHost(kHostGetSampleClock));
    for (SeEvent* e = m_events; e; e = e->next) {
        if (e->time_stamp < m_sample_clock) e->time_stamp = m_sample_clock;
    }
}

void SEModule_base::OnPinStatusChange(SEPin&) {}
void SEModule_base::OnClose() {}
void SEModule_base::SetSampleRate(float rate) { m_sample_rate = rate; }
void SEModule_base::SetBlockSize(int32_t size) { m_block_size = size; }
float SEModule_base::SampleRate() { return m_sample_rate; }
int32_t SEModule_base::BlockSize() { return m_block_size; }
bool SEModule_base::DescribeModule(ModuleInfo&) { return false; }
bool SEModule_base::DescribePin(int32_t, PinInfo&) { return false; }
bool SEModule_base::HostQuery5(void*) { return false; }
bool SEModule_base::HostQuery4(void*) { return false; }
void SEModule_base::OnDataEvent(uint32_t, int32_t, int16_t) {}
