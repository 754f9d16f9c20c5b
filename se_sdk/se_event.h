// Time-stamped events: the record the host passes with dispatcher opcode 7
// and the queue node the base keeps for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class SEModule_base;

// What an event does when it falls due (SeEvent::event_type).
enum SeEventType : int32_t {
    kSeEventPinUpdate = 0,    // int_value: new status, int_value2: new value, data: pin index
    kSeEventData = 2,         // int_value, low 16 bits of int_value2: payload for OnDataEvent
    kSeEventDeferredCall = 3, // data: the DeferredCall to run
    // any other value is ignored
};

// A queued event. The first five fields are the layout of the host's record
// (offsets 0, 4, 8, 12, 16 on 32-bit targets); `next` belongs to the queue
// alone and is never read from the host's record.
struct SeEvent {
    uint32_t time_stamp;  // sample clock at which the event falls due
    int32_t event_type;   // SeEventType
    int32_t int_value;    // pin update: the status; data event: first payload
    int32_t int_value2;   // pin update: the value; data event: second payload (low 16 bits)
    void* data;           // pin update: the pin index; deferred call: the DeferredCall
    SeEvent* next;        // following event in the queue, or null
};

// Size of the part of SeEvent that the host's record shares.
constexpr size_t kSeHostEventSize = offsetof(SeEvent, next);

// What a host hands over with dispatcher opcode 7: the host's five fields
// only, so that a module which read `next` would read nothing of the host's.
struct SeHostEvent {
    unsigned char bytes[kSeHostEventSize];
};

inline SeHostEvent HostRecordOf(const SeEvent& event) {
    SeHostEvent record;
    std::memcpy(record.bytes, &event, kSeHostEventSize);
    return record;
}

// A pin update as a host sends it: pin `pin` takes `status` and `value`
// (the value's bits, by the pin's data type) at sample `stamp`.
inline SeEvent PinUpdateEvent(uint32_t stamp, int32_t pin, int32_t status, int32_t value) {
    SeEvent event{};
    event.time_stamp = stamp;
    event.event_type = kSeEventPinUpdate;
    event.int_value = status;
    event.int_value2 = value;
    event.data = reinterpret_cast<void*>(static_cast<intptr_t>(pin));
    return event;
}

#if defined(__i386__) || defined(_M_IX86)
static_assert(offsetof(SeEvent, time_stamp) == 0, "SeEvent::time_stamp at 0");
static_assert(offsetof(SeEvent, event_type) == 4, "SeEvent::event_type at 4");
static_assert(offsetof(SeEvent, int_value) == 8, "SeEvent::int_value at 8");
static_assert(offsetof(SeEvent, int_value2) == 12, "SeEvent::int_value2 at 12");
static_assert(offsetof(SeEvent, data) == 16, "SeEvent::data at 16");
static_assert(kSeHostEventSize == 20, "the host's event record is 20 bytes");
#endif

// Payload of a deferred-call event: a member function of the module to run
// when the event falls due. Created by QueueDeferredCall, owned by its event,
// freed by HandleEvent right after the call (or by the queue's release when
// the module is destroyed first).
struct DeferredCall {
    SEModule_base* object;
    void (SEModule_base::*function)();
};
