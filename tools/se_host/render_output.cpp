#include "tools/se_host/render_output.h"

#include <csignal>

#include "host/output_file.h"
#include "tools/common/files.h"
#include "tools/common/text.h"
#include "tools/se_host/render_loop.h"
#include "tools/se_host/stdio_files.h"

namespace setool {
namespace {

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

bool ResolveEncoding(const std::string& format, sehost::SampleEncoding* encoding, std::string* error) {
    if (format.empty()) {
        *encoding = sehost::SampleEncoding::Auto;
        return true;
    }
    if (sehost::ParseSampleEncoding(format, encoding)) return true;
    if (error) *error = "--format " + format + " is not one of " + sehost::SampleEncodingNames();
    return false;
}

bool CheckRenderOutput(const std::string& out, std::string* error) {
    if (IsStdio(out) || sehost::IsCharacterDevice(out)) return true;
    return CheckOutputFile(out, error);
}

std::string OutputShown(const std::string& out) { return IsStdio(out) ? "standard output" : out; }

bool WriteRender(sehost::Patch& patch, const OutputJob& job, RenderSummary* summary, std::string* error) {
    sehost::SampleEncoding encoding;
    if (!ResolveEncoding(job.format, &encoding, error)) return false;
    // From before any file exists: a signal between the temporary file's
    // making and the render's own guard would leave that file behind.
    const InterruptGuard interrupt;
#if defined(SIGXFSZ)
    // Past the file size limit (ulimit -f) a write fails with an error to
    // report, instead of the signal ending se_host with the file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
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
    const bool integer = !sehost::IsFloatEncoding(writer->encoding());

    LevelMeter meter(job.channel_names, integer);
    OutputWatch watch(meter, tail, job);
    if (!RenderToFile(patch, tail.max_frames(), *writer, job.gain, job.quiet, error, &watch)) return false;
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
    summary->format = sehost::EncodingName(writer->encoding());
    summary->integer = integer;
    summary->channels = meter.levels();
    return true;
}

}  // namespace setool
