// Windows counting: the module DLL carries its own C and C++ runtimes, whose
// allocator calls the C runtime DLL and the heap through the module's import
// table. Attach rewrites the entries of that table for the functions below so
// that they count (on the thread that counts) and then call the original.
#if defined(_WIN32)

#include <windows.h>

#include "host/instance.h"
#include "tools/validator/rt_probe.h"
#include "tools/validator/rt_probe_state.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

using sevalidate::rtprobe::detail::g_live;
using sevalidate::rtprobe::detail::kAllocation;
using sevalidate::rtprobe::detail::kFree;
using sevalidate::rtprobe::detail::kLock;
using sevalidate::rtprobe::detail::kSystem;
using sevalidate::rtprobe::detail::Note;

// ---- the originals, taken from the first import table patched ----
void*(__cdecl* real_malloc)(size_t);
// Each pointer stays null until PatchImports meets an import of that name and stores the address
// the loader had put there. A hook is reached through a slot that PatchImports rewrote, and the
// original is stored before the slot changes, so the hooks call these without a null test; only
// printf and fprintf, which borrow vfprintf's original, have to check.
void*(__cdecl* real_calloc)(size_t, size_t);
void*(__cdecl* real_realloc)(void*, size_t);
void(__cdecl* real_free)(void*);
void*(__cdecl* real_aligned_malloc)(size_t, size_t);
void*(__cdecl* real_aligned_realloc)(void*, size_t, size_t);
void(__cdecl* real_aligned_free)(void*);
LPVOID(WINAPI* real_HeapAlloc)(HANDLE, DWORD, SIZE_T);
LPVOID(WINAPI* real_HeapReAlloc)(HANDLE, DWORD, LPVOID, SIZE_T);
BOOL(WINAPI* real_HeapFree)(HANDLE, DWORD, LPVOID);
LPVOID(WINAPI* real_VirtualAlloc)(LPVOID, SIZE_T, DWORD, DWORD);
BOOL(WINAPI* real_VirtualFree)(LPVOID, SIZE_T, DWORD);
void(WINAPI* real_EnterCriticalSection)(LPCRITICAL_SECTION);
BOOL(WINAPI* real_TryEnterCriticalSection)(LPCRITICAL_SECTION);
void(WINAPI* real_AcquireSRWLockExclusive)(PSRWLOCK);
void(WINAPI* real_AcquireSRWLockShared)(PSRWLOCK);
DWORD(WINAPI* real_WaitForSingleObject)(HANDLE, DWORD);
DWORD(WINAPI* real_WaitForSingleObjectEx)(HANDLE, DWORD, BOOL);
DWORD(WINAPI* real_WaitForMultipleObjects)(DWORD, const HANDLE*, BOOL, DWORD);
void(WINAPI* real_Sleep)(DWORD);
DWORD(WINAPI* real_SleepEx)(DWORD, BOOL);
BOOL(WINAPI* real_WriteFile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
BOOL(WINAPI* real_ReadFile)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
HANDLE(WINAPI* real_CreateFileA)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
HANDLE(WINAPI* real_CreateFileW)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
HANDLE(WINAPI* real_CreateThread)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD);
void(WINAPI* real_OutputDebugStringA)(LPCSTR);
int(__cdecl* real_write)(int, const void*, unsigned);
size_t(__cdecl* real_fwrite)(const void*, size_t, size_t, FILE*);
int(__cdecl* real_puts)(const char*);
int(__cdecl* real_fputs)(const char*, FILE*);
int(__cdecl* real_vfprintf)(FILE*, const char*, va_list);
int(__cdecl* real_fflush)(FILE*);

