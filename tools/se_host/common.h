// Pieces every se_host subcommand shares: finding a deliverable by name or
// path, loading it with a clear reason when that fails (a 32-bit deliverable
// in the 64-bit host, a Windows DLL, a file that is no module at all), and
// reading pin values, list entries and times the way a person types them.
//
// Library target se_host_common: standard library and se_host_lib only, no
// command-line or audio library. Every function answers its failure as one
// line of text (no exceptions), worded to be printed after "se_host: ".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/instance.h"
#include "host/library.h"

namespace setool {

// ---- finding and loading deliverables ----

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
// without the platform's ending ("se_hall", "se_hall.so"). Answers the path
// found; false with `error` listing where it looked.
bool ResolveModule(const std::string& module, std::string* path, std::string* error);

// The kind of binary a file holds, read from its first bytes.
enum class BinaryKind {
    Missing,     // no such file
    Unreadable,  // exists but cannot be read
    Elf32,       // ELF, 32-bit
    Elf64,       // ELF, 64-bit
    Pe32,        // Windows PE, 32-bit (i386)
    Pe64,        // Windows PE, 64-bit
    Other,       // anything else: not a shared library
};
BinaryKind InspectBinary(const std::string& path);

// True when this program is a 32-bit build.
constexpr bool HostIs32Bit() { return sizeof(void*) == 4; }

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
// when it describes none.
std::string ModuleDisplayName(sehost::Instance& instance, const std::string& path);

// ---- pins ----

// The entries of a list pin's extra text ("Normal,Freeze,Gated").
std::vector<std::string> ListEntries(const sehost::PinDescription& pin);

// Names of the pins a value can be given to (inputs and settings),
// comma-separated, for error messages.
std::string InputPinNames(const sehost::Instance& instance);

// Finds an input or setting pin by name. -1 with `error` ("unknown pin ...;
// pins: ...", or "... is an output") otherwise.
int32_t FindInputPin(const sehost::Instance& instance, const std::string& module_label,
                     const std::string& name, std::string* error);
// Finds an output pin by name; -1 with `error` otherwise.
int32_t FindOutputPin(const sehost::Instance& instance, const std::string& module_label,
                      const std::string& name, std::string* error);

// The input Stream pins that take audio, in pin order: those whose name has
// the word "In" or "Input" ("Input", "L In (mono)", "R In"); the control
// inputs ("Cut", "Pitch", "Smooth Rate") are not among them.
std::vector<int32_t> AudioInputPins(const sehost::Instance& instance);
// The output Stream pins, in pin order.
std::vector<int32_t> OutputStreamPins(const sehost::Instance& instance);

// A value for one pin, as the host sends it: `sample` fills a Stream pin's
// buffer, `value` travels in the pin update of the other types.
struct PinValue {
    float sample = 0.0f;
    int32_t value = 0;
};

// Reads `text` for `pin`:
//   Stream: volts, "7", "7V", "-2.5 v" (sample = volts / 10), or a raw
//           sample with the ending s, "0.7s";
//   List:   an entry's text ("Peak"; exact, else the one entry equal when
//           letter case is ignored) or its number ("6");
//   Bool:   0, 1, true, false, on, off;  Int and others: a whole number.
// False with `error` naming the pin and, for lists, every valid entry.
bool ParsePinValue(const sehost::PinDescription& pin, const std::string& text, PinValue* value,
                   std::string* error);

// "PIN=VALUE" split at the first '='; false when there is none or the pin
// name is empty.
bool SplitAssignment(const std::string& text, std::string* pin, std::string* value);

// A time as a frame count at `sample_rate`: seconds ("1.5", "1.5s"),
// milliseconds ("250ms") or samples ("12000smp"). Seconds round to the
// nearest frame. False with `error` for text that is no time or a negative one.
bool ParseTime(const std::string& text, double sample_rate, int64_t* frame, std::string* error);

// A decimal number filling the whole text (spaces around allowed); false
// for anything else.
bool ParseNumber(const std::string& text, double* number);

// Lower-case copy; trims spaces at both ends.
std::string Lower(const std::string& text);
std::string Trim(const std::string& text);

}  // namespace setool
