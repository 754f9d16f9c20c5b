// SEModule_base: the base class of every module. It owns the host record,
// answers the host's dispatcher requests, keeps the sample clock, builds the
// pin table from the module's own descriptions, and cuts each host block into
// stretches at the time stamps of queued events so that every change takes
// effect at its exact sample.
//
// Life of a module, as the host drives it: `main` constructs it; sample rate
// (opcode 2) and block size (3); open (0); then process calls, events (7) and
// resumption (8) in any order; close (1), after which the object is gone.
//
// A host that breaks an invariant gets a defined reaction in every build (a
// debug build of the current revision stops first, naming the invariant):
//   - process call with 0 or fewer samples: ignored (nothing runs, the clock
//     stays, events stay queued);
//   - process call before open: ignored likewise (there are no pins to read);
//   - event sent before open: dropped (there is no clock or pin table yet);
//   - event time-stamped before the module's clock: queued as due at once;
//   - pin update naming a pin outside the table: dropped when it falls due
//     (the module is not told);
//   - GetPin outside the table or before open: a detached pin that stores
//     nothing, reads 0 and sends nothing to the host;
//   - a second open: the old pin table is released and a new one built;
//   - close with events queued: the destructor releases them;
//   - null record pointers with opcodes 6, 7 and 9: answered 0, nothing read.
//
// Time stamps and the sample clock compare as plain unsigned 32-bit numbers,
// as the invariant checks do; there is no half-range rule. A stamp is in the
// past exactly when it is numerically below the clock. Any other stamp lies
// stamp - clock samples ahead and waits for that sample, also when that is
// more than 2^31 samples: once the clock has wrapped past 0, an event stamped
// shortly before the wrap waits until the clock comes round to it again.
// Conversely, an event stamped just past the wrap while the clock is still
// below it is in the past, and so due at once.
#pragma once

#include <cstdint>
#include <new>

#include "se_config.h"
#include "se_event.h"
#include "se_pin.h"
#include "se_plug.h"

class SEModule_base;

// The module member run over each stretch: (buffer offset, sample frames).
// Modules pass their own members through SetProcessFunction's template form.
typedef void (SEModule_base::*ProcessFunction)(int32_t buffer_offset, int32_t sample_frames);

class SEModule_base {
public:
    // Stores the callback (may be null) and fills m_plug; see se_plug.h.
    explicit SEModule_base(HostCallback host_callback);

    // ---- virtual operations ----

    // Told after every pin update, once the pin holds the new status and value;
    // SampleClock() is the event's time stamp. Runs between stretches.
    virtual void OnPinStatusChange(SEPin& pin);
    // Destroys the pin table and every event still queued.
    virtual ~SEModule_base();
    // Splits a block at the queued events' time stamps (see the .cpp).
    virtual void ProcessBlock(int32_t buffer_offset, int32_t sampleFrames);
    // Answers one host request (SeDispatchOpcode). Never throws.
    virtual int32_t Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
    // Reads the host's clock, builds the pin table and gives the event queue
    // spare nodes for two updates per pin (up to 1024 nodes), so that a host
    // which queues every pin's starting status at open and one change per
    // pin before the first block allocates nothing with those events; a
    // real-time host can rely on that from its first block. Modules call it
    // from their own OnOpen.
    virtual void OnOpen();
    virtual void OnClose();
    virtual void SetSampleRate(float rate);
    virtual void SetBlockSize(int32_t size);
    virtual float SampleRate();
    virtual int32_t BlockSize();
    // Acts on a due event; SampleClock() equals its time stamp.
    virtual void HandleEvent(SeEvent& event);
    // Fill the record and answer true; the base describes nothing.
    virtual bool DescribeModule(ModuleInfo& info);
    // Fill the record for pins 0..last and answer true; false one past the
    // last. Must describe the same pin the same way every time.
    virtual bool DescribePin(int32_t index, PinInfo& info);
    virtual bool HostQuery5(void* ptr);
    virtual bool HostQuery4(void* ptr);
    // Re-reads the host's clock; queued events now in the past become due at
    // once, in their order.
    virtual void Resume();
    virtual void OnDataEvent(uint32_t time_stamp, int32_t value, int16_t value2);

    // ---- non-virtual operations ----

    // 0 without a callback; otherwise the host's answer. See SeHostOpcode.
    int32_t CallHost(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                     float opt = 0.0f);
    uint32_t SampleClock() const { return m_sample_clock; }
    // True while any event waits in the queue.
    bool HasQueuedEvents() const { return m_events != nullptr; }
    void SetSampleClock(uint32_t clock) { m_sample_clock = clock; }
    // Pin `index` of the table; a detached pin outside the table or before open.
    SEPin& GetPin(int32_t index);
    // Number of pins in the table (0 before open).
    int32_t PinCount() const { return m_pin_count; }
    // Takes effect at the next stretch, also from inside OnPinStatusChange.
    void SetProcessFunction(ProcessFunction function) { m_process_function = function; }
    template <class M>
    void SetProcessFunction(void (M::*function)(int32_t, int32_t)) {
        m_process_function = static_cast<ProcessFunction>(function);
    }
    // Queues a copy of the host's event (its five host fields) in time order,
    // behind any event with the same time stamp. Dropped before open.
    void AddEvent(const SeEvent& event);
    // Queues a call of a member function at `time_stamp`.
    void QueueDeferredCall(uint32_t time_stamp, void (SEModule_base::*function)());
    template <class M>
    void QueueDeferredCall(uint32_t time_stamp, void (M::*function)()) {
        QueueDeferredCall(time_stamp, static_cast<void (SEModule_base::*)()>(function));
    }

    // The record `main` hands to the host.
    SEPlug* Plug() { return &m_plug; }

    // The host-facing entries stored in m_plug.
    static int32_t SE_CDECL DispatcherEntryPoint(SEPlug* plug, int32_t opcode, int32_t index,
                                                 int32_t value, void* ptr, float opt);
    static void SE_CDECL ProcessEntryPoint(SEPlug* plug, int32_t buffer_offset,
                                           int32_t sample_frames);

    SEModule_base(const SEModule_base&) = delete;
    SEModule_base& operator=(const SEModule_base&) = delete;

protected:
    HostCallback m_host_callback;
    SEPlug m_plug;
    float m_sample_rate = 44100.0f;
    int32_t m_block_size = 1024;
    SEPin* m_pins = nullptr;
    uint32_t m_sample_clock = 0;
    ProcessFunction m_process_function;
    SeEvent* m_events = nullptr;  // head of the queue, earliest first; modules ask HasQueuedEvents

private:
    void ProcessNothing(int32_t, int32_t) {}
    void ReleasePins();
    static void ReleaseEvents(SeEvent* list);
    bool QueueCopy(const SeEvent& event);  // false when no node could be had
    SeEvent* NewEventNode();
    void RecycleEventNode(SeEvent* node);
    void ReserveEventNodes(int32_t count);  // tops the spare nodes up to `count`

    int32_t m_pin_count = 0;
    bool m_open = false;                // set by the first OnOpen
    SeEvent* m_events_tail = nullptr;   // last queued event; valid while m_events is not null
    SeEvent* m_spare_events = nullptr;  // made at open or handled, reused so processing frees nothing
    SEPin m_detached_pin;               // answered by GetPin for indexes outside the table
};

// Inline: a process function may ask the host something on every call, and
// out of line the call would add one of its own (on 32-bit x86 with a reload
// of the address of the globals) to the host's answer.
inline int32_t SEModule_base::CallHost(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    if (!m_host_callback) return 0;
    return m_host_callback(&m_plug, opcode, index, value, ptr, opt);
}
