#include "tools/validator/crash_note.h"

#include <atomic>
#include <csignal>
#include <cstring>

#include "tools/validator/sanitizer_build.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#if SE_SANITIZER_BUILD
extern "C" void __sanitizer_set_death_callback(void (*callback)(void));
#endif

namespace sevalidate {
namespace {

char g_note[1024];
std::atomic<bool> g_installed{false};

void WriteNote() {
    static const char kHead[] = "se_validate: the module crashed during ";
    const size_t length = std::strlen(g_note);
#if defined(_WIN32)
    DWORD written = 0;
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    WriteFile(err, kHead, sizeof kHead - 1, &written, nullptr);
    WriteFile(err, g_note, static_cast<DWORD>(length), &written, nullptr);
    WriteFile(err, "\n", 1, &written, nullptr);
#else
    if (write(2, kHead, sizeof kHead - 1) < 0 || write(2, g_note, length) < 0 || write(2, "\n", 1) < 0) {
        // Nothing more can be done from here.
    }
#endif
}

#if defined(_WIN32)
LONG WINAPI OnUnhandled(EXCEPTION_POINTERS*) {
    WriteNote();
    return EXCEPTION_CONTINUE_SEARCH;
}
#elif !SE_SANITIZER_BUILD
void OnFatalSignal(int signal_number) {
    WriteNote();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}
#endif

}  // namespace

void InstallCrashReporter() {
    if (g_installed.exchange(true)) return;
#if defined(_WIN32)
    SetUnhandledExceptionFilter(&OnUnhandled);
#elif SE_SANITIZER_BUILD
    __sanitizer_set_death_callback(&WriteNote);
#else
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(s, &OnFatalSignal);
#endif
}

void SetCrashNote(const std::string& note) {
    const size_t n = note.size() < sizeof g_note - 1 ? note.size() : sizeof g_note - 1;
    std::memcpy(g_note, note.data(), n);
    g_note[n] = '\0';
}

}  // namespace sevalidate
