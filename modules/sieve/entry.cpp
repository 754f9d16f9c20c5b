// The deliverable's one export: "main" creates a T-Sieve module.
#include "modules/sieve/sieve_module.h"
#include "se_sdk/se_entry.h"

SE_EXPORT_MODULE(sieve::Module)
