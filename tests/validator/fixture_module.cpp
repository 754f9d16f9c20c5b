// A small gain module for the validator's own tests, built once per fault
// with SE_FIXTURE_FAULT naming the one thing it does wrong (0: nothing), so
// that each test can see the validator catch exactly that fault.
//
// Pins: 0 "In" and 1 "Level" (streams in), 2 "Out" (stream out), 3 "Choice"
// (list). Out = In * Level, or a one-pole smoothing of it in the faults that
// need state.
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "se_sdk/se_entry.h"
#include "se_sdk/se_module_base.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/syscall.h>
#include <unistd.h>
#endif

#define FAULT_NONE 0
#define FAULT_OVERRUN 1         // writes the sample after the block
#define FAULT_UNWRITTEN 2       // leaves the last sample of each stretch alone
#define FAULT_ALLOC 3           // allocates and frees in every process call
#define FAULT_NAN 4             // puts out NaN now and then
#define FAULT_SUBNORMAL 5       // puts out a subnormal value on silence
#define FAULT_LOCK 6            // takes a lock in every process call
#define FAULT_SYSCALL 7         // makes a system call in every process call
#define FAULT_INPUT_WRITE 8     // overwrites its input buffer
#define FAULT_SHARED_STATE 9    // state shared by every instance
#define FAULT_STICKY_NAN 10     // a NaN input poisons its state for good
#define FAULT_LEAK 11           // allocates at open, never frees
#define FAULT_CALL_BOUNDARY 12  // output depends on where the host's calls begin
#define FAULT_EMPTY_BLOCK 13    // writes output in a block of no samples
#define FAULT_CRASH 14          // crashes on a NaN input
#define FAULT_UNSTABLE 15       // a feedback that reaches 1 at the top of "Level" and grows beyond it
#define FAULT_FALSE_IDLE 16     // says it is idle as soon as its input is static, with its tail still sounding
// Faults that end or stall the process the module runs in: in "main" (the
// module's constructor), or in a process call with a NaN input.
#define FAULT_MAIN_CRASH 17
#define FAULT_MAIN_EXIT 18      // exit(0): a process that ends "successfully"
#define FAULT_MAIN_ABORT 19
#define FAULT_MAIN_HANG 20
#define FAULT_PROCESS_EXIT 21
#define FAULT_PROCESS_ABORT 22
#define FAULT_PROCESS_HANG 23
#define FAULT_FAINT_TAIL 24     // a limit cycle 80 dB (under "Choice" B 20 dB) below its loudest output holds for good
#define FAULT_FAR_SWINGS 25     // an oscillator whose level grows while "Level" swings between far values

#ifndef SE_FIXTURE_FAULT
#define SE_FIXTURE_FAULT FAULT_NONE
#endif

namespace {
std::atomic<int64_t> g_shared_counter{0};
std::mutex g_lock;
float* volatile g_sink = nullptr;
// An address in the never-mapped first page: storing to it is an access
// violation everywhere (not null, which UBSan would report before the store).
volatile uintptr_t g_unmapped = 16;
// An endless loop that no compiler may take out.
volatile bool g_forever = true;

// The faults that end or stall the process, where they happen.
[[maybe_unused]] void EndTheProcess(int fault) {
    switch (fault) {
    case FAULT_MAIN_CRASH: *reinterpret_cast<float*>(g_unmapped) = 0.0f; break;
    case FAULT_MAIN_EXIT:
    case FAULT_PROCESS_EXIT: std::exit(0);
    case FAULT_MAIN_ABORT:
    case FAULT_PROCESS_ABORT: std::abort();
    case FAULT_MAIN_HANG:
    case FAULT_PROCESS_HANG:
        while (g_forever) {
        }
        break;
    default: break;
    }
}
}  // namespace

