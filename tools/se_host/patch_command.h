// se_host patch FILE.json --out FILE [--in FILE] [--set MODULE.PIN=VALUE]...
//     [--rate HZ] [--block N] [--seconds S] [--format F] [--gain DB]
//     [--tail auto|TIME [--tail-max TIME]] [--json] [--allow-nonfinite]: a
//     patch of modules (see patch_file.h) at the --in file's rate unless
//     --rate is given; "-" for --in or --out is standard input or output.
//     Exit status 3: the output holds samples that are not finite.
#pragma once

#include <CLI/CLI.hpp>

// Adds the "patch" subcommand to `app`. Its callback prints a one-line error
// and throws CLI::RuntimeError(1) on failure; main turns that into the exit code.
void RegisterPatchCommand(CLI::App& app);
