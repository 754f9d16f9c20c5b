// Heap-call counting for the benchmarks. The benchmark program replaces
// malloc, calloc, realloc, free and every global operator new and delete
// (allocation_counter.cpp); a deliverable loaded into it reaches the same
// functions, so a window counts the module's heap calls as well as the
// host library's.
//
// Only calls made while a window is open are counted. The benchmarks open one
// around each process call: nothing on the audio path may touch the heap.
// Single-threaded use only (the benchmarks run on one thread); the counters
// are atomic merely so that a stray thread cannot tear them.
#pragma once

#include <cstdint>

namespace sebench {

// Heap calls seen inside windows, accumulated by the window that saw them.
struct HeapCalls {
    int64_t allocations = 0;    // malloc, calloc, realloc, operator new
    int64_t deallocations = 0;  // free, operator delete (null pointers included)
};

// Counts into `total` from construction to destruction. Windows do not nest.
class AllocationWindow {
public:
    explicit AllocationWindow(HeapCalls& total);
    ~AllocationWindow();
    AllocationWindow(const AllocationWindow&) = delete;
    AllocationWindow& operator=(const AllocationWindow&) = delete;

private:
    HeapCalls& m_total;
    int64_t m_allocations_at_start;
    int64_t m_deallocations_at_start;
};

}  // namespace sebench
