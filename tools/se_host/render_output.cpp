/*
 * Carries a started patch through to a finished output. WriteRender settles the encoding and the
 * path, creates the writer and hands it to RenderToFile, which shows every block to OutputWatch;
 * that feeds the level meter and lets the tail watch decide when to end. The file counts only once
 * Commit succeeds, and for "-" the committed temporary file is then copied to standard output. The
 * summary is filled last, so a failed render leaves it untouched.
 */
#include "tools/se_host/render_output.h"

#include "tools/common/text.h"
#include "tools/se_host/render_loop.h"
#include "tools/se_host/stdio_files.h"

namespace setool {
namespace {

// The lower-cased text after the last dot. A dot before the last slash belongs to a folder, so
// "v1.2/out" gives "" while "Take.FLAC" gives "flac".
std::string Ending(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ending = path.substr(dot + 1);
    for (char& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ending;
}

// What the writer sees: the levels, the tail's end and the batch's progress.
class OutputWatch : public RenderObserver {
public:
    OutputWatch(LevelMeter& meter, TailWatch& tail, const OutputJob& job)
        : m_meter(meter), m_tail(tail), m_frames_done(job.frames_done), m_cancelled(job.cancelled) {}
    bool OnBlock(const float* interleaved, int32_t frames, int32_t channels) override {
        // Asked before anything is counted, so a cancelled block enters neither the levels nor the
        // frame count. The flag is needed because a tail that has ended answers false as well.
        if (m_cancelled && m_cancelled()) {
            m_stopped = true;
            return false;
        }
        m_meter.Add(interleaved, frames);
        m_written += frames;
        if (m_frames_done) *m_frames_done += frames;
        // Decided after counting: the block that ends the tail is still written, so it belongs in
        // the totals.
        return m_tail.Continue(interleaved, frames, channels);
    }
    int64_t written() const { return m_written; }
    bool stopped() const { return m_stopped; }

private:
    LevelMeter& m_meter;
    TailWatch& m_tail;
    std::atomic<int64_t>* m_frames_done;
    std::function<bool()> m_cancelled;
    int64_t m_written = 0;
    bool m_stopped = false;
};

}  // namespace

bool ResolveEncoding(const std::string& format, const std::string& out, sehost::SampleEncoding* encoding,
                     std::string* name, std::string* error) {
    *name = format.empty() ? (Ending(out) == "flac" ? "pcm24" : "float") : format;
    if (sehost::ParseSampleEncoding(*name, encoding)) return true;
    if (error) *error = "--format " + format + " is not one of " + sehost::SampleEncodingNames();
    return false;
}

bool IsInteger(sehost::SampleEncoding encoding) {
    return encoding != sehost::SampleEncoding::Float32 && encoding != sehost::SampleEncoding::Float64;
}

bool WriteRender(sehost::Patch& patch, const OutputJob& job, RenderSummary* summary, std::string* error) {
    sehost::SampleEncoding encoding;
    std::string format;
    if (!ResolveEncoding(job.format, job.out, &encoding, &format, error)) return false;
    // From before any file exists: a signal between the temporary file's
    // making and the render's own guard would leave that file behind.
    const InterruptGuard interrupt;
    std::string path;
    if (!OutputPath(job.out, &path, error)) return false;
    const double rate = patch.sample_rate();
    TailWatch tail(job.tail, job.main_frames, rate, job.idle);
    // The most the render may write, so that a file that may pass the
    // classic WAV limit is written as RF64 from the start.
    sehost::WriteOptions write;
    write.frames = tail.max_frames();
    auto writer = sehost::AudioWriter::Create(path, patch.output_count(), static_cast<int32_t>(rate), encoding,
                                              write, error);
    if (!writer) return false;

    // The meter takes its channel count from the names while the writer takes it from the patch,
    // so `channel_names` must hold one name per output, or samples are credited to the wrong
    // channels.
    LevelMeter meter(job.channel_names, IsInteger(encoding));
    OutputWatch watch(meter, tail, job);
    if (!RenderToFile(patch, tail.max_frames(), *writer, job.gain, job.quiet, error, &watch)) return false;
    // RenderToFile reports an observer's early end as success, so a cancelled job has to be caught
    // here, before Commit would keep the partial file.
    if (watch.stopped()) {
        if (error) *error = "interrupted; " + job.out + " not written";
        return false;  // the writer, dropped uncommitted, removes its file
    }
    if (!writer->Commit(error)) return false;
    if (IsStdio(job.out) && !SendToStdout(path, error)) return false;

    summary->out = job.out;
    summary->in = job.in;
    summary->rate = rate;
    summary->frames = watch.written();
    summary->tail_frames = tail.tail_frames();
    summary->tail_end = tail.end();
    summary->format = format;
    summary->integer = IsInteger(encoding);
    summary->channels = meter.levels();
    return true;
}

}  // namespace setool
