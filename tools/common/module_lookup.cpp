/*
 * Turns what a person typed for a module into a loaded deliverable, or into one line saying why
 * not. ResolveModule settles the path: an existing path first, then file names in the search
 * folders, then other names, with a near miss suggested when all fail. LoadDeliverable opens that
 * path and lets DiagnoseLoadFailure explain a refusal; CreateInstance then makes an object from
 * the library and rejects one without a record or pins. The folders added by AddModuleSearchDir
 * are the one state kept between calls, and each lookup reads them, SE_MODULE_PATH and the
 * folders' contents afresh.
 */
#include "tools/common/module_lookup.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "host/file_kind.h"
#include "modules/pin_meanings/pin_meaning.h"
#include "tools/common/text.h"

namespace setool {
namespace {

#if defined(_WIN32)
// Windows paths hold a colon after the drive letter, so a colon cannot part the folders there.
constexpr char kPathListSeparator = ';';
#else
constexpr char kPathListSeparator = ':';
#endif

// A static inside a function is built on first use, so adding a folder works however early it is
// done.
std::vector<std::string>& ExtraDirs() {
    static std::vector<std::string> dirs;
    return dirs;
}

bool HasSeparator(const std::string& path) {
    return path.find('/') != std::string::npos || path.find('\\') != std::string::npos;
}

// An empty folder gives the bare name, which means the current folder; putting "/" before it would
// point at the root instead.
std::string JoinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    const char last = dir.back();
    return (last == '/' || last == '\\') ? dir + name : dir + "/" + name;
}

// The names of the deliverables in `dir`, without the platform's ending,
// sorted.
std::vector<std::string> DeliverableStems(const std::string& dir) {
    std::vector<std::string> stems;
    DIR* folder = opendir(dir.empty() ? "." : dir.c_str());
    // A search folder that does not exist or cannot be read counts as holding nothing, so one bad
    // entry does not end the lookup.
    if (!folder) return stems;
    const std::string suffix = sehost::DeliverableSuffix();
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        // The size test drops a file named with the ending alone, whose stem would be empty.
        // IsRegularFile drops folders whose names end like a deliverable's.
        if (name.size() > suffix.size() && EndsWith(name, suffix) && sehost::IsRegularFile(JoinPath(dir, name)))
            stems.push_back(name.substr(0, name.size() - suffix.size()));
    }
    closedir(folder);
    // readdir gives entries in no fixed order; sorting makes the first match in FindByOtherName
    // the same on every run.
    std::sort(stems.begin(), stems.end());
    return stems;
}

const char kStemPrefix[] = "se_";

// The short name: a display name without its maker's prefix ("Sieve" of
// "T-Sieve", "Hall" of "TB-Hall"), a deliverable's name without "se_".
std::string ShortName(const std::string& name) {
    const size_t dash = name.find_last_of('-');
    // A name that ends in its dash fails this test, so the short name never comes out empty from
    // this branch.
    if (dash != std::string::npos && dash + 1 < name.size()) return name.substr(dash + 1);
    const std::string prefix = kStemPrefix;
    // Lower is applied only for the comparison: "SE_SIEVE" loses its first three characters and
    // gives "SIEVE", case kept. The size test keeps a bare "se_" whole.
    const bool prefixed = name.size() > prefix.size() && Lower(name).compare(0, prefix.size(), prefix) == 0;
    return prefixed ? name.substr(prefix.size()) : name;
}

// The names a person may give the deliverable `stem` by: the stem, its short
// name and, where its module has a pin table, the module's display name and
// its short name. Letter case does not count.
std::vector<std::string> NamesOf(const std::string& stem) {
    std::vector<std::string> names = {stem, ShortName(stem)};
    if (const pinmeaning::ModuleMeaning* table = pinmeaning::FindByName(stem)) {
        names.push_back(table->name);
        names.push_back(ShortName(table->name));
    }
    return names;
}

// The deliverable a name other than its own file name means ("T-Sieve",
// "sieve", "SE_SIEVE"), searched folder by folder; false when none answers.
bool FindByOtherName(const std::string& typed, const std::vector<std::string>& dirs, std::string* path) {
    // Both sides are lowered, so "T-SIEVE" finds the stem whose table name is "T-Sieve". Where two
    // deliverables answer to the same name, the earlier folder wins, and within a folder the stem
    // that sorts first.
    const std::string wanted = Lower(typed);
    for (const auto& dir : dirs)
        for (const auto& stem : DeliverableStems(dir))
            for (const auto& name : NamesOf(stem))
                if (Lower(name) == wanted) {
                    *path = JoinPath(dir, stem + sehost::DeliverableSuffix());
                    return true;
                }
    return false;
}

// " (did you mean se_sieve?)" when `typed` lies close to a name of one
// deliverable in `dirs`; "" otherwise.
std::string ModuleSuggestion(const std::string& typed, const std::vector<std::string>& dirs) {
    std::vector<std::string> stems;
    std::vector<Spelling> spellings;
    for (const auto& dir : dirs)
        for (const auto& stem : DeliverableStems(dir)) {
            // A stem found in a second folder adds nothing, so it is not entered as a rival to
            // itself.
            if (std::find(stems.begin(), stems.end(), stem) != stems.end()) continue;
            // Every spelling carries the place its stem is about to take in stems, so the
            // push_back must stay after this line. ClosestName's answer is then used directly as
            // an index.
            for (const auto& name : NamesOf(stem)) spellings.push_back({name, static_cast<int>(stems.size())});
            stems.push_back(stem);
        }
    const int closest = ClosestName(typed, spellings);
    return closest < 0 ? "" : " (did you mean " + stems[static_cast<size_t>(closest)] + "?)";
}

}  // namespace

