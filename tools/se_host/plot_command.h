#pragma once

#include <CLI/CLI.hpp>

// Adds the "plot" subcommand to se_host's command line.
void RegisterPlotCommand(CLI::App& app);
