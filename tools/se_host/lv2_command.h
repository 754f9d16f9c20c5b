// se_host lv2 MODULE --out DIR [--bridge FILE]: writes an LV2 bundle for a
// deliverable (see bridges/lv2/bundle_writer.h), so that LV2 hosts can load
// the module through the bridge.
#pragma once

#include <CLI/CLI.hpp>

// Adds the "lv2" subcommand to `app`; failures as in tool.h.
void RegisterLv2Command(CLI::App& app);
