// Counting what a module does inside a process call: allocations and frees,
// lock operations and system calls, on the calling thread only and only
// between Begin and End, with the host's own callback answers left out.
//
// How each build sees them:
//   - Linux: malloc and friends and the pthread lock functions are defined
//     in the validator's executable and forward to the C library, so every
//     shared library (the module, its C++ runtime) calls them; on x86-64 the
//     kernel's syscall user dispatch traps system calls made while counting.
//   - sanitizer builds: the sanitizer's allocator hooks count allocations;
//     locks and system calls are not counted there.
//   - Windows: the module DLL's import table is patched at Attach, so calls
//     it makes to its C runtime's allocator, the heap, critical sections,
//     waits, sleeps and file writes are counted.
// Each kind is reported available only when a self-test saw it work in this
// process (under valgrind, for instance, the allocator is valgrind's own).
#pragma once

#include <cstdint>
#include <string>

#include "se_sdk/se_plug.h"

namespace sevalidate {
namespace rtprobe {

struct Counts {
    int64_t allocations = 0;
    int64_t frees = 0;
    int64_t locks = 0;
    int64_t syscalls = 0;
    const char* first = nullptr;  // name of the first counted function or system call
    int64_t first_syscall = -1;   // its number when it was a system call

    int64_t Total() const { return allocations + frees + locks + syscalls; }
    void Add(const Counts& other);
};

struct Capabilities {
    bool allocations = false;
    bool locks = false;
    bool syscalls = false;
    bool live = false;  // LiveAllocations() is meaningful
    std::string detail; // what is not seen in this build, for the report
};

// Prepares counting for the module whose factory is given (Windows patches
// that module's imports; elsewhere the hooks are process-wide) and installs
// the host callback observer. Safe to call more than once.
Capabilities Attach(ModuleFactory factory);

// Start and stop counting on the calling thread.
void Begin();
Counts End();

// Allocations not yet freed, process-wide on Linux (the validator's own
// included: compare two points where the validator holds the same), the
// module's own on Windows. Meaningful only where Capabilities::live is set.
int64_t LiveAllocations();

}  // namespace rtprobe
}  // namespace sevalidate
