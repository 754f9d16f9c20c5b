// The validator: a battery of checks that drives a deliverable through the
// host library with every host behaviour a module must survive, and reports
// one line per check. Used by `se_host validate` and by the validator's own
// test driver.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "tools/validator/subject.h"

namespace sevalidate {

struct Options {
    uint64_t seed = 1;
    int level = 1;                  // 1 runs in seconds; 2 and 3 run longer with more cases
    std::vector<std::string> only;  // check names (ResolveChecks turns numbers into names); empty runs all
    bool timing = true;             // false leaves out the one timed measurement (check 5's cost ratio)
    bool verbose = false;           // print every failed case to stderr as it happens
    std::string program = "se_validate";  // how the command was invoked, for the reproducing command
    // Seconds a check may run before it counts as hung and its process is
    // ended; loading and describing the module gets at most kLoadSeconds.
    double time_limit = 600.0;
    // Set only in a child process of the tool (Windows): the shared block
    // that the one step named by `only` (none: the loading step) answers in.
    std::string child_area;
    Declarations declared;                 // --range and --holds-tail, applied over the module's own
};

constexpr double kLoadSeconds = 60.0;

enum class Outcome { Passed, Failed, Skipped };

struct CheckResult {
    std::string name;
    Outcome outcome = Outcome::Passed;
    int64_t cases = 0;
    int64_t failed_cases = 0;
    std::string failure;  // the first failure: seed, case, the inputs that reproduce it, what went wrong
    std::string note;     // what this build could not see, measured values
    std::string reproduce;  // the command that runs this check again with the same cases
    double seconds = 0.0;
};

struct Report {
    std::string module_path;
    std::string module_name;
    bool current_revision = false;
    size_t pin_count = 0;
    Options options;
    std::vector<CheckResult> checks;
    // An exit status a check's process ended with of its own (valgrind's
    // error status): the command passes it on instead of 1.
    int process_status = 0;

    int Count(Outcome outcome) const;
};

// The checks in the order they run: lifecycle, output, events, invariants,
// denormals, realtime, determinism, stability, idle (numbered 1 to 9).
const std::vector<std::string>& CheckNames();

// Turns names or numbers into check names; false with a message for an
// unknown one.
bool ResolveChecks(const std::vector<std::string>& requested, std::vector<std::string>& names,
                   std::string& error);

// Runs the selected checks on a loaded subject, each in a process of its
// own (check_guard.h): a crash, abort, exit or hang of the module fails that
// check, naming its seed and case, and the other checks still run. Never
// throws. In sanitizer builds a crash ends the process after the current
// case has been printed to stderr.
Report Validate(const Subject& subject, const Options& options);

// One line per check, then "N passed, M failed" (", K skipped" when some
// could not run in this build). A failed check's line ends with the command
// that reproduces it.
void PrintReport(const Report& report, std::ostream& out);
std::string FormatCheckLine(const CheckResult& result);
std::string ReportJson(const Report& report);

// The whole command: finds `module` (a path, or a deliverable name looked up
// where se_host looks for one), loads and describes it in a process of its
// own, validates (each check's process loads it again), prints, and
// writes the JSON report when `json_path` is not empty ("-": to `out`,
// with the per-check lines on `err` instead). A module whose loading step
// crashes, aborts, exits or hangs gets a report of one failed step, "load".
// Answers the exit status: 0 only when every check that ran passed, 1 when
// one failed (a crash included) or the loading step did, 2 when the file is
// no deliverable or an option is wrong.
int RunValidateCommand(const std::string& module, const Options& options, const std::string& json_path,
                       std::ostream& out, std::ostream& err);

}  // namespace sevalidate
