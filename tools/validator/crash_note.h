// What the validator was doing, printed to stderr if the module brings the
// process down, so that a crash still says which check, case and seed it
// came from.
#pragma once

#include <string>

namespace sevalidate {

// Installs the reporter once (signal handlers on Linux, an unhandled-exception
// filter on Windows, the death callback in sanitizer builds).
void InstallCrashReporter();
// Replaces the text printed on a crash (kept in a fixed buffer; longer texts
// are cut).
void SetCrashNote(const std::string& note);

}  // namespace sevalidate
