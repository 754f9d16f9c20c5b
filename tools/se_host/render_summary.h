// What se_host says after a render: the file, its length and tail, and the
// level of every output channel as written (peak in dBFS; for integer
// samples, how many were clipped). As text for people, as JSON for scripts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace setool {

struct ChannelLevel {
    std::string name;     // the output pin's name ("L Out") or "module.pin"
    float peak = 0.0f;    // largest finite magnitude written
    int64_t clipped = 0;  // finite samples beyond full scale (|x| > 1); counted only for integer files
    int64_t nonfinite = 0;        // NaN and infinite samples, in any format
    int64_t first_nonfinite = -1; // the frame of the first of them; -1: none
};

// Peaks and clipped samples of interleaved blocks, channel by channel.
class LevelMeter {
public:
    // `count_clipped`: the file holds integer samples, which stop at full scale.
    LevelMeter(std::vector<std::string> names, bool count_clipped);
    void Add(const float* interleaved, int32_t frames);
    const std::vector<ChannelLevel>& levels() const { return m_levels; }
    bool counts_clipped() const { return m_count_clipped; }

private:
    std::vector<ChannelLevel> m_levels;
    bool m_count_clipped;
    int64_t m_frames = 0;  // frames seen so far
};

struct RenderSummary {
    std::string out;            // the file written; "-" for standard output
    std::string in;             // the input file, "-" for standard input, empty for none
    double rate = 0.0;
    int64_t frames = 0;         // frames written, tail included
    int64_t tail_frames = 0;    // of those, frames past the input's end
    std::string tail_end;       // why the tail stopped: "idle notice", "silence", "limit", "fixed"; empty: no tail
    std::string format;         // "float", "pcm16", ...
    bool integer = false;       // not floats: clipped counts mean something, non-finite samples are written as 0
    std::vector<ChannelLevel> channels;

    int64_t nonfinite() const;  // over all channels
    int64_t clipped() const;    // over all channels
    float peak() const;         // the largest channel peak
};

// 20 log10(peak); -infinity for a peak of 0.
double PeakDbfs(float peak);

// "wrote FILE: 2 channels (L Out, R Out), 48000 Hz, 3.000 s, float" and one
// line per channel with its peak (and clipped samples for integer files,
// and the samples that are not finite where there are any).
std::string SummaryText(const RenderSummary& summary);
// One line of JSON with the same figures; a silent channel's peak is null;
// "nonfinite" counts NaN and infinite samples, in all and per channel.
std::string SummaryJson(const RenderSummary& summary);

// Prints the text or JSON form on `stream` (stderr when the audio itself goes
// to standard output).
void PrintSummary(const RenderSummary& summary, bool json, std::FILE* stream);

}  // namespace setool
