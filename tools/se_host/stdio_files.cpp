/*
 * Lets callers work with ordinary paths where the user named a pipe. InputPath drains standard
 * input once into an unlinked file and remembers its path in g_stdin_copy, which ForPeople later
 * replaces in messages. OutputPath makes a temporary folder and registers it for removal at exit;
 * once the file in it is complete, SendToStdout copies it out. CheckOutputIsNoInput compares the
 * files as they are when it is called, so it belongs before the output is written.
 */
#include "tools/se_host/stdio_files.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace setool {
namespace {

// An empty TMPDIR is treated like an unset one.
std::string TemporaryFolder() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

// Temporary files and folders still to remove when se_host ends.
class Leftovers {
public:
    // Goes backwards because a folder can be removed only when empty, and its file was added after
    // it. A path that is already gone just makes remove fail, which is ignored.
    ~Leftovers() {
        for (auto it = m_paths.rbegin(); it != m_paths.rend(); ++it) ::remove(it->c_str());
    }
    void Add(const std::string& path) { m_paths.push_back(path); }

private:
    std::vector<std::string> m_paths;
};

// Made on first use and destroyed on a return from main or std::exit, but not when a signal kills
// the process.
Leftovers& TemporaryFiles() {
    static Leftovers leftovers;
    return leftovers;
}

// The copy of standard input: a file already unlinked, reached through its
// descriptor, so nothing is left behind however se_host ends.
std::string g_stdin_copy;

bool CopyStdin(std::string* path, std::string* error) {
    if (isatty(STDIN_FILENO)) {
        if (error) *error = "--in -: standard input is a terminal; pipe an audio file in (... | se_host ... --in -)";
        return false;
    }
    std::string name = TemporaryFolder() + "/se_host-stdin-XXXXXX";
    // mkstemp writes the chosen name over the X's, so it needs the string's own writable buffer.
    const int fd = mkstemp(&name[0]);
    if (fd < 0) {
        if (error) *error = "cannot make a temporary file in " + TemporaryFolder() + ": " + std::strerror(errno);
        return false;
    }
    ::unlink(name.c_str());
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            if (error) *error = std::string("cannot read standard input: ") + std::strerror(errno);
            ::close(fd);
            return false;
        }
        // write may take less than it is given: if 40000 of 65536 bytes go out, the next turn
        // sends the other 25536. An answer of 0 is treated as a failure, so the loop cannot spin
        // without progress.
        for (ssize_t put = 0; put < got;) {
            const ssize_t n = ::write(fd, buffer + put, static_cast<size_t>(got - put));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (error) *error = "cannot copy standard input to " + TemporaryFolder() + ": " + std::strerror(errno);
                ::close(fd);
                return false;
            }
            put += n;
        }
    }
    *path = "/proc/self/fd/" + std::to_string(fd);
    // The descriptor must stay open: the file has no name left, so closing it would free the data.
    // Opening the /proc path later starts at the beginning, although this descriptor stands at the
    // end.
    return true;
}

// Only regular files: a terminal or /dev/null on both sides is no conflict.
bool SameFile(const struct stat& a, const struct stat& b) {
    // Inode numbers are unique only within one device, so both must match.
    return S_ISREG(a.st_mode) && S_ISREG(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

bool InputPath(const std::string& name, std::string* path, std::string* error) {
    if (!IsStdio(name)) {
        *path = name;
        return true;
    }
    // CopyStdin sets the path only on success, so after a failure the string is still empty and a
    // later call tries again.
    if (g_stdin_copy.empty() && !CopyStdin(&g_stdin_copy, error)) return false;
    *path = g_stdin_copy;
    return true;
}

std::string ForPeople(const std::string& message) {
    // An empty search text is found at position 0 every time, so without this return the loop
    // below would not end.
    if (g_stdin_copy.empty()) return message;
    std::string text = message;
    for (size_t at; (at = text.find(g_stdin_copy)) != std::string::npos;)
        text.replace(at, g_stdin_copy.size(), "standard input");
    return text;
}

bool OutputPath(const std::string& name, std::string* path, std::string* error) {
    if (!IsStdio(name)) {
        *path = name;
        return true;
    }
    if (isatty(STDOUT_FILENO)) {
        if (error) *error = "--out -: standard output is a terminal; redirect it (> out.wav) or pipe it on";
        return false;
    }
    // mkstemp wants its X's at the very end of the name, so a unique folder is made instead and
    // the file inside can end in .wav.
    std::string dir = TemporaryFolder() + "/se_host-stdout-XXXXXX";
    if (!mkdtemp(&dir[0])) {
        if (error) *error = "cannot make a temporary folder in " + TemporaryFolder() + ": " + std::strerror(errno);
        return false;
    }
    TemporaryFiles().Add(dir);
    *path = dir + "/out.wav";
    TemporaryFiles().Add(*path);
    return true;
}

bool SendToStdout(const std::string& path, std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        if (error) *error = "cannot reopen the finished output " + path;
        return false;
    }
    // A reader that stops early is an error to report, not a reason to die
    // with the temporary file left behind.
    void (*previous)(int) = std::signal(SIGPIPE, SIG_IGN);
    char buffer[1 << 16];
    bool ok = true;
    for (size_t got; ok && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        ok = std::fwrite(buffer, 1, got, stdout) == got;
    // The flush comes first in the condition so that it runs even after a failed write; a refusal
    // of bytes still buffered shows only here.
    ok = std::fflush(stdout) == 0 && ok;
    // Saved at once, because the calls that follow may overwrite errno before the message is made.
    const int cause = errno;
    std::signal(SIGPIPE, previous);
    std::fclose(file);
    ::remove(path.c_str());
    if (!ok && error) *error = std::string("cannot write to standard output: ") + std::strerror(cause);
    return ok;
}

bool CheckOutputIsNoInput(const std::string& out, const std::vector<std::string>& inputs, std::string* error) {
    struct stat target;
    // A failed stat usually means the output does not exist yet, so there is nothing to compare
    // and the answer is true.
    if (IsStdio(out) ? fstat(STDOUT_FILENO, &target) != 0 : stat(out.c_str(), &target) != 0) return true;
    for (const std::string& in : inputs) {
        struct stat source;
        // An input that cannot be examined is skipped here and raises no error.
        if (IsStdio(in) ? fstat(STDIN_FILENO, &source) != 0 : stat(in.c_str(), &source) != 0) continue;
        if (!SameFile(target, source)) continue;
        if (error)
            *error = (IsStdio(out) ? std::string("standard output") : out) + " is the same file as the input " +
                     (IsStdio(in) ? std::string("on standard input") : in) +
                     ": writing it would replace what is being read; choose another output";
        return false;
    }
    return true;
}

}  // namespace setool
