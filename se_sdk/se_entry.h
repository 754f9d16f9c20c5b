// The exported factory. A deliverable's entry.cpp says SE_EXPORT_MODULE(Module)
// once; the build exports the function under the plain name "main" (an
// assembler name on ELF, the module-definition file on Windows) and nothing
// else. The entry never throws: a module that cannot be created answers null.
#pragma once

#include <new>

#include "se_plug.h"

#if defined(_WIN32)
#define SE_MAIN_SYMBOL
#else
#define SE_MAIN_SYMBOL __asm__("main") __attribute__((visibility("default")))
#endif

#define SE_EXPORT_MODULE(ModuleClass)                                          \
    extern "C" SEPlug* SE_CDECL se_main(HostCallback callback) SE_MAIN_SYMBOL; \
    extern "C" SEPlug* SE_CDECL se_main(HostCallback callback) {               \
        try {                                                                  \
            ModuleClass* module = new (std::nothrow) ModuleClass(callback);    \
            return module ? module->Plug() : nullptr;                          \
        } catch (...) {                                                        \
            return nullptr;                                                    \
        }                                                                      \
    }
