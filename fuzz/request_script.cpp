/*
 * Interprets a byte string as calls on a hosted module. RunRequestScript wraps the bytes in a
 * Reader and hands it to a Session, whose Run takes one byte to choose a request and lets that
 * request read its own arguments. Meaning therefore depends on position: changing how many bytes a
 * request reads, or the size of a table indexed by a byte, changes what stored scripts do. The
 * Session owns one instance at a time, and its sample budget spans all of them.
 */
#include "fuzz/request_script.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "host/instance.h"

namespace sefuzz {
namespace {

// Reads the script; past its end every read answers 0.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_at >= m_size; }
    // The only bounds check in the class; the wider reads are built on it, so a request cut off by
    // the end still completes, with zeros.
    uint8_t U8() { return m_at < m_size ? m_data[m_at++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
    uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }
    float F32() {
        const uint32_t bits = U32();
        float value;
        // Copying the bits allows any float pattern, NaN payloads and subnormals included, without
        // breaking aliasing rules.
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

const float kRates[] = {8000.0f, 11025.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f, 12345.678f};
const float kSpecial[] = {0.0f,     -0.0f,  FLT_MIN, -FLT_MIN, 1e-40f, 0.5f,  -0.5f, 1.0f,
                          -1.0f,    1e5f,   -1e5f,   FLT_MAX,  std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 10.0f};
constexpr int64_t kSampleBudget = 1 << 18;  // per script, so that every run is quick
// Bounds scripts made of requests that use no sample budget.
constexpr int kRequestLimit = 4096;

class Session {
public:
    // Renew runs in the body, after the member initialisers, so the first instance exists before
    // Run looks at it.
    explicit Session(ModuleFactory factory) : m_factory(factory) { Renew(); }

    void Run(Reader& in) {
        for (int request = 0; request < kRequestLimit && !in.empty() && m_budget > 0; ++request) {
            // Checked before every request, since the previous one may have replaced the instance
            // with one that failed.
            if (!m_instance->ok()) return;
            switch (in.U8() % 12) {
            case 0: m_instance->SetSampleRate(kRates[in.U8() % (sizeof kRates / sizeof kRates[0])]); break;
            case 1:
                m_block = 1 + in.U16() % 8192;
                m_instance->SetBlockSize(m_block);
                break;
            case 2: m_instance->Open(); break;  // a second open is allowed too
            case 3: Update(in); break;
            case 4: Process(in); break;
            case 5:
                if (in.U8() & 1) m_instance->SetHostClock(m_instance->HostClock() + in.U16());
                m_instance->Resume();
                break;
            case 6: m_instance->SetConnected(Pin(in.U8()), (in.U8() & 1) != 0); break;
            case 7: {
                // Reaches up to two indexes past the table; the added 2 also keeps the divisor
                // above zero for a module without pins.
                PinInfo info{};
                m_instance->Dispatch(kSeDescribePin, in.U8() % (Pins() + 2), 0, &info);
                m_instance->QueueEmpty();
                break;
            }
            case 8:
                if (in.U8() % 4 == 0) Renew();
                break;
            // Asks for 0, -1 or -2 frames, which the Process helper below cannot produce.
            case 9: m_instance->Process(in.U8() % 64, -static_cast<int32_t>(in.U8() % 3)); break;
            case 10: {
                // Opcodes without a meaning, and the record opcodes with no record.
                const uint8_t which = in.U8();
                // An odd byte gives opcodes 11 to 138 (5 gives 13); an even one picks a host query
                // (6 gives kSeHostQuery4, 4 gives kSeHostQuery5).
                const int32_t opcode = which & 1 ? 11 + which / 2 : (which / 2) % 2 ? kSeHostQuery4 : kSeHostQuery5;
                m_instance->Dispatch(opcode, static_cast<int32_t>(in.U32()), static_cast<int32_t>(in.U32()), nullptr);
                const int32_t record_opcodes[] = {kSeDescribePin, kSeAddEvent, kSeDescribeModule};
                m_instance->Dispatch(record_opcodes[which % 3], 0, 0, nullptr);
                break;
            }
            case 11: {
                // Data events and events of unknown types.
                SeEvent event{};
                event.time_stamp = m_instance->HostClock() + in.U8();
                event.event_type = in.U8() & 1 ? kSeEventData : 99;
                event.int_value = static_cast<int32_t>(in.U32());
                event.int_value2 = static_cast<int32_t>(in.U32());
                m_instance->SendEvent(event);
                break;
            }
            }
        }
    }

private:
    int32_t Pins() const { return static_cast<int32_t>(m_instance->pins().size()); }

    // Mostly pins of the table, sometimes just past it, now and then wild.
    int32_t Pin(uint8_t byte) const {
        // 0xFF gives -1, and 0xF8 to 0xFE give indexes above 16 million, which still fit in
        // int32_t.
        if (byte >= 0xF8) return byte == 0xFF ? -1 : 65536 * byte;
        return byte % (Pins() + 2);
    }

    void Renew() {
        // Destroys the old instance first; resetting straight to the new one would have both alive
        // for a moment.
        m_instance.reset();
        m_instance.reset(new sehost::Instance(m_factory));
        m_instance->SetRecording(false, 0);
        m_block = 1024;
        m_inputs.clear();
        for (const auto& pin : m_instance->pins())
            if (pin.IsStream() && (pin.IsInput() || pin.direction == PinDirection::Setting)) m_inputs.push_back(pin.index);
    }

    void Update(Reader& in) {
        const int32_t pin = Pin(in.U8());
        const uint8_t flags = in.U8();
        const int32_t status = flags % 3;
        const int32_t value = static_cast<int32_t>(in.U32());
        const uint32_t delta = in.U16();
        const uint32_t clock = m_instance->HostClock();
        // The top flag bit puts the stamp in the past. The arithmetic is unsigned and wraps: clock
        // 10 minus delta 20 gives 4294967286.
        m_instance->SendPinUpdate(pin, flags & 0x80 ? clock - delta : clock + delta, status, value);
    }

    void Process(Reader& in) {
        const int32_t frames = 1 + in.U16() % m_block;
        const int32_t offset = in.U8() % 64;
        const uint8_t mode = in.U8() % 4;
        // Comes before the buffer pointers are taken and covers the offset as well, as writing
        // starts there.
        m_instance->ReserveBuffers(offset + frames);
        for (int32_t pin : m_inputs) {
            float* buffer = m_instance->Buffer(pin) + offset;
            switch (mode) {
            case 0: {  // a few samples from the script, repeated
                float table[8];
                const int count = 1 + in.U8() % 8;
                for (int i = 0; i < count; ++i) table[i] = in.F32();
                for (int32_t k = 0; k < frames; ++k) buffer[k] = table[k % count];
                break;
            }
            case 1: {  // noise in [-1, 1]
                // The low bit is forced on because xorshift never leaves a state of zero.
                uint32_t state = in.U32() | 1u;
                for (int32_t k = 0; k < frames; ++k) {
                    state ^= state << 13;
                    state ^= state >> 17;
                    state ^= state << 5;
                    buffer[k] = static_cast<float>(static_cast<double>(state) / 2147483648.0 - 1.0);
                }
                break;
            }
            case 2: {
                const float value = in.F32();
                for (int32_t k = 0; k < frames; ++k) buffer[k] = value;
                break;
            }
            default: {
                const float value = kSpecial[in.U8() % (sizeof kSpecial / sizeof kSpecial[0])];
                for (int32_t k = 0; k < frames; ++k) buffer[k] = value;
                break;
            }
            }
        }
        m_instance->Process(offset, frames);
        // Run tests the budget only between requests, so the last block may take it below zero, by
        // fewer than 8192 samples.
        m_budget -= frames;
    }

    ModuleFactory m_factory;
    std::unique_ptr<sehost::Instance> m_instance;
    int32_t m_block = 1024;
    std::vector<int32_t> m_inputs;
    int64_t m_budget = kSampleBudget;
};

}  // namespace

void RunRequestScript(ModuleFactory factory, const uint8_t* data, size_t size) {
    if (!factory) return;
    Reader in(data, size);
    Session session(factory);
    session.Run(in);
}

}  // namespace sefuzz
