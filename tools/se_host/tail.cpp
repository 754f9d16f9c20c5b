/*
 * Turns the two tail options into settings, then follows a render block by block to decide when an
 * automatic tail may stop. ParseTail's frame count is either the fixed length or the automatic
 * cap, and TailWatch adds it to the main length. Continue must get every block once and in order,
 * since its frame total and its run of quiet frames carry over between calls.
 */
#include "tools/se_host/tail.h"

#include <cmath>

#include "tools/common/values.h"

namespace setool {

bool ParseTail(const std::string& tail, const std::string& tail_max, double sample_rate, TailSettings* settings,
               std::string* error) {
    *settings = TailSettings{};
    if (tail.empty()) {
        if (!tail_max.empty()) {
            if (error) *error = "--tail-max belongs with --tail auto";
            return false;
        }
        return true;
    }
    if (tail == "auto") {
        // Set before the time is parsed, so after a false return the settings may already say Auto
        // and must not be used.
        settings->kind = TailSettings::Kind::Auto;
        std::string problem;
        if (!ParseTime(tail_max.empty() ? "30" : tail_max, sample_rate, &settings->frames, &problem)) {
            if (error) *error = "--tail-max: " + problem;
            return false;
        }
        // A tail that has not died away in an hour belongs to a module that
        // never does (an oscillator, a freeze): its length is the user's to give.
        if (static_cast<double>(settings->frames) > kMaxAutoTailSeconds * sample_rate) {
            if (error)
                *error = "--tail-max " + tail_max + " is longer than an automatic tail may run (3600 s, an hour); for a "
                         "longer render give its length: a fixed --tail or --seconds";
            return false;
        }
        return true;
    }
    if (!tail_max.empty()) {
        if (error) *error = "--tail-max belongs with --tail auto, not with a fixed --tail";
        return false;
    }
    std::string problem;
    if (!ParseTime(tail, sample_rate, &settings->frames, &problem)) {
        if (error) *error = "--tail: give auto or a time (2.5, 2.5s, 500ms, 12000smp): " + problem;
        return false;
    }
    settings->kind = TailSettings::Kind::Fixed;
    return true;
}

TailWatch::TailWatch(const TailSettings& settings, int64_t main_frames, double sample_rate,
                     std::function<bool()> idle)
    : m_settings(settings), m_main(main_frames), m_second(static_cast<int64_t>(std::llround(sample_rate))),
      m_idle(std::move(idle)) {
    // Keeps max_frames() equal to the main length when there is no tail, whatever frame count came
    // in.
    if (m_settings.kind == TailSettings::Kind::None) m_settings.frames = 0;
    if (m_settings.kind == TailSettings::Kind::Fixed) m_end = "fixed";
}

bool TailWatch::Continue(const float* interleaved, int32_t frames, int32_t channels) {
    m_done += frames;
    if (m_settings.kind != TailSettings::Kind::Auto) return true;
    // Silence is counted from wherever it begins, so a render whose input
    // already ends in a second of silence needs no tail at all.
    static const float kQuiet = static_cast<float>(std::pow(10.0, kTailSilenceDbfs / 20.0));
    // The level works out as 10^(-120/20) = 0.000001. A frame is quiet only when all its channels
    // are below it; a NaN fails the comparison and so counts as sound.
    for (int32_t k = 0; k < frames; ++k) {
        bool quiet = true;
        for (int32_t c = 0; c < channels && quiet; ++c)
            quiet = std::fabs(interleaved[static_cast<size_t>(k) * static_cast<size_t>(channels) + c]) < kQuiet;
        m_quiet = quiet ? m_quiet + 1 : 0;
    }
    if (m_done < m_main) return true;
    if (m_idle && m_idle()) {
        m_end = "idle notice";
        return false;
    }
    if (m_quiet >= m_second) {
        m_end = "silence";
        return false;
    }
    // Reaching the cap only records the reason and still answers true, so the caller has to stop
    // at max_frames() itself.
    if (m_done >= max_frames()) m_end = "limit";
    return true;
}

}  // namespace setool
