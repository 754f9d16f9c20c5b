// The counting that the three back ends of rt_probe.h share: the per-thread
// counters, Begin/End, and the pause while the host answers a callback. A
// back end supplies its hooks (they call Note) and the two functions below
// that switch its own trap on and off (Linux's system-call dispatch; nothing
// elsewhere). Only rt_probe_*.cpp include this.
#pragma once

#include <atomic>
#include <cstdint>

namespace sevalidate {
namespace rtprobe {
namespace detail {

// Plain data, so that an allocation hook may touch it from a thread's first
// call on, before any initialiser could have run.
struct ThreadState {
    bool counting;
    bool paused;  // counting, but the host is answering a callback
    int64_t allocations;
    int64_t frees;
    int64_t locks;
    int64_t syscalls;
    const char* first;
    int64_t first_syscall;
};
extern __thread ThreadState t_state;

// Allocations not yet freed, as the hooks see them.
extern std::atomic<int64_t> g_live;

enum Kind { kAllocation, kFree, kLock, kSystem };

inline void Note(Kind kind, const char* name) {
    ThreadState& s = t_state;
    if (!s.counting) return;
    switch (kind) {
    case kAllocation: ++s.allocations; break;
    case kFree: ++s.frees; break;
    case kLock: ++s.locks; break;
    case kSystem: ++s.syscalls; break;
    }
    if (!s.first) s.first = name;
}

// Defined by the back end: its trap on (counting starts or resumes on this
// thread) and off (counting stops or pauses).
void TrapOn();
void TrapOff();

// Makes the host's callback answers pause the counting (Attach calls it).
void ObserveHostCallbacks();

}  // namespace detail
}  // namespace rtprobe
}  // namespace sevalidate
