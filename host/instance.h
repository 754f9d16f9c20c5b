// One module object driven as the real host drives it, with the host's side
// of the contract: the answers to the module's callback opcodes, one sample
// buffer per pin with every Stream pin's variable aimed at it, a sample clock,
// events sent with dispatcher opcode 7, and a record of every callback.
//
// Typical life:
//     sehost::Instance m(library->factory());   // calls main, describes the pins
//     m.SetSampleRate(48000); m.SetBlockSize(64);
//     m.Open();                                 // opcode 0, then aims the buffers
//     fill m.Buffer(in) ... ; m.Process(0, 64); read m.Buffer(out) ...
//     m.SendPinUpdate(pin, m.HostClock() + 10, PinStatus::OneOff, 3);
//     m.Close();                                // opcode 1; the object is gone
//
// Not thread-safe per instance; distinct instances may run on distinct threads.
// Real-time safe after Open when recording is off (SetRecording(false, 0)):
// sending events, processing within the buffers' capacity and answering the
// module's callbacks (a registry read without a lock) allocate nothing, take
// no lock and call nothing of the system; the LV2 bridge runs on that.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "se_sdk/se_event.h"
#include "se_sdk/se_pin.h"
#include "se_sdk/se_plug.h"

namespace sehost {

// The largest block a host of ours gives a module: se_host's --block, the
// LV2 bridge's nominal block and the patch all stop here.
constexpr int32_t kMaxBlockSize = 8192;

// One call the module made through its HostCallback.
struct CallbackRecord {
    int32_t opcode;
    int32_t index;
    int32_t value;
    uintptr_t ptr;  // opcode 0 carries the sample clock here
    float opt;
};

// A pin as the module described it (dispatcher opcode 6). Texts the module
// left unset are empty, with the matching has_ flag false.
struct PinDescription {
    int32_t index = 0;
    void* variable = nullptr;
    int32_t direction = 0;
    int32_t data_type = 0;
    std::string name;
    std::string default_value;
    std::string extra;
    bool has_name = false;
    bool has_default = false;
    bool has_extra = false;

    bool IsStream() const { return data_type == PinDataType::Stream; }
    bool IsInput() const { return direction == PinDirection::In; }
    bool IsOutput() const { return direction == PinDirection::Out; }
    // A Stream pin that is not an output (an input, or a setting).
    bool IsStreamInput() const { return !IsOutput() && IsStream(); }
    // An input Stream pin that takes audio by its name: a word "In" or
    // "Input" in it ("L In (mono)", "Input"). The tools and the LV2 bridge
    // ask a module's pin table first (pinmeaning::TakesAudio) and apply this
    // rule only to a module the tables do not know.
    bool IsAudioInput() const;
    // A List pin's entries: its extra text cut at each comma, as the module
    // wrote them (no trimming: stored patches select an entry by its exact
    // text); none when the module gave no extra text.
    std::vector<std::string> ListEntries() const;
};

// A value the host gives one pin: `sample` fills a Stream pin's buffer,
// `value` travels in the pin updates of the other data types (the entry
// number of a list, an integer).
struct PinValue {
    float sample = 0.0f;
    int32_t value = 0;
};

// The number a pin's default text starts with; false when the pin has no
// default, the text starts with no number, or the number is not finite.
// The one reader of default texts: for the unfed value below, the defaults
// LV2 hosts are shown and the validator's resting values.
bool DefaultNumber(const PinDescription& pin, double* number);

// What a pin holds when nothing feeds it: DefaultNumber in volts on a Stream
// pin (sample = volts / se::kVoltsPerUnit) and cut to a whole number on the
// other types, where a number outside int32 counts as none; 0 when there is
// none. Every host part feeds an unfed pin this, and the tools start a pin
// they drive from it.
PinValue DefaultValue(const PinDescription& pin);

// An output status the module sent (host opcode 0).
struct StatusReport {
    int32_t pin;
    int32_t status;
    uint32_t clock;
};

class Instance {
public:
    // Calls `factory` (the deliverable's "main") with this host's callback and
    // reads the pin descriptions. ok() is false when main answered null.
    explicit Instance(ModuleFactory factory);
    // Closes the module if the caller has not.
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    bool ok() const { return m_plug != nullptr; }
    bool open() const { return m_open; }
    SEPlug* plug() const { return m_plug; }

