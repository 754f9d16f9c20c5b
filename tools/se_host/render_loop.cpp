/*
 * Runs a patch block by block into an audio writer or into memory, and checks the numbers such a
 * run depends on. The readers of rate and block size both go through CheckRunSettings, so the
 * limits stand in one place. RenderToFile gathers blocks into larger chunks, shows each block to
 * an observer that may end the run, and writes a chunk when it is full. Between blocks it polls a
 * flag set by the signal handler; flag and handlers are shared by the whole process, and a counter
 * of guards decides who installs and restores them.
 */
#include "tools/se_host/render_loop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#define SE_ISATTY _isatty
#define SE_STDERR_FD 2
#else
#include <unistd.h>
#define SE_ISATTY isatty
#define SE_STDERR_FD STDERR_FILENO
#endif

#include "tools/common/text.h"
#include "tools/common/values.h"

namespace setool {
namespace {

// A number as a message shows it: "12345.678", "-48000", "nan".
std::string NumberText(double value) {
    // Ten significant digits keep the fraction of 44100.5, which the six of a plain %g would lose.
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// volatile sig_atomic_t is a type that a signal handler may write. The handler does nothing else,
// because hardly any library call is allowed inside one.
volatile std::sig_atomic_t g_interrupted = 0;
extern "C" void OnInterrupt(int) { g_interrupted = 1; }

// The signals that end a render early: Ctrl-C, kill, a closed terminal
// (SIGHUP) and Ctrl-\ (SIGQUIT). Each stops the loop between chunks, so
// the unfinished file is removed instead of being left behind.
constexpr int kStopSignals[] = {
    SIGINT, SIGTERM,
#if defined(SIGHUP)
    SIGHUP,
#endif
#if defined(SIGQUIT)
    SIGQUIT,
#endif
};
constexpr size_t kStopSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];

// Atomic because the renders of a batch make their guards on their own
// threads, inside the batch's outer one.
std::atomic<int> g_guards{0};
// Written and read only by the guard that finds the counter at 0 and the one that brings it back
// there.
void (*g_previous[kStopSignalCount])(int);

}  // namespace

// fetch_add answers the count before the addition, so only the first guard sees 0 and goes on. It
// clears the flag, or an interrupt of an earlier run would stop this one at once.
InterruptGuard::InterruptGuard() {
    if (g_guards.fetch_add(1) > 0) return;  // an outer guard holds the signals already
    g_interrupted = 0;
    for (size_t i = 0; i < kStopSignalCount; ++i) g_previous[i] = std::signal(kStopSignals[i], OnInterrupt);
}

InterruptGuard::~InterruptGuard() {
    // The count before the subtraction is 1 for the last guard alone, which puts the earlier
    // handlers back.
    if (g_guards.fetch_sub(1) > 1) return;
    for (size_t i = 0; i < kStopSignalCount; ++i) std::signal(kStopSignals[i], g_previous[i]);
}

bool InterruptGuard::interrupted() const { return g_interrupted != 0; }

namespace {

// A one-line bar on stderr, drawn only on a terminal and only once the run
// has taken a few seconds, at most ten times a second.
class ProgressBar {
public:
    ProgressBar(int64_t total, double sample_rate, bool enabled)
        : m_total(total), m_rate(sample_rate), m_enabled(enabled && SE_ISATTY(SE_STDERR_FD)),
          m_start(Clock::now()), m_next(m_start + std::chrono::seconds(2)) {}
    // Updates are spaced out, so the bar on screen may lag behind; a last draw shows where the run
    // ended. The line break is needed only if a bar was drawn.
    ~ProgressBar() {
        if (!m_drawn) return;
        Draw(m_done, Clock::now());
        std::fputc('\n', stderr);
    }

    void Update(int64_t done) {
        // Kept even when nothing is drawn, for the last draw in the destructor.
        m_done = done;
        if (!m_enabled) return;
        const auto now = Clock::now();
        if (now < m_next) return;
        m_next = now + std::chrono::milliseconds(100);
        m_drawn = true;
        Draw(done, now);
    }

private:
    using Clock = std::chrono::steady_clock;

    void Draw(int64_t done, Clock::time_point now) {
        const double part = m_total > 0 ? static_cast<double>(done) / static_cast<double>(m_total) : 1.0;
        const int width = 40;
        const int filled = static_cast<int>(part * width);
        char bar[width + 1];
        for (int i = 0; i < width; ++i) bar[i] = i < filled ? '#' : '.';
        bar[width] = 0;
        const double elapsed = std::chrono::duration<double>(now - m_start).count();
        // Assumes the speed so far holds: a quarter done after 5 s gives 5 * 0.75 / 0.25 = 15 s
        // left. With nothing done there is no speed to go by, and 0 avoids a division by zero.
        const double left = part > 0 ? elapsed * (1.0 - part) / part : 0.0;
        std::fprintf(stderr, "\r[%s] %3d%%  %.1f of %.1f s of audio, about %.0f s left ", bar,
                     static_cast<int>(part * 100.0), static_cast<double>(done) / m_rate,
                     static_cast<double>(m_total) / m_rate, left);
        std::fflush(stderr);
    }

