// What kind of binary a file holds, read from its own headers: to explain a
// loading failure (a 32-bit deliverable in the 64-bit host, a Windows DLL on
// Linux, a file that is no library at all), and to keep a file the loader
// would crash on away from it.
//
// Library target se_tool_common; standard library only.
#pragma once

#include <string>

namespace setool {

enum class BinaryKind {
    Missing,     // no such file
    Unreadable,  // exists but cannot be read
    Elf32,       // ELF, 32-bit
    Elf64,       // ELF, 64-bit
    Pe32,        // Windows PE, 32-bit (i386)
    Pe64,        // Windows PE, 64-bit
    Other,       // anything else: not a shared library
};

// The kind from the file's first bytes (and, for PE, the header they point to).
BinaryKind InspectBinary(const std::string& path);

// True when this program is a 32-bit build.
constexpr bool HostIs32Bit() { return sizeof(void*) == 4; }

// Whether `path` may be handed to dlopen/LoadLibrary: it must be a regular
// file, and when it is an ELF or PE file every header, segment and section
// its headers describe must lie within the file. A truncated or damaged
// library would otherwise be mapped past its end and the loader would die
// of SIGBUS instead of answering an error. Files of other kinds pass: the
// loader refuses them by their first bytes. False with one line in `error`
// ("... is a directory", "... is damaged or cut short: ...").
bool CheckLoadableFile(const std::string& path, std::string* error);

}  // namespace setool
