// se_host info MODULE [--json]: a deliverable's name, unique id and about
// text, and its pins as a table (index, name, direction, data type, default
// in volts for streams, list choices, extra text).
#pragma once

#include <CLI/CLI.hpp>

// Adds the "info" subcommand to `app`. Its callback prints a one-line error
// and throws CLI::RuntimeError(1) on failure; main turns that into the exit code.
void RegisterInfoCommand(CLI::App& app);
