// Checks on the files a person names for the tools, made before anything is
// read or written, so a wrong kind of path is one clear line and never a
// silent nothing (an events "file" that is a folder reads as empty).
//
// Library target se_tool_common; standard library and se_host_lib.
#pragma once

#include <string>

namespace setool {

// An input file: false with "PATH: no such file" or "PATH is a directory,
// not a file". Other kinds (a pipe, /dev/stdin) pass.
bool CheckInputFile(const std::string& path, std::string* error);

// An output file, checked before any work: false with one line when
// writing it would replace a folder, a device or a pipe, or when its
// symbolic links loop (sehost::OutputTarget). A missing file passes.
bool CheckOutputFile(const std::string& path, std::string* error);

}  // namespace setool
