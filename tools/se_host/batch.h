// Many renders at once: one job per input file, spread over the machine's
// cores, with one progress line for all of them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace setool {

// Runs run(0) ... run(count - 1) on up to `threads` threads (0: one per
// core), each job on one thread from start to end. `run` answers false
// after printing its own one-line error; from then on no new job starts
// (those running finish). On a terminal, unless `quiet`, one progress line
// on stderr counts the files done and `frames_done` (which the jobs advance)
// at `sample_rate`. It holds one InterruptGuard throughout: a stop signal
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT) while it runs sets BatchInterrupted(),
// which the jobs watch to stop without a file; no new job starts then.
// Answers whether every job succeeded.
bool RunInParallel(size_t count, size_t threads, const std::function<bool(size_t)>& run,
                   const std::atomic<int64_t>& frames_done, double sample_rate, bool quiet);

// True once the running batch has been interrupted. The renders' own
// guards nest inside the batch's, so the signals keep their handler until
// the whole batch is over, however the renders end.
bool BatchInterrupted();

}  // namespace setool
