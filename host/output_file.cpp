#include "host/output_file.h"

#include <sys/stat.h>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace sehost {

bool OutputTarget(const std::string& path, std::string* target, std::string* error) {
    std::string at = path;
#if !defined(_WIN32)
    bool found = false;
    for (int hops = 0; hops < 40 && !found; ++hops) {
        struct stat info;
        if (lstat(at.c_str(), &info) != 0 || (info.st_mode & S_IFMT) != S_IFLNK) {
            found = true;
            break;
        }
        std::vector<char> buffer(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 2);
        const ssize_t n = readlink(at.c_str(), buffer.data(), buffer.size() - 1);
        if (n <= 0) break;
        const std::string link(buffer.data(), static_cast<size_t>(n));
        const size_t slash = at.find_last_of('/');
        at = (link[0] == '/' || slash == std::string::npos) ? link : at.substr(0, slash + 1) + link;
    }
    if (!found) {
        if (error) *error = "cannot write " + path + ": its symbolic links do not end in a file";
        return false;
    }
#endif
    struct stat existing;
    if (stat(at.c_str(), &existing) == 0 && (existing.st_mode & S_IFMT) != S_IFREG) {
        if (error)
            *error = path + ((existing.st_mode & S_IFMT) == S_IFDIR
                                 ? " is a directory, not a file"
                                 : " is not a regular file: outputs are written as new files and renamed into place");
        return false;
    }
    *target = at;
    return true;
}

bool IsCharacterDevice(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == S_IFCHR;
}

void TakeOverPermissions(const std::string& target, const std::string& temp) {
#if !defined(_WIN32)
    struct stat info;
    if (stat(target.c_str(), &info) == 0) {
        chmod(temp.c_str(), info.st_mode & 07777);
        // Keeps the owner where the program may (as root); otherwise the file is the caller's.
        if (chown(temp.c_str(), info.st_uid, info.st_gid) != 0) {
        }
        return;
    }
    const mode_t mask = umask(0);
    umask(mask);
    chmod(temp.c_str(), 0666 & ~mask);
#else
    (void)target;
    (void)temp;
#endif
}

}  // namespace sehost
