// Runs each step of a validation (loading the module, then every check)
// where a module that crashes, aborts, calls exit or hangs cannot take the
// validator down, so that this becomes the step's failure and the other
// checks still run:
//   - Linux: in a forked child process with a time limit; the parent reads
//     the result, or, when the child ended without one, what it was doing
//     (crash_note.h);
//   - Windows: in a child process of se_validate.exe (found beside the
//     running program) with the step's command line and a time limit;
//     inside it the check runs on its thread behind the unhandled-exception
//     filter as well, which returns to the check on an access violation.
//     Where no se_validate.exe is at hand (or the module has no file), the
//     check runs behind that filter in this process;
//   - sanitizer builds: in this process, unguarded: the sanitizer's report
//     is the result, and the job that runs them fails on it.
// Called by Validate for every step, one at a time, from one thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/common/child_process.h"
#include "tools/validator/validator.h"

namespace sevalidate {

// Runs `run` guarded. `child_arguments` is the command line (after the
// program's name) of a child that runs the same check on its own (Windows;
// empty: none). `status` receives an exit status that the check's process
// ended with of its own after its result (valgrind's error status, for
// instance), or stays as it is.
CheckResult RunGuarded(const std::string& name, const std::function<CheckResult()>& run,
                       const std::vector<std::string>& child_arguments, double limit_seconds, int& status);

// The same for a step that answers a text (the loading step). In sanitizer
// builds and where no child process can be started it runs here.
setool::ChildEnd RunIsolated(const std::function<std::string()>& run, const std::vector<std::string>& child_arguments,
                             double limit_seconds);

// Runs a check on this thread, behind the unhandled-exception filter on
// Windows (plainly elsewhere): what a Windows child process of the tool runs.
CheckResult RunOnThisThread(const std::string& name, const std::function<CheckResult()>& run);

// A check's result as the text a child answers, and back.
std::string EncodeResult(const CheckResult& result);
bool DecodeResult(const std::string& name, const std::string& text, CheckResult& result);

}  // namespace sevalidate