    int64_t m_total;
    int64_t m_done = 0;
    double m_rate;
    bool m_enabled;
    bool m_drawn = false;
    // The order counts: members are initialised as declared, and m_next is worked out from
    // m_start.
    Clock::time_point m_start, m_next;
};

}  // namespace

bool CheckRunSettings(double sample_rate, int64_t block_size, std::string* error) {
    // Written as a negated "inside" test so that NaN, for which every comparison is false, is
    // refused too.
    if (!(sample_rate >= kMinSampleRate && sample_rate <= kMaxSampleRate)) {
        if (error) *error = "sample rate " + NumberText(sample_rate) + " Hz is outside 8000 to 192000 Hz";
        return false;
    }
    // A file header holds whole hertz: a fraction would be rounded there and
    // nowhere else.
    if (sample_rate != std::floor(sample_rate)) {
        if (error) *error = "sample rate " + NumberText(sample_rate) + " Hz is not a whole number of hertz";
        return false;
    }
    if (block_size < 1 || block_size > kMaxBlockSize) {
        if (error) *error = "block size " + std::to_string(block_size) + " is outside 1 to " + std::to_string(kMaxBlockSize) + " frames";
        return false;
    }
    return true;
}

bool ParseSampleRate(const std::string& option, const std::string& text, double* rate, std::string* error) {
    double number;
    if (!ParseNumber(text, &number)) {
        if (error) *error = option + " " + Quoted(text) + " is not a number of hertz";
        return false;
    }
    std::string why;
    // A block size of 1 is valid, so only the rate can fail here. *rate is left untouched on
    // failure.
    if (!CheckRunSettings(number, 1, &why)) {
        if (error) *error = option + ": " + why;
        return false;
    }
    *rate = number;
    return true;
}

bool ParseBlockSize(const std::string& option, const std::string& text, int64_t* block, std::string* error) {
    int64_t number;
    // The wide range lets 0 or -5 through as numbers, so that CheckRunSettings can answer with the
    // allowed range.
    if (!ParseWholeNumber(text, INT32_MIN, INT32_MAX, &number)) {
        if (error) *error = option + " " + Quoted(text) + " is not a whole number of frames";
        return false;
    }
    std::string why;
    if (!CheckRunSettings(kMinSampleRate, number, &why)) {
        if (error) *error = option + ": " + why;
        return false;
    }
    *block = number;
    return true;
}

std::string LateChangeMessage(const std::string& what, int64_t frames, double rate, bool warning) {
    const std::string line = what + " is not before the render's end at " +
                             NumberText(static_cast<double>(frames) / rate) + " s";
    return line + (warning ? "; it has no effect" : " (--allow-late lets it pass with a warning)");
}

bool GainFactor(double db, float* factor, std::string* error) {
    // NaN fails this test as well. 0 dB gives exactly 1, which RenderToFile looks for; +40 dB
    // gives 100.
    if (!(db >= -120.0 && db <= 40.0)) {
        if (error) *error = "gain " + NumberText(db) + " dB is outside -120 to +40 dB";
        return false;
    }
    *factor = static_cast<float>(std::pow(10.0, db / 20.0));
    return true;
}

bool RenderToFile(sehost::Patch& patch, int64_t frames, sehost::AudioWriter& writer, float gain, bool quiet,
                  std::string* error, RenderObserver* observer) {
    const int32_t block = patch.block_size();
    const int channels = patch.output_count();
    // Whole blocks gathered into one chunk per write, whatever the block size.
    const int64_t chunk = std::max<int64_t>(1, kFileChunkFrames / block) * block;
    std::vector<float> interleaved(static_cast<size_t>(chunk) * static_cast<size_t>(channels));
    InterruptGuard guard;
    ProgressBar progress(frames, patch.sample_rate(), !quiet);
    int64_t filled = 0;
    for (int64_t done = 0; done < frames;) {
        if (guard.interrupted()) {
            if (error) *error = "interrupted; no file written";
            return false;
        }
        // The last block may be short: 100 frames in blocks of 64 run as 64 and 36.
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(block, frames - done));
        patch.Run(n);
        for (int c = 0; c < channels; ++c) {
            const float* samples = patch.Output(c);
            // Frames lie one after another with their channels side by side: with 64 frames filled
            // and 2 channels, channel 1 starts at index 64 * 2 + 1 = 129 and moves on by 2.
            float* out = interleaved.data() + static_cast<size_t>(filled) * static_cast<size_t>(channels) + c;
            if (gain == 1.0f)
                for (int32_t k = 0; k < n; ++k) out[k * channels] = samples[k];
            else
                for (int32_t k = 0; k < n; ++k) out[k * channels] = samples[k] * gain;
        }
        // The observer sees each block where it lies in the chunk, and may
        // make it the last: the chunk so far is then written as usual.
        const float* written = interleaved.data() + static_cast<size_t>(filled) * static_cast<size_t>(channels);
        const bool more = !observer || observer->OnBlock(written, n, channels);
        filled += n;
        done += n;
        // Asks whether another full block would still fit. The other two conditions write out a
        // chunk that is only partly filled when the run ends.
        if (filled + block > chunk || done == frames || !more) {
            if (!writer.Write(interleaved.data(), filled, error)) {
                if (error) *error += "; no file written";  // the caller drops the writer, which removes it
                return false;
            }
            filled = 0;
            progress.Update(done);
        }
        if (!more) break;
    }
    // Catches a signal that came during the last block, after the loop's own test.
    if (guard.interrupted()) {
        if (error) *error = "interrupted; no file written";
        return false;
    }
    return true;
}

// Keeps each channel in a vector of its own and replaces what `channels` held. Samples are stored
// as the patch gives them, with no gain, observer or interrupt test.
void RenderToMemory(sehost::Patch& patch, int64_t frames, std::vector<std::vector<float>>* channels) {
    channels->assign(static_cast<size_t>(patch.output_count()), {});
    for (auto& channel : *channels) channel.reserve(static_cast<size_t>(frames));
    for (int64_t done = 0; done < frames;) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(patch.block_size(), frames - done));
        patch.Run(n);
        for (int c = 0; c < patch.output_count(); ++c)
            (*channels)[static_cast<size_t>(c)].insert((*channels)[static_cast<size_t>(c)].end(), patch.Output(c),
                                                       patch.Output(c) + n);
        done += n;
    }
}

}  // namespace setool
