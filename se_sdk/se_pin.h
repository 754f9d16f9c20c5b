// Pins and the description records a module fills for the host.
#pragma once

#include <cstddef>
#include <cstdint>

class SEModule_base;

// How a pin's signal behaves; ordered, and compared as signed integers.
// The enumerations are scoped by a struct so that their plain values
// (PinStatus::Streaming) still convert to the int32 fields they travel in.
struct PinStatus {
    enum Value : int32_t {
        Static = 0,     // constant
        OneOff = 1,     // a single change; falls back to Static once the module is told
        Streaming = 2,  // changes all the time
    };
};

// For the host only; the layer never reads it.
struct PinDirection {
    enum Value : int32_t {
        In = 0,
        Out = 1,
        Setting = 3,
    };
};

// The kind of module member a pin is bound to, and what a pin update does.
struct PinDataType {
    enum Value : int32_t {
        List = 0,      // 16-bit entry number: low 16 bits of the value are stored
        HostValue = 1, // the update's value goes to the host with opcode 2; nothing stored
        // 2, 3: nothing stored
        Bool = 4,      // one byte: 1 when the value is nonzero, else 0
        Stream = 5,    // pointer to float, aimed by the host at the pin buffer; nothing stored
        Int = 6,       // 32-bit value stored unchanged
    };
};

// Filled by DescribePin. Offsets are those of the host's record (32-bit).
// A module sets only the fields its pin table lists; the others keep what
// the record held before the call.
struct PinInfo {
    void* variable;             // address of the module member bound to the pin
    int32_t direction;          // PinDirection
    int32_t data_type;          // PinDataType
    const char* name;           // shown by the host
    const char* default_value;  // default as text ("5" = 5 V on a stream)
    const char* extra;          // List: comma-separated choices; some streams: four numbers
};

// Filled by DescribeModule. The texts live as long as the library.
struct ModuleInfo {
    const char* name;       // display name
    const char* unique_id;  // identifies the module type; begins with the maker's name
    const char* about;      // lines separated by '\n'
};

#if defined(__i386__) || defined(_M_IX86)
static_assert(offsetof(PinInfo, variable) == 0 && offsetof(PinInfo, direction) == 4 &&
                  offsetof(PinInfo, data_type) == 8 && offsetof(PinInfo, name) == 12 &&
                  offsetof(PinInfo, default_value) == 16 && offsetof(PinInfo, extra) == 20,
              "PinInfo offsets");
static_assert(offsetof(ModuleInfo, name) == 0 && offsetof(ModuleInfo, unique_id) == 4 &&
                  offsetof(ModuleInfo, about) == 8,
              "ModuleInfo offsets");
#endif

// One row of a module's pin list, as its DescribePin hands it out. A null
// default or extra text means "not set": the record keeps what it held.
struct PinSpec {
    const char* name;
    int32_t direction;      // PinDirection
    int32_t data_type;      // PinDataType
    const char* default_value;
    const char* extra;
};

// A DescribePin made from a table: fills `info` from row `index` and binds
// the pin to variables[index]; answers false, leaving the record as it was,
// for an index past the last row (or below 0), which ends the pin list.
template <int32_t N>
bool DescribeFromTable(const PinSpec (&table)[N], void* const (&variables)[N], int32_t index,
                       PinInfo& info) {
    if (index < 0 || index >= N) return false;
    const PinSpec& pin = table[index];
    info.variable = variables[index];
    info.name = pin.name;
    info.direction = pin.direction;
    info.data_type = pin.data_type;
    if (pin.default_value) info.default_value = pin.default_value;
    if (pin.extra) info.extra = pin.extra;
    return true;
}

// A module's description, as its DescribeModule hands it out: one constant
// per module, given to DescribeFromTable.
struct ModuleSpec {
    const char* name;
    const char* unique_id;
    const char* about;
};

// A DescribeModule made from a ModuleSpec: fills every field, answers true.
inline bool DescribeFromTable(const ModuleSpec& module, ModuleInfo& info) {
    info.name = module.name;
    info.unique_id = module.unique_id;
    info.about = module.about;
    return true;
}

// One entry of the pin table, built at open from the module's description.
// Pins exist from open until the module is destroyed; index, data type and
// variable never change after Init.
class SEPin {
public:
    SEPin() = default;  // the table is created with this; Init fills the members
    virtual ~SEPin() = default;

    // Called by the base's OnOpen for each table entry. Status becomes Static.
    void Init(SEModule_base* module, int32_t index, int32_t data_type, void* variable);

    // Applies a pin-update event when it falls due (from HandleEvent). The
    // module is told through OnPinStatusChange after the status and the value
    // are stored, so it sees both at the event's clock; a OneOff falls back
    // to Static once the module has been told.
    void OnUpdate(int32_t status, int32_t value);

    // Sends an output pin's new status to the host, effective at `clock`
    // (host opcode 0, the clock in the pointer argument). The answer is ignored.
    void TransmitStatus(uint32_t clock, int32_t status);

    // True when the host answers nonzero to opcode 1 for this pin; false
    // without a callback.
    bool IsConnected();

    // Input Stream pins only: the sample of the pin's buffer at the module's
    // current sample clock, indexed from the buffer start the host reports
    // (opcode 8). Answers 0 when no buffer is bound.
    float GetValue();

    int32_t GetStatus() const { return m_status; }
    int32_t GetIndex() const { return m_index; }
    int32_t GetDataType() const { return m_data_type; }
    SEModule_base* GetModule() const { return m_module; }

private:
    void* m_variable = nullptr;
    SEModule_base* m_module = nullptr;
    int32_t m_index = -1;
    int32_t m_status = PinStatus::Static;
    int32_t m_data_type = 2;  // stores nothing until Init
};
