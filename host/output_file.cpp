/*
 * Finds the file an output really lands on and lets a finished temporary file take its place in
 * one rename. AtomicFile::Begin resolves the target and names a temporary file beside it, the
 * caller writes its bytes to write_path(), and Commit hands over the permissions and renames. The
 * m_pending flag says whether a temporary file may still have to be removed, which Discard does,
 * also from the destructor. Character devices skip all these steps.
 */
#include "host/output_file.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#define SE_GETPID _getpid
#else
#include <unistd.h>
#define SE_GETPID getpid
#endif

namespace sehost {

bool OutputTarget(const std::string& path, std::string* target, std::string* error) {
    std::string at = path;
#if !defined(_WIN32)
    bool found = false;
    // Each pass follows one link. A missing file ends the chain too, since lstat fails on it and a
    // new file can be created there. Forty passes without reaching an end count as a loop.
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
        // A relative link counts from the folder holding the link: out/a.wav pointing to b.wav
        // gives out/b.wav, while an absolute link replaces the whole path.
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
    // With a umask of 022 this gives 0666 & ~022 = 0644.
    chmod(temp.c_str(), 0666 & ~mask);
#else
    (void)target;
    (void)temp;
#endif
}

namespace {

// Beside the target, so the final rename stays on one file system; the
// process id and a counter keep two writers of one name apart.
std::string TemporaryName(const std::string& path) {
    static std::atomic<int> counter{0};
    return path + "." + std::to_string(SE_GETPID()) + "-" + std::to_string(counter++) + ".partial";
}

}  // namespace

AtomicFile::~AtomicFile() { Discard(); }

bool AtomicFile::Begin(const std::string& path, std::string* error) {
    Discard();
    // Devices are tested first because OutputTarget refuses an existing target that is not a
    // regular file.
    m_device = IsCharacterDevice(path);
    if (m_device) {
        m_target = m_write_path = path;
        return true;
    }
    if (!OutputTarget(path, &m_target, error)) return false;
    m_write_path = TemporaryName(m_target);
    m_pending = true;
    return true;
}

bool AtomicFile::Commit() {
    if (!m_pending) return true;  // a device, or committed already
    // Done before the rename, so the file already has its permissions when it appears under the
    // target name.
    TakeOverPermissions(m_target, m_write_path);
#if defined(_WIN32)
    std::remove(m_target.c_str());  // rename does not replace an existing file there
#endif
    if (std::rename(m_write_path.c_str(), m_target.c_str()) != 0) {
        Discard();
        return false;
    }
    m_pending = false;
    return true;
}

void AtomicFile::Discard() {
    if (m_pending) std::remove(m_write_path.c_str());
    m_pending = false;
}

}  // namespace sehost
