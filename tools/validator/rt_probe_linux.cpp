// Linux counting without a sanitizer: the validator's executable defines the
// allocation functions and the pthread lock functions. Being in the
// executable, these definitions come first in the dynamic linker's lookup,
// so the module, its C++ runtime and the C library itself all call them;
// each forwards to the C library's implementation. System calls are trapped
// with syscall user dispatch on x86-64.
#include "tools/validator/sanitizer_build.h"

#if defined(__linux__) && !SE_SANITIZER_BUILD

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>

#include "host/instance.h"
#include "tools/validator/rt_probe.h"
#include "tools/validator/rt_probe_state.h"

extern "C" {
void* __libc_malloc(size_t);
void __libc_free(void*);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* __libc_valloc(size_t);
void* __libc_pvalloc(size_t);
}

namespace {

using sevalidate::rtprobe::detail::g_live;
using sevalidate::rtprobe::detail::kAllocation;
using sevalidate::rtprobe::detail::kFree;
using sevalidate::rtprobe::detail::kLock;
using sevalidate::rtprobe::detail::Note;
using sevalidate::rtprobe::detail::t_state;

// ---- system calls: syscall user dispatch (x86-64 only) ----
#if defined(__x86_64__)
// Valgrind runs the program on its own CPU and would pass the dispatch
// request on to the kernel without handling the signal that follows.
bool UnderValgrind() {
    const char* preload = getenv("LD_PRELOAD");
    return preload && strstr(preload, "vgpreload") != nullptr;
}

#ifndef PR_SET_SYSCALL_USER_DISPATCH
#define PR_SET_SYSCALL_USER_DISPATCH 59
#endif
#ifndef PR_SYS_DISPATCH_ON
#define PR_SYS_DISPATCH_OFF 0
#define PR_SYS_DISPATCH_ON 1
#endif
constexpr char kDispatchAllow = 0;
constexpr char kDispatchBlock = 1;
constexpr int kSysUserDispatch = 2;  // si_code of a trapped system call

// The selector the kernel reads on every system call of a thread on which
// dispatch is on: while it blocks, a system call raises SIGSYS instead.
__thread volatile char t_selector;
__thread int t_dispatch;  // 0 not tried, 1 on, -1 unavailable
std::atomic<bool> g_handler_installed{false};

// Counts the system call, lets the rest of this process call run natively
// and steps back onto the `syscall` instruction (two bytes) so that it runs
// now, with the registers the kernel has put back as they were.
void OnSigsys(int, siginfo_t* info, void* context) {
    if (info->si_code != kSysUserDispatch) return;
    t_selector = kDispatchAllow;
    if (t_state.counting) {
        ++t_state.syscalls;
        if (!t_state.first) {
            t_state.first = "system call";
            t_state.first_syscall = info->si_syscall;
        }
    }
    ucontext_t* uc = static_cast<ucontext_t*>(context);
    uc->uc_mcontext.gregs[REG_RIP] -= 2;
}

bool EnableDispatch() {
    if (t_dispatch != 0) return t_dispatch > 0;
    t_dispatch = -1;
    if (UnderValgrind()) return false;
    if (!g_handler_installed.exchange(true)) {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_sigaction = &OnSigsys;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        if (sigaction(SIGSYS, &action, nullptr) != 0) return false;
    }
    t_selector = kDispatchAllow;
    if (prctl(PR_SET_SYSCALL_USER_DISPATCH, PR_SYS_DISPATCH_ON, 0UL, 0UL, &t_selector) != 0) return false;
    t_dispatch = 1;
    return true;
}
// The kernel does not carry dispatch over into a forked child (the check
// guard's): the child's thread turns it on afresh.
void ForgetDispatch() { t_dispatch = 0; }
void Block() {
    if (t_dispatch > 0) t_selector = kDispatchBlock;
}
void Allow() {
    if (t_dispatch > 0) t_selector = kDispatchAllow;
}
#else
bool EnableDispatch() { return false; }
void ForgetDispatch() {}
void Block() {}
void Allow() {}
#endif

template <class F>
F Next(std::atomic<F>& slot, const char* name) {
    F f = slot.load(std::memory_order_relaxed);
    if (!f) {
        f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
        slot.store(f, std::memory_order_relaxed);
    }
    return f;
}

}  // namespace

