// Reading and writing audio files for the host's tools, through libsndfile.
// Files stream a block at a time, so an hour of audio needs no more memory
// than one block. Samples are floats in the file's own scale: a float file
// reads back exactly what was written; integer files read as -1..1.
//
// A writer never leaves a partial file under the name it was asked for: it
// writes to a temporary file beside the target and renames it on Commit();
// destroyed without Commit() it removes the temporary file. A character
// device (/dev/null) is written straight, with no temporary file. Links,
// permissions and what may be replaced follow host/output_file.h: a
// symbolic link's target is replaced in one rename, the permissions of a
// replaced file are kept, a folder is never replaced.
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

#include "host/output_file.h"

namespace sehost {

// What an audio file holds.
struct AudioFormat {
    int32_t channels = 0;
    int32_t sample_rate = 0;
    int64_t frames = 0;  // length of a file read; frames written so far for a writer
};

// A sample encoding a writer can be asked for: one of those libsndfile
// writes, each with a name ("float", "pcm24", "vorbis", "mp3", "ulaw", ...),
// or Auto, the container's own choice: 32-bit floats where it holds them,
// else 24-bit integers, else the encoding its ending names (.ogg Vorbis,
// .opus Opus, .mp3 MPEG layer III), else 16-bit integers, else the first
// it takes. The container comes from the file name's ending: every one
// libsndfile writes (.wav, .w64, .rf64, .aiff/.aif/.aifc, .flac, .caf, .au,
// .ogg/.oga, .opus, .mp3, .voc, .mat, ...).
struct SampleEncoding {
    int32_t code = 0;  // libsndfile's subtype; 0 for Auto

    static const SampleEncoding Auto, Float32, Float64, Pcm16, Pcm24, Pcm32;
    bool operator==(const SampleEncoding& other) const { return code == other.code; }
    bool operator!=(const SampleEncoding& other) const { return code != other.code; }
};

// Name -> encoding ("auto" for Auto; any case); false for a name not known.
bool ParseSampleEncoding(const std::string& text, SampleEncoding* encoding);
// The names ParseSampleEncoding accepts, comma-separated, for messages.
std::string SampleEncodingNames();
// The name of an encoding ("float", "pcm16", "vorbis"; "auto" for Auto).
std::string EncodingName(SampleEncoding encoding);
// Floats keep samples beyond full scale and non-finite ones exactly.
bool IsFloatEncoding(SampleEncoding encoding);
// The file endings a writer knows, comma-separated (".wav, .flac, ...").
std::string WritableEndings();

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
    // floats). Answers the frames read: fewer than asked only at the end,
    // or where the file ends before its own length (see Truncation).
    int64_t Read(float* out, int64_t frames);

    // Empty for a whole file; otherwise one line saying that the file ends
    // before what its header promises ("premature end of file: ..."): a
    // header that counts more samples than the file holds is found at Open
    // (format().frames is then what the file holds); a file that stops
    // giving samples before format().frames is found by Read.
    const std::string& Truncation() const { return m_truncation; }

private:
    AudioReader(void* file, AudioFormat format, std::string path);
    void* m_file;
    AudioFormat m_format;
    std::string m_path;
    int64_t m_read = 0;
    std::string m_truncation;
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
    // the container cannot hold, a folder or a device other than a
    // character device in the way, a file too large for the container, an
    // unwritable folder). A character device is opened as it is.
    static std::unique_ptr<AudioWriter> Create(const std::string& path, int32_t channels,
                                               int32_t sample_rate, SampleEncoding encoding,
                                               const WriteOptions& options, std::string* error);
    // Removes the temporary file unless Commit() succeeded.
    ~AudioWriter();
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    // Appends `frames` interleaved frames. False (with `error`) when the
    // disk refuses them (full, or past the process's file size limit), or
    // when a plain container would pass its limit (more frames than
    // announced). In any encoding but floats, a sample that is not finite
    // (NaN, infinite) is written as 0: an encoder would turn it into full
    // scale or fail.
    bool Write(const float* interleaved, int64_t frames, std::string* error);
    // Closes the file and renames it to the target name.
    bool Commit(std::string* error);

    const AudioFormat& format() const { return m_format; }
    // The encoding written: the one asked for, or Auto's choice.
    SampleEncoding encoding() const { return m_encoding; }
    // True when the file is written as RF64.
    bool rf64() const { return m_rf64; }

private:
    AudioWriter() = default;
    SampleEncoding m_encoding;
    std::vector<float> m_clean;  // a block with its non-finite samples set to 0
    void* m_file = nullptr;
    AudioFormat m_format;
    std::string m_path;       // as the caller named it, for messages
    AtomicFile m_out;         // the temporary file and its target (a device: written straight)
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
