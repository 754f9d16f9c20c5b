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

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));

namespace {

thread_local bool t_counting = false;
thread_local bool t_paused = false;
thread_local sevalidate::rtprobe::Counts t_counts;
std::atomic<int64_t> g_live{0};

void OnMalloc(const volatile void*, size_t) {
    g_live.fetch_add(1, std::memory_order_relaxed);
    if (!t_counting) return;
    ++t_counts.allocations;
    if (!t_counts.first) t_counts.first = "allocation";
}

void OnFree(const volatile void*) {
    g_live.fetch_sub(1, std::memory_order_relaxed);
    if (!t_counting) return;
    ++t_counts.frees;
    if (!t_counts.first) t_counts.first = "free";
}

void EnterHost() {
    if (!t_counting) return;
    t_counting = false;
    t_paused = true;
}
void LeaveHost() {
    if (!t_paused) return;
    t_paused = false;
    t_counting = true;
}

std::atomic<bool> g_hooks_installed{false};

}  // namespace

namespace sevalidate {
namespace rtprobe {

void Begin() {
    t_counts = Counts{};
    t_paused = false;
    t_counting = true;
}

Counts End() {
    t_counting = false;
    t_paused = false;
    return t_counts;
}

int64_t LiveAllocations() { return g_live.load(std::memory_order_relaxed); }

Capabilities Attach(ModuleFactory) {
    sehost::Instance::CallbackObserver observer;
    observer.enter = &EnterHost;
    observer.leave = &LeaveHost;
    sehost::Instance::SetCallbackObserver(observer);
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
