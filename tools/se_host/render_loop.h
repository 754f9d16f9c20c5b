// Running a started patch to its end: into an audio file (with a progress
// bar on a terminal and Ctrl-C leaving no file behind) or into memory for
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
constexpr int64_t kMaxBlockSize = 8192;

// False with `error` for a rate or block size outside those ranges.
bool CheckRunSettings(double sample_rate, int64_t block_size, std::string* error);

// Sees every block a render writes (interleaved, after the gain), before it
// goes to the writer. Answering false makes that block the last one: the
// render then ends early, successfully (a tail that has died away).
class RenderObserver {
public:
    virtual ~RenderObserver() = default;
    virtual bool OnBlock(const float* interleaved, int32_t frames, int32_t channels) = 0;
};

// Runs `patch` for `frames` frames, a block at a time, and appends its output
// channels interleaved to `writer`, each sample times `gain` (the host's
// output level; 1 writes the modules' samples exactly). A progress bar goes to stderr when it is
// a terminal, `quiet` is false and the run outlasts a few seconds of wall
// time. False with `error` when the disk refuses samples or the user
// interrupts (Ctrl-C); the caller then drops the writer, which removes the
// unfinished file. `observer`, when given, sees each block and may end the
// render before `frames`.
bool RenderToFile(sehost::Patch& patch, int64_t frames, sehost::AudioWriter& writer, float gain, bool quiet,
                  std::string* error, RenderObserver* observer = nullptr);

// A level in decibels as a factor; false with `error` unless -120 to +40 dB.
bool GainFactor(double db, float* factor, std::string* error);

// Runs `patch` for `frames` frames and collects every output channel.
void RenderToMemory(sehost::Patch& patch, int64_t frames, std::vector<std::vector<float>>* channels);

}  // namespace setool
