// Checks on the files a person names for the tools, made before anything is
// read or written, so a wrong kind of path is one clear line and never a
// silent nothing (an events "file" that is a folder reads as empty).
//
// Library target se_tool_common; standard library only.
#pragma once

#include <string>

namespace setool {

// An input file: false with "PATH: no such file" or "PATH is a directory,
// not a file". Other kinds (a pipe, /dev/stdin) pass.
bool CheckInputFile(const std::string& path, std::string* error);

// An output file: false with "PATH is a directory, not a file" when writing
// it would replace a folder. A missing file passes (it is to be made).
bool CheckOutputFile(const std::string& path, std::string* error);

}  // namespace setool
