/*
 * Reads and writes audio files through libsndfile as interleaved floats, and keeps the tables that
 * turn file endings and encoding names into libsndfile's format codes. AudioReader::Open makes a
 * reader and notes a header that promises more samples than the file holds; Read notes a file that
 * ends early. AudioWriter::Create settles container, encoding and size limit before it opens the
 * output, Write then adds blocks, and Commit closes the file and puts it in place. A writer
 * destroyed without Commit gives up its temporary file. Failures come back as a false or null
 * result, with a text for a caller that passes `error`.
 */
#include "host/audio_file.h"

#include <sndfile.h>

#include "host/file_kind.h"
#include "host/output_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace sehost {

// libsndfile has no subtype 0, so 0 is free to mean Auto here and "none" in Container and
// AutoSubtype.
const SampleEncoding SampleEncoding::Auto{0};
const SampleEncoding SampleEncoding::Float32{SF_FORMAT_FLOAT};
const SampleEncoding SampleEncoding::Float64{SF_FORMAT_DOUBLE};
const SampleEncoding SampleEncoding::Pcm16{SF_FORMAT_PCM_16};
const SampleEncoding SampleEncoding::Pcm24{SF_FORMAT_PCM_24};
const SampleEncoding SampleEncoding::Pcm32{SF_FORMAT_PCM_32};

