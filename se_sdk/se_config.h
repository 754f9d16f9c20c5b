// Build-time choice of the base-layer revision and its run-time checks.
//
// SE_SDK_REVISION is 2 for the current revision (se_hall, se_purewave) and 1
// for the earlier one (se_sieve, se_glide); the build defines it per
// deliverable. The revisions differ only in dispatcher opcode 10, the host
// pin count at open, and the invariant checks below.
#pragma once

#ifndef SE_SDK_REVISION
#error "SE_SDK_REVISION must be defined by the build (1 = earlier, 2 = current)"
#endif

#define SE_SDK_CURRENT (SE_SDK_REVISION >= 2)

// Invariant checks. In a debug build of the current revision a broken
// invariant stops the process with the expression's text, as an assertion
// does. Every other build (release, or the earlier revision) skips the
// message; in every build the caller then takes its documented safe reaction,
// so a broken host never crashes a release build or corrupts memory.
#if SE_SDK_CURRENT && !defined(NDEBUG)
#define SE_CHECKS_STOP 1
#else
#define SE_CHECKS_STOP 0
#endif

namespace se_sdk {
// Reports a failed invariant and stops the process (debug builds of the
// current revision only).
[[noreturn]] void InvariantFailed(const char* expression, const char* file, int line);
}  // namespace se_sdk

// Evaluates to `cond`; stops the process first where SE_CHECKS_STOP is set.
#if SE_CHECKS_STOP
#define SE_INVARIANT(cond) ((cond) ? true : (::se_sdk::InvariantFailed(#cond, __FILE__, __LINE__), false))
#else
#define SE_INVARIANT(cond) (static_cast<bool>(cond))
#endif

// Statement form, for checks whose failure needs no reaction beyond the stop.
#define SE_CHECK(cond) static_cast<void>(SE_INVARIANT(cond))
