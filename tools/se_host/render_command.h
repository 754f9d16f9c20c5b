// se_host render MODULE --out FILE [--in FILE] [--set PIN=VALUE]...
//     [--at TIME PIN=VALUE]... [--events FILE] [--rate HZ] [--block N]
//     [--seconds S] [--format F] [--gain DB] [--tail auto|TIME [--tail-max TIME]]
//     [--json] [--allow-nonfinite]: audio through one module. "-" for --in
//     or --out is standard input or output; --in A B C --out-dir DIR renders
//     each file on its own, in parallel. Exit status 3: the output holds
//     samples that are not finite (render_checks.h).
#pragma once

#include <CLI/CLI.hpp>

// Adds the "render" subcommand to `app`. Its callback prints a one-line error
// and throws CLI::RuntimeError(1) on failure; main turns that into the exit code.
void RegisterRenderCommand(CLI::App& app);