// ---- the hooks ----
void* __cdecl HookMalloc(size_t n) {
    // The original runs first because g_live may rise only for a block that exists; a failed call
    // still counts as an allocation attempt. One malloc by the module counts once, since the C
    // runtime's own HeapAlloc call goes through that DLL's import table and not through the
    // module's.
    void* p = real_malloc(n);
    // g_live moves on whatever thread calls, whereas Note drops the event unless this thread is
    // counting. A block allocated outside a counted stretch and freed inside it therefore still
    // balances.
    if (p) ++g_live;
    Note(kAllocation, "malloc");
    return p;
}
void* __cdecl HookCalloc(size_t count, size_t n) {
    void* p = real_calloc(count, n);
    if (p) ++g_live;
    Note(kAllocation, "calloc");
    return p;
}
void* __cdecl HookRealloc(void* old, size_t n) {
    void* p = real_realloc(old, n);
    // Only the ends of a block's life move g_live: realloc(null, 64) adds one, realloc(p, 128)
    // leaves it alone whether the block moves, stays or cannot grow, and realloc(p, 0) takes one
    // off because the Microsoft runtime frees the block then.
    if (!old && p) ++g_live;
    if (old && n == 0) --g_live;
    Note(kAllocation, "realloc");
    return p;
}
void __cdecl HookFree(void* p) {
    // Freeing null releases nothing, so it neither lowers g_live nor counts as a free; the call is
    // still passed on.
    if (p) {
        --g_live;
        Note(kFree, "free");
    }
    real_free(p);
}
void* __cdecl HookAlignedMalloc(size_t n, size_t alignment) {
    void* p = real_aligned_malloc(n, alignment);
    if (p) ++g_live;
    Note(kAllocation, "_aligned_malloc");
    return p;
}
void* __cdecl HookAlignedRealloc(void* old, size_t n, size_t alignment) {
    void* p = real_aligned_realloc(old, n, alignment);
    // Follows the same rule as HookRealloc: a null `old` that yields a block is a birth, size 0 on
    // an existing block is a release, and any other resize leaves the number of live blocks
    // unchanged.
    if (!old && p) ++g_live;
    if (old && n == 0) --g_live;
    Note(kAllocation, "_aligned_realloc");
    return p;
}
void __cdecl HookAlignedFree(void* p) {
    if (p) {
        --g_live;
        Note(kFree, "_aligned_free");
    }
    real_aligned_free(p);
}
LPVOID WINAPI HookHeapAlloc(HANDLE heap, DWORD flags, SIZE_T n) {
    LPVOID p = real_HeapAlloc(heap, flags, n);
    // Heap blocks share g_live with the malloc family, so the figure is a number of blocks over
    // all these allocators together, not a number of bytes.
    if (p) ++g_live;
    Note(kAllocation, "HeapAlloc");
    return p;
}
LPVOID WINAPI HookHeapReAlloc(HANDLE heap, DWORD flags, LPVOID old, SIZE_T n) {
    // Resizing works on a block that is already counted as live, so g_live stays as it is whether
    // or not the call succeeds; only the event is noted.
    Note(kAllocation, "HeapReAlloc");
    return real_HeapReAlloc(heap, flags, old, n);
}
BOOL WINAPI HookHeapFree(HANDLE heap, DWORD flags, LPVOID p) {
    if (p) {
        --g_live;
        Note(kFree, "HeapFree");
    }
    return real_HeapFree(heap, flags, p);
}
LPVOID WINAPI HookVirtualAlloc(LPVOID at, SIZE_T n, DWORD type, DWORD protect) {
    // Noted as an allocation but kept out of g_live: address space may be reserved by one call and
    // committed by several more, so calls do not pair one to one with releases. HookVirtualFree
    // leaves g_live alone for the same reason, and the two must stay in step.
    Note(kAllocation, "VirtualAlloc");
    return real_VirtualAlloc(at, n, type, protect);
}
BOOL WINAPI HookVirtualFree(LPVOID at, SIZE_T n, DWORD type) {
    Note(kFree, "VirtualFree");
    return real_VirtualFree(at, n, type);
}
void WINAPI HookEnterCriticalSection(LPCRITICAL_SECTION cs) {
    // Noted before the call, so the lock counts even when nobody contends for it and even if the
    // thread then blocks. Note itself takes no lock and allocates nothing, so it cannot re-enter
    // the hooks.
    Note(kLock, "EnterCriticalSection");
    real_EnterCriticalSection(cs);
}
BOOL WINAPI HookTryEnterCriticalSection(LPCRITICAL_SECTION cs) {
    // An attempt counts whether or not the section was obtained; the result goes back to the
    // caller unchanged.
    Note(kLock, "TryEnterCriticalSection");
    return real_TryEnterCriticalSection(cs);
}
void WINAPI HookAcquireSRWLockExclusive(PSRWLOCK lock) {
    Note(kLock, "AcquireSRWLockExclusive");
    real_AcquireSRWLockExclusive(lock);
}
void WINAPI HookAcquireSRWLockShared(PSRWLOCK lock) {
    Note(kLock, "AcquireSRWLockShared");
    real_AcquireSRWLockShared(lock);
}
DWORD WINAPI HookWaitForSingleObject(HANDLE h, DWORD ms) {
    // Waits are filed under kLock together with the real locks, while the sleeps below are filed
    // under kSystem. A wait with a timeout of 0, which merely polls, counts as well.
    Note(kLock, "WaitForSingleObject");
    return real_WaitForSingleObject(h, ms);
}
DWORD WINAPI HookWaitForSingleObjectEx(HANDLE h, DWORD ms, BOOL alertable) {
    Note(kLock, "WaitForSingleObjectEx");
    return real_WaitForSingleObjectEx(h, ms, alertable);
}
DWORD WINAPI HookWaitForMultipleObjects(DWORD n, const HANDLE* h, BOOL all, DWORD ms) {
    // One call is one event, however many handles it waits for.
    Note(kLock, "WaitForMultipleObjects");
    return real_WaitForMultipleObjects(n, h, all, ms);
}
void WINAPI HookSleep(DWORD ms) {
    Note(kSystem, "Sleep");
    real_Sleep(ms);
}
DWORD WINAPI HookSleepEx(DWORD ms, BOOL alertable) {
    Note(kSystem, "SleepEx");
    return real_SleepEx(ms, alertable);
}
BOOL WINAPI HookWriteFile(HANDLE h, LPCVOID data, DWORD n, LPDWORD written, LPOVERLAPPED ov) {
    Note(kSystem, "WriteFile");
    return real_WriteFile(h, data, n, written, ov);
}
BOOL WINAPI HookReadFile(HANDLE h, LPVOID data, DWORD n, LPDWORD read, LPOVERLAPPED ov) {
    Note(kSystem, "ReadFile");
    return real_ReadFile(h, data, n, read, ov);
}
HANDLE WINAPI HookCreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD how,
                              DWORD flags, HANDLE templ) {
    Note(kSystem, "CreateFileA");
    return real_CreateFileA(name, access, share, sa, how, flags, templ);
}
HANDLE WINAPI HookCreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD how,
                              DWORD flags, HANDLE templ) {
    Note(kSystem, "CreateFileW");
    return real_CreateFileW(name, access, share, sa, how, flags, templ);
}
HANDLE WINAPI HookCreateThread(LPSECURITY_ATTRIBUTES sa, SIZE_T stack, LPTHREAD_START_ROUTINE start, LPVOID arg,
                               DWORD flags, LPDWORD id) {
    Note(kSystem, "CreateThread");
    return real_CreateThread(sa, stack, start, arg, flags, id);
}
void WINAPI HookOutputDebugStringA(LPCSTR text) {
    Note(kSystem, "OutputDebugStringA");
    real_OutputDebugStringA(text);
}
int __cdecl HookWrite(int fd, const void* data, unsigned n) {
    Note(kSystem, "_write");
    return real_write(fd, data, n);
}
size_t __cdecl HookFwrite(const void* data, size_t size, size_t count, FILE* file) {
    Note(kSystem, "fwrite");
    return real_fwrite(data, size, count, file);
}
int __cdecl HookPuts(const char* text) {
    Note(kSystem, "puts");
    return real_puts(text);
}
int __cdecl HookFputs(const char* text, FILE* file) {
    Note(kSystem, "fputs");
    return real_fputs(text, file);
}
int __cdecl HookVfprintf(FILE* file, const char* format, va_list args) {
    Note(kSystem, "vfprintf");
    return real_vfprintf(file, format, args);
}
int __cdecl HookPrintf(const char* format, ...) {
    Note(kSystem, "printf");
    va_list args;
    va_start(args, format);
    // A variadic call cannot be forwarded as it stands, so the arguments travel as a va_list to
    // vfprintf. The original is null when no patched table imported vfprintf, and the validator's
    // own vfprintf serves then. Going to the original instead of HookVfprintf keeps one printf at
    // one counted event.
    const int n = real_vfprintf ? real_vfprintf(stdout, format, args) : vfprintf(stdout, format, args);
    va_end(args);
    return n;
}
int __cdecl HookFprintf(FILE* file, const char* format, ...) {
    Note(kSystem, "fprintf");
    va_list args;
    va_start(args, format);
    const int n = real_vfprintf ? real_vfprintf(file, format, args) : vfprintf(file, format, args);
    va_end(args);
    return n;
}
int __cdecl HookFflush(FILE* file) {
    Note(kSystem, "fflush");
    return real_fflush(file);
}

