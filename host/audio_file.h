// Reading and writing audio files for the host's tools, through libsndfile.
// Files stream a block at a time, so an hour of audio needs no more memory
// than one block. Samples are floats in the file's own scale: a float file
// reads back exactly what was written; integer files read as -1..1.
//
// A writer never leaves a partial file under the name it was asked for: it
// writes to a temporary file beside the target and renames it on Commit();
// destroyed without Commit() it removes the temporary file. Links,
// permissions and what may be replaced follow host/output_file.h: a
// symbolic link's target is replaced in one rename, the permissions of a
// replaced file are kept, a folder or device is never replaced.
//
// Containers that count bytes in 32 bits hold at most 4 GiB: a .wav output
// expected larger is written as RF64 (a WAV with 64-bit sizes, which
// libsndfile and this reader read); an .aiff or .au output expected larger
// is refused before anything is written. Smaller files are plain WAV.
//
// Not part of se_host_lib: this is the se_host_audio library, built only
// where libsndfile is found.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sehost {

// What an audio file holds.
struct AudioFormat {
    int32_t channels = 0;
    int32_t sample_rate = 0;
    int64_t frames = 0;  // length of a file read; frames written so far for a writer
};

// Sample encodings a writer can be asked for; the container comes from the
// file name's ending (.wav, .w64, .aif/.aiff, .flac, .caf, .au).
enum class SampleEncoding { Float32, Float64, Pcm16, Pcm24, Pcm32 };

// "float", "double", "pcm16", "pcm24", "pcm32" -> encoding; false otherwise.
bool ParseSampleEncoding(const std::string& text, SampleEncoding* encoding);
// The names ParseSampleEncoding accepts, comma-separated, for error messages.
const char* SampleEncodingNames();

class AudioReader {
public:
    // Opens `path` for reading. On failure answers null and sets `error` to
    // one line naming the file and the reason.
    static std::unique_ptr<AudioReader> Open(const std::string& path, std::string* error);
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    const AudioFormat& format() const { return m_format; }
    const std::string& path() const { return m_path; }

    // Reads up to `frames` interleaved frames into `out` (frames x channels
    // floats). Answers the frames read: fewer than asked only at the end.
    int64_t Read(float* out, int64_t frames);

private:
    AudioReader(void* file, AudioFormat format, std::string path);
    void* m_file;
    AudioFormat m_format;
    std::string m_path;
};

// The largest file a container with 32-bit sizes (plain WAV, AIFF, AU) holds.
constexpr uint64_t kClassicFileLimit = 0xFFFFFFFFu;

struct WriteOptions {
    // The frames the caller is about to write; -1 when it cannot tell.
    int64_t frames = -1;
    // A file that would grow past this many bytes is RF64 (.wav) or refused
    // (.aiff, .au). Tests make it small to take that path with small files.
    uint64_t classic_limit = kClassicFileLimit;
};

class AudioWriter {
public:
    // Creates a temporary file beside `path` (beside its target when `path`
    // is a symbolic link) for `channels` channels at `sample_rate` in
    // `encoding`; the container follows the ending of `path`. On failure
    // answers null with one line in `error` (an unknown ending, an encoding
    // the container cannot hold, a folder or device in the way, a file
    // too large for the container, an unwritable folder).
    static std::unique_ptr<AudioWriter> Create(const std::string& path, int32_t channels,
                                               int32_t sample_rate, SampleEncoding encoding,
                                               const WriteOptions& options, std::string* error);
    // Removes the temporary file unless Commit() succeeded.
    ~AudioWriter();
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    // Appends `frames` interleaved frames. False (with `error`) when the
    // disk refuses them, or when a plain container would pass its limit
    // (more frames than announced).
    bool Write(const float* interleaved, int64_t frames, std::string* error);
    // Closes the file and renames it to the target name.
    bool Commit(std::string* error);

    const AudioFormat& format() const { return m_format; }
    // True when the file is written as RF64.
    bool rf64() const { return m_rf64; }

private:
    AudioWriter() = default;
    void* m_file = nullptr;
    AudioFormat m_format;
    std::string m_path;       // as the caller named it, for messages
    std::string m_target;     // the file replaced on Commit (the link's target for a link)
    std::string m_temp_path;
    bool m_rf64 = false;
    uint64_t m_bytes_left = UINT64_MAX;  // room left in a plain container
    uint64_t m_frame_bytes = 0;
    bool m_committed = false;
};

// Reads a whole file into one vector per channel; for tests and for short
// files (pictures), not for renders. False with `error` on failure.
bool ReadWholeFile(const std::string& path, std::vector<std::vector<float>>* channels,
                   AudioFormat* format, std::string* error);

}  // namespace sehost
