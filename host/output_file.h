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

}  // namespace sehost