    // ---- requests to the module (dispatcher entry) ----
    // Raw request; answers 0 once the module is closed or was never made.
    int32_t Dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                     float opt = 0.0f);
    void SetSampleRate(float rate);    // opcode 2
    void SetBlockSize(int32_t frames); // opcode 3; also sizes the pin buffers
    float sample_rate() const { return m_sample_rate; }
    int32_t block_size() const { return m_block_size; }
    // Opcode 0, then aims every Stream pin's variable at its buffer.
    void Open();
    // Opcode 1: the module object is destroyed; later requests answer 0.
    int32_t Close();
    bool DescribeModule(ModuleInfo& info);  // opcode 9
    // Sends the first five fields of `event` (the host's record) with opcode 7.
    void SendEvent(const SeEvent& event);
    // A pin-update event: at `clock`, pin `pin` gets `status` and `value`.
    void SendPinUpdate(int32_t pin, uint32_t clock, int32_t status, int32_t value = 0);
    // Opcode 8: the module re-reads the host clock.
    void Resume();
    int32_t QueueEmpty();  // opcode 10

    // ---- processing ----
    // Runs one block: the buffers' elements [offset, offset + frames) are the
    // block. Re-aims the Stream variables, calls the process entry, and moves
    // the host clock on by `frames`. The caller fills inputs first.
    void Process(int32_t offset, int32_t frames);
    // The pin's buffer; at least BufferCapacity() floats.
    float* Buffer(int32_t pin);
    const float* Buffer(int32_t pin) const;
    int32_t BufferCapacity() const { return m_capacity; }
    // Grows every pin buffer to hold `frames` floats (re-aimed at the next
    // Process). Contents are kept.
    void ReserveBuffers(int32_t frames);

    // ---- the host's side ----
    const std::vector<PinDescription>& pins() const { return m_pins; }
    int32_t FindPin(const std::string& name) const;  // -1 when there is none

    uint32_t HostClock() const { return m_host_clock; }
    void SetHostClock(uint32_t clock) { m_host_clock = clock; }
    // Answer to opcode 1 for `pin`; every described pin starts connected.
    void SetConnected(int32_t pin, bool connected);
    bool IsConnected(int32_t pin) const;
    // Answer to opcode 14; starts as the number of described pins.
    void SetHostPinCount(int32_t count) { m_host_pin_count = count; }
    // Answer to opcode 8 for every pin until the next Process (which sets it
    // to the clock of element 0: block start clock minus offset).
    void SetBufferStart(uint32_t clock) { m_buffer_start = clock; }

    // Every callback, in order, while recording is on (it is by default, up
    // to `limit` records; the counters below keep counting past it).
    const std::vector<CallbackRecord>& calls() const { return m_calls; }
    void ClearCalls() { m_calls.clear(); }
    void SetRecording(bool on, size_t limit = 1u << 20) {
        m_recording = on;
        m_record_limit = limit;
    }
    // Output statuses, in order, and the last one per pin (-1 before any).
    const std::vector<StatusReport>& status_reports() const { return m_status_reports; }
    void ClearStatusReports() { m_status_reports.clear(); }
    int32_t LastStatus(int32_t pin) const;
    // Idle notices (host opcode 10) received so far.
    int64_t idle_notices() const { return m_idle_notices; }

    // The callback answer, reached through the static entry below.
    int32_t OnCallback(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);

    // Process-wide pair of functions run on entry to and on return from every
    // module callback, on the calling thread, around the host's answer. Tools
    // that measure what a module does inside a process call (the validator's
    // allocation and system-call counters) use it to leave the host's own work
    // out. Both null by default (nothing is run); set it before any instance
    // is driven, not while one is processing.
    struct CallbackObserver {
        void (*enter)() = nullptr;
        void (*leave)() = nullptr;
    };
    static void SetCallbackObserver(CallbackObserver observer);

private:
    static int32_t SE_CDECL CallbackEntry(SEPlug* plug, int32_t opcode, int32_t index,
                                          int32_t value, void* ptr, float opt);
    void DescribePins();
    void AimStreams();

    SEPlug* m_plug = nullptr;
    bool m_open = false;
    float m_sample_rate = 44100.0f;
    int32_t m_block_size = 1024;
    int32_t m_capacity = 0;
    std::vector<PinDescription> m_pins;
    std::vector<std::vector<float>> m_buffers;
    std::vector<char> m_connected;
    std::vector<int32_t> m_last_status;
    uint32_t m_host_clock = 0;
    uint32_t m_buffer_start = 0;
    int32_t m_host_pin_count = 0;
    std::vector<CallbackRecord> m_calls;
    std::vector<StatusReport> m_status_reports;
    bool m_recording = true;
    size_t m_record_limit = 1u << 20;
    int64_t m_idle_notices = 0;
};

}  // namespace sehost
