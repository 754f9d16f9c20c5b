// Running a started patch to its end: into an audio file (with a progress
// bar on a terminal, and no file left behind when a signal stops it) or into memory for
// pictures. Shared by render, patch and plot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/audio_file.h"
#include "host/patch.h"

namespace setool {

// The rates and block sizes se_host runs: 8 kHz to 192 kHz, 1 to 8192 frames.
constexpr double kMinSampleRate = 8000.0;
constexpr double kMaxSampleRate = 192000.0;
constexpr int64_t kMaxBlockSize = sehost::kMaxBlockSize;

// Frames read or written per file access: a render at block 1 still reads
// and writes its files in chunks this long.
constexpr int64_t kFileChunkFrames = 16384;

// False with `error` for a rate that is not a whole number of hertz in that
// range, or a block size outside its range.
bool CheckRunSettings(double sample_rate, int64_t block_size, std::string* error);

// --rate and --block as typed: a whole number in the range above. False
// with `error` (naming `option`) for anything else: 0, a negative number,
// "nan", a fraction, a word. Never a silent default.
bool ParseSampleRate(const std::string& option, const std::string& text, double* rate, std::string* error);
bool ParseBlockSize(const std::string& option, const std::string& text, int64_t* block, std::string* error);

// While one lives, SIGINT, SIGTERM, SIGHUP and SIGQUIT do not end the
// program but mark it interrupted, so a render stops between chunks and its
// unfinished file is removed. A command makes one before it creates its
// output file (a signal in between would leave the temporary file behind);
// RenderToFile makes its own, and nested guards share the outermost one.
// Inner guards may come and go on other threads (a batch's renders) while
// an outer one lives; the outermost is made and dropped on one thread.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;
    bool interrupted() const;
};

// Sees every block a render writes (interleaved, after the gain), before it
// goes to the writer. Answering false makes that block the last one: the
// render then ends early, successfully (a tail that has died away).
class RenderObserver {
public:
    virtual ~RenderObserver() = default;
    virtual bool OnBlock(const float* interleaved, int32_t frames, int32_t channels) = 0;
};

// Runs `patch` for `frames` frames, a block at a time, and appends its output
// channels interleaved to `writer` (gathered into chunks of whole blocks), each sample times `gain` (the host's
// output level; 1 writes the modules' samples exactly). A progress bar goes to stderr when it is
// a terminal, `quiet` is false and the run outlasts a few seconds of wall
// time. False with `error` when the disk refuses samples or a signal asks
// the program to stop (SIGINT, SIGTERM, SIGHUP, SIGQUIT); the caller then
// drops the writer, which removes the unfinished file. `observer`, when
// given, sees each block and may end the render before `frames`.
bool RenderToFile(sehost::Patch& patch, int64_t frames, sehost::AudioWriter& writer, float gain, bool quiet,
                  std::string* error, RenderObserver* observer = nullptr);

// The line for a change that comes at or after the end of a render of
// `frames` at `rate`, which would never reach the module: `what` ("the
// change at \"2s\"") with the end; as an error, it names --allow-late,
// which makes it a warning.
std::string LateChangeMessage(const std::string& what, int64_t frames, double rate, bool warning);

// A level in decibels as a factor; false with `error` unless -120 to +40 dB.
bool GainFactor(double db, float* factor, std::string* error);

// Runs `patch` for `frames` frames and collects every output channel.
void RenderToMemory(sehost::Patch& patch, int64_t frames, std::vector<std::vector<float>>* channels);

}  // namespace setool
