/*
 * Keeps a record of the running check in one fixed block and writes its note to stderr when the
 * process dies. The setters, getters and crash handlers all reach the record through Area(), so a
 * switch to another block takes effect everywhere at once. Each platform's handler ends in
 * WriteNote(); on Windows an armed thread can then jump back to its guard instead of ending the
 * process.
 */
#include "tools/validator/crash_note.h"

#include <atomic>
#include <csignal>
#include <cstring>

#include "tools/validator/sanitizer_build.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#if SE_SANITIZER_BUILD
extern "C" void __sanitizer_set_death_callback(void (*callback)(void));
#endif

namespace sevalidate {
namespace {

// Plain data in a page of its own: on Linux shared with the processes the
// guard forks, so that the parent reads what a crashed child was doing.
struct Shared {
    char note[1024];
    char case_text[1024];
    int64_t cases;
};

Shared* g_kept_in = nullptr;

// The mapping is made on the first call, so that call must come before a fork for parent and child
// to share it. If mmap fails, a private static stands in: notes still print, but a child's writes
// stay invisible to its parent.
Shared* Area() {
    if (g_kept_in) return g_kept_in;
    static Shared* area = [] {
#if defined(_WIN32)
        static Shared local;
        return &local;
#else
        void* p = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            static Shared local;
            return &local;
        }
        return static_cast<Shared*>(p);
#endif
    }();
    return area;
}

std::atomic<bool> g_installed{false};

// Cuts to size - 1 bytes and terminates: a 2000-byte text in a 1024-byte field keeps 1023. A size
// of 0 would wrap around.
void Copy(char* to, size_t size, const std::string& text) {
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

// Uses only fixed text and direct system writes, because the heap or stdio locks may be unusable
// after a crash.
void WriteNote() {
    static const char kHead[] = "se_validate: the module crashed during ";
    const char* note = Area()->note;
    const size_t length = std::strlen(note);
#if defined(_WIN32)
    DWORD written = 0;
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    WriteFile(err, kHead, sizeof kHead - 1, &written, nullptr);
    WriteFile(err, note, static_cast<DWORD>(length), &written, nullptr);
    WriteFile(err, "\n", 1, &written, nullptr);
#else
    if (write(2, kHead, sizeof kHead - 1) < 0 || write(2, note, length) < 0 || write(2, "\n", 1) < 0) {
        // Nothing more can be done from here.
    }
#endif
}

#if defined(_WIN32)
void* volatile g_jump = nullptr;
volatile DWORD g_jump_thread = 0;
volatile DWORD g_code = 0;

bool Fatal(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_PRIV_INSTRUCTION:
        return true;
    default:
        return false;
    }
}

LONG WINAPI OnUnhandled(EXCEPTION_POINTERS* info) {
    WriteNote();
    void* jump = g_jump;
    if (jump && g_jump_thread == GetCurrentThreadId() && info && Fatal(info->ExceptionRecord->ExceptionCode)) {
        g_code = info->ExceptionRecord->ExceptionCode;
        // Cleared before jumping, so one arming catches one exception and a later one ends the
        // process.
        g_jump = nullptr;
        __builtin_longjmp(static_cast<void**>(jump), 1);
    }
    // The process ends with the exception's code as its status, without
    // a debugger being called in: the parent (or the shell) reads that.
    return EXCEPTION_EXECUTE_HANDLER;
}

void OnAbort(int) { WriteNote(); }
#elif !SE_SANITIZER_BUILD
void OnFatalSignal(int signal_number) {
    WriteNote();
    // With the default action back, raising the signal again ends the process with that signal as
    // its status instead of re-entering this handler.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}
#endif

}  // namespace

void InstallCrashReporter() {
    // Creates the record now, so that no handler has to map memory.
    Area();
    if (g_installed.exchange(true)) return;
#if defined(_WIN32)
    SetUnhandledExceptionFilter(&OnUnhandled);
    std::signal(SIGABRT, &OnAbort);
#elif SE_SANITIZER_BUILD
    __sanitizer_set_death_callback(&WriteNote);
#else
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(s, &OnFatalSignal);
#endif
}

void SetCrashNote(const std::string& note) { Copy(Area()->note, sizeof Area()->note, note); }

void SetCrashCase(const std::string& text, int64_t cases) {
    Copy(Area()->case_text, sizeof Area()->case_text, text);
    Area()->cases = cases;
}

std::string CrashNote() { return Area()->note; }
std::string CrashCase() { return Area()->case_text; }
int64_t CrashCases() { return Area()->cases; }

size_t CrashProgressBytes() { return sizeof(Shared); }

void KeepCrashProgressIn(void* block) {
    // Copy first, switch second: once g_kept_in is set, Area() is the block itself and the earlier
    // progress would be lost.
    std::memcpy(block, Area(), sizeof(Shared));
    g_kept_in = static_cast<Shared*>(block);
}

void AdoptCrashProgress(const std::string& bytes) {
    if (bytes.size() < sizeof(Shared)) return;
    Shared* area = Area();
    std::memcpy(area, bytes.data(), sizeof(Shared));
    // The writer may have died in the middle of a copy, and the getters read up to a terminator.
    area->note[sizeof area->note - 1] = '\0';
    area->case_text[sizeof area->case_text - 1] = '\0';
}

#if defined(_WIN32)
void ArmCrashJump(void* jump_buffer, unsigned long thread_id) {
    // The thread is stored before the pointer, since a non-null g_jump is what marks the jump as
    // armed.
    g_jump_thread = thread_id;
    g_jump = jump_buffer;
}
void DisarmCrashJump() { g_jump = nullptr; }
unsigned long CaughtExceptionCode() { return g_code; }
#else
void ArmCrashJump(void*, unsigned long) {}
void DisarmCrashJump() {}
unsigned long CaughtExceptionCode() { return 0; }
#endif

}  // namespace sevalidate