std::string ProgramDir() {
#if defined(_WIN32)
    char buffer[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    // A result that fills the buffer means the path was cut short, and a cut path would name a
    // wrong folder.
    if (n == 0 || n >= MAX_PATH) return "";
    std::string path(buffer, n);
#else
    char buffer[4096];
    // readlink writes no terminating zero, so the string is built from the count it returns.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "";
    std::string path(buffer, static_cast<size_t>(n));
#endif
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

void AddModuleSearchDir(const std::string& dir) { ExtraDirs().push_back(dir); }

std::vector<std::string> ModuleSearchDirs() {
    // A copy, so the folders appended below do not pile up in the shared list from call to call.
    std::vector<std::string> dirs = ExtraDirs();
    if (const char* env = std::getenv("SE_MODULE_PATH")) {
        std::string list = env;
        size_t from = 0;
        while (from <= list.size()) {
            // With no separator left, find gives npos and min brings it down to the end of the
            // list. For "a::b" the pieces are "a", an empty one that is skipped, and "b"; from
            // then becomes 5, past the size of 4, and the loop ends.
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
    // Keeps the first of equal folders, so the order of precedence holds. The comparison is by
    // text: two spellings of one folder both stay.
    for (const auto& dir : dirs)
        if (std::find(unique.begin(), unique.end(), dir) == unique.end()) unique.push_back(dir);
    return unique;
}

// `path` must not be null, while `error` may be. A true answer means CheckLoadableFile accepted
// the file; `path` may also be set when the answer is false.
bool ResolveModule(const std::string& module, std::string* path, std::string* error) {
    if (module.empty()) {
        if (error) *error = "no module given";
        return false;
    }
    // A path is taken as it is; a bare name that happens to be a folder here
    // is still looked up as a deliverable's name.
    if (sehost::IsRegularFile(module) || (HasSeparator(module) && sehost::PathExists(module))) {
        *path = module;
        return CheckLoadableFile(module, error);
    }
    if (HasSeparator(module)) {
        if (error) *error = module + ": no such file";
        return false;
    }
    const std::string suffix = sehost::DeliverableSuffix();
    std::vector<std::string> names;
    // "se_hall" is tried as "se_hall.so" and then as typed; "se_hall.so" only as typed. The first
    // entry thus carries the ending in both cases, which the error text below relies on.
    if (!EndsWith(module, suffix)) names.push_back(module + suffix);
    names.push_back(module);
    const auto dirs = ModuleSearchDirs();
    for (const auto& dir : dirs) {
        for (const auto& name : names) {
            const std::string candidate = JoinPath(dir, name);
            if (sehost::IsRegularFile(candidate)) {
                *path = candidate;
                // The first file found ends the search even when it is refused, so its own fault
                // is reported and no later folder quietly supplies another file.
                return CheckLoadableFile(candidate, error);
            }
        }
    }
    // Other names are compared without the ending, so "hall.so" is looked up as "hall".
    const std::string stem = EndsWith(module, suffix) ? module.substr(0, module.size() - suffix.size()) : module;
    if (FindByOtherName(stem, dirs, path)) return CheckLoadableFile(*path, error);
    if (error) {
        *error = (sehost::IsDirectoryPath(module) ? module + " is a directory, and there is no deliverable named " : "no deliverable named ") +
                 names.front() + ModuleSuggestion(stem, dirs) + " in " + JoinNames(dirs) +
                 " (give its path, or a folder with --module-dir)";
    }
    return false;
}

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
        // The word size fits this build, so the header explains nothing and the loader's message
        // after the switch has to.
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
    // This goes by the wording of the loader's message, so a change to that text must be made here
    // too.
    if (loader_error.find("exports no") != std::string::npos)
        return path + " is not a deliverable: it exports no \"main\"";
    return "cannot load " + path + ": " + loader_error;
}

std::unique_ptr<sehost::Library> LoadDeliverable(const std::string& module, std::string* error) {
    std::string path;
    if (!ResolveModule(module, &path, error)) return nullptr;
    std::string why;
    // The loader's reason goes into a local string, so it is there to be diagnosed and the
    // caller's `error` may be null.
    auto library = sehost::Library::Open(path, &why);
    if (!library && error) *error = DiagnoseLoadFailure(path, why);
    return library;
}

std::unique_ptr<sehost::Instance> CreateInstance(const sehost::Library& library, std::string* error) {
    auto instance = std::make_unique<sehost::Instance>(library.factory());
    if (!instance->ok()) {
        if (error) *error = library.path() + " is not a deliverable: its main returned null";
        return nullptr;
    }
    // Checked after ok(), so a null record is reported as such and not as a module without pins.
    if (instance->pins().empty()) {
        if (error) *error = library.path() + " is not a deliverable: it describes no pins";
        return nullptr;
    }
    return instance;
}

std::string ModuleDisplayName(sehost::Instance& instance, const std::string& path) {
    // Zeroed first, so a module that answers but leaves the name unset is caught by the null test
    // and falls back to the file name.
    ModuleInfo info{};
    if (instance.DescribeModule(info) && info.name && info.name[0]) return info.name;
    std::string base = BaseName(path);
    const std::string suffix = sehost::DeliverableSuffix();
    if (EndsWith(base, suffix)) base.resize(base.size() - suffix.size());
    return base;
}

}  // namespace setool
