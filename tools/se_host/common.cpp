/*
 * Takes a module from the name a person typed to a running instance, then answers questions about
 * its pins and reads the values meant for them. LoadDeliverable resolves the name to a path, opens
 * the library and, if that fails, inspects the file's header to explain why; CreateInstance then
 * builds an instance and refuses one without pins. The pin functions work on the instance's pin
 * list and return pin indexes, which callers use instead of names. The text readers at the end
 * share Trim, Lower and ParseNumber. The only state kept here is the list of extra search folders,
 * which must be filled before a module is looked up.
 */
#include "tools/se_host/common.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "se_sdk/se_pin.h"

namespace setool {
namespace {

#if defined(_WIN32)
// Windows paths contain ':' after the drive letter, so the list there is split at ';'.
constexpr char kPathListSeparator = ';';
#else
constexpr char kPathListSeparator = ':';
#endif

// Built on first use, so a folder can be added at any time without depending on the order in which
// static objects are initialised. The reference is to the one shared list: AddModuleSearchDir
// changes it, while ModuleSearchDirs works on a copy. There is no lock around it.
std::vector<std::string>& ExtraDirs() {
    static std::vector<std::string> dirs;
    return dirs;
}

// stat follows symbolic links, so a link to a regular file counts as a file; a folder of that name
// does not.
bool IsFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == S_IFREG;
}

// Both slashes count on every platform, as they do in Join and BaseName.
bool HasSeparator(const std::string& path) {
    return path.find('/') != std::string::npos || path.find('\\') != std::string::npos;
}

std::string Join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    const char last = dir.back();
    return (last == '/' || last == '\\') ? dir + name : dir + "/" + name;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool EndsWith(const std::string& text, const std::string& ending) {
    return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// Reads a little-endian number of up to 4 bytes, starting from the highest byte. The bytes 64 86
// (hex) with width 2 give 0x86 first, then 0x86 << 8 | 0x64 = 0x8664. The result does not depend
// on the byte order of the machine running it.
uint32_t ReadLe(const unsigned char* bytes, int width) {
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

// The cast matters: std::isalnum is undefined for negative values, which a plain char holds for
// bytes above 127 where char is signed.
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

std::string JoinNames(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

}  // namespace

// ---- finding and loading deliverables ----

std::string ProgramDir() {
#if defined(_WIN32)
    char buffer[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    // A result equal to the buffer size means the path was cut short, so it is treated as unknown
    // rather than used.
    if (n == 0 || n >= MAX_PATH) return "";
    std::string path(buffer, n);
#else
    char buffer[4096];
    // readlink writes no terminating zero, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "";
    std::string path(buffer, static_cast<size_t>(n));
#endif
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

void AddModuleSearchDir(const std::string& dir) { ExtraDirs().push_back(dir); }

// The order is the priority, since ResolveModule takes the first hit: folders added by
// AddModuleSearchDir, then SE_MODULE_PATH, then the program's folder and its ../lib/se_modules,
// then the build folder if one was compiled in.
std::vector<std::string> ModuleSearchDirs() {
    std::vector<std::string> dirs = ExtraDirs();
    if (const char* env = std::getenv("SE_MODULE_PATH")) {
        std::string list = env;
        size_t from = 0;
        while (from <= list.size()) {
            // When no separator is left, find answers npos and min turns it into the end of the
            // text; from then passes the size and the loop ends. Empty parts are dropped, so with
            // ':' as separator "/a::/b" gives "/a" and "/b".
            const size_t to = std::min(list.find(kPathListSeparator, from), list.size());
            if (to > from) dirs.push_back(list.substr(from, to - from));
            from = to + 1;
        }
    }
    const std::string program = ProgramDir();
    if (!program.empty()) {
        dirs.push_back(program);
        dirs.push_back(program + "/../lib/se_modules");
    }
#if defined(SE_HOST_BUILD_DIR)
    dirs.push_back(SE_HOST_BUILD_DIR);
#endif
    // The same folder may come twice (program folder and build folder).
    std::vector<std::string> unique;
    // Keeps the first occurrence, so removing repeats does not change the priority. Paths are
    // compared as text: two spellings of one folder both stay.
    for (const auto& dir : dirs)
        if (std::find(unique.begin(), unique.end(), dir) == unique.end()) unique.push_back(dir);
    return unique;
}

// A file that exists at the text as typed wins before any folder is searched. On success only
// `path` is written; on failure only `error`.
bool ResolveModule(const std::string& module, std::string* path, std::string* error) {
    if (module.empty()) {
        if (error) *error = "no module given";
        return false;
    }
    if (IsFile(module)) {
        *path = module;
        return true;
    }
    // Text with a slash is a path, not a name, so it is never looked for in the search folders.
    if (HasSeparator(module)) {
        if (error) *error = module + ": no such file";
        return false;
    }
    const std::string suffix = sehost::DeliverableSuffix();
    std::vector<std::string> names;
    // The name with the suffix is tried first: on a system where the suffix is ".so", "foo" looks
    // for "foo.so", then "foo". A name that already has the suffix is tried only as it stands.
    if (!EndsWith(module, suffix)) names.push_back(module + suffix);
    names.push_back(module);
    const auto dirs = ModuleSearchDirs();
    // Folders are the outer loop, so a bare "foo" in an earlier folder beats "foo.so" in a later
    // one.
    for (const auto& dir : dirs) {
        for (const auto& name : names) {
            const std::string candidate = Join(dir, name);
            if (IsFile(candidate)) {
                *path = candidate;
                return true;
            }
        }
    }
    if (error) {
        *error = "no deliverable named " + names.front() + " in " + JoinNames(dirs) +
                 " (give its path, or a folder with --module-dir)";
    }
    return false;
}

// Classifies a file by its header alone, without loading it, so it also works for libraries this
// process could not load. A file too short for the headers, or with other leading bytes, comes out
// as Other.
BinaryKind InspectBinary(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return BinaryKind::Missing;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return BinaryKind::Unreadable;
    unsigned char head[64] = {};
    const size_t got = std::fread(head, 1, sizeof head, file);
    BinaryKind kind = BinaryKind::Other;
    // The fifth byte of an ELF file is its class: 1 for 32-bit, 2 for 64-bit.
    if (got >= 5 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') {
        kind = head[4] == 1 ? BinaryKind::Elf32 : head[4] == 2 ? BinaryKind::Elf64 : BinaryKind::Other;
    } else if (got >= 0x40 && head[0] == 'M' && head[1] == 'Z') {
        // A DOS header holds the offset of the PE header at 0x3c, so at least 0x40 bytes must have
        // been read before it can be used.
        const uint32_t pe_at = ReadLe(head + 0x3c, 4);
        unsigned char pe[6] = {};
        // All 6 bytes are needed: the 4-byte signature and the 2-byte machine number. If the seek
        // or the read falls short, or the signature differs, the kind stays Other, as for a plain
        // DOS program.
        if (std::fseek(file, static_cast<long>(pe_at), SEEK_SET) == 0 && std::fread(pe, 1, sizeof pe, file) == sizeof pe &&
            std::memcmp(pe, "PE\0\0", 4) == 0) {
            // 0x8664 is x86-64 and 0xaa64 is ARM64; every other machine number is reported as
            // Pe32.
            const uint32_t machine = ReadLe(pe + 4, 2);
            kind = (machine == 0x8664 || machine == 0xaa64) ? BinaryKind::Pe64 : BinaryKind::Pe32;
        }
    }
    std::fclose(file);
    return kind;
}

// Meant for a load that has already failed. The file's kind is judged first, because a wrong
// platform or word size explains more than the loader's own text. A case that breaks out of the
// switch has found a library of the right kind for this host, so the reason must lie elsewhere and
// the loader's text is used.
std::string DiagnoseLoadFailure(const std::string& path, const std::string& loader_error) {
    switch (InspectBinary(path)) {
    case BinaryKind::Missing:
        return path + ": no such file";
    case BinaryKind::Unreadable:
        return "cannot read " + path;
    case BinaryKind::Other:
        return path + " is not a deliverable: it is no shared library";
#if defined(_WIN32)
    case BinaryKind::Elf32:
    case BinaryKind::Elf64:
        return path + " is a Linux shared library: this se_host loads Windows DLLs";
    case BinaryKind::Pe64:
        if (HostIs32Bit())
            return path + " is a 64-bit DLL and this se_host is 32-bit: the 64-bit build of se_host loads it";
        break;
    case BinaryKind::Pe32:
        if (!HostIs32Bit())
            return path + " is a 32-bit DLL and this se_host is 64-bit: the 32-bit build of se_host loads it";
        break;
#else
    case BinaryKind::Elf32:
        if (!HostIs32Bit())
            return path + " is a 32-bit deliverable and this se_host is 64-bit: the 32-bit build of se_host "
                          "(preset linux-x86) loads it";
        break;
    case BinaryKind::Elf64:
        if (HostIs32Bit())
            return path + " is a 64-bit deliverable and this se_host is 32-bit: the 64-bit build of se_host "
                          "(preset native) loads it";
        break;
    case BinaryKind::Pe32:
    case BinaryKind::Pe64:
        return path + " is a Windows DLL: this se_host loads Linux deliverables (.so); the linux-x86 preset "
                      "builds the 32-bit Linux deliverables from the same sources";
#endif
    }
    // This depends on the wording of the loader's message: if "exports no" changes there, the
    // failure falls through to the general line below.
    if (loader_error.find("exports no") != std::string::npos)
        return path + " is not a deliverable: it exports no \"main\"";
    return "cannot load " + path + ": " + loader_error;
}

// Errors from the name search are passed on as they are. Errors from opening go through
// DiagnoseLoadFailure, so the loader's text is collected in `why` even when the caller wants no
// error.
std::unique_ptr<sehost::Library> LoadDeliverable(const std::string& module, std::string* error) {
    std::string path;
    if (!ResolveModule(module, &path, error)) return nullptr;
    std::string why;
    auto library = sehost::Library::Open(path, &why);
    if (!library && error) *error = DiagnoseLoadFailure(path, why);
    return library;
}

// The caller owns the result. An instance that is refused is destroyed on return, so a non-null
// answer is always ok and has at least one pin.
std::unique_ptr<sehost::Instance> CreateInstance(const sehost::Library& library, std::string* error) {
    auto instance = std::make_unique<sehost::Instance>(library.factory());
    if (!instance->ok()) {
        if (error) *error = library.path() + " is not a deliverable: its main returned null";
        return nullptr;
    }
    if (instance->pins().empty()) {
        if (error) *error = library.path() + " is not a deliverable: it describes no pins";
        return nullptr;
    }
    return instance;
}

// The name the module gives itself comes first; if it is missing or empty, the file name without
// its folder and suffix stands in, so "/x/foo.so" gives "foo" where the suffix is ".so". `info`
// starts zeroed, so a name left unset reads as null.
std::string ModuleDisplayName(sehost::Instance& instance, const std::string& path) {
    ModuleInfo info{};
    if (instance.DescribeModule(info) && info.name && info.name[0]) return info.name;
    std::string base = BaseName(path);
    const std::string suffix = sehost::DeliverableSuffix();
    if (EndsWith(base, suffix)) base.resize(base.size() - suffix.size());
    return base;
}

// ---- pins ----

std::vector<std::string> ListEntries(const sehost::PinDescription& pin) {
    std::vector<std::string> entries;
    if (!pin.has_extra) return entries;
    const std::string& text = pin.extra;
    size_t from = 0;
    // The position of an entry is its list value, so empty entries are kept: "A,,B" gives "A", ""
    // and "B", with "B" at 2. Dropping them would shift the numbers that follow. Spaces around an
    // entry are kept too. Empty text still gives one empty entry, unlike a pin without extra text,
    // which gives none.
    while (from <= text.size()) {
        const size_t to = std::min(text.find(',', from), text.size());
        entries.push_back(text.substr(from, to - from));
        from = to + 1;
    }
    return entries;
}

std::string InputPinNames(const sehost::Instance& instance) {
    std::vector<std::string> names;
    for (const auto& pin : instance.pins())
        if (!pin.IsOutput()) names.push_back(pin.name);
    return JoinNames(names);
}

namespace {

// Names must match exactly, including letter case, once the spaces around the wanted name are
// trimmed; the first match wins. The answer is the pin's own index, or -1 with an error.
int32_t FindPin(const sehost::Instance& instance, const std::string& module_label, const std::string& name,
                bool want_output, std::string* error) {
    const std::string wanted = Trim(name);
    bool other_side = false;
    std::vector<std::string> names;
    for (const auto& pin : instance.pins()) {
        if (pin.IsOutput() == want_output) {
            if (pin.name == wanted) return pin.index;
            names.push_back(pin.name);
        } else if (pin.name == wanted) {
            // Remembered so that the message can say the pin exists on the other side. Asking for
            // an input "Out" that is an output gives "Osc.Out is an output; inputs: ...", with Osc
            // as the label, instead of calling it unknown.
            other_side = true;
        }
    }
    if (error) {
        const char* side = want_output ? "output" : "input";
        *error = other_side ? module_label + "." + wanted + " is an " + (want_output ? "input" : "output")
                            : "unknown " + std::string(side) + " pin \"" + wanted + "\" on " + module_label;
        *error += std::string("; ") + side + "s: " + JoinNames(names);
    }
    return -1;
}

}  // namespace

int32_t FindInputPin(const sehost::Instance& instance, const std::string& module_label, const std::string& name,
                     std::string* error) {
    return FindPin(instance, module_label, name, false, error);
}

int32_t FindOutputPin(const sehost::Instance& instance, const std::string& module_label, const std::string& name,
                      std::string* error) {
    return FindPin(instance, module_label, name, true, error);
}

// Guesses from the names which Stream inputs carry audio: one word of the name must be exactly
// "in" or "input", in any letter case. "Input 1" and "Left In" match; "Gain" does not, and neither
// does "In1", since digits belong to the word.
std::vector<int32_t> AudioInputPins(const sehost::Instance& instance) {
    std::vector<int32_t> result;
    for (const auto& pin : instance.pins()) {
        if (pin.IsOutput() || !pin.IsStream()) continue;
        const std::string name = Lower(pin.name);
        for (size_t at = 0; at < name.size();) {
            size_t end = at;
            while (end < name.size() && IsWordChar(name[end])) ++end;
            const std::string word = name.substr(at, end - at);
            if (word == "in" || word == "input") {
                result.push_back(pin.index);
                // One matching word is enough; going on would add a pin such as "In Input" twice.
                break;
            }
            // Steps over the character that ended the word, so the scan moves on even when two
            // separators in a row give an empty word.
            at = end + 1;
        }
    }
    return result;
}

std::vector<int32_t> OutputStreamPins(const sehost::Instance& instance) {
    std::vector<int32_t> result;
    for (const auto& pin : instance.pins())
        if (pin.IsOutput() && pin.IsStream()) result.push_back(pin.index);
    return result;
}

bool ParseNumber(const std::string& text, double* number) {
    const std::string trimmed = Trim(text);
    if (trimmed.empty()) return false;
    char* end = nullptr;
    const double value = std::strtod(trimmed.c_str(), &end);
    // The whole text must be used up, or "7x" would pass as 7. `number` is written only on
    // success.
    if (end != trimmed.c_str() + trimmed.size()) return false;
    *number = value;
    return true;
}

namespace {

bool ParseWhole(const std::string& text, int64_t lo, int64_t hi, int64_t* out) {
    double number;
    // NaN never equals its own floor, and infinity lies outside any bounds, so both are refused
    // here. The range test must come before the cast, which is undefined for a double that does
    // not fit.
    if (!ParseNumber(text, &number) || !(number == std::floor(number)) || number < static_cast<double>(lo) ||
        number > static_cast<double>(hi))
        return false;
    *out = static_cast<int64_t>(number);
    return true;
}

}  // namespace

// Stream pins fill `sample` and set `value` to 0; the other types write only `value`.
bool ParsePinValue(const sehost::PinDescription& pin, const std::string& text, PinValue* value, std::string* error) {
    const std::string trimmed = Trim(text);
    const std::string lower = Lower(trimmed);
    switch (pin.data_type) {
    case PinDataType::Stream: {
        double number;
        const bool raw = !lower.empty() && lower.back() == 's';
        const bool volts = !lower.empty() && lower.back() == 'v';
        // Only the one unit letter is cut off. A space before it, as in "7 V", is trimmed by
        // ParseNumber.
        const std::string digits = (raw || volts) ? lower.substr(0, lower.size() - 1) : lower;
        if (!ParseNumber(digits, &number)) {
            if (error)
                *error = pin.name + ": \"" + trimmed +
                         "\" is not a number (give volts, 7 or 7V, or a raw sample, 0.7s)";
            return false;
        }
        // Volts are divided by 10 and raw samples are not: "7", "7V" and "0.7s" all give a sample
        // of 0.7.
        value->sample = raw ? static_cast<float>(number) : static_cast<float>(number / 10.0);
        value->value = 0;
        return true;
    }
    case PinDataType::List: {
        const auto entries = ListEntries(pin);
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i] == trimmed) {
                value->value = static_cast<int32_t>(i);
                return true;
            }
        }
        // The exact match above has priority; this second pass accepts a different letter case
        // only if it points to a single entry. With "lp" and "LP" in the list, "Lp" is ambiguous
        // and goes on to be tried as a number.
        int found = -1, matches = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (Lower(entries[i]) == lower) {
                found = static_cast<int>(i);
                ++matches;
            }
        }
        if (matches == 1) {
            value->value = found;
            return true;
        }
        // Numbers come last, so an entry whose text is itself a number is chosen by its text. The
        // number is not compared with the length of the list.
        int64_t number;
        if (ParseWhole(trimmed, INT32_MIN, INT32_MAX, &number)) {
            value->value = static_cast<int32_t>(number);
            return true;
        }
        if (error) {
            std::string list;
            for (size_t i = 0; i < entries.size(); ++i)
                list += (i ? ", " : "") + std::to_string(i) + " " + entries[i];
            *error = pin.name + ": \"" + trimmed + "\" is not an entry of the list; entries: " +
                     (list.empty() ? "none (give a number)" : list);
        }
        return false;
    }
    case PinDataType::Bool: {
        if (lower == "1" || lower == "true" || lower == "on") {
            value->value = 1;
            return true;
        }
        if (lower == "0" || lower == "false" || lower == "off") {
            value->value = 0;
            return true;
        }
        if (error) *error = pin.name + ": \"" + trimmed + "\" is not a switch value (0, 1, on, off, true, false)";
        return false;
    }
    default: {
        int64_t number;
        if (ParseWhole(trimmed, INT32_MIN, INT32_MAX, &number)) {
            value->value = static_cast<int32_t>(number);
            return true;
        }
        if (error) *error = pin.name + ": \"" + trimmed + "\" is not a whole number";
        return false;
    }
    }
}

bool SplitAssignment(const std::string& text, std::string* pin, std::string* value) {
    // The first '=' ends the pin name; later ones belong to the value. A missing '=' leaves both
    // outputs untouched.
    const size_t eq = text.find('=');
    if (eq == std::string::npos) return false;
    *pin = Trim(text.substr(0, eq));
    *value = Trim(text.substr(eq + 1));
    return !pin->empty();
}

bool ParseTime(const std::string& text, double sample_rate, int64_t* frame, std::string* error) {
    const std::string lower = Lower(Trim(text));
    double number = 0;
    bool ok = false;
    double frames = 0;
    if (EndsWith(lower, "smp")) {
        int64_t whole;
        ok = ParseWhole(lower.substr(0, lower.size() - 3), 0, INT64_C(1) << 50, &whole);
        frames = static_cast<double>(whole);
    } else if (EndsWith(lower, "ms")) {
        ok = ParseNumber(lower.substr(0, lower.size() - 2), &number);
        frames = number / 1000.0 * sample_rate;
    } else {
        ok = ParseNumber(EndsWith(lower, "s") ? lower.substr(0, lower.size() - 1) : lower, &number);
        frames = number * sample_rate;
    }
    // Refuses negative times and results too large to count exactly: 9.0e15 is just under 2^53, up
    // to which a double holds every whole number. What passes rounds to the nearest frame, so
    // "0.00001s" at 48000 Hz is 0.48 and becomes frame 0.
    if (!ok || !std::isfinite(frames) || frames < 0 || frames > 9.0e15) {
        if (error) *error = "\"" + Trim(text) + "\" is not a time (seconds 1.5 or 1.5s, 250ms, or samples 12000smp)";
        return false;
    }
    *frame = static_cast<int64_t>(std::llround(frames));
    return true;
}

// Works byte by byte through std::tolower; taking unsigned char keeps bytes above 127 from
// reaching it as negative values, which would be undefined.
std::string Lower(const std::string& text) {
    std::string out = text;
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Text that is all spaces gives an empty string: `from` runs up to `to`, and the second loop stops
// at once.
std::string Trim(const std::string& text) {
    size_t from = 0, to = text.size();
    while (from < to && std::isspace(static_cast<unsigned char>(text[from]))) ++from;
    while (to > from && std::isspace(static_cast<unsigned char>(text[to - 1]))) --to;
    return text.substr(from, to - from);
}

}  // namespace setool
