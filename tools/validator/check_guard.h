// Runs one check where a crash of the module under validation can be
// caught, so that the crash becomes that check's failure and the other
// checks still run:
//   - Linux: in a child process (fork); the parent reads the result, or,
//     when the child died, what it was doing (crash_note.h);
//   - Windows: on this thread behind the unhandled-exception filter, which
//     jumps back here on an access violation or another fatal exception
//     raised on this thread (a crash on one of check 7's other threads
//     still ends the process, after the crash note);
//   - sanitizer builds: in this process, unguarded: the sanitizer's report
//     is the result, and the job that runs them fails on it.
// Called by Validate for every check, one at a time, from one thread.
#pragma once

#include <functional>

#include "tools/validator/validator.h"

namespace sevalidate {

// `status` receives an exit status that the check's process ended with of
// its own (valgrind's error status, for instance), or stays as it is.
CheckResult RunGuarded(const std::string& name, const std::function<CheckResult()>& run, int& status);

}  // namespace sevalidate
