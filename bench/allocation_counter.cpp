/*
 * Replaces the program's malloc family and global operator new and delete with versions that note
 * each call and then forward to glibc's heap. Notes reach the two running counters only while a
 * global flag is set. An AllocationWindow sets that flag, remembers where the counters stood, and
 * on destruction clears the flag and adds the differences to its caller's total.
 */
#include "bench/allocation_counter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

// glibc's own entry points behind malloc and friends. Forwarding to them
// keeps a single heap, so memory from a function not replaced here (the
// memalign family) may still be freed through the replaced free.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);
}

namespace {

// Constant-initialized, like the counters below, so heap calls made during static initialization,
// before main, already find valid values.
std::atomic<bool> g_counting{false};
std::atomic<int64_t> g_allocations{0};
std::atomic<int64_t> g_deallocations{0};

// Runs inside malloc itself, so it must not allocate: a heap call here would re-enter the
// replacement.
inline void NoteAllocation() {
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
}

inline void NoteDeallocation() {
    if (g_counting.load(std::memory_order_relaxed))
        g_deallocations.fetch_add(1, std::memory_order_relaxed);
}

// Calls glibc directly instead of the malloc replaced below, so one new counts as one allocation,
// not two. A size of 0 becomes 1 because malloc(0) may return null, which would be mistaken for
// exhaustion and throw.
void* NewOrThrow(std::size_t size) {
    NoteAllocation();
    void* p = __libc_malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

void* AlignedNewOrThrow(std::size_t size, std::align_val_t alignment) {
    NoteAllocation();
    void* p = __libc_memalign(static_cast<size_t>(alignment), size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

void Release(void* p) {
    NoteDeallocation();
    __libc_free(p);
}

}  // namespace

namespace sebench {

// The counters are never reset, so the window keeps their starting values.
AllocationWindow::AllocationWindow(HeapCalls& total)
    : m_total(total),
      m_allocations_at_start(g_allocations.load(std::memory_order_relaxed)),
      m_deallocations_at_start(g_deallocations.load(std::memory_order_relaxed)) {
    g_counting.store(true, std::memory_order_relaxed);
}

// Counting stops before the counters are read. If allocations stood at 10 on entry and stand at 13
// now, 3 are added to the total. The flag is a plain bool, not a depth, so an inner window's end
// would also stop counting for the outer one.
AllocationWindow::~AllocationWindow() {
    g_counting.store(false, std::memory_order_relaxed);
    m_total.allocations += g_allocations.load(std::memory_order_relaxed) - m_allocations_at_start;
    m_total.deallocations +=
        g_deallocations.load(std::memory_order_relaxed) - m_deallocations_at_start;
}

}  // namespace sebench

// ---- the replacements ----
// Exported from the program (see bench/CMakeLists.txt), so the libraries it
// loads, the C++ runtime included, resolve to them.

extern "C" {

void* malloc(size_t size) noexcept {
    NoteAllocation();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept {
    NoteAllocation();
    return __libc_calloc(count, size);
}

// Counts as one allocation whatever it does to the old block; a move or a release inside glibc is
// not noted as a deallocation.
void* realloc(void* pointer, size_t size) noexcept {
    NoteAllocation();
    return __libc_realloc(pointer, size);
}

void free(void* pointer) noexcept {
    NoteDeallocation();
    __libc_free(pointer);
}

}  // extern "C"

void* operator new(std::size_t size) { return NewOrThrow(size); }
void* operator new[](std::size_t size) { return NewOrThrow(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    return AlignedNewOrThrow(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return AlignedNewOrThrow(size, alignment);
}

// The nothrow forms pass glibc's null straight to the caller on failure; the attempt is still
// counted.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    NoteAllocation();
    return __libc_malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    NoteAllocation();
    return __libc_malloc(size ? size : 1);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    NoteAllocation();
    return __libc_memalign(static_cast<size_t>(alignment), size ? size : 1);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    NoteAllocation();
    return __libc_memalign(static_cast<size_t>(alignment), size ? size : 1);
}

// Size and alignment arguments can be ignored in all these forms, since glibc's free needs only
// the pointer, for memalign blocks too.
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
