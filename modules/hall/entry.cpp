// The deliverable's one export: "main" creates a TB-Hall module.
#include "modules/hall/hall_module.h"
#include "se_sdk/se_entry.h"

SE_EXPORT_MODULE(hall::Module)