namespace {

SNDFILE* AsFile(void* file) { return static_cast<SNDFILE*>(file); }

std::string Lower(std::string text) {
    // tolower is defined only for EOF and the values of an unsigned char; a byte above 127 would
    // be negative where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Ending(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: "takes.v2/out" has no ending, while
    // "takes.v2/out.WAV" gives "wav".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return Lower(path.substr(dot + 1));
}

// Every encoding libsndfile writes, by the name se_host gives it. `bytes`:
// what one sample takes at most, for the size limits of plain containers.
struct EncodingRow {
    const char* name;
    int subtype;
    int bytes;
};
// The order counts: AutoSubtype tries the rows from the top as its last resort. Encodings that
// pack a sample into less than a byte, such as the 4-bit ADPCM ones, are entered as 1, so size
// estimates err on the high side.
constexpr EncodingRow kEncodings[] = {
    {"float", SF_FORMAT_FLOAT, 4},          {"double", SF_FORMAT_DOUBLE, 8},
    {"pcm16", SF_FORMAT_PCM_16, 2},         {"pcm24", SF_FORMAT_PCM_24, 3},
    {"pcm32", SF_FORMAT_PCM_32, 4},         {"pcm8", SF_FORMAT_PCM_S8, 1},
    {"pcmu8", SF_FORMAT_PCM_U8, 1},         {"ulaw", SF_FORMAT_ULAW, 1},
    {"alaw", SF_FORMAT_ALAW, 1},            {"ima-adpcm", SF_FORMAT_IMA_ADPCM, 1},
    {"ms-adpcm", SF_FORMAT_MS_ADPCM, 1},    {"gsm610", SF_FORMAT_GSM610, 1},
    {"vox-adpcm", SF_FORMAT_VOX_ADPCM, 1},  {"nms-adpcm16", SF_FORMAT_NMS_ADPCM_16, 1},
    {"nms-adpcm24", SF_FORMAT_NMS_ADPCM_24, 1}, {"nms-adpcm32", SF_FORMAT_NMS_ADPCM_32, 1},
    {"g721-32", SF_FORMAT_G721_32, 1},      {"g723-24", SF_FORMAT_G723_24, 1},
    {"g723-40", SF_FORMAT_G723_40, 1},      {"dwvw12", SF_FORMAT_DWVW_12, 2},
    {"dwvw16", SF_FORMAT_DWVW_16, 2},       {"dwvw24", SF_FORMAT_DWVW_24, 3},
    {"dpcm8", SF_FORMAT_DPCM_8, 1},         {"dpcm16", SF_FORMAT_DPCM_16, 2},
    {"vorbis", SF_FORMAT_VORBIS, 4},        {"opus", SF_FORMAT_OPUS, 4},
    {"alac16", SF_FORMAT_ALAC_16, 2},       {"alac20", SF_FORMAT_ALAC_20, 3},
    {"alac24", SF_FORMAT_ALAC_24, 3},       {"alac32", SF_FORMAT_ALAC_32, 4},
    {"mp1", SF_FORMAT_MPEG_LAYER_I, 4},     {"mp2", SF_FORMAT_MPEG_LAYER_II, 4},
    {"mp3", SF_FORMAT_MPEG_LAYER_III, 4},
};

// Null for a code outside the table, which includes Auto's 0.
const EncodingRow* FindEncoding(int subtype) {
    for (const EncodingRow& row : kEncodings)
        if (row.subtype == subtype) return &row;
    return nullptr;
}

// Channels and rate are part of the question, since libsndfile takes some pairs only under
// conditions: GSM 6.10 in a WAV, for one, has to be mono.
bool Holds(int major, int subtype, int32_t channels, int32_t rate) {
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = major | subtype;
    return sf_format_check(&info) != 0;
}

// A container by file ending, with the encoding the ending itself names
// where the container holds no floats (0: none): .ogg Vorbis, .opus Opus,
// .mp3 layer III.
struct Container {
    // 0 means that no container is known for the ending; Create tests for it.
    int major = 0;
    int named_subtype = 0;
};

// The endings of every container libsndfile writes, as it lists them (its
// common files, then its major formats), with the usual spellings first
// where two containers share an ending (.wav, .mat).
const std::vector<std::pair<std::string, Container>>& Containers() {
    // Built on the first call and kept; C++ runs the initialiser of a local static once, even when
    // several threads arrive together.
    static const std::vector<std::pair<std::string, Container>> table = [] {
        std::vector<std::pair<std::string, Container>> t = {
            {"wav", {SF_FORMAT_WAV, 0}},   {"aif", {SF_FORMAT_AIFF, 0}}, {"aiff", {SF_FORMAT_AIFF, 0}},
            {"aifc", {SF_FORMAT_AIFF, 0}}, {"mat", {SF_FORMAT_MAT5, 0}}, {"snd", {SF_FORMAT_AU, 0}},
        };
        // The first entry for an ending wins, so the order of the calls decides: the rows above,
        // then the common files, then the major formats.
        auto add = [&t](const std::string& ending, int major, int subtype) {
            for (const auto& known : t)
                if (known.first == ending) return;
            // A container that holds floats needs no named encoding, because AutoSubtype tries
            // float first. One channel at 48 kHz serves as the probe.
            if (Holds(major, SF_FORMAT_FLOAT, 1, 48000)) subtype = 0;
            t.push_back({ending, {major, subtype}});
        };
        SF_FORMAT_INFO info{};
        int count = 0;
        // A null file is right here, as the question is about the library. `count` starts at 0, so
        // a query that sets nothing leaves the loop idle.
        sf_command(nullptr, SFC_GET_SIMPLE_FORMAT_COUNT, &count, sizeof count);
        for (int k = 0; k < count; ++k) {
            // `format` carries the index in and the format code out, so it has to be set afresh in
            // each round.
            info.format = k;
            if (sf_command(nullptr, SFC_GET_SIMPLE_FORMAT, &info, sizeof info) == 0 && info.extension)
                add(Lower(info.extension), info.format & SF_FORMAT_TYPEMASK, info.format & SF_FORMAT_SUBMASK);
        }
        // A major format names a container but no encoding, hence the 0 passed for the subtype
        // below.
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
        for (int k = 0; k < count; ++k) {
            info.format = k;
            if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) == 0 && info.extension)
                add(Lower(info.extension), info.format & SF_FORMAT_TYPEMASK, 0);
        }
        return t;
    }();
    return table;
}

// Expects the ending as Ending gives it, in lower case and without the dot. An unknown one gives a
// Container whose major is 0.
Container ContainerFor(const std::string& ending) {
    for (const auto& entry : Containers())
        if (entry.first == ending) return entry.second;
    return {};
}

// Auto's choice for a container (see the header); 0 when it takes none.
int AutoSubtype(const Container& container, int32_t channels, int32_t rate) {
    // Float first, then 24-bit, then the encoding the ending names, then 16-bit, then each row of
    // the table, so any listed encoding the container can hold is found in the end. For .ogg,
    // float and 24-bit are refused and Vorbis is taken. Repeated subtypes only cost another check.
    std::vector<int> order = {SF_FORMAT_FLOAT, SF_FORMAT_PCM_24};
    if (container.named_subtype) order.push_back(container.named_subtype);
    order.push_back(SF_FORMAT_PCM_16);
    for (const EncodingRow& row : kEncodings) order.push_back(row.subtype);
    for (int subtype : order)
        if (Holds(container.major, subtype, channels, rate)) return subtype;
    return 0;
}

