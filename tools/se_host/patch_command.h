// se_host patch FILE.json --out FILE [--in FILE] [--set MODULE.PIN=VALUE]...
//     [--rate HZ] [--block N] [--seconds S] [--format F] [--gain DB]
//     [--tail auto|TIME [--tail-max TIME]] [--json]: a patch of modules (see
//     patch_file.h); "-" for --in or --out is standard input or output.
#pragma once

#include <CLI/CLI.hpp>

// Adds the "patch" subcommand to `app`. Its callback prints a one-line error
// and throws CLI::RuntimeError(1) on failure; main turns that into the exit code.
void RegisterPatchCommand(CLI::App& app);
