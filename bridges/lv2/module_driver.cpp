#include "bridges/lv2/module_driver.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "se_sdk/se_event.h"

namespace selv2 {
namespace {

// Live drivers by their module's SEPlug address, in tables of kTableSlots
// slots chained one after the other; a new table joins the chain when all
// are full, and none ever leaves it, so the registry grows as far as memory
// goes. Slots are claimed and cleared, and tables added, under a lock,
// outside run(); a callback only reads, so it takes none. Within a table a
// slot is chosen from the address and probed onwards, the whole table at
// worst.
constexpr size_t kTableSlots = 1024;

struct Slot {
    // Null marks a free slot.
    std::atomic<const SEPlug*> plug{nullptr};
    std::atomic<ModuleDriver*> driver{nullptr};
};
struct Table {
    Slot slots[kTableSlots];
    std::atomic<Table*> next{nullptr};
};
Table g_first;
std::mutex g_tables_mutex;

size_t Home(const SEPlug* plug) { return (reinterpret_cast<uintptr_t>(plug) >> 4) % kTableSlots; }

bool Claim(Table& table, const SEPlug* plug, ModuleDriver* driver) {
    for (size_t i = 0, at = Home(plug); i < kTableSlots; ++i, at = (at + 1) % kTableSlots) {
        Slot& slot = table.slots[at];
        if (slot.plug.load(std::memory_order_relaxed) != nullptr) continue;
        // The driver first: a reader that sees the plug sees its driver.
        slot.driver.store(driver, std::memory_order_release);
        slot.plug.store(plug, std::memory_order_release);
        return true;
    }
    return false;
}

bool Register(const SEPlug* plug, ModuleDriver* driver) {
    std::lock_guard<std::mutex> lock(g_tables_mutex);
    Table* table = &g_first;
    for (;;) {
        if (Claim(*table, plug, driver)) return true;
        Table* next = table->next.load(std::memory_order_relaxed);
        if (!next) {
            next = new (std::nothrow) Table;
            if (!next) return false;
            table->next.store(next, std::memory_order_release);
        }
        table = next;
    }
}

void Unregister(const SEPlug* plug) {
    std::lock_guard<std::mutex> lock(g_tables_mutex);
    for (Table* table = &g_first; table; table = table->next.load(std::memory_order_relaxed)) {
        for (size_t i = 0, at = Home(plug); i < kTableSlots; ++i, at = (at + 1) % kTableSlots) {
            Slot& slot = table->slots[at];
            if (slot.plug.load(std::memory_order_relaxed) != plug) continue;
            slot.plug.store(nullptr, std::memory_order_release);
            slot.driver.store(nullptr, std::memory_order_release);
            return;
        }
    }
}

ModuleDriver* Find(const SEPlug* plug) {
    if (!plug) return nullptr;
    for (const Table* table = &g_first; table; table = table->next.load(std::memory_order_acquire)) {
        for (size_t i = 0, at = Home(plug); i < kTableSlots; ++i, at = (at + 1) % kTableSlots) {
            const Slot& slot = table->slots[at];
            if (slot.plug.load(std::memory_order_acquire) == plug) return slot.driver.load(std::memory_order_acquire);
        }
    }
    return nullptr;
}

// Calls made while main runs, before the plug is known, find no driver and
// are answered 0, as a module without a host would be.
int32_t SE_CDECL Callback(SEPlug* plug, int32_t opcode, int32_t index, int32_t value, void* ptr, float) {
    ModuleDriver* driver = Find(plug);
    return driver ? driver->OnCallback(opcode, index, value, ptr) : 0;
}

// The flag keeps a null text apart from an empty one, which the string alone could not.
void CopyText(const char* text, std::string& out, bool& has) {
    has = text != nullptr;
    out = text ? text : "";
}

}  // namespace

std::unique_ptr<ModuleDriver> ModuleDriver::Create(const sehost::Library& library, std::string* error) {
    SEPlug* plug = library.factory() ? library.factory()(&Callback) : nullptr;
    if (!plug) {
        if (error) *error = library.path() + ": the module's main returned null";
        return nullptr;
    }
    std::unique_ptr<ModuleDriver> driver(new ModuleDriver(plug));
    if (!Register(plug, driver.get())) {
        if (error) *error = "out of memory for the table of instances";
        return nullptr;  // the destructor closes the module
    }
    for (int32_t i = 0; i < 65536; ++i) {
        PinInfo info{};
        if (!driver->Dispatch(kSeDescribePin, i, 0, &info)) break;
        sehost::PinDescription pin;
        pin.index = i;
        pin.variable = info.variable;
        pin.direction = info.direction;
        pin.data_type = info.data_type;
        CopyText(info.name, pin.name, pin.has_name);
        CopyText(info.default_value, pin.default_value, pin.has_default);
        CopyText(info.extra, pin.extra, pin.has_extra);
        driver->m_pins.push_back(pin);
    }
    if (driver->m_pins.empty()) {
        if (error) *error = library.path() + ": the module describes no pins";
        return nullptr;
    }
    ModuleInfo module{};
    if (driver->Dispatch(kSeDescribeModule, 0, 0, &module) && module.unique_id) driver->m_unique_id = module.unique_id;
    driver->m_connected.assign(driver->m_pins.size(), 1);
    driver->m_buffers.assign(driver->m_pins.size(), std::vector<float>(static_cast<size_t>(driver->m_block_size), 0.0f));
    return driver;
}

// Closing comes before unregistering, so callbacks the module makes while it closes still find
// this driver.
ModuleDriver::~ModuleDriver() {
    Dispatch(kSeClose);
    Unregister(m_plug);
}

int32_t ModuleDriver::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    return m_plug->dispatcher(m_plug, opcode, index, value, ptr, opt);
}

