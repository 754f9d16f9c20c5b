/*
 * Answers what a path names with one stat call per question, comparing just the type bits of the
 * mode; when stat fails for whatever reason, the answer is false.
 */
#include "host/file_kind.h"

#include <sys/stat.h>

namespace sehost {
namespace {

bool Kind(const std::string& path, unsigned* mode) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return false;
    *mode = static_cast<unsigned>(info.st_mode & S_IFMT);
    return true;
}

}  // namespace

bool PathExists(const std::string& path) {
    unsigned mode;
    return Kind(path, &mode);
}

bool IsDirectoryPath(const std::string& path) {
    unsigned mode;
    return Kind(path, &mode) && mode == S_IFDIR;
}

bool IsRegularFile(const std::string& path) {
    unsigned mode;
    return Kind(path, &mode) && mode == S_IFREG;
}

}  // namespace sehost
