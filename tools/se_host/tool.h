// How every se_host subcommand ends: success is exit code 0; a failure prints
// one line, "se_host: error: <what>", on stderr and leaves with code 1 (2 for
// a command line that does not parse; 3 for a render written with samples
// that are not finite, render_checks.h). Subcommand callbacks run inside
// CLI11's parse: Fail() hands the code back to main as CLI::RuntimeError.
#pragma once

#include <string>

namespace setool {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Prints "se_host: error: <message>" as one line on stderr. Control
// characters in the message (line breaks, NUL, escapes) are shown escaped,
// so the line stays one line and nothing in it is cut short.
void PrintError(const std::string& message);
// The same with "se_host: warning: "; the command goes on.
void PrintWarning(const std::string& message);
// The same with "se_host: note: ": what se_host chose to do, once.
void PrintNote(const std::string& message);

// PrintError(message), then ends the running subcommand with kExitFailure.
[[noreturn]] void Fail(const std::string& message);

}  // namespace setool
