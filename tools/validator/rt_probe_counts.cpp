/*
 * Holds the calling thread's counting state and the process-wide live count. Begin clears the
 * state and turns counting on, and End turns it off and copies the totals out. In between, the
 * callback observer pauses both counting and the trap while the host answers.
 */
#include "host/instance.h"
#include "tools/validator/rt_probe.h"
#include "tools/validator/rt_probe_state.h"

namespace sevalidate {
namespace rtprobe {
namespace detail {

__thread ThreadState t_state;
std::atomic<int64_t> g_live{0};

namespace {

// The host's answers to the module's callbacks are not the module's doing.
void EnterHost() {
    // Outside a counted call nothing is paused, so the matching LeaveHost does not start counting.
    if (!t_state.counting) return;
    TrapOff();
    t_state.counting = false;
    t_state.paused = true;
}

void LeaveHost() {
    if (!t_state.paused) return;
    t_state.paused = false;
    t_state.counting = true;
    TrapOn();
}

}  // namespace

void ObserveHostCallbacks() {
    sehost::Instance::CallbackObserver observer;
    observer.enter = &EnterHost;
    observer.leave = &LeaveHost;
    sehost::Instance::SetCallbackObserver(observer);
}

}  // namespace detail

void Counts::Add(const Counts& other) {
    if (!first && other.first) {
        // Name and number move together, so that they describe the same event.
        first = other.first;
        first_syscall = other.first_syscall;
    }
    allocations += other.allocations;
    frees += other.frees;
    locks += other.locks;
    syscalls += other.syscalls;
}

void Begin() {
    detail::ThreadState& s = detail::t_state;
    s = detail::ThreadState{};
    s.first_syscall = -1;
    s.counting = true;
    // Last, so that the setup itself is not trapped; End lifts the trap first for the same reason.
    detail::TrapOn();
}

Counts End() {
    detail::TrapOff();
    detail::ThreadState& s = detail::t_state;
    s.counting = false;
    s.paused = false;
    Counts counts;
    counts.allocations = s.allocations;
    counts.frees = s.frees;
    counts.locks = s.locks;
    counts.syscalls = s.syscalls;
    counts.first = s.first;
    counts.first_syscall = s.first_syscall;
    return counts;
}

int64_t LiveAllocations() { return detail::g_live.load(std::memory_order_relaxed); }

}  // namespace rtprobe
}  // namespace sevalidate
