/*
 * Streams float samples to and from sound files through libsndfile, whose handle the classes keep
 * as a plain void pointer. Writing runs in a fixed order: Create settles container, target and
 * size limit before it opens a temporary file, Write appends blocks and counts down the room left,
 * and Commit closes the handle and renames the result into place. Until that rename succeeds the
 * writer owns the temporary file, and its destructor deletes it. Failures come back as a null or
 * false result with one line of text.
 */
#include "host/audio_file.h"

#include <sndfile.h>

#include "host/file_kind.h"
#include "host/output_file.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>

#if defined(_WIN32)
#include <process.h>
#define SE_GETPID _getpid
#else
#include <unistd.h>
#define SE_GETPID getpid
#endif

namespace sehost {
namespace {

SNDFILE* AsFile(void* file) { return static_cast<SNDFILE*>(file); }

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes past 127 would be where char is signed.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Ending(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.find_last_of('.');
    // A dot before the last separator belongs to a folder: "take.1/mix" has its dot at 4 and its
    // slash at 6, so it has no ending, while "a/MIX.WAV" gives "wav".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return Lower(path.substr(dot + 1));
}

// The container for a file name's ending; 0 when the ending is unknown.
int ContainerFor(const std::string& ending) {
    if (ending == "wav") return SF_FORMAT_WAV;
    if (ending == "w64") return SF_FORMAT_W64;
    if (ending == "aif" || ending == "aiff") return SF_FORMAT_AIFF;
    if (ending == "flac") return SF_FORMAT_FLAC;
    if (ending == "caf") return SF_FORMAT_CAF;
    if (ending == "au") return SF_FORMAT_AU;
    return 0;
}

int SubtypeFor(SampleEncoding encoding) {
    switch (encoding) {
    case SampleEncoding::Float32: return SF_FORMAT_FLOAT;
    case SampleEncoding::Float64: return SF_FORMAT_DOUBLE;
    case SampleEncoding::Pcm16: return SF_FORMAT_PCM_16;
    case SampleEncoding::Pcm24: return SF_FORMAT_PCM_24;
    case SampleEncoding::Pcm32: return SF_FORMAT_PCM_32;
    }
    // Reached only by a value outside the enumeration. With no default label above, a compiler can
    // warn when a new encoding lacks its case.
    return SF_FORMAT_FLOAT;
}

const char* EncodingName(SampleEncoding encoding) {
    switch (encoding) {
    case SampleEncoding::Float32: return "float";
    case SampleEncoding::Float64: return "double";
    case SampleEncoding::Pcm16: return "pcm16";
    case SampleEncoding::Pcm24: return "pcm24";
    case SampleEncoding::Pcm32: return "pcm32";
    }
    return "float";
}

// Beside the target, so the final rename stays on one file system.
std::string TemporaryName(const std::string& path) {
    // The process id keeps two programs apart and the atomic counter two writers in one process.
    // Process 812's first name for mix.wav is mix.wav.812-0.partial.
    static std::atomic<int> counter{0};
    return path + "." + std::to_string(SE_GETPID()) + "-" + std::to_string(counter++) + ".partial";
}

// These sizes must agree with the formats SubtypeFor picks, since Create and Write reckon a plain
// container's remaining room from them.
int BytesPerSample(SampleEncoding encoding) {
    switch (encoding) {
    case SampleEncoding::Float32: return 4;
    case SampleEncoding::Float64: return 8;
    case SampleEncoding::Pcm16: return 2;
    case SampleEncoding::Pcm24: return 3;
    case SampleEncoding::Pcm32: return 4;
    }
    return 4;
}

// Room a container's header and chunks take besides the samples (WAV's
// fmt, fact and PEAK chunks grow with the channels); generous on purpose.
uint64_t HeaderRoom(int32_t channels) { return 4096 + 16 * static_cast<uint64_t>(channels); }

}  // namespace

bool ParseSampleEncoding(const std::string& text, SampleEncoding* encoding) {
    static const SampleEncoding all[] = {SampleEncoding::Float32, SampleEncoding::Float64,
                                         SampleEncoding::Pcm16, SampleEncoding::Pcm24,
                                         SampleEncoding::Pcm32};
    for (SampleEncoding e : all) {
        // Case is ignored, so "PCM16" matches "pcm16". When nothing matches, the caller's encoding
        // is left untouched.
        if (Lower(text) == EncodingName(e)) {
            *encoding = e;
            return true;
        }
    }
    return false;
}

const char* SampleEncodingNames() { return "float, double, pcm16, pcm24, pcm32"; }

// ---- reader ----

AudioReader::AudioReader(void* file, AudioFormat format, std::string path)
    : m_file(file), m_format(format), m_path(std::move(path)) {}

AudioReader::~AudioReader() { sf_close(AsFile(m_file)); }

std::unique_ptr<AudioReader> AudioReader::Open(const std::string& path, std::string* error) {
    // These two checks come before libsndfile is asked, so a missing path and a folder each get a
    // message of their own.
    if (!PathExists(path)) {
        if (error) *error = path + ": no such file";
        return nullptr;
    }
    if (IsDirectoryPath(path)) {
        if (error) *error = path + " is a directory, not an audio file";
        return nullptr;
    }
    // Zeroed because libsndfile expects format 0 when it is to recognise the file itself; it then
    // fills in channels, rate and frames.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        // With no handle to ask, a null argument makes sf_strerror describe the open that just
        // failed.
        if (error) *error = "cannot read " + path + ": " + sf_strerror(nullptr);
        return nullptr;
    }
    AudioFormat format;
    format.channels = info.channels;
    format.sample_rate = info.samplerate;
    format.frames = info.frames;
    return std::unique_ptr<AudioReader>(new AudioReader(file, format, path));
}

