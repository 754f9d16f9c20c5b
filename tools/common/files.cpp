/*
 * Screens paths before use: an input must exist and not be a directory, while an output is judged
 * by sehost::OutputTarget, whose resolved target is dropped because only the verdict is wanted.
 */
#include "tools/common/files.h"

#include <sys/stat.h>

#include "host/output_file.h"

namespace setool {
namespace {

bool IsDirectory(const struct stat& info) { return (info.st_mode & S_IFMT) == S_IFDIR; }

}  // namespace

bool CheckInputFile(const std::string& path, std::string* error) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        if (error) *error = path + ": no such file";
        return false;
    }
    if (IsDirectory(info)) {
        if (error) *error = path + " is a directory, not a file";
        return false;
    }
    return true;
}

bool CheckOutputFile(const std::string& path, std::string* error) {
    std::string target;
    return sehost::OutputTarget(path, &target, error);
}

}  // namespace setool
