// se_host list [--json]: the deliverables found on the search path (see
// setool::ModuleSearchDirs), with name, unique id and file.
#pragma once

#include <CLI/CLI.hpp>

// Adds the "list" subcommand to `app`. Its callback prints a one-line error
// and throws CLI::RuntimeError(1) on failure; main turns that into the exit code.
void RegisterListCommand(CLI::App& app);
