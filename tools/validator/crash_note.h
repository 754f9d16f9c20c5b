// What the validator was doing, kept where a crash of the module cannot
// spoil it: printed to stderr if the module brings the process down, and
// read by the check guard (check_guard.h) once a check's process has died,
// so that a crash still says which check, case and seed it came from.
#pragma once

#include <cstdint>
#include <string>

namespace sevalidate {

// Installs the reporter once (signal handlers on Linux, an unhandled-exception
// filter on Windows, the death callback in sanitizer builds).
void InstallCrashReporter();
// Replaces the text printed on a crash (kept in a fixed buffer; longer texts
// are cut).
void SetCrashNote(const std::string& note);
// The current case as a failure line begins ("seed 1 case 4 (inputs)"), and
// the number of cases begun so far in the current check.
void SetCrashCase(const std::string& text, int64_t cases);

std::string CrashNote();
std::string CrashCase();
int64_t CrashCases();

// Windows, where checks run in a child process of the tool: the child keeps
// what it is doing in `block` (memory shared with the parent, at least
// CrashProgressBytes long), and the parent takes it over from the block's
// bytes once the child has died.
size_t CrashProgressBytes();
void KeepCrashProgressIn(void* block);
void AdoptCrashProgress(const std::string& bytes);

// Windows: while armed on a thread, a fatal exception on that thread returns
// to the guard's jump buffer instead of ending the process (check_guard.cpp).
void ArmCrashJump(void* jump_buffer, unsigned long thread_id);
void DisarmCrashJump();
unsigned long CaughtExceptionCode();

}  // namespace sevalidate