int64_t AudioReader::Read(float* out, int64_t frames) {
    if (frames <= 0) return 0;
    // The readf call counts frames, not samples: 64 frames of stereo fill 128 floats of the
    // caller's buffer.
    return sf_readf_float(AsFile(m_file), out, frames);
}

// ---- writer ----

AudioWriter::~AudioWriter() {
    // Commit nulls the handle once it has closed it, so it is not closed twice. Closing comes
    // before the removal because Windows does not normally delete an open file.
    if (m_file) sf_close(AsFile(m_file));
    if (!m_committed && !m_temp_path.empty()) std::remove(m_temp_path.c_str());
}

std::unique_ptr<AudioWriter> AudioWriter::Create(const std::string& path, int32_t channels,
                                                 int32_t sample_rate, SampleEncoding encoding,
                                                 const WriteOptions& options, std::string* error) {
    const std::string ending = Ending(path);
    int container = ContainerFor(ending);
    if (!container) {
        if (error)
            *error = "cannot tell the file type of " + path +
                     " from its name: end it in .wav, .w64, .aiff, .flac, .caf or .au";
        return nullptr;
    }
    // This also keeps frame_bytes above zero for the division further down.
    if (channels < 1) {
        if (error) *error = path + ": nothing to write (no output channels)";
        return nullptr;
    }
    std::string target;
    if (!OutputTarget(path, &target, error)) return nullptr;

    // Plain containers count bytes in 32 bits.
    const uint64_t frame_bytes = static_cast<uint64_t>(channels) * static_cast<uint64_t>(BytesPerSample(encoding));
    const bool classic = container == SF_FORMAT_WAV || container == SF_FORMAT_AIFF || container == SF_FORMAT_AU;
    const uint64_t room = HeaderRoom(channels);
    // The bytes left for samples, or 0 when the room exceeds the limit, where a plain subtraction
    // would wrap round. Stereo Pcm16 at the default limit keeps 4294967295 - 4128 = 4294963167
    // bytes, which is 1073740791 frames of 4 bytes.
    const uint64_t limit = options.classic_limit > room ? options.classic_limit - room : 0;
    // Dividing the limit avoids the overflow that multiplying a huge frame count could cause. An
    // unknown length (-1) passes here and is held to the limit block by block in Write.
    const bool too_big = classic && options.frames >= 0 &&
                         static_cast<uint64_t>(options.frames) > limit / frame_bytes;
    bool rf64 = false;
    if (too_big && container == SF_FORMAT_WAV) {
        container = SF_FORMAT_RF64;
        rf64 = true;
    } else if (too_big) {
        if (error)
            *error = "a ." + ending + " file holds at most 4 GiB and this one would need " +
                     std::to_string((static_cast<uint64_t>(options.frames) * frame_bytes) >> 20) +
                     " MiB: write .wav (RF64 past 4 GiB), .w64 or .caf";
        return nullptr;
    }

    SF_INFO info{};
    info.channels = channels;
    info.samplerate = sample_rate;
    info.format = container | SubtypeFor(encoding);
    // Catches pairs such as FLAC with float samples while nothing has been created on disk yet.
    if (!sf_format_check(&info)) {
        if (error)
            *error = "a ." + ending + " file cannot hold " + std::to_string(channels) +
                     (channels == 1 ? " channel" : " channels") + " of " + EncodingName(encoding) +
                     " samples: choose another --format (" + SampleEncodingNames() + ")";
        return nullptr;
    }
    const std::string temp = TemporaryName(target);
    SNDFILE* file = sf_open(temp.c_str(), SFM_WRITE, &info);
    if (!file) {
        if (error) *error = "cannot write " + path + ": " + sf_strerror(nullptr);
        // A failed open may already have created the file, and no writer exists yet to clean it
        // up.
        std::remove(temp.c_str());
        return nullptr;
    }
    TakeOverPermissions(target, temp);
    // Integer files clip instead of wrapping round on samples beyond full scale.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    std::unique_ptr<AudioWriter> writer(new AudioWriter());
    writer->m_file = file;
    writer->m_format.channels = channels;
    writer->m_format.sample_rate = sample_rate;
    writer->m_path = path;
    writer->m_target = target;
    writer->m_temp_path = temp;
    writer->m_rf64 = rf64;
    writer->m_frame_bytes = frame_bytes;
    // Other containers keep UINT64_MAX, which Write takes to mean no limit.
    if (classic && !rf64) writer->m_bytes_left = limit;
    return writer;
}