class Module : public SEModule_base {
public:
    explicit Module(HostCallback callback) : SEModule_base(callback) {
        SetProcessFunction(&Module::ProcessSamples);
#if SE_FIXTURE_FAULT >= FAULT_MAIN_CRASH && SE_FIXTURE_FAULT <= FAULT_MAIN_HANG
        EndTheProcess(SE_FIXTURE_FAULT);
#endif
#if SE_FIXTURE_FAULT == FAULT_LOCK && defined(_WIN32)
        InitializeCriticalSection(&m_section);
#endif
    }
#if SE_FIXTURE_FAULT == FAULT_LOCK && defined(_WIN32)
    ~Module() override { DeleteCriticalSection(&m_section); }
    CRITICAL_SECTION m_section;
#else
    ~Module() override = default;
#endif

    void OnOpen() override {
        SEModule_base::OnOpen();
        m_state = 0.0f;
        m_choice = 0;
#if SE_FIXTURE_FAULT == FAULT_LEAK
        g_sink = new float[16];
#endif
    }

    bool DescribeModule(ModuleInfo& info) override {
        info.name = "Validator Fixture";
        info.unique_id = "validator fixture";
        info.about = "a module for the validator's tests";
        return true;
    }

    bool DescribePin(int32_t index, PinInfo& info) override {
        switch (index) {
        case 0: return Stream(info, &m_in, PinDirection::In, "In", "0");
        case 1: return Stream(info, &m_level, PinDirection::In, "Level", "5");
        case 2: return Stream(info, &m_out, PinDirection::Out, "Out", nullptr);
        case 3:
            info.variable = &m_choice;
            info.direction = PinDirection::In;
            info.data_type = PinDataType::List;
            info.name = "Choice";
            info.default_value = "0";
            info.extra = "A,B";
            return true;
        default: return false;
        }
    }

#if SE_FIXTURE_FAULT == FAULT_CALL_BOUNDARY || SE_FIXTURE_FAULT == FAULT_EMPTY_BLOCK
    void ProcessBlock(int32_t offset, int32_t frames) override {
#if SE_FIXTURE_FAULT == FAULT_EMPTY_BLOCK
        if (frames <= 0) {
            if (m_out) m_out[offset] = 0.0f;
            return;
        }
#endif
        m_call_start = true;
        SEModule_base::ProcessBlock(offset, frames);
    }
#endif

