// The deliverable's one export: "main" creates a T-Glide module.
#include "modules/glide/glide_module.h"
#include "se_sdk/se_entry.h"

SE_EXPORT_MODULE(glide::Module)
