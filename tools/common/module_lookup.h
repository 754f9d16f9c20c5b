// Finding a deliverable by name or path and loading it with a clear reason
// when that fails (a 32-bit deliverable in the 64-bit host, a Windows DLL,
// a file that is no module at all).
//
// Library target se_tool_common: standard library and se_host_lib only, no
// command-line or audio library, so every tool (se_host, the validator)
// can use it on every target. Every function answers its failure as one
// line of text (no exceptions), worded to be printed after "<tool>: error: ".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/instance.h"
#include "host/library.h"
#include "tools/common/binary_file.h"

namespace setool {

// Folders searched for a deliverable named without a path, in this order:
// those added with AddModuleSearchDir (se_host's --module-dir), those in the
// environment variable SE_MODULE_PATH (':'-separated; ';' on Windows), the
// folder of the running program (the build tree puts tools and deliverables
// side by side), <program folder>/../lib/se_modules (an install folder), and
// the build folder this program was built in.
std::vector<std::string> ModuleSearchDirs();
void AddModuleSearchDir(const std::string& dir);

// The folder holding the running program; empty when it cannot be told.
std::string ProgramDir();

// MODULE as a person gives it: a path to an existing file, or a name with or
// without the platform's ending ("se_hall", "se_hall.so"), else, letter case
// ignored, the deliverable's short name ("hall"), or the display name or
// short name of a module with a pin table ("TB-Hall", "Hall"). Answers the
// path found; false with `error` listing where it looked and naming a
// deliverable whose name lies close ("did you mean se_hall?").
bool ResolveModule(const std::string& module, std::string* path, std::string* error);

// One line saying why `path` could not be loaded, from the file's own header
// (wrong word size for this build, a Windows DLL on Linux, not a library)
// and, failing that, the loader's message.
std::string DiagnoseLoadFailure(const std::string& path, const std::string& loader_error);

// Resolves MODULE and loads it. On failure answers null and one line: not
// found, not loadable (with the diagnosis above), or no "main".
std::unique_ptr<sehost::Library> LoadDeliverable(const std::string& module, std::string* error);

// Creates a module object from a loaded deliverable and checks that it is
// one: "main" must answer a record and at least one pin must be described.
// Null with `error` otherwise. The instance is not opened.
std::unique_ptr<sehost::Instance> CreateInstance(const sehost::Library& library, std::string* error);

// The module's display name (dispatcher opcode 9), or the file's base name
// without the platform's ending when it describes none.
std::string ModuleDisplayName(sehost::Instance& instance, const std::string& path);

}  // namespace setool