    void ProcessSamples(int32_t offset, int32_t frames) {
        float* in = m_in + offset;
        const float* level = m_level + offset;
        float* out = m_out + offset;
        int32_t count = frames;
#if SE_FIXTURE_FAULT == FAULT_UNWRITTEN
        count = frames - 1;
#endif
#if SE_FIXTURE_FAULT == FAULT_ALLOC
        g_sink = new float[static_cast<size_t>(frames)];
        delete[] g_sink;
#endif
#if SE_FIXTURE_FAULT == FAULT_LOCK && defined(_WIN32)
        // The Windows lock the validator sees through the module's imports.
        EnterCriticalSection(&m_section);
        LeaveCriticalSection(&m_section);
#elif SE_FIXTURE_FAULT == FAULT_LOCK
        std::lock_guard<std::mutex> lock(g_lock);
#endif
#if SE_FIXTURE_FAULT == FAULT_SYSCALL
#if defined(_WIN32)
        Sleep(0);
#else
        syscall(SYS_getppid);
#endif
#endif
        for (int32_t k = 0; k < count; ++k) {
            // Subnormal values are flushed on the way in and on the way out:
            // they neither cost time here nor reach the next module.
            float y = static_cast<float>(static_cast<double>(Flush(in[k])) * Flush(level[k]));
            y = Flush(y);
#if SE_FIXTURE_FAULT == FAULT_STICKY_NAN || SE_FIXTURE_FAULT == FAULT_CRASH
            if (SE_FIXTURE_FAULT == FAULT_CRASH && std::isnan(in[k])) *reinterpret_cast<float*>(g_unmapped) = 0.0f;
            m_state = static_cast<float>(0.5 * m_state + 0.5 * static_cast<double>(y));
            y = m_state;
#endif
#if SE_FIXTURE_FAULT == FAULT_UNSTABLE
            // y = in + (0.9 + 0.1 * level) * y1: stable for "Level" below 10 V.
            m_state = Flush(static_cast<float>(static_cast<double>(in[k]) + (0.9 + 0.1 * static_cast<double>(level[k])) * m_state));
            y = m_state;
#endif
#if SE_FIXTURE_FAULT == FAULT_FALSE_IDLE
            // A leaky integrator: its tail outlasts the input by thousands of samples.
            m_state = Flush(static_cast<float>(0.01 * static_cast<double>(in[k]) + 0.999 * m_state));
            y = m_state;
#endif
#if SE_FIXTURE_FAULT >= FAULT_PROCESS_EXIT && SE_FIXTURE_FAULT <= FAULT_PROCESS_HANG
            if (std::isnan(in[k])) EndTheProcess(SE_FIXTURE_FAULT);
#endif
#if SE_FIXTURE_FAULT == FAULT_FAINT_TAIL
            // A float state that stalls instead of decaying: +-1e-4 of the
            // loudest output so far (-80 dB; under "Choice" B 0.1, -20 dB),
            // alternating, added for good.
            if (std::isfinite(y)) m_state = std::fmax(m_state, (m_choice ? 0.1f : 1e-4f) * std::fabs(y));
            m_sign = -m_sign;
            y = Flush(y + m_sign * m_state);
#endif
#if SE_FIXTURE_FAULT == FAULT_FAR_SWINGS
            // A sine of its own (it holds by design) that every swing of
            // "Level" from beyond +-10 V to beyond the other side makes louder.
            if (std::fabs(level[k]) > 1.0f && level[k] * m_last_level < -1.0f) m_amplitude *= 1.5f;
            m_last_level = level[k];
            m_phase = std::fmod(m_phase + 0.05, 6.283185307179586);
            y = Flush(static_cast<float>(m_amplitude * 0.5 * std::sin(m_phase)));
#endif
#if SE_FIXTURE_FAULT == FAULT_NAN
            if (++m_count % 1000 == 999) y = std::nanf("");
#endif
#if SE_FIXTURE_FAULT == FAULT_SUBNORMAL
            if (in[k] == 0.0f) y = FLT_MIN / 4.0f;
#endif
#if SE_FIXTURE_FAULT == FAULT_SHARED_STATE
            if (g_shared_counter.fetch_add(1) % 7 == 0) y = static_cast<float>(y + 0.001);
#endif
#if SE_FIXTURE_FAULT == FAULT_CALL_BOUNDARY
            if (m_call_start) {
                y = 0.0f;
                m_call_start = false;
            }
#endif
            out[k] = y;
#if SE_FIXTURE_FAULT == FAULT_INPUT_WRITE
            in[k] = 0.0f;
#endif
        }
#if SE_FIXTURE_FAULT == FAULT_OVERRUN
        out[frames] = 0.0f;
#endif
#if SE_FIXTURE_FAULT == FAULT_FALSE_IDLE
        if (GetPin(0).GetStatus() != PinStatus::Streaming) CallHost(kHostIdle);
#endif
    }

private:
    static float Flush(float v) { return std::fabs(v) < FLT_MIN ? 0.0f : v; }

    static bool Stream(PinInfo& info, float** variable, int32_t direction, const char* name, const char* value) {
        info.variable = variable;
        info.direction = direction;
        info.data_type = PinDataType::Stream;
        info.name = name;
        if (value) info.default_value = value;
        return true;
    }

    float* m_in = nullptr;
    float* m_level = nullptr;
    float* m_out = nullptr;
    int32_t m_choice = 0;
    float m_state = 0.0f;
    float m_sign = 1.0f;
    float m_amplitude = 1.0f, m_last_level = 0.0f;
    double m_phase = 0.0;
    int64_t m_count = 0;
    bool m_call_start = false;
};

SE_EXPORT_MODULE(Module)
