// The host-visible record of a module object and the calling contract in both
// directions: the host calls the module's dispatcher and process entries found
// in SEPlug; the module calls the host only through HostCallback.
//
// Layout: on the 32-bit targets (the shipped Windows DLL and the 32-bit Linux
// build) every integer and pointer is 4 bytes and SEPlug is exactly 108 bytes;
// the static_asserts at the end of this file hold the offsets. The 64-bit
// Linux build keeps the field order with pointer-sized pointers, for our own
// tools only.
#pragma once

#include <cstddef>
#include <cstdint>

// Every function crossing the host boundary is cdecl. On x86-64 there is a
// single calling convention, so the attribute is dropped there.
#if defined(__i386__) || defined(_M_IX86)
// The underscored spelling: mingw's windows.h defines `cdecl` as a macro.
#define SE_CDECL __attribute__((__cdecl__))
#else
#define SE_CDECL
#endif

struct SEPlug;

// Host function called by the module. The module always passes its own SEPlug
// address as `plug` and 0.0 as `opt`; arguments an opcode does not use are 0
// (null for `ptr`). See SeHostOpcode for the opcodes.
typedef int32_t(SE_CDECL* HostCallback)(SEPlug* plug, int32_t opcode, int32_t index, int32_t value,
                                        void* ptr, float opt);

// Module function called by the host for requests by opcode (SeDispatchOpcode).
// The host passes back the pointer that `main` returned and never uses it
// after opcode 1 (close), which destroys the module object.
typedef int32_t(SE_CDECL* DispatcherEntry)(SEPlug* plug, int32_t opcode, int32_t index,
                                           int32_t value, void* ptr, float opt);

// Module function called by the host once per block. `buffer_offset` is the
// index, in every pin buffer, of the block's first sample; `sample_frames` is
// the block length (the host passes a positive count).
typedef void(SE_CDECL* ProcessEntry)(SEPlug* plug, int32_t buffer_offset, int32_t sample_frames);

// The exported factory, found by the host under the plain name "main". It
// creates one module object bound to `callback` (which may be null) and
// returns the address of its SEPlug, or null when the object cannot be made.
typedef SEPlug*(SE_CDECL* ModuleFactory)(HostCallback callback);

// Requests from the host, answered by SEModule_base::Dispatch.
enum SeDispatchOpcode : int32_t {
    kSeOpen = 0,            // OnOpen(): read the sample clock, build the pin table -> 0
    kSeClose = 1,           // OnClose(), then the object is destroyed -> 1
    kSeSetSampleRate = 2,   // opt: rate in Hz -> 0
    kSeSetBlockSize = 3,    // value: block size in samples -> 0
    kSeHostQuery4 = 4,      // ptr -> 1 if HostQuery4 answers true
    kSeHostQuery5 = 5,      // ptr -> 1 if HostQuery5 answers true
    kSeDescribePin = 6,     // index, ptr to PinInfo -> 1 if the pin exists
    kSeAddEvent = 7,        // ptr to the host's event record -> 0
    kSeResume = 8,          // re-read the clock, bring overdue events up to it -> 0
    kSeDescribeModule = 9,  // ptr to ModuleInfo -> 1 if described
    kSeQueueEmpty = 10,     // current revision: 1 if no event is queued; earlier: 0
};

// Requests from the module, sent through SEModule_base::CallHost.
enum SeHostOpcode : int32_t {
    kHostSetPinStatus = 0,       // index: output pin, value: PinStatus, ptr: the sample clock
    kHostIsPinConnected = 1,     // index: pin -> nonzero when connected
    kHostPinValue = 2,           // index: pin, value: the update's value (data type 1 only)
    kHostGetSampleClock = 3,     // -> the host's sample clock (unsigned)
    kHostGetBufferStart = 8,     // index: pin -> sample clock of the pin buffer's first element
    kHostIdle = 10,              // the module's output has died away; nothing is queued
    kHostGetPinCount = 14,       // -> number of pins the host holds for the module (signed)
};

// The value SEPlug::magic carries: 'S','E','P','L' with S most significant.
constexpr int32_t kSePlugMagic = 0x5345504C;

// One per module object, embedded in SEModule_base. The base constructor
// clears the whole record and sets the named fields; nothing changes it after.
struct SEPlug {
    int32_t magic;               // kSePlugMagic
    DispatcherEntry dispatcher;  // the module's dispatcher entry
    int32_t reserved_8[3];       // zero
    int32_t reserved_20;         // zero
    int32_t reserved_24;         // zero
    int32_t reserved_28;         // zero
    void* object;                // the module object that holds this record
    int32_t reserved_36;         // zero
    int32_t one;                 // always 1
    ProcessEntry process;        // the module's process entry
    int32_t reserved_48[15];     // zero
};

#if defined(__i386__) || defined(_M_IX86)
static_assert(sizeof(SEPlug) == 108, "SEPlug is 108 bytes on 32-bit targets");
static_assert(offsetof(SEPlug, magic) == 0, "SEPlug::magic at 0");
static_assert(offsetof(SEPlug, dispatcher) == 4, "SEPlug::dispatcher at 4");
static_assert(offsetof(SEPlug, object) == 32, "SEPlug::object at 32");
static_assert(offsetof(SEPlug, one) == 40, "the 1 at offset 40");
static_assert(offsetof(SEPlug, process) == 44, "SEPlug::process at 44");
#endif
