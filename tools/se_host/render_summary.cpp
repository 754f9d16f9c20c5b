/*
 * Measures channel levels while a render runs, then turns the finished result into readable text
 * or one line of JSON. LevelMeter gathers its figures block by block; they are later copied into a
 * RenderSummary, whose totals are worked out from the channels on request. Both output forms take
 * their decibels from PeakDbfs, and both divide frame counts by the rate, so the rate has to be
 * set before either is built.
 */
#include "tools/se_host/render_summary.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace setool {

LevelMeter::LevelMeter(std::vector<std::string> names, bool count_clipped) : m_count_clipped(count_clipped) {
    // The members left out of the braces keep their defaults, so first_nonfinite starts at -1.
    for (auto& name : names) m_levels.push_back({std::move(name), 0.0f, 0});
}

// The number of names is also the stride through the interleaved block, so there has to be one
// name per channel, in channel order.
void LevelMeter::Add(const float* interleaved, int32_t frames) {
    const size_t channels = m_levels.size();
    for (size_t c = 0; c < channels; ++c) {
        ChannelLevel& level = m_levels[c];
        for (int32_t k = 0; k < frames; ++k) {
            const float x = interleaved[static_cast<size_t>(k) * channels + c];
            if (!std::isfinite(x)) {
                // m_frames still holds the count before this block: with 512 frames seen, a NaN at
                // k = 3 is recorded as frame 515. Skipping the rest keeps an infinity from
                // becoming the peak.
                if (level.nonfinite++ == 0) level.first_nonfinite = m_frames + k;
                continue;
            }
            const float magnitude = std::fabs(x);
            if (magnitude > level.peak) level.peak = magnitude;
            // Exactly full scale does not count: 1.0 passes, 1.001 is clipped.
            if (m_count_clipped && magnitude > 1.0f) ++level.clipped;
        }
    }
    m_frames += frames;
}

int64_t RenderSummary::nonfinite() const {
    int64_t n = 0;
    for (const ChannelLevel& level : channels) n += level.nonfinite;
    return n;
}

int64_t RenderSummary::clipped() const {
    int64_t n = 0;
    for (const ChannelLevel& level : channels) n += level.clipped;
    return n;
}

float RenderSummary::peak() const {
    float peak = 0.0f;
    for (const ChannelLevel& level : channels) peak = std::max(peak, level.peak);
    return peak;
}

double PeakDbfs(float peak) {
    if (peak <= 0.0f) return -std::numeric_limits<double>::infinity();
    // A peak of 0.5 gives about -6.02 and 1.0 gives 0; float output beyond full scale comes out
    // positive.
    return 20.0 * std::log10(static_cast<double>(peak));
}

namespace {

std::string Fixed(double value, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

std::string DbText(float peak) {
    const double db = PeakDbfs(peak);
    // The meter's peaks are finite, so the infinity met here is the negative one for silence.
    return std::isinf(db) ? "-inf" : Fixed(db, 2);
}

}  // namespace

std::string SummaryText(const RenderSummary& s) {
    std::string names;
    for (size_t c = 0; c < s.channels.size(); ++c) names += (c ? ", " : "") + s.channels[c].name;
    std::string text = "wrote " + (s.out == "-" ? std::string("standard output") : s.out) + ": " +
                       std::to_string(s.channels.size()) + (s.channels.size() == 1 ? " channel" : " channels") +
                       " (" + names + "), " + Fixed(s.rate, 0) + " Hz, " +
                       Fixed(static_cast<double>(s.frames) / s.rate, 3) + " s";
    // For example, 24000 tail frames at 48000 Hz that ended in silence read "(tail 0.500 s, ended
    // by silence)".
    if (!s.tail_end.empty())
        text += " (tail " + Fixed(static_cast<double>(s.tail_frames) / s.rate, 3) + " s, " +
                (s.tail_end == "fixed" ? std::string("as asked") : "ended by " + s.tail_end) + ")";
    text += ", " + s.format + "\n";
    for (const ChannelLevel& level : s.channels) {
        text += "  " + level.name + ": peak " + DbText(level.peak) + " dBFS";
        if (s.integer)
            text += ", " + std::to_string(level.clipped) + (level.clipped == 1 ? " sample" : " samples") + " clipped";
        if (level.nonfinite > 0)
            text += ", " + std::to_string(level.nonfinite) + (level.nonfinite == 1 ? " sample" : " samples") +
                    " not finite";
        text += "\n";
    }
    return text;
}

std::string SummaryJson(const RenderSummary& s) {
    // The ordered type writes keys in the order they are added below; a default-constructed value
    // is written as null.
    nlohmann::ordered_json json;
    json["out"] = s.out;
    json["in"] = s.in.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(s.in);
    json["rate"] = s.rate;
    json["frames"] = s.frames;
    json["seconds"] = static_cast<double>(s.frames) / s.rate;
    json["tail_frames"] = s.tail_frames;
    json["tail_end"] = s.tail_end.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(s.tail_end);
    json["format"] = s.format;
    json["nonfinite"] = s.nonfinite();
    nlohmann::ordered_json channels = nlohmann::ordered_json::array();
    for (const ChannelLevel& level : s.channels) {
        nlohmann::ordered_json channel;
        channel["name"] = level.name;
        channel["peak"] = level.peak;
        const double db = PeakDbfs(level.peak);
        channel["peak_dbfs"] = std::isinf(db) ? nlohmann::ordered_json() : nlohmann::ordered_json(db);
        // Null means clipping was not counted, which a script can tell apart from a count of 0.
        channel["clipped"] = s.integer ? nlohmann::ordered_json(level.clipped) : nlohmann::ordered_json();
        channel["nonfinite"] = level.nonfinite;
        channel["first_nonfinite_frame"] =
            level.nonfinite > 0 ? nlohmann::ordered_json(level.first_nonfinite) : nlohmann::ordered_json();
        channels.push_back(channel);
    }
    json["channels"] = channels;
    return json.dump() + "\n";
}

void PrintSummary(const RenderSummary& summary, bool json, std::FILE* stream) {
    const std::string text = json ? SummaryJson(summary) : SummaryText(summary);
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
}

}  // namespace setool
