// Small string helpers the tools share: case, trimming, endings, file names
// and the comma-separated lists their messages show.
//
// Library target se_tool_common; standard library only.
#pragma once

#include <string>
#include <vector>

namespace setool {

// Lower-case copy (ASCII letters only).
std::string Lower(const std::string& text);
// Copy without the white space at both ends.
std::string Trim(const std::string& text);
bool EndsWith(const std::string& text, const std::string& ending);
// The part of a path after its last '/' or '\'.
std::string BaseName(const std::string& path);

// "a, b, c": the one way a message lists names. The second form lists
// name(item) for every item of `items`.
std::string JoinNames(const std::vector<std::string>& names);
template <typename Items, typename NameOf>
std::string JoinNames(const Items& items, NameOf name) {
    std::string text;
    for (const auto& item : items) {
        if (!text.empty()) text += ", ";
        text += name(item);
    }
    return text;
}

}  // namespace setool