// One row ties an import name to its replacement and to the variable that receives the original.
// PatchImports casts all functions to void*, so nothing checks that a hook has the signature and
// calling convention of the function it replaces; a new row must match both exactly.
struct Hook {
    const char* name;
    void* hook;
    void** real;  // null: the hook forwards through another original
};

// SE_HOOK(Sleep) becomes {"Sleep", &HookSleep, &real_Sleep}. It fits only where the import name,
// the hook and the original share one spelling; the C runtime functions have lower-case names or a
// leading underscore and are written out by hand.
#define SE_HOOK(fn) {#fn, reinterpret_cast<void*>(&Hook##fn), reinterpret_cast<void**>(&real_##fn)}
const Hook kHooks[] = {
    {"malloc", reinterpret_cast<void*>(&HookMalloc), reinterpret_cast<void**>(&real_malloc)},
    {"calloc", reinterpret_cast<void*>(&HookCalloc), reinterpret_cast<void**>(&real_calloc)},
    {"realloc", reinterpret_cast<void*>(&HookRealloc), reinterpret_cast<void**>(&real_realloc)},
    {"free", reinterpret_cast<void*>(&HookFree), reinterpret_cast<void**>(&real_free)},
    {"_aligned_malloc", reinterpret_cast<void*>(&HookAlignedMalloc), reinterpret_cast<void**>(&real_aligned_malloc)},
    {"_aligned_realloc", reinterpret_cast<void*>(&HookAlignedRealloc), reinterpret_cast<void**>(&real_aligned_realloc)},
    {"_aligned_free", reinterpret_cast<void*>(&HookAlignedFree), reinterpret_cast<void**>(&real_aligned_free)},
    SE_HOOK(HeapAlloc),
    SE_HOOK(HeapReAlloc),
    SE_HOOK(HeapFree),
    SE_HOOK(VirtualAlloc),
    SE_HOOK(VirtualFree),
    SE_HOOK(EnterCriticalSection),
    SE_HOOK(TryEnterCriticalSection),
    SE_HOOK(AcquireSRWLockExclusive),
    SE_HOOK(AcquireSRWLockShared),
    SE_HOOK(WaitForSingleObject),
    SE_HOOK(WaitForSingleObjectEx),
    SE_HOOK(WaitForMultipleObjects),
    SE_HOOK(Sleep),
    SE_HOOK(SleepEx),
    SE_HOOK(WriteFile),
    SE_HOOK(ReadFile),
    SE_HOOK(CreateFileA),
    SE_HOOK(CreateFileW),
    SE_HOOK(CreateThread),
    SE_HOOK(OutputDebugStringA),
    {"_write", reinterpret_cast<void*>(&HookWrite), reinterpret_cast<void**>(&real_write)},
    {"fwrite", reinterpret_cast<void*>(&HookFwrite), reinterpret_cast<void**>(&real_fwrite)},
    {"puts", reinterpret_cast<void*>(&HookPuts), reinterpret_cast<void**>(&real_puts)},
    {"fputs", reinterpret_cast<void*>(&HookFputs), reinterpret_cast<void**>(&real_fputs)},
    {"vfprintf", reinterpret_cast<void*>(&HookVfprintf), reinterpret_cast<void**>(&real_vfprintf)},
    {"printf", reinterpret_cast<void*>(&HookPrintf), nullptr},
    {"fprintf", reinterpret_cast<void*>(&HookFprintf), nullptr},
    {"fflush", reinterpret_cast<void*>(&HookFflush), reinterpret_cast<void**>(&real_fflush)},
};
#undef SE_HOOK

