#pragma once

#include <CLI/CLI.hpp>

// Adds the "patch" subcommand to se_host's command line.
void RegisterPatchCommand(CLI::App& app);