// ---- allocation ----
extern "C" {

void* malloc(size_t size) __THROW {
    void* p = __libc_malloc(size);
    if (p) g_live.fetch_add(1, std::memory_order_relaxed);
    Note(kAllocation, "malloc");
    return p;
}

void free(void* p) __THROW {
    if (!p) return;
    g_live.fetch_sub(1, std::memory_order_relaxed);
    Note(kFree, "free");
    __libc_free(p);
}

void* calloc(size_t count, size_t size) __THROW {
    void* p = __libc_calloc(count, size);
    if (p) g_live.fetch_add(1, std::memory_order_relaxed);
    Note(kAllocation, "calloc");
    return p;
}

void* realloc(void* old, size_t size) __THROW {
    void* p = __libc_realloc(old, size);
    if (!old && p) g_live.fetch_add(1, std::memory_order_relaxed);
    if (old && size == 0 && !p) g_live.fetch_sub(1, std::memory_order_relaxed);  // freed
    Note(kAllocation, "realloc");
    return p;
}

void* reallocarray(void* old, size_t count, size_t size) __THROW {
    if (size && count > SIZE_MAX / size) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(old, count * size);
}

void* memalign(size_t alignment, size_t size) __THROW {
    void* p = __libc_memalign(alignment, size);
    if (p) g_live.fetch_add(1, std::memory_order_relaxed);
    Note(kAllocation, "memalign");
    return p;
}

void* aligned_alloc(size_t alignment, size_t size) __THROW { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) __THROW {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = memalign(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(size_t size) __THROW {
    void* p = __libc_valloc(size);
    if (p) g_live.fetch_add(1, std::memory_order_relaxed);
    Note(kAllocation, "valloc");
    return p;
}

void* pvalloc(size_t size) __THROW {
    void* p = __libc_pvalloc(size);
    if (p) g_live.fetch_add(1, std::memory_order_relaxed);
    Note(kAllocation, "pvalloc");
    return p;
}

// ---- locks: counted, then forwarded to the C library ----
// `throws` repeats the C library's __THROW marker on the functions that are
// not cancellation points, so the declarations match its headers.
#define SE_FORWARD_LOCK(ret, name, params, args, throws)               \
    ret name params throws {                                           \
        static std::atomic<ret(*) params> next{nullptr};               \
        Note(kLock, #name);                             \
        return Next(next, #name) args;                                 \
    }

SE_FORWARD_LOCK(int, pthread_mutex_lock, (pthread_mutex_t * m), (m), __THROW)
SE_FORWARD_LOCK(int, pthread_mutex_trylock, (pthread_mutex_t * m), (m), __THROW)
SE_FORWARD_LOCK(int, pthread_mutex_timedlock, (pthread_mutex_t * m, const struct timespec* t), (m, t), __THROW)
SE_FORWARD_LOCK(int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l), __THROW)
SE_FORWARD_LOCK(int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l), __THROW)
SE_FORWARD_LOCK(int, pthread_rwlock_tryrdlock, (pthread_rwlock_t * l), (l), __THROW)
SE_FORWARD_LOCK(int, pthread_rwlock_trywrlock, (pthread_rwlock_t * l), (l), __THROW)
SE_FORWARD_LOCK(int, pthread_spin_lock, (pthread_spinlock_t * l), (l), __THROW)
SE_FORWARD_LOCK(int, pthread_spin_trylock, (pthread_spinlock_t * l), (l), __THROW)
SE_FORWARD_LOCK(int, pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t* m), (c, m), )
SE_FORWARD_LOCK(int, pthread_cond_timedwait, (pthread_cond_t * c, pthread_mutex_t* m, const struct timespec* t),
                (c, m, t), )
SE_FORWARD_LOCK(int, sem_wait, (sem_t * s), (s), )
SE_FORWARD_LOCK(int, sem_trywait, (sem_t * s), (s), __THROW)
SE_FORWARD_LOCK(int, sem_timedwait, (sem_t * s, const struct timespec* t), (s, t), )

#undef SE_FORWARD_LOCK

}  // extern "C"

namespace sevalidate {
namespace rtprobe {

namespace detail {
void TrapOn() { Block(); }
void TrapOff() { Allow(); }
}  // namespace detail

Capabilities Attach(ModuleFactory) {
    detail::ObserveHostCallbacks();
    static const int forget_in_children = pthread_atfork(nullptr, nullptr, &ForgetDispatch);
    (void)forget_in_children;

    Capabilities caps;
    // Calls through the dynamic linker's global lookup, as a module's would.
    using MallocFn = void* (*)(size_t);
    using FreeFn = void (*)(void*);
    using LockFn = int (*)(pthread_mutex_t*);
    MallocFn global_malloc = reinterpret_cast<MallocFn>(dlsym(RTLD_DEFAULT, "malloc"));
    FreeFn global_free = reinterpret_cast<FreeFn>(dlsym(RTLD_DEFAULT, "free"));
    LockFn global_lock = reinterpret_cast<LockFn>(dlsym(RTLD_DEFAULT, "pthread_mutex_lock"));
    LockFn global_unlock = reinterpret_cast<LockFn>(dlsym(RTLD_DEFAULT, "pthread_mutex_unlock"));
    const int64_t live_before = LiveAllocations();

    Begin();
    void* p = global_malloc ? global_malloc(24) : nullptr;
    const int64_t live_during = LiveAllocations();
    if (global_free) global_free(p);
    Counts counts = End();
    caps.allocations = counts.allocations >= 1 && counts.frees >= 1;
    caps.live = caps.allocations && live_during == live_before + 1;

    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    Begin();
    if (global_lock && global_unlock) {
        global_lock(&mutex);
        global_unlock(&mutex);
    }
    counts = End();
    caps.locks = counts.locks >= 1;

    if (EnableDispatch()) {
        Begin();
        syscall(SYS_getpid);
        counts = End();
        caps.syscalls = counts.syscalls >= 1;
    }
    if (!caps.allocations) caps.detail += "allocations are not visible in this process; ";
    if (!caps.locks) caps.detail += "locks are not visible in this process; ";
#if defined(__x86_64__)
    if (!caps.syscalls)
        caps.detail += UnderValgrind() ? "system calls are not counted under valgrind; "
                                       : "system calls are not counted (the kernel offers no syscall user dispatch here); ";
#else
    caps.detail += "system calls are counted in the 64-bit build only; ";
#endif
    return caps;
}

}  // namespace rtprobe
}  // namespace sevalidate

#endif
