// Small string helpers the tools share: case, trimming, numbers, endings,
// file names and the comma-separated lists their messages show.
//
// Library target se_tool_text; standard library only, so the units library
// and the validator read text the same way as se_host.
#pragma once

#include <string>
#include <vector>

namespace setool {

// How much of a bad value or line a message shows.
constexpr size_t kExcerptChars = 60;

// Lower-case copy (ASCII letters only).
std::string Lower(const std::string& text);
// Copy without the white space at both ends.
std::string Trim(const std::string& text);
bool EndsWith(const std::string& text, const std::string& ending);
// A finite decimal number filling the whole text (spaces around allowed);
// false for anything else (also "nan", "inf").
bool ParseNumber(const std::string& text, double* number);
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

// Text a person gave, made safe to show inside a one-line message: control
// characters as escapes (\n, \t, \0, \x1b ...), and no more than
// `max_chars` characters of it (a bad 4 MB line is shown by its start),
// cut at a character boundary and marked with "...". UTF-8 letters pass.
std::string Excerpt(const std::string& text, size_t max_chars = kExcerptChars);
// "\"" + Excerpt(text) + "\"": how messages quote a value, a line, a name.
std::string Quoted(const std::string& text);

// How many single-letter edits (insert, delete, replace, swap two
// neighbours) turn `a` into `b`, letter case ignored.
size_t EditDistance(const std::string& a, const std::string& b);
// A way to spell one of several things (a pin's name or its symbol), and
// which of them it names.
struct Spelling {
    std::string text;
    int thing;
};
// For "did you mean ...": the thing whose spelling lies closest to `typed`
// within a typing slip (one edit in a short name, one in three letters of a
// longer one), else the one thing a spelling of which starts with it; -1
// when none is close or two different things are equally close.
int ClosestName(const std::string& typed, const std::vector<Spelling>& spellings);

}  // namespace setool