// Attach holds this while it reads and extends g_patched and while PatchImports fills the real_
// pointers, so two attaching threads cannot rewrite the same table at once. The hooks themselves
// never take it.
std::mutex g_patch_mutex;
HMODULE g_patched[64];
int g_patched_count = 0;

// Rewrites the import entries of `module` named in kHooks; answers how many
// entries now point at a hook.
int PatchImports(HMODULE module, std::string& detail) {
    // A module handle is the address at which the image is mapped, and the offsets in its headers
    // are relative to that address, hence the additions to `base` throughout.
    BYTE* base = reinterpret_cast<BYTE*>(module);
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // An image without an import directory has nothing to rewrite.
    if (!dir.VirtualAddress) return 0;
    int patched = 0;
    for (const IMAGE_IMPORT_DESCRIPTOR* desc =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         desc->Name; ++desc) {
        const DWORD names_rva = desc->OriginalFirstThunk ? desc->OriginalFirstThunk : desc->FirstThunk;
        const IMAGE_THUNK_DATA* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + names_rva);
        // Two parallel tables describe each imported DLL: the name table keeps the function names,
        // while the loader has overwritten the FirstThunk table with addresses. They are walked in
        // step, so the slot at index i holds the address of the function named at index i.
        IMAGE_THUNK_DATA* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            // An import by ordinal carries no name to compare with kHooks, so it keeps its
            // original target and is not counted.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const IMAGE_IMPORT_BY_NAME* by_name =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            const char* name = reinterpret_cast<const char*>(by_name->Name);
            for (const Hook& hook : kHooks) {
                if (std::strcmp(name, hook.name) != 0) continue;
                void* original = reinterpret_cast<void*>(slots->u1.Function);
                // An entry that already holds the hook must be left alone. Taking it for an
                // original would make the comparison below report it as belonging to another
                // runtime.
                if (original == hook.hook) break;  // patched already
                // Each name has room for one original, shared by all patched modules. If a second
                // module's `malloc` led elsewhere, the hook would send its calls to the first
                // module's runtime and blocks would be freed by an allocator that never made them.
                // Such an entry keeps its own target, goes uncounted and is mentioned in `detail`.
                if (hook.real) {
                    if (!*hook.real) {
                        *hook.real = original;
                    } else if (*hook.real != original) {
                        detail += std::string(name) + " of another runtime left alone; ";
                        break;
                    }
                }
                // The page holding the import table is normally read-only once the loader is done,
                // so it is made writable for the one store. If that is refused, the entry stays as
                // it was and is not included in the result.
                DWORD old_protect = 0;
                if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old_protect))
                    break;
                slots->u1.Function = reinterpret_cast<ULONG_PTR>(hook.hook);
                // Puts the former protection back. VirtualProtect fails without a valid address
                // for the previous protection, so old_protect serves as input and as output here.
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old_protect, &old_protect);
                // Counts the entries rewritten in this pass; those found already hooked add
                // nothing.
                ++patched;
                break;
            }
        }
    }
    return patched;
}

}  // namespace