void ModuleDriver::SetSampleRate(float rate) { Dispatch(kSeSetSampleRate, 0, 0, nullptr, rate); }

// Resizing may move the buffers and leave the module's stream pointers stale; Open and Process aim
// them again before samples are processed.
void ModuleDriver::SetBlockSize(int32_t frames) {
    if (frames < 1) frames = 1;
    m_block_size = frames;
    Dispatch(kSeSetBlockSize, 0, frames);
    for (auto& buffer : m_buffers) buffer.assign(static_cast<size_t>(frames), 0.0f);
}

// Both clocks are reset before the opcode, so a module that asks for the time while opening gets
// 0.
void ModuleDriver::Open() {
    m_host_clock = 0;
    m_buffer_start = 0;
    Dispatch(kSeOpen);
    AimStreams();
}

void ModuleDriver::AimStreams() {
    for (size_t i = 0; i < m_pins.size(); ++i) {
        if (!m_pins[i].IsStream() || !m_pins[i].variable) continue;
        float* data = m_buffers[i].data();
        // Copies the pointer itself, not samples: the module's variable is a float pointer that
        // receives the buffer's address.
        std::memcpy(m_pins[i].variable, &data, sizeof data);
    }
}

void ModuleDriver::SetConnected(int32_t pin, bool connected) {
    if (pin >= 0 && static_cast<size_t>(pin) < m_connected.size()) m_connected[static_cast<size_t>(pin)] = connected;
}

void ModuleDriver::SendPinUpdate(int32_t pin, int32_t status, int32_t value, uint32_t ahead) {
    SeHostEvent record = HostRecordOf(PinUpdateEvent(m_host_clock + ahead, pin, status, value));
    Dispatch(kSeAddEvent, 0, 0, record.bytes);
}

void ModuleDriver::Resume() { Dispatch(kSeResume); }

// A frame count outside the range is ignored, as more would run past the buffers. While the module
// runs, both clocks give the block's start: with the clock at 1024 and 256 frames, both answer
// 1024, and the host clock then becomes 1280.
void ModuleDriver::Process(int32_t frames) {
    if (frames < 1 || frames > m_block_size) return;
    AimStreams();
    m_buffer_start = m_host_clock;
    m_plug->process(m_plug, 0, frames);
    m_host_clock += static_cast<uint32_t>(frames);
}

int32_t ModuleDriver::OnCallback(int32_t opcode, int32_t index, int32_t, void*) {
    switch (opcode) {
    case kHostIsPinConnected:
        return index >= 0 && static_cast<size_t>(index) < m_connected.size() && m_connected[static_cast<size_t>(index)]
                   ? 1
                   : 0;
    case kHostGetSampleClock:
        return static_cast<int32_t>(m_host_clock);
    case kHostGetBufferStart:
        return static_cast<int32_t>(m_buffer_start);
    case kHostIdle:
        // A running count, so Plugin::Run can compare it before and after Process to see whether
        // that block brought a notice.
        ++m_idle_notices;
        return 0;
    case kHostGetPinCount:
        return static_cast<int32_t>(m_pins.size());
    default:  // output statuses (opcode 0) go nowhere: the LV2 host has no wires to forward them on
        return 0;
    }
}

}  // namespace selv2
