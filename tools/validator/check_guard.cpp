/*
 * Runs a check so that a crash inside it comes back as a failed CheckResult. On POSIX a forked
 * child runs the check and stores its result in a shared mapping; the parent waits, then loads
 * that result or builds a failure from the wait status. On Windows the check runs in place,
 * between arming and disarming a jump that lands back in RunGuarded. The noted crash case is
 * cleared before each run, so that a failure cannot name a case of the previous check.
 */
#include "tools/validator/check_guard.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/validator/crash_note.h"
#include "tools/validator/sanitizer_build.h"

#if defined(_WIN32)
#include <windows.h>
#elif !SE_SANITIZER_BUILD
#include <csignal>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace sevalidate {
namespace {

#if !SE_SANITIZER_BUILD
// The case in progress when the crash came counts as the single failed one.
CheckResult Crashed(const std::string& name, const std::string& what) {
    CheckResult result;
    result.name = name;
    result.outcome = Outcome::Failed;
    result.cases = CrashCases();
    result.failed_cases = 1;
    const std::string at = CrashCase();
    result.failure = (at.empty() ? std::string("before the first case") : at) + ": " + what;
    return result;
}
#endif

#if !defined(_WIN32) && !SE_SANITIZER_BUILD
// The result travels back through a shared page as length-prefixed texts.
constexpr size_t kResultBytes = 1 << 20;

// The prefix holds the number of bytes really copied, so a shortened text still reads back in step
// with Get.
void Put(char*& at, const char* end, const std::string& text) {
    const size_t n = std::min(text.size(), static_cast<size_t>(end - at) - sizeof(uint32_t));
    const uint32_t length = static_cast<uint32_t>(n);
    std::memcpy(at, &length, sizeof length);
    std::memcpy(at + sizeof length, text.data(), n);
    at += sizeof length + n;
}

std::string Get(const char*& at) {
    uint32_t length = 0;
    std::memcpy(&length, at, sizeof length);
    std::string text(at + sizeof length, length);
    at += sizeof length + length;
    return text;
}

// Load reads the texts by position, so both sides must keep this order: outcome, cases, failed
// cases, failure, note. The name stays out because the parent already has it.
void Store(const CheckResult& r, char* area) {
    char* at = area;
    const char* end = area + kResultBytes - 64;
    for (const std::string& text : {std::to_string(static_cast<int>(r.outcome)), std::to_string(r.cases),
                                    std::to_string(r.failed_cases), r.failure, r.note})
        Put(at, end, text);
}

CheckResult Load(const std::string& name, const char* area) {
    CheckResult r;
    r.name = name;
    const char* at = area;
    r.outcome = static_cast<Outcome>(std::stoi(Get(at)));
    r.cases = std::stoll(Get(at));
    r.failed_cases = std::stoll(Get(at));
    r.failure = Get(at);
    r.note = Get(at);
    return r;
}

std::string SignalText(int signal_number) {
    const char* text = strsignal(signal_number);
    return "signal " + std::to_string(signal_number) + (text ? std::string(", ") + text : std::string());
}
#endif

}  // namespace

CheckResult RunGuarded(const std::string& name, const std::function<CheckResult()>& run, int& status) {
    SetCrashCase("", 0);
#if SE_SANITIZER_BUILD
    (void)name;
    (void)status;
    return run();
#elif defined(_WIN32)
    (void)status;
    // The head of the thread's exception-handler chain is put back after a
    // jump, since the frames the dispatcher registered are abandoned.
    void* handlers = nullptr;
    __asm__ volatile("movl %%fs:0, %0" : "=r"(handlers));
    void* jump[5];
    if (__builtin_setjmp(jump) == 0) {
        ArmCrashJump(jump, GetCurrentThreadId());
        CheckResult result = run();
        // The jump buffer lives in this frame, so it must be disarmed before the function returns.
        DisarmCrashJump();
        return result;
    }
    __asm__ volatile("movl %0, %%fs:0" : : "r"(handlers) : "memory");
    char code[32];
    std::snprintf(code, sizeof code, "0x%08lX", CaughtExceptionCode());
    return Crashed(name, std::string("the module crashed (exception ") + code + ")");
#else
    void* shared = mmap(nullptr, kResultBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return run();
    char* area = static_cast<char*>(shared);
    const pid_t child = fork();
    if (child < 0) {
        munmap(shared, kResultBytes);
        return run();
    }
    if (child == 0) {
        Store(run(), area);
        // Leaves without exit handlers or stdio flushing, which would otherwise write the parent's
        // buffered output a second time from the child's copy.
        _exit(0);
    }
    int wait_status = 0;
    while (waitpid(child, &wait_status, 0) < 0) {
    }
    CheckResult result;
    if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) {
        result = Load(name, area);
    } else if (WIFSIGNALED(wait_status)) {
        result = Crashed(name, "the module crashed (" + SignalText(WTERMSIG(wait_status)) + ")");
    } else {
        // Only a normal exit with a nonzero status gets here, and a result the child may have
        // stored is discarded. A status of 99 would appear in the failure text and become the
        // caller's status.
        const int code = WEXITSTATUS(wait_status);
        result = Crashed(name, "the check's process ended with status " + std::to_string(code));
        status = code;
    }
    munmap(shared, kResultBytes);
    return result;
#endif
}

}  // namespace sevalidate
