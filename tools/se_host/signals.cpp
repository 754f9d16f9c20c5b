#include "tools/se_host/signals.h"

#include <algorithm>
#include <cmath>

#include "host/audio_file.h"
#include "tools/common/pin_lookup.h"
#include "tools/common/values.h"

namespace setool {
namespace {

// One reader shared by the channels of a file. The patch asks every channel
// for the same block in turn; the first ask reads it.
class FileFeed {
public:
    explicit FileFeed(std::unique_ptr<sehost::AudioReader> reader) : m_reader(std::move(reader)) {}

    const float* Block(int64_t frame, int32_t n) {
        if (frame != m_frame || n != m_frames) {
            const size_t channels = static_cast<size_t>(m_reader->format().channels);
            m_block.resize(static_cast<size_t>(n) * channels);
            const int64_t got = m_reader->Read(m_block.data(), n);
            std::fill(m_block.begin() + static_cast<std::ptrdiff_t>(std::max<int64_t>(got, 0) * channels),
                      m_block.end(), 0.0f);
            m_frame = frame;
            m_frames = n;
        }
        return m_block.data();
    }
    int32_t channels() const { return m_reader->format().channels; }
    int64_t frames() const { return m_reader->format().frames; }

private:
    std::unique_ptr<sehost::AudioReader> m_reader;
    std::vector<float> m_block;
    int64_t m_frame = -1;
    int32_t m_frames = 0;
};

class FileChannel : public sehost::SampleSource {
public:
    FileChannel(std::shared_ptr<FileFeed> feed, int32_t channel) : m_feed(std::move(feed)), m_channel(channel) {}
    void Read(int64_t frame, int32_t n, float* out) override {
        const float* block = m_feed->Block(frame, n);
        const int32_t stride = m_feed->channels();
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

bool ParseAssignments(const sehost::Instance& instance, const std::string& label,
                      const std::vector<std::string>& assignments, std::map<int32_t, sehost::PinValue>* values,
                      std::string* error) {
    for (const auto& assignment : assignments) {
        std::string pin_name, text;
        if (!SplitAssignment(assignment, &pin_name, &text)) {
            if (error) *error = "--set expects PIN=VALUE, got \"" + assignment + "\"";
            return false;
        }
        const int32_t pin = FindInputPin(instance, label, pin_name, error);
        if (pin < 0) return false;
        if (values->count(pin)) {
            if (error) *error = "--set names " + pin_name + " twice";
            return false;
        }
        sehost::PinValue value;
        if (!ParsePinValue(instance.pins()[static_cast<size_t>(pin)], text, &value, error)) return false;
        (*values)[pin] = value;
    }
    return true;
}

sehost::HostSignal ValueSignal(const sehost::PinValue& initial, std::vector<TimedValue> changes) {
    std::stable_sort(changes.begin(), changes.end(),
                     [](const TimedValue& a, const TimedValue& b) { return a.first < b.first; });
    sehost::HostSignal signal;
    signal.kind = changes.empty() ? sehost::HostSignal::Kind::Constant : sehost::HostSignal::Kind::Steps;
    signal.points.push_back({0, initial});
    for (const auto& change : changes) signal.points.push_back({change.first, change.second});
    return signal;
}

}  // namespace setool
