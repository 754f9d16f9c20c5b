#include "tools/validator/check_guard.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/common/module_lookup.h"
#include "tools/validator/crash_note.h"
#include "tools/validator/sanitizer_build.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace sevalidate {
namespace {

#if !SE_SANITIZER_BUILD
// A failure that ended the check's process: at the case it had begun.
CheckResult Ended(const std::string& name, const std::string& what) {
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

#if defined(_WIN32) && !SE_SANITIZER_BUILD
// The program that runs one step in a child process: se_validate.exe beside
// the running one (the validator itself, or the test program beside it).
std::string ChildProgram() {
    const std::string program = setool::ProgramDir() + "\\se_validate.exe";
    const DWORD attributes = GetFileAttributesA(program.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) ? program : "";
}
#endif

}  // namespace

std::string EncodeResult(const CheckResult& r) {
    return setool::PackTexts({std::to_string(static_cast<int>(r.outcome)), std::to_string(r.cases),
                              std::to_string(r.failed_cases), r.failure, r.note});
}

bool DecodeResult(const std::string& name, const std::string& text, CheckResult& r) {
    std::vector<std::string> fields;
    if (!setool::UnpackTexts(text, fields) || fields.size() != 5) return false;
    r = CheckResult{};
    r.name = name;
    const int outcome = std::atoi(fields[0].c_str());
    if (outcome < 0 || outcome > static_cast<int>(Outcome::Skipped)) return false;
    r.outcome = static_cast<Outcome>(outcome);
    r.cases = std::atoll(fields[1].c_str());
    r.failed_cases = std::atoll(fields[2].c_str());
    r.failure = fields[3];
    r.note = fields[4];
    return true;
}

CheckResult RunOnThisThread(const std::string& name, const std::function<CheckResult()>& run) {
#if defined(_WIN32) && !SE_SANITIZER_BUILD
    // The head of the thread's exception-handler chain is put back after a
    // jump, since the frames the dispatcher registered are abandoned.
    void* handlers = nullptr;
    __asm__ volatile("movl %%fs:0, %0" : "=r"(handlers));
    void* jump[5];
    if (__builtin_setjmp(jump) == 0) {
        ArmCrashJump(jump, GetCurrentThreadId());
        CheckResult result = run();
        DisarmCrashJump();
        return result;
    }
    __asm__ volatile("movl %0, %%fs:0" : : "r"(handlers) : "memory");
    char code[32];
    std::snprintf(code, sizeof code, "0x%08lX", CaughtExceptionCode());
    return Ended(name, std::string("the module crashed (exception ") + code + ")");
#else
    (void)name;
    return run();
#endif
}

setool::ChildEnd RunIsolated(const std::function<std::string()>& run, const std::vector<std::string>& child_arguments,
                             double limit_seconds) {
    setool::ChildEnd end;
#if !SE_SANITIZER_BUILD
#if defined(_WIN32)
    const std::string program = ChildProgram();
    if (!program.empty() && !child_arguments.empty()) {
        end = setool::RunChildProgram(program, child_arguments, limit_seconds);
        AdoptCrashProgress(end.progress);
    }
#else
    (void)child_arguments;
    end = setool::RunForked(run, limit_seconds);
#endif
    if (end.kind != setool::ChildEnd::Kind::NotRun) return end;
#else
    (void)child_arguments;
    (void)limit_seconds;
#endif
    end.kind = setool::ChildEnd::Kind::Answered;
    end.status = 0;
    end.answer = run();
    return end;
}

CheckResult RunGuarded(const std::string& name, const std::function<CheckResult()>& run,
                       const std::vector<std::string>& child_arguments, double limit_seconds, int& status) {
    SetCrashCase("", 0);
#if SE_SANITIZER_BUILD
    (void)name;
    (void)child_arguments;
    (void)limit_seconds;
    (void)status;
    return run();
#else
    bool ran_here = false;
    CheckResult here;
    const setool::ChildEnd end = RunIsolated(
        [&] {
#if defined(_WIN32)
            // No child program: the filter on this thread is the guard.
            ran_here = true;
            here = RunOnThisThread(name, run);
            return std::string();
#else
            return EncodeResult(run());
#endif
        },
        child_arguments, limit_seconds);
    if (ran_here) return here;
    if (end.kind != setool::ChildEnd::Kind::Answered) return Ended(name, end.What());
    if (end.status != 0) {
        // The result was stored, then the process's own machinery ended it
        // with a status of its own (valgrind's errors).
        status = end.status;
        return Ended(name, "the check's process ended with status " + std::to_string(end.status));
    }
    CheckResult result;
    if (!DecodeResult(name, end.answer, result)) return Ended(name, "the check's process answered no result");
    return result;
#endif
}

}  // namespace sevalidate
