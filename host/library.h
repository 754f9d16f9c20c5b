// Loading a deliverable the way the real host does: open the shared library,
// find the one export "main", and hand it out as a ModuleFactory. The host
// library never links a module; everything it drives goes through this.
#pragma once

#include <memory>
#include <string>

#include "se_sdk/se_plug.h"

namespace sehost {

// The file-name ending of a deliverable on this platform (".so" or ".dll").
const char* DeliverableSuffix();

class Library {
public:
    // Opens the shared library at `path` and looks up "main". On failure
    // answers null and, when `error` is given, one line saying why.
    static std::unique_ptr<Library> Open(const std::string& path, std::string* error = nullptr);
    ~Library();

    ModuleFactory factory() const { return m_factory; }
    const std::string& path() const { return m_path; }

    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

private:
    Library(void* handle, ModuleFactory factory, std::string path);
    void* m_handle;
    ModuleFactory m_factory;
    std::string m_path;
};

}  // namespace sehost
