// Counting in sanitizer builds: the sanitizer owns the allocator, and its
// hooks report every allocation and free. Locks and system calls are not
// counted here; the plain build counts them.
#include "tools/validator/sanitizer_build.h"

#if SE_SANITIZER_BUILD

#include <atomic>
#include <cstddef>
#include <cstdlib>

#include "host/instance.h"
#include "tools/validator/rt_probe.h"
#include "tools/validator/rt_probe_state.h"

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));

namespace {

using sevalidate::rtprobe::detail::g_live;
using sevalidate::rtprobe::detail::kAllocation;
using sevalidate::rtprobe::detail::kFree;
using sevalidate::rtprobe::detail::Note;

void OnMalloc(const volatile void*, size_t) {
    g_live.fetch_add(1, std::memory_order_relaxed);
    Note(kAllocation, "allocation");
}

void OnFree(const volatile void*) {
    g_live.fetch_sub(1, std::memory_order_relaxed);
    Note(kFree, "free");
}

std::atomic<bool> g_hooks_installed{false};

}  // namespace

namespace sevalidate {
namespace rtprobe {

namespace detail {
void TrapOn() {}
void TrapOff() {}
}  // namespace detail

Capabilities Attach(ModuleFactory) {
    detail::ObserveHostCallbacks();
    if (!g_hooks_installed.exchange(true)) __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree);

    Capabilities caps;
    void* (*volatile allocate)(size_t) = &std::malloc;
    void (*volatile release)(void*) = &std::free;
    Begin();
    release(allocate(24));
    const Counts counts = End();
    caps.allocations = counts.allocations >= 1 && counts.frees >= 1;
    caps.live = caps.allocations;
    caps.detail = "sanitizer build: locks and system calls are not counted; ";
    if (!caps.allocations) caps.detail += "allocator hooks inactive; ";
    return caps;
}

}  // namespace rtprobe
}  // namespace sevalidate

#endif
