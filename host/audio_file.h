// Reading and writing audio files for the host's tools, through libsndfile.
// Files stream a block at a time, so an hour of audio needs no more memory
// than one block. Samples are floats in the file's own scale: a float file
// reads back exactly what was written; integer files read as -1..1.
//
// A writer never leaves a partial file under the name it was asked for: it
// writes to a temporary file beside the target and renames it on Commit();
// destroyed without Commit() it removes the temporary file.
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

class AudioWriter {
public:
    // Creates a temporary file beside `path` for `channels` channels at
    // `sample_rate` in `encoding`; the container follows the ending of
    // `path`. On failure answers null with one line in `error` (an unknown
    // ending, an encoding the container cannot hold, an unwritable folder).
    static std::unique_ptr<AudioWriter> Create(const std::string& path, int32_t channels,
                                               int32_t sample_rate, SampleEncoding encoding,
                                               std::string* error);
    // Removes the temporary file unless Commit() succeeded.
    ~AudioWriter();
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    // Appends `frames` interleaved frames. False (with `error`) when the
    // disk refuses them.
    bool Write(const float* interleaved, int64_t frames, std::string* error);
    // Closes the file and renames it to the target name.
    bool Commit(std::string* error);

    const AudioFormat& format() const { return m_format; }

private:
    AudioWriter(void* file, AudioFormat format, std::string path, std::string temp_path);
    void* m_file;
    AudioFormat m_format;
    std::string m_path;
    std::string m_temp_path;
    bool m_committed = false;
};

// Reads a whole file into one vector per channel; for tests and for short
// files (pictures), not for renders. False with `error` on failure.
bool ReadWholeFile(const std::string& path, std::vector<std::vector<float>>* channels,
                   AudioFormat* format, std::string* error);

}  // namespace sehost
