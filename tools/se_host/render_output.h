// The last step of render and patch: a started patch rendered into its
// output (a file, or standard output for "-"), with the tail, the levels
// and the summary. One place for what both commands do after building.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/audio_file.h"
#include "host/patch.h"
#include "tools/se_host/render_summary.h"
#include "tools/se_host/tail.h"

namespace setool {

// The samples of an output: --format as given, or when it is left out,
// Auto: the container's own choice from the output's name (32-bit floats
// where it holds them, 24-bit integers for .flac, Vorbis for .ogg, ...).
// False with `error` for an unknown name.
bool ResolveEncoding(const std::string& format, sehost::SampleEncoding* encoding, std::string* error);

// False with `error` when `out` cannot be an output: a folder, a device
// other than a character device, a link that never ends. Standard output
// ("-") and a character device (/dev/null) always can.
bool CheckRenderOutput(const std::string& out, std::string* error);

struct OutputJob {
    std::string out;                    // a file, or "-"
    std::string in;                     // for the summary only
    std::string format;                 // --format as given; empty: from `out`
    int64_t main_frames = 0;            // the length before any tail
    TailSettings tail;
    float gain = 1.0f;
    bool quiet = false;                 // no progress bar
    std::vector<std::string> channel_names;
    std::function<bool()> idle;         // every recorded module has sent the idle notice
    std::atomic<int64_t>* frames_done = nullptr;  // when given, advanced as blocks are written (batch progress)
    std::function<bool()> cancelled;    // when given and true, the render stops and writes no file
};

// The file's name in messages: "standard output" for "-".
std::string OutputShown(const std::string& out);

// Renders `patch` (started) into `job.out` and fills `summary`. False with
// one line in `error`; no output file is then left.
bool WriteRender(sehost::Patch& patch, const OutputJob& job, RenderSummary* summary, std::string* error);

}  // namespace setool
