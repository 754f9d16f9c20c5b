// Where a tool's output file really goes, and how it takes the place of the
// file it replaces. Every output (audio, pictures' data, tables) is written
// under a temporary name beside its target and renamed over it at the end;
// these two steps make that rename behave as a person expects:
//   - a symbolic link is followed: the file at the end of the chain is
//     replaced (the link stays a link); a missing target is created;
//   - an existing folder, device or pipe is never replaced (renaming over
//     /dev/null would turn it into a file);
//   - the new file keeps the replaced file's permissions (and owner, where
//     the program may set it); a new file gets 0666 less the umask.
#pragma once

#include <string>

namespace sehost {

// The file a write to `path` replaces. False with one line in `error` when
// the links do not end (a loop), or the target exists and is no regular file.
bool OutputTarget(const std::string& path, std::string* target, std::string* error);

// True when `path` (links followed) is a character device (/dev/null, a
// terminal): an output written there straight, with no temporary file.
bool IsCharacterDevice(const std::string& path);

// Gives the finished temporary file `temp` the permissions it should have
// in place of `target` (see above). Call before renaming.
void TakeOverPermissions(const std::string& target, const std::string& temp);

// One output file written whole or not at all: the bytes go to a temporary
// file beside the target, under a name no other writer (thread or process)
// uses, and Commit() renames it into place. Destroyed uncommitted (an
// error, a stop by a signal that unwinds), it removes the temporary file.
// A character device is written straight: nothing to rename or remove.
class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Prepares a write to `path`: finds its target (OutputTarget) and picks
    // the temporary name; creates nothing. False with `error` as OutputTarget.
    bool Begin(const std::string& path, std::string* error);

    // Where to write the bytes: the temporary name, or the device itself.
    const std::string& write_path() const { return m_write_path; }
    // The file Commit() replaces (a link's target for a link).
    const std::string& target() const { return m_target; }
    bool device() const { return m_device; }

    // Gives the finished temporary file the target's permissions and renames
    // it over the target. False (the temporary file removed) when the
    // rename fails; the caller words the error.
    bool Commit();
    // Removes the temporary file now, if one was begun and not committed.
    void Discard();

private:
    std::string m_target;
    std::string m_write_path;
    bool m_device = false;
    bool m_pending = false;  // a temporary file may exist and is ours to remove
};

}  // namespace sehost
