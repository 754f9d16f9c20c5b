#include "tools/validator/rt_probe.h"

namespace sevalidate {
namespace rtprobe {

void Counts::Add(const Counts& other) {
    if (!first && other.first) {
        first = other.first;
        first_syscall = other.first_syscall;
    }
    allocations += other.allocations;
    frees += other.frees;
    locks += other.locks;
    syscalls += other.syscalls;
}

}  // namespace rtprobe
}  // namespace sevalidate
