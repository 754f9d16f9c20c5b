// The deliverable's one export: "main" creates a @TITLE@ module.
#include "modules/@NAME@/@NAME@_module.h"
#include "se_sdk/se_entry.h"

SE_EXPORT_MODULE(@NAME@::Module)
