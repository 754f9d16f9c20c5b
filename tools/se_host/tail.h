// Rendering past the input's end, so a reverb's tail is not cut off.
//   --tail SECONDS   a fixed tail of that length;
//   --tail auto      until every recorded module has sent the idle notice, or
//                    every output has stayed below -120 dBFS for one second,
//                    but no longer than --tail-max (default 30 s, at most
//                    one hour: kMaxAutoTailSeconds).
// Without --tail a render is exactly as long as its input (or --seconds).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace setool {

struct TailSettings {
    enum class Kind { None, Fixed, Auto };
    Kind kind = Kind::None;
    int64_t frames = 0;  // Fixed: the tail's length; Auto: its longest
};

// Reads --tail and --tail-max at `sample_rate` (times as for --seconds).
// An empty `tail` is no tail; `tail_max` counts only with "auto" (empty:
// 30 s). False with `error` for a text that is neither "auto" nor a time,
// and for a --tail-max past kMaxAutoTailSeconds.
bool ParseTail(const std::string& tail, const std::string& tail_max, double sample_rate, TailSettings* settings,
               std::string* error);

// The longest --tail-max; a longer render is asked for with a fixed length.
constexpr double kMaxAutoTailSeconds = 3600.0;

// The samples quieter than this count as silence for --tail auto.
constexpr double kTailSilenceDbfs = -120.0;

// Watches a render block by block and says when its tail is over.
class TailWatch {
public:
    // `main_frames`: the length before the tail; `idle`: whether every
    // recorded module has gone idle (asked only during an automatic tail).
    TailWatch(const TailSettings& settings, int64_t main_frames, double sample_rate, std::function<bool()> idle);

    // The most frames the render may take, tail included.
    int64_t max_frames() const { return m_main + m_settings.frames; }
    // After each block (interleaved samples as written): false when the
    // render should end with this block.
    bool Continue(const float* interleaved, int32_t frames, int32_t channels);

    int64_t tail_frames() const { return m_done > m_main ? m_done - m_main : 0; }
    // "idle notice", "silence", "limit" or "fixed"; empty without a tail.
    const std::string& end() const { return m_end; }

private:
    TailSettings m_settings;
    int64_t m_main;
    int64_t m_second;  // frames in one second
    std::function<bool()> m_idle;
    int64_t m_done = 0;
    int64_t m_quiet = 0;  // frames in a row below the silence level
    std::string m_end;
};

}  // namespace setool
