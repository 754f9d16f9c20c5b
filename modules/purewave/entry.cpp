// The deliverable's one export: "main" creates a Purewave module.
#include "modules/purewave/purewave_module.h"
#include "se_sdk/se_entry.h"

SE_EXPORT_MODULE(purewave::Module)
