// se_host info MODULE [--json] [--rate HZ]: a deliverable's name, unique id
// and about text, its pins as a table (index, name, direction, data type,
// default in volts for streams, list choices, extra text) and, where the
// module has a pin table, what each pin means: a description, and for every
// reading its unit, range and default in volts and in the unit (at the
// rate given, for readings that depend on it).
#pragma once

#include <CLI/CLI.hpp>

// Adds the "info" subcommand to `app`. Its callback prints a one-line error
// and throws CLI::RuntimeError(1) on failure; main turns that into the exit code.
void RegisterInfoCommand(CLI::App& app);
