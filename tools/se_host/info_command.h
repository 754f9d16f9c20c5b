#pragma once

#include <CLI/CLI.hpp>

// Adds the "info" subcommand to se_host's command line.
void RegisterInfoCommand(CLI::App& app);
