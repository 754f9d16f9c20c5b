// se_host plot response|impulse|signal ... --out FILE.png: pictures drawn
// by scripts/plot.py from what se_host measures (see plot_script.h).
#pragma once

#include <CLI/CLI.hpp>

// Adds the "plot" subcommand to `app`. Its callback prints a one-line error
// and throws CLI::RuntimeError(1) on failure; main turns that into the exit code.
void RegisterPlotCommand(CLI::App& app);
