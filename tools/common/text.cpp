/*
 * Plain text helpers without state: trimming, case, path endings, and wording for messages.
 * Excerpt does the real work for text that came from a person, and Quoted wraps it at the default
 * length. The plain JoinNames passes an identity function to the template form, so both build
 * lists alike.
 */
#include "tools/common/text.h"

#include <algorithm>
#include <cctype>

namespace setool {

std::string Lower(const std::string& text) {
    std::string out = text;
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string Trim(const std::string& text) {
    // For text that is all white space, from reaches the end and to stops there, giving an empty
    // copy.
    size_t from = 0, to = text.size();
    while (from < to && std::isspace(static_cast<unsigned char>(text[from]))) ++from;
    while (to > from && std::isspace(static_cast<unsigned char>(text[to - 1]))) --to;
    return text.substr(from, to - from);
}

bool EndsWith(const std::string& text, const std::string& ending) {
    // The length test comes first because the unsigned subtraction would wrap for a shorter text.
    return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string JoinNames(const std::vector<std::string>& names) {
    return JoinNames(names, [](const std::string& name) { return name; });
}

std::string Excerpt(const std::string& text, size_t max_chars) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    size_t shown = 0, at = 0;
    // An escape counts as one shown character, whatever its printed length: with a limit of 3, a,
    // newline, b, c, d comes out as a\nb... in the message.
    for (; at < text.size() && shown < max_chars; ++shown) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c < 0x20 || c == 0x7f) {
            switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            default: out += std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
            }
            ++at;
            continue;
        }
        // One character: a byte, or a UTF-8 lead byte with its continuation bytes.
        size_t end = at + 1;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80 && c >= 0xC0) ++end;
        // A continuation byte without a lead byte before it is copied as a character of its own.
        out.append(text, at, end - at);
        at = end;
    }
    if (at < text.size()) out += "...";
    return out;
}

std::string Quoted(const std::string& text) { return "\"" + Excerpt(text) + "\""; }

}  // namespace setool