// libsndfile's error for `file` (null: the last open), in se_host's words.
// A failing system call says what the system said (`saved_errno`);
// libsndfile's own text only where it says something ("No Error." does not).
std::string LibraryError(SNDFILE* file, int saved_errno) {
    const int code = sf_error(file);
    // Under both codes the answer rests on errno, so the callers set it to 0 just before the
    // libsndfile call; a value left from earlier would be reported as the cause.
    if (code == SF_ERR_SYSTEM || code == SF_ERR_NO_ERROR) {
        if (saved_errno == ENOSPC) return "the disk is full";
        if (saved_errno == EFBIG) return "the file would pass the largest file allowed here (ulimit -f)";
        if (saved_errno != 0) return std::strerror(saved_errno);
        if (code == SF_ERR_NO_ERROR) return "the encoder took fewer samples than it was given";
    }
    switch (code) {
    case SF_ERR_UNRECOGNISED_FORMAT: return "not an audio file libsndfile reads";
    case SF_ERR_MALFORMED_FILE: return "the file is damaged (its header does not read)";
    case SF_ERR_UNSUPPORTED_ENCODING: return "its sample encoding is one libsndfile does not read";
    default: break;
    }
    // The closing full stops, blanks and line ends are cut off below, since the text goes into a
    // longer message.
    std::string text = sf_strerror(file);
    while (!text.empty() && (text.back() == '.' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// libsndfile's log of a file whose sample chunk (WAV's "data", AIFF's
// "SSND") claims more bytes than follow it reads "data : 96000 (should be
// 9600)"; libsndfile then reads what is there. The bytes claimed and the
// bytes there; false for any other log, and for the sizes a program that
// streams a WAV to a pipe writes because it cannot know the length yet.
bool ClaimedBytes(const std::string& log, uint64_t* claimed, uint64_t* there) {
    for (size_t at = 0; at < log.size();) {
        // The last line may lack its newline: find then gives npos, min turns that into the log's
        // size, and `at` passes the end and stops the loop.
        const size_t end = std::min(log.find('\n', at), log.size());
        const std::string line = log.substr(at, end - at);
        at = end + 1;
        const size_t start = line.find_first_not_of(' ');
        const size_t colon = line.find(':');
        if (start == std::string::npos || colon == std::string::npos) continue;
        // Only a line that begins with the chunk's name counts, leading blanks aside; compare
        // stops at the end of a shorter line.
        if (line.compare(start, 4, "data") != 0 && line.compare(start, 4, "SSND") != 0) continue;
        unsigned long long a = 0, b = 0;
        // From "data : 96000 (should be 9600)" the scan after the colon reads 96000 and 9600. A
        // line without both numbers, or one that claims no more than is there, is passed over.
        if (std::sscanf(line.c_str() + colon + 1, " %llu (should be %llu)", &a, &b) != 2 || a <= b) continue;
        if (a == 0xFFFFFFFFull || a == 0x7FFFFFFFull) return false;  // streamed: no length known
        *claimed = a;
        *there = b;
        return true;
    }
    return false;
}

std::string SecondsText(double frames, int32_t rate) {
    char text[64];
    // `frames` is a double because a promised length may be fractional. 72000 frames at 48000 Hz
    // give "1.500 s"; a rate of 0 gives "0.000 s" instead of a division by zero.
    std::snprintf(text, sizeof text, "%.3f s", rate > 0 ? frames / rate : 0.0);
    return text;
}

// Room a container's header and chunks take besides the samples (WAV's
// fmt, fact and PEAK chunks grow with the channels); generous on purpose.
uint64_t HeaderRoom(int32_t channels) { return 4096 + 16 * static_cast<uint64_t>(channels); }

}  // namespace

// Upper and lower case are alike. An unknown name returns false and leaves `*encoding` as it was.
bool ParseSampleEncoding(const std::string& text, SampleEncoding* encoding) {
    const std::string name = Lower(text);
    if (name == "auto") {
        *encoding = SampleEncoding::Auto;
        return true;
    }
    for (const EncodingRow& row : kEncodings) {
        if (name == row.name) {
            encoding->code = row.subtype;
            return true;
        }
    }
    return false;
}

std::string SampleEncodingNames() {
    std::string names = "auto";
    for (const EncodingRow& row : kEncodings) names += std::string(", ") + row.name;
    return names;
}

std::string EncodingName(SampleEncoding encoding) {
    if (encoding == SampleEncoding::Auto) return "auto";
    const EncodingRow* row = FindEncoding(encoding.code);
    // A code outside the table still gets a text, made from its number, so a message can always
    // name the encoding.
    return row ? row->name : "encoding " + std::to_string(encoding.code);
}

// Lossy encodings such as Vorbis count as not float although they are fed floats, so Write
// replaces non-finite samples for them too.
bool IsFloatEncoding(SampleEncoding encoding) {
    return encoding == SampleEncoding::Float32 || encoding == SampleEncoding::Float64;
}

std::string WritableEndings() {
    std::string endings;
    for (const auto& entry : Containers()) endings += (endings.empty() ? "." : ", .") + entry.first;
    return endings;
}

// ---- reader ----

AudioReader::AudioReader(void* file, AudioFormat format, std::string path)
    : m_file(file), m_format(format), m_path(std::move(path)) {}

// The reader owns the handle. Open constructs a reader only after sf_open has succeeded, so there
// is always one to close.
AudioReader::~AudioReader() { sf_close(AsFile(m_file)); }

std::unique_ptr<AudioReader> AudioReader::Open(const std::string& path, std::string* error) {
    // This check and the next come before sf_open so that a missing path and a directory each get
    // a message of their own.
    if (!PathExists(path)) {
        if (error) *error = path + ": no such file";
        return nullptr;
    }
    if (IsDirectoryPath(path)) {
        if (error) *error = path + " is a directory, not an audio file";
        return nullptr;
    }
    SF_INFO info{};
    errno = 0;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        if (error) *error = "cannot read " + path + ": " + LibraryError(nullptr, errno);
        return nullptr;
    }
    AudioFormat format;
    format.channels = info.channels;
    format.sample_rate = info.samplerate;
    format.frames = info.frames;
    // From here on the reader owns `file` and closes it on every way out.
    std::unique_ptr<AudioReader> reader(new AudioReader(file, format, path));
    // Zeroed, so that it reads as an empty log if the command writes nothing. A longer log is cut
    // to this size, and a chunk line beyond the cut goes unseen.
    char log[8192] = {0};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    uint64_t claimed = 0, there = 0;
    // Say 2400 frames were found in 9600 bytes and the header claims 96000: 2400 * 96000 / 9600
    // gives 24000 frames, or 0.500 s at 48 kHz against the 0.050 s that can be read.
    if (ClaimedBytes(log, &claimed, &there)) {
        // The frames promised, at the bytes per frame of what is there.
        const double promised = format.frames > 0 && there > 0
                                    ? static_cast<double>(format.frames) * static_cast<double>(claimed) /
                                          static_cast<double>(there)
                                    : 0.0;
        // Not a failure: Open still returns the reader, and the text waits in m_truncation. When
        // the promised frames cannot be worked out, the message gives the claim in bytes alone.
        reader->m_truncation = path + ": premature end of file: its header promises " +
                               (promised > 0 ? SecondsText(promised, format.sample_rate) + " (" : std::string()) +
                               std::to_string(claimed) + " bytes" + (promised > 0 ? ")" : "") +
                               " of samples, the file holds " + SecondsText(double(format.frames), format.sample_rate) +
                               " (" + std::to_string(there) + " bytes), which is all that is read";
    }
    return reader;
}

int64_t AudioReader::Read(float* out, int64_t frames) {
    if (frames <= 0) return 0;
    // Counts in frames, so `out` needs room for `frames` times the number of channels.
    const int64_t got = sf_readf_float(AsFile(m_file), out, frames);
    if (got > 0) m_read += got;
    // A short read at the true end is normal; it is noted only while the total is below the frames
    // the header gave. A text already set, by Open or an earlier read, is kept.
    if (got < frames && m_read < m_format.frames && m_truncation.empty())
        m_truncation = m_path + ": premature end of file: it gives samples up to " +
                       SecondsText(double(m_read), m_format.sample_rate) + " of its " +
                       SecondsText(double(m_format.frames), m_format.sample_rate) + "; the rest is silence";
    return got;
}

// ---- writer ----

AudioWriter::~AudioWriter() {
    // Null after Commit has closed the handle, and when Create gave up before opening one. The
    // body runs before the members are destroyed, so the file is closed before m_out cleans up.
    if (m_file) sf_close(AsFile(m_file));  // m_out then removes an uncommitted temporary file
}

std::unique_ptr<AudioWriter> AudioWriter::Create(const std::string& path, int32_t channels,
                                                 int32_t sample_rate, SampleEncoding encoding,
                                                 const WriteOptions& options, std::string* error) {
    // A device takes the samples as they come: no temporary file, no rename;
    // one without a known ending (/dev/null) takes a WAV.
    const bool device = IsCharacterDevice(path);
    std::string ending = Ending(path);
    if (device && !ContainerFor(ending).major) ending = "wav";
    Container container = ContainerFor(ending);
    if (!container.major) {
        if (error)
            *error = "cannot tell the file type of " + path + " from its name: end it in one of " +
                     WritableEndings();
        return nullptr;
    }
    if (channels < 1) {
        if (error) *error = path + ": nothing to write (no output channels)";
        return nullptr;
    }
    std::unique_ptr<AudioWriter> writer(new AudioWriter());
    // From here on, a return without a writer destroys it, and m_out with it.
    if (!writer->m_out.Begin(path, error)) return nullptr;

    // Auto is replaced in the local copy, so the writer records the encoding really used; Write
    // looks at that to decide whether samples need cleaning.
    if (encoding == SampleEncoding::Auto) {
        encoding.code = AutoSubtype(container, channels, sample_rate);
        if (!encoding.code) {
            if (error)
                *error = "a ." + ending + " file cannot hold " + std::to_string(channels) +
                         (channels == 1 ? " channel" : " channels") + " at " + std::to_string(sample_rate) + " Hz";
            return nullptr;
        }
    }
    const EncodingRow* row = FindEncoding(encoding.code);
    // An encoding the table does not list is counted as 4 bytes a sample.
    const uint64_t sample_bytes = row ? static_cast<uint64_t>(row->bytes) : 4;

    // Plain containers count bytes in 32 bits.
    const uint64_t frame_bytes = static_cast<uint64_t>(channels) * sample_bytes;
    // Kept apart from `container` because a large WAV changes it to RF64 below.
    int major = container.major;
    const bool classic = major == SF_FORMAT_WAV || major == SF_FORMAT_AIFF || major == SF_FORMAT_AU;
    const uint64_t room = HeaderRoom(channels);
    // The test keeps the unsigned subtraction from wrapping round. A limit smaller than the
    // header's room becomes 0, and any file with frames is then too big.
    const uint64_t limit = options.classic_limit > room ? options.classic_limit - room : 0;
    // Dividing the limit avoids the overflow that multiplying the frames could bring. With a
    // classic_limit of 1000000 and two float channels, the room is 4128, the limit 995872, and at
    // most 995872 / 8 = 124484 frames fit. A negative `frames` is not judged here; Write then
    // stops at the limit through m_bytes_left.
    const bool too_big = classic && options.frames >= 0 &&
                         static_cast<uint64_t>(options.frames) > limit / frame_bytes;
    bool rf64 = false;
    // WAV can move on to RF64 under the same ending; AIFF and AU files past the limit are refused.
    if (too_big && major == SF_FORMAT_WAV) {
        major = SF_FORMAT_RF64;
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
    info.format = major | encoding.code;
    // Needed even after AutoSubtype: the caller may have named the encoding, and `major` may now
    // be RF64, which need not take all that WAV does.
    if (!sf_format_check(&info)) {
        if (error)
            *error = "a ." + ending + " file cannot hold " + std::to_string(channels) +
                     (channels == 1 ? " channel" : " channels") + " of " + EncodingName(encoding) + " samples at " +
                     std::to_string(sample_rate) + " Hz: choose another --format, or leave it out (auto)";
        return nullptr;
    }
    errno = 0;
    // Opens the path that m_out gives, while the messages name the path the caller asked for.
    SNDFILE* file = sf_open(writer->m_out.write_path().c_str(), SFM_WRITE, &info);
    if (!file) {
        if (error) *error = "cannot write " + path + ": " + LibraryError(nullptr, errno);
        return nullptr;
    }
    // Integer files clip instead of wrapping round on samples beyond full scale.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // The writer owns the handle from here, and its destructor closes it if Commit does not.
    writer->m_file = file;
    writer->m_encoding = encoding;
    writer->m_format.channels = channels;
    writer->m_format.sample_rate = sample_rate;
    writer->m_path = path;
    writer->m_rf64 = rf64;
    writer->m_frame_bytes = frame_bytes;
    // Only the containers that count bytes in 32 bits get a budget. The others keep the field's
    // initial value; Write reads UINT64_MAX as no limit.
    if (classic && !rf64) writer->m_bytes_left = limit;
    return writer;
}

bool AudioWriter::Write(const float* interleaved, int64_t frames, std::string* error) {
    if (frames <= 0) return true;
    const uint64_t bytes = static_cast<uint64_t>(frames) * m_frame_bytes;
    // The block is refused whole, before any of it is written, so m_format.frames still matches
    // what the file holds.
    if (bytes > m_bytes_left) {
        if (error) *error = "cannot write " + m_path + ": the file would pass the 4 GiB its container can hold";
        return false;
    }
    const float* samples = interleaved;
    // NaN and infinity have no integer value, and clipping deals with finite samples only, so both
    // become 0. The caller's buffer is const: a copy goes into m_clean, made only when there is
    // something to replace, and later calls can reuse its storage.
    if (!IsFloatEncoding(m_encoding)) {
        const size_t count = static_cast<size_t>(frames) * static_cast<size_t>(m_format.channels);
        const float* end = interleaved + count;
        if (std::find_if(interleaved, end, [](float x) { return !std::isfinite(x); }) != end) {
            m_clean.assign(interleaved, end);
            for (float& x : m_clean)
                if (!std::isfinite(x)) x = 0.0f;
            samples = m_clean.data();
        }
    }
    errno = 0;
    const sf_count_t written = sf_writef_float(AsFile(m_file), samples, frames);
    // A short write leaves the frame count and the byte budget where they were, though part of the
    // block may be in the file.
    if (written != frames) {
        if (error) *error = "cannot write " + m_path + ": " + LibraryError(AsFile(m_file), errno);
        return false;
    }
    // UINT64_MAX is a mark, not an amount; counting it down would turn it into an ordinary limit.
    if (m_bytes_left != UINT64_MAX) m_bytes_left -= bytes;
    m_format.frames += frames;
    return true;
}

bool AudioWriter::Commit(std::string* error) {
    // After a success, further calls do nothing and report success again.
    if (m_committed) return true;
    errno = 0;
    // Closing completes the header and writes out what is still buffered, so a full disk may show
    // only here. It must come before the rename, or an unfinished file could take the target's
    // place.
    const int closed = sf_close(AsFile(m_file));
    // Cleared whatever the result, because the handle is gone and the destructor must not close it
    // a second time.
    m_file = nullptr;
    if (closed != 0) {
        // The text comes from the returned code, as there is no handle left for LibraryError to
        // ask.
        const std::string why = errno == ENOSPC ? "the disk is full" : sf_error_number(closed);
        if (error) *error = "cannot finish " + m_path + ": " + why;
        return false;
    }
    if (!m_out.Commit()) {
        if (error) *error = "cannot rename the finished file to " + m_out.target();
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
    // Earlier contents are dropped only once the file is open; a failed open leaves `channels` as
    // it was.
    channels->assign(static_cast<size_t>(f.channels), {});
    std::vector<float> block(static_cast<size_t>(4096 * f.channels));
    for (;;) {
        const int64_t got = reader->Read(block.data(), 4096);
        // The end of the file and a read that gives nothing both stop here, so a file cut short
        // still returns true with the samples it gave.
        if (got <= 0) break;
        // Splits the interleaved block: with two channels, frame 3 of channel 1 is at 3 * 2 + 1 =
        // 7.
        for (int64_t k = 0; k < got; ++k)
            for (int32_t c = 0; c < f.channels; ++c)
                (*channels)[static_cast<size_t>(c)].push_back(block[static_cast<size_t>(k * f.channels + c)]);
    }
    if (format) {
        *format = f;
        // The count of samples really read replaces the header's figure, so `format` agrees with
        // the vectors even for a file cut short.
        format->frames = channels->empty() ? 0 : static_cast<int64_t>((*channels)[0].size());
    }
    return true;
}

}  // namespace sehost