bool AudioWriter::Write(const float* interleaved, int64_t frames, std::string* error) {
    if (frames <= 0) return true;
    const uint64_t bytes = static_cast<uint64_t>(frames) * m_frame_bytes;
    // Tested before anything is written, so a refused block leaves the file and the count of
    // remaining bytes as they were.
    if (bytes > m_bytes_left) {
        if (error) *error = "cannot write " + m_path + ": the file would pass the 4 GiB its container can hold";
        return false;
    }
    const sf_count_t written = sf_writef_float(AsFile(m_file), interleaved, frames);
    if (written != frames) {
        if (error) *error = "cannot write " + m_path + ": " + sf_strerror(AsFile(m_file));
        return false;
    }
    // The no-limit mark must stay exact; taking bytes from it would turn it into an ordinary
    // limit.
    if (m_bytes_left != UINT64_MAX) m_bytes_left -= bytes;
    m_format.frames += frames;
    return true;
}

// Closing comes first because libsndfile completes the header then, and a rename before it would
// publish an unfinished file. No Write may follow, as the handle is gone. A repeated call after
// success changes nothing and answers true.
bool AudioWriter::Commit(std::string* error) {
    if (m_committed) return true;
    const int closed = sf_close(AsFile(m_file));
    m_file = nullptr;
    if (closed != 0) {
        if (error) *error = "cannot finish " + m_path + ": " + sf_error_number(closed);
        return false;
    }
#if defined(_WIN32)
    std::remove(m_target.c_str());  // rename does not replace an existing file there
#endif
    // If this fails, m_committed stays false and the destructor removes the temporary file.
    if (std::rename(m_temp_path.c_str(), m_target.c_str()) != 0) {
        if (error) *error = "cannot rename the finished file to " + m_target;
        return false;
    }
    m_committed = true;
    return true;
}

bool ReadWholeFile(const std::string& path, std::vector<std::vector<float>>* channels,
                   AudioFormat* format, std::string* error) {
    auto reader = AudioReader::Open(path, error);
    if (!reader) return false;
    const AudioFormat f = reader->format();
    channels->assign(static_cast<size_t>(f.channels), {});
    std::vector<float> block(static_cast<size_t>(4096 * f.channels));
    for (;;) {
        const int64_t got = reader->Read(block.data(), 4096);
        if (got <= 0) break;
        // Splits the interleaved block by channel: in stereo, frame 3 of channel 1 sits at 3 * 2 +
        // 1 = 7.
        for (int64_t k = 0; k < got; ++k)
            for (int32_t c = 0; c < f.channels; ++c)
                (*channels)[static_cast<size_t>(c)].push_back(block[static_cast<size_t>(k * f.channels + c)]);
    }
    if (format) {
        *format = f;
        // Counted from the samples delivered, not taken from the header, so it matches the
        // vectors' length.
        format->frames = channels->empty() ? 0 : static_cast<int64_t>((*channels)[0].size());
    }
    return true;
}

}  // namespace sehost
