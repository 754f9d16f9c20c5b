// What a path names, for the host library and the tools: the plain stat()
// answers they judge inputs and outputs by. Built with 64-bit file offsets,
// so a file past 2 GiB is still a file on the 32-bit targets.
#pragma once

#include <string>

namespace sehost {

bool PathExists(const std::string& path);   // anything at all, links followed
bool IsDirectoryPath(const std::string& path);
bool IsRegularFile(const std::string& path);

}  // namespace sehost
