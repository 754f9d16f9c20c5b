#pragma once

#include <CLI/CLI.hpp>

// Adds the "render" subcommand to se_host's command line.
void RegisterRenderCommand(CLI::App& app);
