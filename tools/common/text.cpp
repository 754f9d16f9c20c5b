/*
 * Helpers for reading typed text and quoting it back in messages. ParseNumber works on Trim's
 * result, and Quoted wraps Excerpt. ClosestName tries EditDistance over all spellings first and
 * looks for a shared start only when that finds nothing near. No function keeps state between
 * calls.
 */
#include "tools/common/text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace setool {

std::string Lower(const std::string& text) {
    std::string out = text;
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes above 0x7f become where char is signed.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string Trim(const std::string& text) {
    size_t from = 0, to = text.size();
    while (from < to && std::isspace(static_cast<unsigned char>(text[from]))) ++from;
    while (to > from && std::isspace(static_cast<unsigned char>(text[to - 1]))) --to;
    return text.substr(from, to - from);
}

bool EndsWith(const std::string& text, const std::string& ending) {
    // The size test must come first, or the subtraction would wrap for a text shorter than the
    // ending. An empty ending matches any text.
    return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

bool ParseNumber(const std::string& text, double* number) {
    const std::string trimmed = Trim(text);
    if (trimmed.empty()) return false;
    char* end = nullptr;
    const double value = std::strtod(trimmed.c_str(), &end);
    // The end pointer must reach the last character, so "12abc" fails; the finite test drops "inf"
    // and overflow such as 1e999. *number is untouched on failure.
    if (end != trimmed.c_str() + trimmed.size() || !std::isfinite(value)) return false;
    *number = value;
    return true;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string JoinNames(const std::vector<std::string>& names) {
    // The lambda argument selects the template in text.h, so this doesn't call itself.
    return JoinNames(names, [](const std::string& name) { return name; });
}

std::string Excerpt(const std::string& text, size_t max_chars) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    size_t shown = 0, at = 0;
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
        // A lead byte takes its continuation bytes along and counts once: C3 A9 is two bytes but
        // one of max_chars. A stray continuation byte goes out alone.
        out.append(text, at, end - at);
        at = end;
    }
    if (at < text.size()) out += "...";
    return out;
}

std::string Quoted(const std::string& text) { return "\"" + Excerpt(text) + "\""; }

size_t EditDistance(const std::string& a_text, const std::string& b_text) {
    const std::string a = Lower(a_text), b = Lower(b_text);
    // Rows i-2, i-1 and i of the table of distances between prefixes.
    std::vector<size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) last[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t replace = last[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, replace});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                row[j] = std::min(row[j], before[j - 2] + 1);
        }
        // Rotates the three buffers without copying: last becomes before, row becomes last, and
        // the oldest is overwritten next round. The finished row is therefore in last after the
        // loop.
        before.swap(last);
        last.swap(row);
    }
    return last[b.size()];
}

int ClosestName(const std::string& typed, const std::vector<Spelling>& spellings) {
    if (typed.empty()) return -1;
    const size_t allowed = std::max<size_t>(1, typed.size() / 3);
    int best = -1;
    // Starting one above the limit lets only distances within it win: 5 typed letters allow 1
    // edit, 11 allow 3. A tie noted before the first winner is cleared by that winner.
    size_t best_distance = allowed + 1;
    bool tie = false;
    for (const Spelling& spelling : spellings) {
        const size_t distance = EditDistance(typed, spelling.text);
        if (distance < best_distance) {
            best = spelling.thing;
            best_distance = distance;
            tie = false;
        } else if (distance == best_distance && spelling.thing != best) {
            tie = true;
        }
    }
    if (best >= 0) return tie ? -1 : best;
    // A name cut short ("smooth" for "Smooth Rate").
    const std::string start = Lower(typed);
    int found = -1;
    for (const Spelling& spelling : spellings) {
        // A single typed letter is too little to match by start. Two spellings of the same thing
        // may both match; two different things give -1.
        if (start.size() < 2 || Lower(spelling.text).compare(0, start.size(), start) != 0) continue;
        if (found >= 0 && found != spelling.thing) return -1;
        found = spelling.thing;
    }
    return found;
}

}  // namespace setool
