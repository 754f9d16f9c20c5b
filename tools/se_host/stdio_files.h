// Audio through pipes and the files a render reads and writes.
//
// "-" names standard input for --in and standard output for --out. Input
// from a pipe is first copied to a temporary file (the length of a render
// comes from its input, which a pipe cannot tell ahead); output goes to a
// temporary file that is copied to standard output once it is complete, so
// its header holds the true length. Temporary files live in $TMPDIR (or
// /tmp) and are removed when se_host ends, also after a failure.
#pragma once

#include <string>
#include <vector>

namespace setool {

// True for "-", the name of standard input or output.
inline bool IsStdio(const std::string& path) { return path == "-"; }

// The path to open for an input: itself, or for "-" a temporary copy of
// standard input (made on the first call; later calls answer the same copy).
// False with `error` when standard input is a terminal or cannot be read.
bool InputPath(const std::string& name, std::string* path, std::string* error);

// Replaces the temporary copy's path in a message with "standard input".
std::string ForPeople(const std::string& message);

// Where to write an output named `name`: itself, or for "-" a fresh
// temporary file ending in .wav. False with `error` when no temporary folder
// can be made.
bool OutputPath(const std::string& name, std::string* path, std::string* error);

// Copies the finished temporary file `path` to standard output and removes
// it. False with `error` when standard output refuses (a closed pipe).
bool SendToStdout(const std::string& path, std::string* error);

// False with `error` when the output `out` ("-": standard output) is the
// same file as one of `inputs` ("-": standard input), by device and inode,
// so links and other spellings of a name are caught too. An output that
// does not exist yet is no input.
bool CheckOutputIsNoInput(const std::string& out, const std::vector<std::string>& inputs, std::string* error);

}  // namespace setool
