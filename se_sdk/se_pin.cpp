/*
 * Stores pin updates in the variables a module bound to its pins, and passes status and queries to
 * the host. OnOpen binds pins through Init; later each due pin event reaches OnUpdate, which acts
 * by data type, then tells the module. GetValue instead reads a buffer at the module's sample
 * clock.
 */
#include "se_pin.h"

#include <cstring>

#include "se_module_base.h"

void SEPin::Init(SEModule_base* module, int32_t index, int32_t data_type, void* variable) {
    m_module = module;
    // Extra host pins all receive the last described pin's index, so this can differ from the
    // table position.
    m_index = index;
    m_data_type = data_type;
    m_variable = variable;
    m_status = PinStatus::Static;
}

void SEPin::OnUpdate(int32_t status, int32_t value) {
    m_status = status;
    switch (m_data_type) {
    case PinDataType::List:
        if (m_variable) {
            // Only two bytes are written: 0x12345 stores 0x2345.
            const uint16_t low = static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu);
            std::memcpy(m_variable, &low, sizeof low);
        }
        break;
    case PinDataType::HostValue:
        if (m_module) m_module->CallHost(kHostPinValue, m_index, value);
        break;
    case PinDataType::Bool:
        if (m_variable) *static_cast<unsigned char*>(m_variable) = value != 0 ? 1 : 0;
        break;
    case PinDataType::Int:
        if (m_variable) std::memcpy(m_variable, &value, sizeof value);
        break;
    default:  // Stream and the unnamed types store nothing
        break;
    }
    if (m_module) m_module->OnPinStatusChange(*this);
    // Reset only after the callback, so the module still sees OneOff.
    if (status == PinStatus::OneOff) m_status = PinStatus::Static;
}

void SEPin::TransmitStatus(uint32_t clock, int32_t status) {
    if (!m_module) return;
    // The clock travels as an integer in the pointer argument.
    m_module->CallHost(kHostSetPinStatus, m_index, status,
                       reinterpret_cast<void*>(static_cast<uintptr_t>(clock)));
}

bool SEPin::IsConnected() {
    return m_module && m_module->CallHost(kHostIsPinConnected, m_index) != 0;
}

float SEPin::GetValue() {
    if (!m_module || !m_variable) return 0.0f;
    // The variable holds a buffer pointer, not the sample itself.
    const float* buffer = *static_cast<float* const*>(m_variable);
    if (!buffer) return 0.0f;
    // Start 0xFFFFFFF0 with clock 0x10 gives element 32.
    const uint32_t start = static_cast<uint32_t>(m_module->CallHost(kHostGetBufferStart, m_index));
    // Unsigned difference: the clocks wrap modulo 2^32 together.
    const uint32_t element = m_module->SampleClock() - start;
    return buffer[element];
}
