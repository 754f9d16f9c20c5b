#include "tools/se_host/batch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

#include "tools/se_host/render_loop.h"

namespace setool {
namespace {

// The guard of the running batch, for BatchInterrupted(); set before the
// workers start and cleared after they are joined.
const InterruptGuard* g_batch_guard = nullptr;

// Drawn as render_loop's bar is: only on a terminal, only once the batch has
// run a few seconds, ten times a second at most, finished with a newline.
class BatchProgress {
public:
    BatchProgress(size_t total, double sample_rate, bool enabled)
        : m_total(total), m_rate(sample_rate), m_enabled(enabled && isatty(STDERR_FILENO)),
          m_start(Clock::now()) {}
    void Draw(size_t done, int64_t frames, bool last) {
        if (!m_enabled) return;
        if (!m_drawn && Clock::now() - m_start < std::chrono::seconds(2)) return;
        if (!m_drawn && last) return;
        m_drawn = true;
        const int width = 30;
        const int filled = static_cast<int>(static_cast<double>(done) / static_cast<double>(m_total) * width);
        char bar[width + 1];
        for (int i = 0; i < width; ++i) bar[i] = i < filled ? '#' : '.';
        bar[width] = 0;
        std::fprintf(stderr, "\r[%s] %zu of %zu files, %.1f s of audio rendered ", bar, done, m_total,
                     static_cast<double>(frames) / m_rate);
        if (last) std::fputc('\n', stderr);
        std::fflush(stderr);
    }

private:
    using Clock = std::chrono::steady_clock;
    size_t m_total;
    double m_rate;
    bool m_enabled;
    bool m_drawn = false;
    Clock::time_point m_start;
};

}  // namespace

bool RunInParallel(size_t count, size_t threads, const std::function<bool(size_t)>& run,
                   const std::atomic<int64_t>& frames_done, double sample_rate, bool quiet) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    threads = std::min(threads, count);
    std::mutex mutex;
    std::condition_variable changed;
    size_t next = 0, done = 0, running = 0;
    bool failed = false;
    // One guard for the whole batch: the renders' own guards nest inside it,
    // so a render ending cannot give a signal its default action back while
    // others run.
    const InterruptGuard interrupts;
    g_batch_guard = &interrupts;

    auto worker = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        while (!failed && !BatchInterrupted() && next < count) {
            const size_t job = next++;
            ++running;
            lock.unlock();
            bool ok = false;
            try {
                ok = run(job);
            } catch (...) {
                ok = false;
            }
            lock.lock();
            --running;
            ++done;
            failed = failed || !ok;
            changed.notify_all();
        }
    };
    std::vector<std::thread> pool;
    for (size_t t = 0; t < threads; ++t) pool.emplace_back(worker);

    BatchProgress progress(count, sample_rate, !quiet);
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (running > 0 || (!failed && !BatchInterrupted() && next < count)) {
            changed.wait_for(lock, std::chrono::milliseconds(100));
            progress.Draw(done, frames_done.load(), false);
        }
        progress.Draw(done, frames_done.load(), true);
    }
    for (std::thread& thread : pool) thread.join();
    const bool interrupted = BatchInterrupted();
    g_batch_guard = nullptr;
    return !failed && !interrupted;
}

bool BatchInterrupted() { return g_batch_guard && g_batch_guard->interrupted(); }

}  // namespace setool
