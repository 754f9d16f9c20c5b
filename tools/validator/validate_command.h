// The validator's command line, `validate MODULE ...`: se_host adds it as a
// subcommand of its own, and se_validate (validate_main.cpp) is it alone.
#pragma once

namespace CLI {
class App;
}

namespace sevalidate {

// Adds the "validate" subcommand to `app`:
//     validate MODULE [--seed N] [--level 1..3] [--only CHECK...] [--json FILE] [--no-timing] [--verbose]
// Its callback prints one line per check and "N passed, M failed"; when a
// check failed or the module could not be loaded it throws
// CLI::RuntimeError with the exit status (1 failed checks, 2 usage or load
// errors), which CLI11's App::exit turns into the program's status silently.
void RegisterValidateCommand(CLI::App& app);

}  // namespace sevalidate
