/*
 * Builds the signals and pin values that drive a patch. An audio file is opened once and split
 * into one source per channel; these share a FileFeed, so the first channel to ask for a block
 * triggers the file read and the others are served from the same chunk. The sharing has no lock
 * and relies on the channels advancing through the file together. Typed assignments are parsed in
 * two passes, and timed changes become a sorted list of points.
 */
#include "tools/se_host/signals.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/audio_file.h"
#include "tools/common/pin_lookup.h"
#include "tools/common/text.h"
#include "tools/common/values.h"
#include "tools/se_host/render_loop.h"
#include "tools/se_host/stdio_files.h"

namespace setool {
namespace {

// One reader shared by the channels of a file. The patch asks every channel
// for the same block in turn; the file is read ahead in chunks of many
// frames, so a render at block 1 does not make a read per frame.
class FileFeed {
public:
    explicit FileFeed(std::unique_ptr<sehost::AudioReader> reader)
        : m_reader(std::move(reader)), m_channels(static_cast<size_t>(m_reader->format().channels)) {
        WarnIfTruncated();
    }

    // Frames [frame, frame + n) interleaved; silence past the file's end.
    // Frames are asked for in order, as the patch runs.
    const float* Block(int64_t frame, int32_t n) {
        // Nothing is held at first, so the first block refills. The returned pointer reaches into
        // m_chunk and is good only until the next refill.
        if (frame < m_start || frame + n > m_start + m_held) Refill(frame, n);
        return m_chunk.data() + static_cast<size_t>(frame - m_start) * m_channels;
    }
    int32_t channels() const { return static_cast<int32_t>(m_channels); }
    int64_t frames() const { return m_reader->format().frames; }

private:
    // Keeps what is left from `frame` on and reads on to fill the chunk.
    void Refill(int64_t frame, int32_t n) {
        // At blocks of 1000 frames, the block at 16000 runs past the first chunk of 16384: 384
        // frames are kept and moved to the front, 16000 more are read in behind them, and the
        // chunk then starts at 16000. A block longer than the usual chunk raises the capacity, so
        // one refill covers the request.
        const int64_t capacity = std::max<int64_t>(kFileChunkFrames, n);
        const int64_t keep = (frame >= m_start && frame < m_start + m_held) ? m_start + m_held - frame : 0;
        if (keep > 0)
            std::copy(m_chunk.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(frame - m_start) * m_channels),
                      m_chunk.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(m_held) * m_channels),
                      m_chunk.begin());
        m_chunk.resize(static_cast<size_t>(capacity) * m_channels);
        // Read is given no frame number, so blocks have to be requested in sequence for m_start to
        // match the file. A negative result counts as nothing read.
        const int64_t got = std::max<int64_t>(0, m_reader->Read(m_chunk.data() + static_cast<size_t>(keep) * m_channels,
                                                                capacity - keep));
        WarnIfTruncated();
        // The buffer is reused, so old samples behind the new ones have to be cleared. A file of
        // 10000 frames leaves 6384 frames of silence in its first chunk.
        std::fill(m_chunk.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(keep + got) * m_channels),
                  m_chunk.end(), 0.0f);
        m_start = frame;
        m_held = capacity;
    }

    // Once per file: found at open (a header that promises too much) or
    // while reading (samples that stop early).
    void WarnIfTruncated() {
        if (m_warned || m_reader->Truncation().empty()) return;
        m_warned = true;
        std::fprintf(stderr, "se_host: warning: %s\n", ForPeople(m_reader->Truncation()).c_str());
    }

    std::unique_ptr<sehost::AudioReader> m_reader;
    bool m_warned = false;
    // Has to stay declared after m_reader: the constructor takes the channel count from it, and
    // members are initialized in declaration order.
    size_t m_channels;
    std::vector<float> m_chunk;
    int64_t m_start = 0;
    int64_t m_held = 0;  // frames in m_chunk from m_start on (silence past the end included)
};

// One channel's view of the shared feed, which lives until the last of its channels is gone.
class FileChannel : public sehost::SampleSource {
public:
    FileChannel(std::shared_ptr<FileFeed> feed, int32_t channel) : m_feed(std::move(feed)), m_channel(channel) {}
    void Read(int64_t frame, int32_t n, float* out) override {
        const float* block = m_feed->Block(frame, n);
        const int32_t stride = m_feed->channels();
        // In a stereo file, channel 1 takes indices 1, 3, 5 and so on.
        for (int32_t k = 0; k < n; ++k) out[k] = block[k * stride + m_channel];
    }
    int64_t length() const override { return m_feed->frames(); }

private:
    std::shared_ptr<FileFeed> m_feed;
    int32_t m_channel;
};

