/*
 * Opens a shared library, finds its export "main" and ties the loaded code to a Library object.
 * The destructor unloads it, so the factory may be called only while that object lives. The
 * Windows and POSIX halves take the same path: load, look up, unload again when the export is
 * absent.
 */
#include "host/library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace sehost {

const char* DeliverableSuffix() {
#if defined(_WIN32)
    return ".dll";
#else
    return ".so";
#endif
}

Library::Library(void* handle, ModuleFactory factory, std::string path)
    : m_handle(handle), m_factory(factory), m_path(std::move(path)) {}

#if defined(_WIN32)

std::unique_ptr<Library> Library::Open(const std::string& path, std::string* error) {
    HMODULE handle = LoadLibraryA(path.c_str());
    if (!handle) {
        if (error) *error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    FARPROC entry = GetProcAddress(handle, "main");
    if (!entry) {
        FreeLibrary(handle);
        if (error) *error = path + " exports no \"main\"";
        return nullptr;
    }
    // The constructor is private, so std::make_unique cannot reach it.
    return std::unique_ptr<Library>(
        new Library(handle, reinterpret_cast<ModuleFactory>(reinterpret_cast<void*>(entry)), path));
}

Library::~Library() { FreeLibrary(static_cast<HMODULE>(m_handle)); }

#else

std::unique_ptr<Library> Library::Open(const std::string& path, std::string* error) {
    // A bare name would make dlopen search the system paths instead of the file.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW makes unresolved symbols fail here, not in the middle of a run; RTLD_LOCAL keeps
    // one deliverable's "main" out of the others' symbol lookup.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (error) {
            // Reading dlerror clears it, so the text is fetched once and kept.
            const char* why = dlerror();
            *error = why ? why : ("cannot load " + path);
        }
        return nullptr;
    }
    dlerror();
    void* entry = dlsym(handle, "main");
    if (!entry) {
        dlclose(handle);
        if (error) *error = path + " exports no \"main\"";
        return nullptr;
    }
    return std::unique_ptr<Library>(new Library(handle, reinterpret_cast<ModuleFactory>(entry), path));
}

Library::~Library() { dlclose(m_handle); }

#endif

}  // namespace sehost
