/*
 * Turns a caller's settings into an empty patch, and later judges the recorded changes against the
 * render's end. Begin has to succeed first, since CheckChanges measures with the rate and tail it
 * stores. The patch is made last, once the settings have passed, so a failed Begin creates none.
 */
#include "tools/se_host/patch_assembly.h"

#include "tools/se_host/render_loop.h"

namespace setool {
namespace {

std::string At(const std::string& place, const std::string& what) { return place.empty() ? what : place + ": " + what; }

}  // namespace

bool PatchAssembly::Begin(const PatchSettings& settings, std::string* error,
                          const std::function<bool(std::string*)>& between) {
    std::string problem;
    if (!CheckRunSettings(settings.rate, settings.block, &problem)) {
        if (error) *error = At(settings.rate_place, problem);
        return false;
    }
    if (between && !between(error)) return false;
    if (!GainFactor(settings.gain_db, &m_gain, &problem)) {
        if (error) *error = At(settings.gain_place, problem);
        return false;
    }
    if (!ParseTail(settings.tail, settings.tail_max, settings.rate, &m_tail, error)) return false;
    m_rate = settings.rate;
    m_patch = std::make_unique<sehost::Patch>(static_cast<float>(settings.rate), static_cast<int32_t>(settings.block));
    return true;
}

bool PatchAssembly::CheckChanges(int64_t frames, bool allow_late, std::vector<std::string>* warnings,
                                 std::string* error) const {
    // The end is the longest the render may run, its tail included: a change
    // during the tail (a freeze let go after the input) is what a tail is for.
    const int64_t end = frames + m_tail.frames;
    for (const Change& change : m_changes) {
        // A change at exactly `end` is late too: with 48000 frames and a tail of 24000, frame
        // 71999 passes and 72000 does not.
        if (change.frame < end) continue;
        if (!allow_late) {
            if (error) *error = LateChangeMessage(change.what, end, m_rate, false);
            return false;
        }
        // With `allow_late` set, `warnings` must point to a list; it is used untested, unlike
        // `error`.
        warnings->push_back(LateChangeMessage(change.what, end, m_rate, true));
    }
    return true;
}

std::string PatchLabel(std::string name) {
    for (char& c : name)
        if (c == '.') c = '_';
    return name;
}

}  // namespace setool