class Impulse : public sehost::SampleSource {
public:
    explicit Impulse(float amplitude) : m_amplitude(amplitude) {}
    void Read(int64_t frame, int32_t n, float* out) override {
        std::fill(out, out + n, 0.0f);
        // Only a block that starts at frame 0 carries the impulse, whatever its length.
        if (frame == 0 && n > 0) out[0] = m_amplitude;
    }
    int64_t length() const override { return -1; }

private:
    float m_amplitude;
};

}  // namespace

std::vector<std::shared_ptr<sehost::SampleSource>> OpenFileChannels(const std::string& path, double sample_rate,
                                                                    std::string* error) {
    std::vector<std::shared_ptr<sehost::SampleSource>> sources;
    auto reader = sehost::AudioReader::Open(path, error);
    if (!reader) return sources;
    // Held as a copy, because the reader is moved into the feed below while the format is still
    // needed.
    const sehost::AudioFormat format = reader->format();
    if (std::fabs(format.sample_rate - sample_rate) > 0.5) {
        if (error)
            *error = path + " is at " + std::to_string(format.sample_rate) + " Hz but the render runs at " +
                     std::to_string(static_cast<long>(std::lround(sample_rate))) +
                     " Hz: se_host does not resample (give --rate " + std::to_string(format.sample_rate) + ")";
        return sources;
    }
    auto feed = std::make_shared<FileFeed>(std::move(reader));
    for (int32_t c = 0; c < format.channels; ++c) sources.push_back(std::make_shared<FileChannel>(feed, c));
    return sources;
}

std::shared_ptr<sehost::SampleSource> ImpulseSource(float amplitude) { return std::make_shared<Impulse>(amplitude); }

bool ParseAssignments(sehost::Instance& instance, const std::string& label,
                      const std::vector<std::string>& assignments, double rate,
                      std::map<int32_t, sehost::PinValue>* values, std::string* error) {
    // Lists and switches first: the Stream values are read in their context.
    std::vector<std::pair<int32_t, std::string>> streams;
    for (const auto& assignment : assignments) {
        std::string pin_name, text;
        if (!SplitAssignment(assignment, &pin_name, &text)) {
            if (error) *error = "--set expects PIN=VALUE, got " + Quoted(assignment);
            return false;
        }
        const int32_t pin = FindInputPin(instance, label, pin_name, error);
        if (pin < 0) return false;
        // Entries already in the map count as named, so it should arrive empty. A later failure
        // leaves it partly filled.
        if (values->count(pin)) {
            if (error) *error = "--set names " + pin_name + " twice";
            return false;
        }
        // For a Stream pin this default value is stored as a placeholder: it lets a second mention
        // of the pin be caught, and the second pass overwrites it.
        sehost::PinValue value;
        if (instance.pins()[static_cast<size_t>(pin)].IsStream())
            streams.emplace_back(pin, text);
        else if (!ParsePinValue(instance.pins()[static_cast<size_t>(pin)], text, ValueContext{}, &value, error))
            return false;
        (*values)[pin] = value;
    }
    const ValueContext context = ValueContextFor(PinTableOf(instance), rate, *values);
    for (const auto& stream : streams)
        if (!ParsePinValue(instance.pins()[static_cast<size_t>(stream.first)], stream.second, context,
                           &(*values)[stream.first], error))
            return false;
    return true;
}

sehost::HostSignal ValueSignal(const sehost::PinValue& initial, std::vector<TimedValue> changes) {
    // Changes given at 96000 and 48000 become points at 0, 48000 and 96000. One at frame 0 does
    // not replace the initial point but follows it.
    std::stable_sort(changes.begin(), changes.end(),
                     [](const TimedValue& a, const TimedValue& b) { return a.first < b.first; });
    sehost::HostSignal signal;
    signal.kind = changes.empty() ? sehost::HostSignal::Kind::Constant : sehost::HostSignal::Kind::Steps;
    signal.points.push_back({0, initial});
    for (const auto& change : changes) signal.points.push_back({change.first, change.second});
    return signal;
}

}  // namespace setool
