// One module object driven from inside an LV2 plug-in: the host's side of
// the contract as sehost::Instance gives it (the same answers to the
// module's callback opcodes, one buffer per pin with every Stream pin's
// variable aimed at it before each block, a host clock, pin updates with
// dispatcher opcode 7), made for an audio thread: after Open nothing here
// allocates, locks or calls the system, and a callback finds its driver
// without a lock (a registry of live drivers that grows with their number). The module's own event queue allocates a node only when it has
// no spare one; the bridge keeps that out of run() (see plugin.cpp).
//
// Life: Create (calls main, describes the pins) -> SetSampleRate,
// SetBlockSize -> Open -> any mix of SendPinUpdate, Resume and Process ->
// destruction (opcode 1). Not thread-safe per driver; distinct drivers may
// run on distinct threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/instance.h"
#include "host/library.h"

namespace selv2 {

class ModuleDriver {
public:
    // Calls the deliverable's main and reads the pin descriptions. Null with
    // `error` when main answers null, no pin is described, or there is no
    // memory to register the driver.
    static std::unique_ptr<ModuleDriver> Create(const sehost::Library& library, std::string* error);
    // Closes the module (opcode 1).
    ~ModuleDriver();
    ModuleDriver(const ModuleDriver&) = delete;
    ModuleDriver& operator=(const ModuleDriver&) = delete;

    const std::vector<sehost::PinDescription>& pins() const { return m_pins; }
    // The unique id the module describes itself with (opcode 9, asked once
    // at Create); empty when it describes none.
    const std::string& unique_id() const { return m_unique_id; }

    // ---- before Open ----
    void SetSampleRate(float rate);     // opcode 2
    void SetBlockSize(int32_t frames);  // opcode 3; sizes the pin buffers (1 or more)
    int32_t block_size() const { return m_block_size; }
    // Opcode 0 at host clock 0, then aims the Stream variables.
    void Open();

    // ---- real-time: no allocation, lock or system call here ----
    // Answer to host opcode 1 for `pin`; every pin starts connected.
    void SetConnected(int32_t pin, bool connected);
    // At the host clock, or `ahead` samples after it.
    void SendPinUpdate(int32_t pin, int32_t status, int32_t value, uint32_t ahead = 0);
    void Resume();  // opcode 8
    // Runs `frames` (1 to block_size()) samples from element 0 of every
    // buffer and moves the host clock on.
    void Process(int32_t frames);
    float* Buffer(int32_t pin) { return m_buffers[static_cast<size_t>(pin)].data(); }
    uint32_t host_clock() const { return m_host_clock; }
    void SetHostClock(uint32_t clock) { m_host_clock = clock; }
    // Idle notices (host opcode 10) so far.
    int64_t idle_notices() const { return m_idle_notices; }

    // The callback's answer; reached through the table of drivers.
    int32_t OnCallback(int32_t opcode, int32_t index, int32_t value, void* ptr);

private:
    explicit ModuleDriver(SEPlug* plug) : m_plug(plug) {}
    int32_t Dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr, float opt = 0.0f);
    void AimStreams();

    SEPlug* m_plug;
    std::vector<sehost::PinDescription> m_pins;
    std::string m_unique_id;
    std::vector<std::vector<float>> m_buffers;
    std::vector<char> m_connected;
    int32_t m_block_size = 1024;
    uint32_t m_host_clock = 0;
    uint32_t m_buffer_start = 0;
    int64_t m_idle_notices = 0;
};

}  // namespace selv2
