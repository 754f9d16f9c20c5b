#include "tools/se_host/render_loop.h"

#include <algorithm>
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

namespace setool {
namespace {

volatile std::sig_atomic_t g_interrupted = 0;
extern "C" void OnInterrupt(int) { g_interrupted = 1; }

// Catches Ctrl-C for the length of a render, so the loop can stop between
// blocks and the unfinished file can be removed.
class InterruptGuard {
public:
    InterruptGuard() {
        g_interrupted = 0;
        m_previous_int = std::signal(SIGINT, OnInterrupt);
        m_previous_term = std::signal(SIGTERM, OnInterrupt);
    }
    ~InterruptGuard() {
        std::signal(SIGINT, m_previous_int);
        std::signal(SIGTERM, m_previous_term);
    }
    bool interrupted() const { return g_interrupted != 0; }

private:
    void (*m_previous_int)(int);
    void (*m_previous_term)(int);
};

// A one-line bar on stderr, drawn only on a terminal and only once the run
// has taken a few seconds, at most ten times a second.
class ProgressBar {
public:
    ProgressBar(int64_t total, double sample_rate, bool enabled)
        : m_total(total), m_rate(sample_rate), m_enabled(enabled && SE_ISATTY(SE_STDERR_FD)),
          m_start(Clock::now()), m_next(m_start + std::chrono::seconds(2)) {}
    ~ProgressBar() {
        if (!m_drawn) return;
        Draw(m_done, Clock::now());
        std::fputc('\n', stderr);
    }

    void Update(int64_t done) {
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
    Clock::time_point m_start, m_next;
};

}  // namespace

bool CheckRunSettings(double sample_rate, int64_t block_size, std::string* error) {
    if (!(sample_rate >= kMinSampleRate && sample_rate <= kMaxSampleRate)) {
        if (error) *error = "sample rate " + std::to_string(sample_rate) + " Hz is outside 8000 to 192000 Hz";
        return false;
    }
    if (block_size < 1 || block_size > kMaxBlockSize) {
        if (error) *error = "block size " + std::to_string(block_size) + " is outside 1 to 8192 frames";
        return false;
    }
    return true;
}

bool GainFactor(double db, float* factor, std::string* error) {
    if (!(db >= -120.0 && db <= 40.0)) {
        if (error) *error = "gain " + std::to_string(db) + " dB is outside -120 to +40 dB";
        return false;
    }
    *factor = static_cast<float>(std::pow(10.0, db / 20.0));
    return true;
}

bool RenderToFile(sehost::Patch& patch, int64_t frames, sehost::AudioWriter& writer, float gain, bool quiet,
                  std::string* error, RenderObserver* observer) {
    const int32_t block = patch.block_size();
    const int channels = patch.output_count();
    std::vector<float> interleaved(static_cast<size_t>(block) * static_cast<size_t>(channels));
    InterruptGuard guard;
    ProgressBar progress(frames, patch.sample_rate(), !quiet);
    for (int64_t done = 0; done < frames;) {
        if (guard.interrupted()) {
            if (error) *error = "interrupted; no file written";
            return false;
        }
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(block, frames - done));
        patch.Run(n);
        for (int c = 0; c < channels; ++c) {
            const float* samples = patch.Output(c);
            float* out = interleaved.data() + c;
            if (gain == 1.0f)
                for (int32_t k = 0; k < n; ++k) out[k * channels] = samples[k];
            else
                for (int32_t k = 0; k < n; ++k) out[k * channels] = samples[k] * gain;
        }
        const bool more = !observer || observer->OnBlock(interleaved.data(), n, channels);
        if (!writer.Write(interleaved.data(), n, error)) return false;
        done += n;
        progress.Update(done);
        if (!more) break;
    }
    return true;
}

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