namespace sevalidate {
namespace rtprobe {

namespace detail {
// Nothing needs switching: the hooks stay in the import table for good, and Note's test of the
// thread's `counting` flag decides whether a call is recorded.
void TrapOn() {}
void TrapOff() {}
}  // namespace detail

// Finds the image that contains `factory`, patches its import table once and reports what can be
// counted. A null factory, or an address that lies in no loaded module, returns the default
// capabilities with an explanation.
Capabilities Attach(ModuleFactory factory) {
    detail::ObserveHostCallbacks();

    Capabilities caps;
    HMODULE module = nullptr;
    // With these flags the pointer is read as an address inside the module rather than as a name,
    // and the module's reference count is not raised, so there is no handle to release afterwards.
    if (!factory || !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                            GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                        reinterpret_cast<LPCSTR>(reinterpret_cast<void*>(factory)), &module)) {
        caps.detail = "the module's image was not found; nothing is counted; ";
        return caps;
    }
    std::lock_guard<std::mutex> lock(g_patch_mutex);
    bool seen = false;
    for (int i = 0; i < g_patched_count; ++i) seen = seen || g_patched[i] == module;
    if (!seen) {
        PatchImports(module, caps.detail);
        // Once 64 modules are listed, further ones are patched but not remembered. The next Attach
        // walks such a module's table again and finds its entries already hooked.
        if (g_patched_count < 64) g_patched[g_patched_count++] = module;
    }
    // What the module does not import it cannot call: every kind is seen.
    caps.allocations = caps.locks = caps.live = true;
    caps.syscalls = true;
    caps.detail += "system calls seen through the module's imports of file, wait, sleep and thread functions; ";
    return caps;
}

}  // namespace rtprobe
}  // namespace sevalidate

#endif
