// What se_host does around a render, end to end on generated files: the
// summary's figures against the samples written, the format taken from the
// output's name, tails, pipes, outputs that are inputs, patches as effect
// chains and batches of files.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/library.h"
#include "host/patch.h"
#include "tests/tools/tool_harness.h"

namespace {

using toolstest::ExpectOneErrorLine;
using toolstest::ReadAudio;
using toolstest::RunHost;
using toolstest::RunShell;
using toolstest::Scratch;
using Channels = std::vector<std::vector<float>>;

// An integer, so that frame counts derived from it are exact: kRate / 4 is 12000 frames and kRate
// * 4 / 10 is 19200.
constexpr int kRate = 48000;

// A decaying burst of tone: loud enough to clip with some gain, silent at its end.
std::vector<float> Burst(int64_t frames, double hz, float amplitude) {
    std::vector<float> samples(static_cast<size_t>(frames));
    // The envelope falls in a straight line from 1 at frame 0 to 1 / frames at the last one, so
    // the burst fades out without a step into the silence after it. The same arguments give the
    // same samples, which lets a test compute a burst again to compare with.
    for (int64_t k = 0; k < frames; ++k) {
        const double t = static_cast<double>(k) / kRate;
        samples[static_cast<size_t>(k)] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * t) *
                                                             (1.0 - static_cast<double>(k) / static_cast<double>(frames)));
    }
    return samples;
}

// The false turns exceptions off: malformed text becomes a discarded value and a recorded failure
// that shows the text. The check is an EXPECT because an ASSERT cannot return from a function that
// has a result, so the caller goes on with the discarded value.
nlohmann::json ParseJson(const std::string& text) {
    nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    EXPECT_FALSE(json.is_discarded()) << text;
    return json;
}

// libsndfile's subtype of a file (SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, ...).
int Subtype(const std::string& path) {
    // libsndfile wants the format field zero before it opens a file for reading, hence the braces.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    // No subtype equals -1, so a file that cannot be opened fails the caller's comparison.
    if (!file) return -1;
    sf_close(file);
    return info.format & SF_FORMAT_SUBMASK;
}

// Compares bit-exact renders, with no tolerance. Sizes are asserted before anything is indexed. A
// failed ASSERT returns from this helper only; the calling test is marked failed but runs on.
void ExpectSameSamples(const Channels& a, const Channels& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t c = 0; c < a.size(); ++c) {
        ASSERT_EQ(a[c].size(), b[c].size()) << "channel " << c;
        for (size_t k = 0; k < a[c].size(); ++k) ASSERT_EQ(a[c][k], b[c][k]) << "channel " << c << ", frame " << k;
    }
}

// Makes one shell word of a path, spaces included. The text itself must hold no single quote,
// which would end the word early.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// The summary's peak and clipped figures, checked against the float samples
// of the same render: a clipping Purewave (gain +12 dB on a half-scale sine)
// and a stereo TB-Hall render whose channels differ.
TEST(SeHostSummary, PeaksAndClippedSamplesMatchTheSamples) {
    if (toolstest::Deliverable("se_purewave").empty() || toolstest::Deliverable("se_hall").empty())
        GTEST_SKIP() << "the deliverables are not built yet";
    Scratch scratch;
    toolstest::WriteWav(scratch.Path("burst.wav"), {Burst(9000, 440.0, 0.7f)}, kRate);
    struct Case {
        std::vector<std::string> args;
    };
    // The second argument is the module's name and labels the case in failures. +12 dB is a factor
    // of about 3.98, which takes a half-scale sine to about 1.99, and +6 dB about doubles the
    // hall's output.
    const std::vector<Case> cases = {
        {{"render", "se_purewave", "--seconds", "0.2", "--gain", "12", "--set", "Pitch=5.5V"}},
        {{"render", "se_hall", "--in", scratch.Path("burst.wav"), "--set", "Width=9V", "--gain", "6"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        // Works on a copy of the case's arguments, so the options of one run do not pile up in the
        // next.
        auto with = [&](std::vector<std::string> extra) {
            std::vector<std::string> args = c.args;
            args.insert(args.end(), extra.begin(), extra.end());
            return RunHost(args);
        };
        // Three renders of the same settings. The float file is the reference, because it keeps
        // the samples beyond full scale that the integer formats cannot hold; the figures of the
        // other two are judged by it.
        const auto fl = with({"--out", scratch.Path("f.wav"), "--json"});
        const auto pcm = with({"--out", scratch.Path("p.wav"), "--format", "pcm16", "--json"});
        const auto text = with({"--out", scratch.Path("t.wav"), "--format", "pcm24"});
        ASSERT_EQ(fl.exit_code, 0) << fl.err;
        ASSERT_EQ(pcm.exit_code, 0) << pcm.err;
        ASSERT_EQ(text.exit_code, 0) << text.err;
        const Channels samples = ReadAudio(scratch.Path("f.wav"));
        const auto fj = ParseJson(fl.out), pj = ParseJson(pcm.out);
        // Asserted first, since samples[0] and the loop over the channels rely on the sizes.
        ASSERT_EQ(fj["channels"].size(), samples.size());
        EXPECT_EQ(fj["format"], "float");
        EXPECT_EQ(pj["format"], "pcm16");
        EXPECT_EQ(fj["frames"].get<int64_t>(), static_cast<int64_t>(samples[0].size()));
        int64_t clipped_in_all = 0;
        for (size_t ch = 0; ch < samples.size(); ++ch) {
            float peak = 0.0f;
            int64_t clipped = 0;
            for (float x : samples[ch]) {
                peak = std::max(peak, std::fabs(x));
                // Only what lies beyond full scale counts; a sample of exactly 1.0 or -1.0 does
                // not.
                clipped += std::fabs(x) > 1.0f ? 1 : 0;
            }
            clipped_in_all += clipped;
            // Both runs must report the same peak, so the pcm16 figure has to be taken before the
            // samples are limited and can exceed 1.
            for (const auto* j : {&fj, &pj}) {
                // Compared as floats without tolerance, so the JSON has to carry enough digits to
                // give the same float back.
                EXPECT_EQ((*j)["channels"][ch]["peak"].get<float>(), peak);
                EXPECT_DOUBLE_EQ((*j)["channels"][ch]["peak_dbfs"].get<double>(), 20.0 * std::log10(double(peak)));
            }
            EXPECT_TRUE(fj["channels"][ch]["clipped"].is_null());  // floats keep what is beyond full scale
            EXPECT_EQ(pj["channels"][ch]["clipped"].get<int64_t>(), clipped);
            char line[128];
            // Builds the line of the text summary as a user sees it, for example "  Signal Out:
            // peak 5.98 dBFS, 1 sample clipped". The line break at its end makes the search match
            // up to the end of the line, and the count picks singular or plural.
            std::snprintf(line, sizeof line, "  %s: peak %.2f dBFS, %lld %s clipped\n",
                          fj["channels"][ch]["name"].get<std::string>().c_str(), 20.0 * std::log10(double(peak)),
                          static_cast<long long>(clipped), clipped == 1 ? "sample" : "samples");
            EXPECT_NE(text.out.find(line), std::string::npos) << line << " missing in:\n" << text.out;
        }
        // If nothing clipped, the comparisons above would only have matched 0 with 0. The sum runs
        // over the channels, so a single clipping channel is enough.
        EXPECT_GT(clipped_in_all, 0) << "the case should clip";
        // Searching backwards from position 0 can only match at the very start, so this asks
        // whether the text begins with the file's line.
        EXPECT_EQ(text.out.rfind("wrote " + scratch.Path("t.wav") + ": ", 0), 0u) << text.out;
    }
}

// No --format: the output's name decides (FLAC holds no floats, so 24 bits);
// a --format given wins.
TEST(SeHostSummary, FormatFollowsTheOutputName) {
    if (toolstest::Deliverable("se_purewave").empty()) GTEST_SKIP() << "se_purewave is not built yet";
    Scratch scratch;
    struct Case {
        std::string name;
        std::vector<std::string> format;
        int subtype;
        const char* says;
    };
    // Each case holds the output's name, the extra options, the subtype libsndfile should find in
    // the file and the word the summary should use. The last two cases override what the name
    // alone would give.
    const std::vector<Case> cases = {
        {"a.flac", {}, SF_FORMAT_PCM_24, "pcm24"},
        {"a.wav", {}, SF_FORMAT_FLOAT, "float"},
        {"a.aiff", {}, SF_FORMAT_FLOAT, "float"},
        {"b.flac", {"--format", "pcm16"}, SF_FORMAT_PCM_16, "pcm16"},
        {"b.wav", {"--format", "double"}, SF_FORMAT_DOUBLE, "double"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"render", "se_purewave", "--seconds", "0.05", "--out", scratch.Path(c.name),
                                         "--json"};
        args.insert(args.end(), c.format.begin(), c.format.end());
        const auto r = RunHost(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // The file and the summary are checked apart, so a summary that names another format than
        // the one written is caught.
        EXPECT_EQ(Subtype(scratch.Path(c.name)), c.subtype);
        EXPECT_EQ(ParseJson(r.out)["format"], c.says);
    }
}

// A module run by the host library itself, to find where its idle notice
// ends a tail: TB-Hall fed `input` (then silence) at block 64.
class MemorySource : public sehost::SampleSource {
public:
    // Takes the samples by value and moves them in, so the source owns its copy and does not
    // depend on the caller's vector.
    explicit MemorySource(std::vector<float> samples) : m_samples(std::move(samples)) {}
    // Past the last sample it gives zeros, so a patch can run on into the tail. With 6400 samples,
    // a read of 64 from frame 6368 gives 32 samples and then 32 zeros. The frame must not be
    // negative, as only the upper end is checked.
    void Read(int64_t frame, int32_t n, float* out) override {
        for (int32_t k = 0; k < n; ++k) {
            const int64_t at = frame + k;
            out[k] = at < static_cast<int64_t>(m_samples.size()) ? m_samples[static_cast<size_t>(at)] : 0.0f;
        }
    }
    // Counts the samples alone, not the silence Read gives after them.
    int64_t length() const override { return static_cast<int64_t>(m_samples.size()); }

private:
    std::vector<float> m_samples;
};

// Tails: a fixed one equals the input padded with silence (T-Sieve); an
// automatic one ends in the block in which TB-Hall sends its idle notice,
// with the samples the host library gives up to there; one that never dies
// away (Purewave) stops at --tail-max; a T-Sieve tail ends after one second
// below -120 dBFS.
TEST(SeHostTail, FixedIdleNoticeLimitAndSilence) {
    // Besides skipping when the module is absent, this provides hall, whose factory the idle
    // notice part below uses to run the module inside the test.
    TOOLSTEST_REQUIRE(hall, "se_hall");
    if (toolstest::Deliverable("se_sieve").empty() || toolstest::Deliverable("se_purewave").empty())
        GTEST_SKIP() << "the deliverables are not built yet";
    Scratch scratch;
    // 6400 frames are exactly 100 blocks of 64, so the input ends on a block's end and the tail
    // starts with a fresh block.
    const std::vector<float> burst = Burst(64 * 100, 300.0, 0.5f);
    toolstest::WriteWav(scratch.Path("burst.wav"), {burst}, kRate);
    std::vector<float> padded = burst;
    // 12000 frames of silence, the 250 ms given to --tail below, so both renders are 18400 frames
    // long.
    padded.resize(burst.size() + kRate / 4, 0.0f);
    toolstest::WriteWav(scratch.Path("padded.wav"), {padded}, kRate);

    {
        SCOPED_TRACE("fixed");
        const auto r = RunHost({"render", "se_sieve", "--in", scratch.Path("burst.wav"), "--tail", "250ms", "--set",
                                "Cut=6V", "--out", scratch.Path("tail.wav"), "--json"});
        const auto p = RunHost({"render", "se_sieve", "--in", scratch.Path("padded.wav"), "--set", "Cut=6V", "--out",
                                scratch.Path("whole.wav"), "-q"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ASSERT_EQ(p.exit_code, 0) << p.err;
        ExpectSameSamples(ReadAudio(scratch.Path("tail.wav")), ReadAudio(scratch.Path("whole.wav")));
        const auto j = ParseJson(r.out);
        EXPECT_EQ(j["tail_frames"], kRate / 4);
        EXPECT_EQ(j["tail_end"], "fixed");
    }
    {
        SCOPED_TRACE("idle notice");
        // The se_host runs of this test give no --block, so the expected lengths here and in the
        // silence part count on its default being 64 as well.
        const int32_t block = 64;
        std::string error;
        sehost::Patch patch(kRate, block);
        const int module = patch.AddModule("hall", hall->factory(), nullptr, &error);
        ASSERT_GE(module, 0) << error;
        // The module is driven as the command line below drives it: the burst on its input pin and
        // 0.1, which is 1 V, on Size. Any other difference in settings would move the idle notice
        // and change the samples.
        ASSERT_TRUE(patch.Drive(module, 0, sehost::HostSignal::FromSource(std::make_shared<MemorySource>(burst)), &error));
        ASSERT_TRUE(patch.Drive(module, 5, sehost::HostSignal::Constant(0.1f), &error)) << error;  // Size 1 V
        // The two outputs are added in the order of the channels in the rendered file, which the
        // comparison at the end relies on.
        ASSERT_GE(patch.AddOutput(module, 2, &error), 0);
        ASSERT_GE(patch.AddOutput(module, 3, &error), 0);
        ASSERT_TRUE(patch.Start(&error)) << error;
        Channels expected(2);
        // Both conditions are needed: a module that sleeps before the burst is over has not
        // finished its tail. The samples are added after each run, so the block in which the
        // notice arrives is part of the expected render.
        while (patch.frame() < static_cast<int64_t>(burst.size()) || !patch.sleeping(module)) {
            patch.Run(block);
            for (int c = 0; c < 2; ++c) expected[c].insert(expected[c].end(), patch.Output(c), patch.Output(c) + block);
            // Ends the loop after 30 seconds of audio if the notice never comes; otherwise the
            // test would hang.
            ASSERT_LT(patch.frame(), 30 * kRate) << "TB-Hall never went idle";
        }
        const auto r = RunHost({"render", "se_hall", "--in", scratch.Path("burst.wav"), "--set", "Size=1V", "--tail",
                                "auto", "--out", scratch.Path("hall.wav"), "--json"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const auto j = ParseJson(r.out);
        EXPECT_EQ(j["tail_end"], "idle notice");
        // All frames after the 6400 of the burst are tail, so this is a whole number of blocks.
        EXPECT_EQ(j["tail_frames"].get<int64_t>(), patch.frame() - static_cast<int64_t>(burst.size()));
        // A tail of next to nothing would make the comparisons above and below pass without
        // showing much, so at least 4800 frames are asked for.
        EXPECT_GT(j["tail_frames"].get<int64_t>(), kRate / 10) << "a reverb tail should last";
        ExpectSameSamples(ReadAudio(scratch.Path("hall.wav")), expected);
    }
    {
        SCOPED_TRACE("limit");
        // 0.1 s of render and the 300 ms limit make 0.4 s, or 19200 frames. That is exactly 300
        // blocks of 64, so the limit falls on a block's end.
        const auto r = RunHost({"render", "se_purewave", "--seconds", "0.1", "--tail", "auto", "--tail-max", "300ms",
                                "--out", scratch.Path("osc.wav"), "--json"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const auto j = ParseJson(r.out);
        EXPECT_EQ(j["tail_end"], "limit");
        EXPECT_EQ(j["frames"], kRate * 4 / 10);
        EXPECT_EQ(ReadAudio(scratch.Path("osc.wav"))[0].size(), static_cast<size_t>(kRate * 4 / 10));
    }
    {
        SCOPED_TRACE("silence");
        // The same render with a long fixed tail says where the output falls
        // quiet; the automatic one ends at the first block end after a
        // second of it (counted from the first quiet frame).
        const auto whole = RunHost({"render", "se_sieve", "--in", scratch.Path("burst.wav"), "--tail", "3s", "--out",
                                    scratch.Path("long.wav"), "-q"});
        const auto r = RunHost({"render", "se_sieve", "--in", scratch.Path("burst.wav"), "--tail", "auto", "--out",
                                scratch.Path("auto.wav"), "--json"});
        ASSERT_EQ(whole.exit_code, 0) << whole.err;
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::vector<float> all = ReadAudio(scratch.Path("long.wav"))[0];
        // -120 dBFS is a factor of 10^-6.
        const float quiet = static_cast<float>(std::pow(10.0, -120.0 / 20.0));
        int64_t loud = -1;  // the last frame at or above -120 dBFS
        // The test is written as not quieter, rather than as louder or equal, so that a NaN also
        // counts as loud.
        for (size_t k = 0; k < all.size(); ++k)
            if (!(std::fabs(all[k]) < quiet)) loud = static_cast<int64_t>(k);
        // The quiet second covers the frames loud + 1 to loud + 48000, and the last of these has
        // to exist in the long render.
        ASSERT_LT(loud + kRate, static_cast<int64_t>(all.size())) << "the fixed tail is too short to show it";
        // The tail cannot end before the input does, even if the output had been quiet for a
        // second by then.
        const int64_t quiet_second_ends = std::max<int64_t>(loud + 1 + kRate, static_cast<int64_t>(burst.size()));
        // Rounds up to the next multiple of 64 and leaves an exact multiple alone: 54001 becomes
        // 54016.
        const int64_t expected = (quiet_second_ends + 63) / 64 * 64;
        const auto j = ParseJson(r.out);
        EXPECT_EQ(j["tail_end"], "silence");
        EXPECT_EQ(j["frames"].get<int64_t>(), expected);
        // The long render is 6400 + 144000 = 150400 frames, itself a multiple of 64, so the
        // rounded length cannot pass its end.
        const std::vector<float> cut(all.begin(), all.begin() + expected);
        ExpectSameSamples(ReadAudio(scratch.Path("auto.wav")), {cut});
    }
}

// A change or step during a tail reaches the module (the render equals one
// that long without a tail); only one past the longest tail is late, and
// the error names that end. Purewave never goes idle, so an automatic tail
// runs to --tail-max.
TEST(SeHostTail, ChangesDuringTheTailAreInsideTheRender) {
    if (toolstest::Deliverable("se_purewave").empty()) GTEST_SKIP() << "se_purewave is not built yet";
    Scratch scratch;
    // The patch form of the command line below: Pitch starts at 5 and steps to 6 at 0.25 s, after
    // the 0.1 s render proper has ended. The command line sets no starting pitch, so the two agree
    // only if 5 is also what Purewave uses on its own.
    const std::string step = R"({"modules": [{"name": "osc", "module": "se_purewave"}], "outputs": ["osc.Signal Out"],
        "seconds": 0.1, "signals": [{"to": "osc.Pitch", "steps": [[0, 5], ["0.25s", 6]]}]})";
    toolstest::WriteText(scratch.Path("step.json"), step);
    const std::vector<std::string> osc = {"render", "se_purewave", "--at", "0.25s", "Pitch=6"};
    // Takes the first list by value and returns the longer copy, so osc and the arguments of the
    // cases stay unchanged.
    const auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const std::string file = scratch.Path("step.json");
    // The reference has no tail at all: 0.3 s are 14400 frames, with the change at frame 12000.
    // The cases below reach the same length as 0.1 s and a 200 ms tail.
    const auto whole = RunHost(with(osc, {"--seconds", "0.3", "--out", scratch.Path("whole.wav"), "-q"}));
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    const Channels expected = ReadAudio(scratch.Path("whole.wav"));
    struct Case {
        std::string name;
        std::vector<std::string> args;
    };
    const std::vector<Case> inside = {
        {"fixed", with(osc, {"--seconds", "0.1", "--tail", "200ms"})},
        {"auto", with(osc, {"--seconds", "0.1", "--tail", "auto", "--tail-max", "200ms"})},
        {"patch fixed", {"patch", file, "--tail", "200ms"}},
        {"patch auto", {"patch", file, "--tail", "auto", "--tail-max", "200ms"}},
    };
    for (const Case& c : inside) {
        SCOPED_TRACE(c.name);
        const auto r = RunHost(with(c.args, {"--out", scratch.Path(c.name + ".wav"), "-q"}));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // Nothing may be said about the change, not even a warning, although it lies beyond
        // --seconds.
        EXPECT_EQ(r.err, "");
        ExpectSameSamples(ReadAudio(scratch.Path(c.name + ".wav")), expected);
    }
    // The name of each case is also the text the error must contain. In the second, 0.1 s and 150
    // ms end at exactly 0.25 s: the render stops before frame 12000, so a change at the very end
    // is already late.
    const std::vector<Case> late = {
        {"render's end at 0.2 s", with(osc, {"--seconds", "0.1", "--tail", "100ms"})},
        {"render's end at 0.25 s", with(osc, {"--seconds", "0.1", "--tail", "auto", "--tail-max", "150ms"})},
        {"render's end at 0.2 s", {"patch", file, "--tail", "100ms"}},
    };
    for (const Case& c : late) {
        // Two of the cases share a name, so the command is added to tell them apart.
        SCOPED_TRACE(c.args[0] + " " + c.name);
        ExpectOneErrorLine(RunHost(with(c.args, {"--out", scratch.Path("late.wav")})), c.name);
    }
    // One check is enough for all the late cases, since they share the output name and none of
    // them may create it.
    EXPECT_NE(access(scratch.Path("late.wav").c_str(), F_OK), 0) << "a refused render left its file";
}

// Pipes: a chain of three renders through stdin and stdout gives the
// samples of the same chain through files; messages stay on stderr;
// validate --json - writes the JSON alone to stdout.
TEST(SeHostPipes, ShellPipelineEqualsFiles) {
    if (toolstest::Deliverable("se_purewave").empty() || toolstest::Deliverable("se_sieve").empty() ||
        toolstest::Deliverable("se_hall").empty())
        GTEST_SKIP() << "the deliverables are not built yet";
    Scratch scratch;
    // SE_HOST is left for the shell to expand, inside double quotes so that a path with spaces
    // stays one word. The three strings are used for the pipe and for the files alike, so the two
    // chains differ only in how the audio travels.
    const std::string osc = "\"$SE_HOST\" render se_purewave --seconds 0.3 --set Pitch=4.5V --format pcm24";
    const std::string sieve = "\"$SE_HOST\" render se_sieve --set Cut=6V --set Mode=Peak --set Gain=3V";
    const std::string hall = "\"$SE_HOST\" render se_hall --tail 0.2s";
    // The last stage writes its audio to a file, which leaves standard output free for its JSON.
    const auto piped = RunShell(osc + " --out - | " + sieve + " --in - --out - | " + hall + " --in - --out " +
                                Quoted(scratch.Path("piped.wav")) + " --json");
    ASSERT_EQ(piped.exit_code, 0) << piped.err;
    // The first two stages send audio to standard output, so their summaries go to the error
    // stream: a line for the output and one for its single channel each. The third reports in JSON
    // and adds nothing here.
    EXPECT_EQ(std::count(piped.err.begin(), piped.err.end(), '\n'), 4) << piped.err;  // two summaries of two lines
    EXPECT_NE(piped.err.find("wrote standard output: 1 channel (Signal Out)"), std::string::npos) << piped.err;
    EXPECT_EQ(ParseJson(piped.out)["in"], "-");

    // Joined with &&, so a stage that fails stops the chain and its exit code reaches the check
    // below.
    const auto files = RunShell(osc + " --out " + Quoted(scratch.Path("1.wav")) + " -q && " + sieve + " --in " +
                                Quoted(scratch.Path("1.wav")) + " --out " + Quoted(scratch.Path("2.wav")) + " -q && " +
                                hall + " --in " + Quoted(scratch.Path("2.wav")) + " --out " +
                                Quoted(scratch.Path("files.wav")) + " -q");
    ASSERT_EQ(files.exit_code, 0) << files.err;
    ExpectSameSamples(ReadAudio(scratch.Path("piped.wav")), ReadAudio(scratch.Path("files.wav")));

    // A reader that stops early: an error, not a silent death, and no
    // temporary file left behind.
    const std::string tmp = scratch.Path("tmp");
    // A temporary folder of its own, so that whatever the host leaves there can be told from the
    // files of other programs.
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    // head takes 10 bytes and closes the pipe while three seconds of audio are still being
    // written. A pipeline's exit code is that of its last command, so the subshell prints the code
    // of se_host to the error stream.
    const auto closed = RunShell("(TMPDIR=" + Quoted(tmp) + " \"$SE_HOST\" render se_purewave --seconds 3 --out -; "
                                 "echo \"status $?\" >&2) | head -c 10 > /dev/null");
    EXPECT_NE(closed.err.find("se_host: error: cannot write to standard output"), std::string::npos) << closed.err;
    EXPECT_NE(closed.err.find("status 1"), std::string::npos) << closed.err;
    // The -A lists hidden files too, so an empty answer means an empty folder.
    EXPECT_EQ(RunShell("ls -A " + Quoted(tmp)).out, "");

    const auto validate = RunShell("\"$SE_HOST\" validate se_glide --only lifecycle --no-timing --json -");
    ASSERT_EQ(validate.exit_code, 0) << validate.err;
    // Parsing takes the whole of standard output, so a progress line mixed into it would make this
    // fail. The lines for people are looked for on the error stream instead.
    const auto report = ParseJson(validate.out);
    EXPECT_EQ(report["name"], "T-Glide");
    EXPECT_NE(validate.err.find("lifecycle"), std::string::npos) << validate.err;

    // /dev/null ends at once, so this is the case of an input without even a header.
    ExpectOneErrorLine(RunShell(sieve + " --in - --out " + Quoted(scratch.Path("x.wav")) + " < /dev/null"),
                       "cannot read standard input");
}

// An output that is an input is refused, whatever its spelling: the same
// name, another path to it, a hard link, a symbolic link, standard output
// appended to it; the input stays as it was.
TEST(SeHostFiles, OutputThatIsAnInputIsRefused) {
    if (toolstest::Deliverable("se_sieve").empty()) GTEST_SKIP() << "se_sieve is not built yet";
    Scratch scratch;
    const std::string in = scratch.Path("in.wav");
    toolstest::WriteWav(in, {Burst(2000, 500.0, 0.5f)}, kRate);
    // A hard link is a second name for the same file and a symbolic link leads to it, so comparing
    // the paths as text would miss both.
    ASSERT_EQ(link(in.c_str(), scratch.Path("hard.wav").c_str()), 0);
    ASSERT_EQ(symlink(in.c_str(), scratch.Path("soft.wav").c_str()), 0);
    toolstest::WriteText(scratch.Path("events.txt"), "0.01 Cut=3V\n");
    // The /./ changes the text of the path but not the file it leads to.
    const std::string dotted = scratch.dir() + "/./in.wav";
    for (const std::string& out : {in, dotted, scratch.Path("hard.wav"), scratch.Path("soft.wav")}) {
        SCOPED_TRACE(out);
        ExpectOneErrorLine(RunHost({"render", "se_sieve", "--in", in, "--out", out}), "is the same file as the input");
    }
    // The events file is read as an input too, so it gets the same protection as the audio, and
    // the error names it.
    ExpectOneErrorLine(RunHost({"render", "se_sieve", "--in", in, "--events", scratch.Path("events.txt"), "--out",
                                scratch.Path("events.txt")}),
                       "is the same file as the input " + scratch.Path("events.txt"));
    // With >> the shell opens the file without emptying it. A plain > would cut the input to
    // nothing before the host even started.
    ExpectOneErrorLine(RunShell("\"$SE_HOST\" render se_sieve --in " + Quoted(in) + " --out - >> " + Quoted(in)),
                       "standard output is the same file as the input " + in);
    const Channels after = ReadAudio(in);
    // The burst is computed afresh, so the comparison does not depend on anything read from the
    // file before the refused runs.
    ExpectSameSamples(after, {Burst(2000, 500.0, 0.5f)});
}

// A patch as an effect chain: --in feeds the pins "inputs" names, or else
// takes the place of every "file" signal's file; --set module.pin=value wins
// over the file's value. Both equal the single renders they stand for.
TEST(SeHostPatchChain, InputAndOverridesMatchSingleRenders) {
    if (toolstest::Deliverable("se_sieve").empty() || toolstest::Deliverable("se_hall").empty())
        GTEST_SKIP() << "the deliverables are not built yet";
    Scratch scratch;
    toolstest::WriteWav(scratch.Path("x.wav"), {Burst(6000, 700.0, 0.6f)}, kRate);
    toolstest::WriteText(scratch.Path("inputs.json"), R"json({
      "modules": [{"name": "filter", "module": "se_sieve", "set": {"Cut": "6V", "Mode": "Peak"}}],
      "signals": [{"to": "filter.Gain", "constant": "4V"}],
      "inputs": ["filter.Input"],
      "outputs": ["filter.Output"]})json");
    // not-here.wav is never created: these cases can only succeed if --in really replaces the
    // file. Size has a constant, which one case overrides and the other keeps.
    toolstest::WriteText(scratch.Path("files.json"), R"json({
      "modules": [{"name": "hall", "module": "se_hall"}],
      "signals": [{"to": "hall.L In (mono)", "file": "not-here.wav"}, {"to": "hall.Size", "constant": "7V"}],
      "outputs": ["hall.L Out", "hall.R Out"]})json");
    struct Case {
        std::vector<std::string> patch;
        std::vector<std::string> render;
    };
    // Each patch is paired with the single render it should equal. The first overrides a value
    // from "set" and one from a constant signal, while Mode stays Peak. The second sets Q, which
    // the patch does not mention, so Cut and Gain keep the file's 6V and 4V. The last two do the
    // same for the hall, with a fixed and an automatic tail.
    const std::vector<Case> cases = {
        {{"inputs.json", "--set", "filter.Cut=3V", "--set", "filter.Gain=-2V"},
         {"se_sieve", "--set", "Cut=3V", "--set", "Mode=Peak", "--set", "Gain=-2V"}},
        {{"inputs.json", "--set", "filter.Q=8V"},
         {"se_sieve", "--set", "Cut=6V", "--set", "Mode=Peak", "--set", "Gain=4V", "--set", "Q=8V"}},
        {{"files.json", "--set", "hall.Size=2V", "--tail", "0.1s"}, {"se_hall", "--set", "Size=2V", "--tail", "0.1s"}},
        {{"files.json", "--set", "hall.Mode=Gated", "--tail", "auto"}, {"se_hall", "--set", "Size=7V", "--set", "Mode=Gated", "--tail", "auto"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.patch[0] + " " + c.patch[2]);
        std::vector<std::string> patch = {"patch", scratch.Path(c.patch[0]), "--in", scratch.Path("x.wav"), "--out",
                                          scratch.Path("p.wav"), "-q"};
        // Starts at the second entry, because the first is the patch's file name and is already in
        // the list as a full path.
        patch.insert(patch.end(), c.patch.begin() + 1, c.patch.end());
        std::vector<std::string> render = {"render"};
        render.insert(render.end(), c.render.begin(), c.render.end());
        // The words that contain .wav are names in the scratch folder and become full paths; the
        // options pass through as they are.
        for (const char* arg : {"--in", "x.wav", "--out", "r.wav", "-q"})
            render.push_back(std::string(arg).find(".wav") != std::string::npos ? scratch.Path(arg) : arg);
        const auto p = RunHost(patch), r = RunHost(render);
        ASSERT_EQ(p.exit_code, 0) << p.err;
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ExpectSameSamples(ReadAudio(scratch.Path("p.wav")), ReadAudio(scratch.Path("r.wav")));
    }

    struct Bad {
        std::vector<std::string> args;
        std::string says;
    };
    const std::string x = scratch.Path("x.wav");
    // The first argument is the patch file again. The cases cover a missing --in, an unknown
    // module, a pin that "inputs" already feeds, a pin set twice, a setting without a value, and
    // an output that is the audio input or the patch file itself.
    const std::vector<Bad> bad = {
        {{"inputs.json", "--out", scratch.Path("o.wav")}, "the patch takes its audio from --in"},
        {{"inputs.json", "--in", x, "--set", "filt.Cut=3V", "--out", scratch.Path("o.wav")},
         "--set filt.Cut=3V: no module named \"filt\""},
        {{"inputs.json", "--in", x, "--set", "filter.Input=3V", "--out", scratch.Path("o.wav")},
         "--set filter.Input=3V"},
        {{"inputs.json", "--in", x, "--set", "filter.Cut=3V", "--set", "filter.Cut=4V", "--out", scratch.Path("o.wav")},
         "names filter.Cut twice"},
        {{"inputs.json", "--in", x, "--set", "filter.Cut", "--out", scratch.Path("o.wav")}, "expected MODULE.PIN=VALUE"},
        {{"inputs.json", "--in", x, "--out", x}, "is the same file as the input"},
        {{"inputs.json", "--in", x, "--out", scratch.Path("inputs.json")}, "is the same file as the input"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.says);
        std::vector<std::string> args = {"patch", scratch.Path(b.args[0])};
        args.insert(args.end(), b.args.begin() + 1, b.args.end());
        ExpectOneErrorLine(RunHost(args), b.says);
    }
    // Here --in has nowhere to go: the patch names no inputs and has no file signal whose place it
    // could take.
    toolstest::WriteText(scratch.Path("none.json"),
                         R"json({"modules": ["se_sieve"], "seconds": 0.1, "outputs": ["se_sieve.Output"]})json");
    ExpectOneErrorLine(RunHost({"patch", scratch.Path("none.json"), "--in", x, "--out", scratch.Path("o.wav")}),
                       "no \"file\" signal and no \"inputs\"");
    // Every refused case that names a new output names o.wav, so this one look at the end covers
    // them all.
    EXPECT_FALSE(std::ifstream(scratch.Path("o.wav")).good());
}

// A batch: every output equals the single render of its input, whatever the
// number of jobs at once; a JSON line per file; mistakes are refused before
// anything is written.
TEST(SeHostBatch, OutputsEqualSingleRenders) {
    if (toolstest::Deliverable("se_hall").empty()) GTEST_SKIP() << "se_hall is not built yet";
    Scratch scratch;
    const std::vector<std::string> names = {"a.wav", "b.wav", "c.wav", "d.aiff"};
    std::vector<std::string> ins;
    for (size_t i = 0; i < names.size(); ++i) {
        ins.push_back(scratch.Path(names[i]));
        // The inputs are 1000, 3000, 6000 and 8500 frames long with different tones, and the
        // second is stereo, so outputs swapped between files would not match their single renders.
        const Channels channels = i == 1 ? Channels{Burst(3000, 200.0, 0.4f), Burst(3000, 900.0, 0.3f)}
                                         : Channels{Burst(1000 + 2500 * static_cast<int64_t>(i), 300.0 + 100.0 * i, 0.5f)};
        toolstest::WriteWav(ins.back(), channels, kRate);
    }
    // The batch and the single renders share these settings. The block size belongs to them
    // because an automatic tail ends on a block's end, so another size could change the length.
    const std::vector<std::string> settings = {"--set", "Size=3V", "--tail", "auto", "--block", "100"};
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(std::string("jobs ") + jobs);
        // Each number of jobs gets its own folder, so the second round cannot pass on files the
        // first one wrote. The test does not create the folder; the host has to.
        const std::string dir = scratch.Path(std::string("out") + jobs);
        std::vector<std::string> args = {"render", "se_hall", "--in"};
        args.insert(args.end(), ins.begin(), ins.end());
        args.insert(args.end(), {"--out-dir", dir, "--jobs", jobs, "--json"});
        args.insert(args.end(), settings.begin(), settings.end());
        const auto r = RunHost(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::istringstream lines(r.out);
        std::string line;
        // The lines are expected in the order of the inputs, also with three jobs at once, when
        // the files need not finish in that order.
        for (size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i]);
            ASSERT_TRUE(std::getline(lines, line));
            const auto j = ParseJson(line);
            EXPECT_EQ(j["in"], ins[i]);
            EXPECT_EQ(j["out"], dir + "/" + names[i]);
            // The prefix keeps the single render apart from its input, which lies in the same
            // folder under the plain name.
            std::vector<std::string> single = {"render", "se_hall", "--in", ins[i], "--out", scratch.Path("one-" + names[i]), "-q"};
            single.insert(single.end(), settings.begin(), settings.end());
            const auto s = RunHost(single);
            ASSERT_EQ(s.exit_code, 0) << s.err;
            ExpectSameSamples(ReadAudio(dir + "/" + names[i]), ReadAudio(scratch.Path("one-" + names[i])));
        }
        // One line per file and nothing after them, so the read after the fourth line has to fail.
        EXPECT_FALSE(std::getline(lines, line)) << line;
    }

    struct Bad {
        std::vector<std::string> args;
        std::string says;
    };
    // The third case uses out1/a.wav, which the loop above has written: it shares its file name
    // with the first input, so both would land on e/a.wav. The fifth gives an audio file as the
    // folder, and the sixth gives the folder of the inputs, where each output would replace its
    // own input. The seventh has a bad setting that applies to the whole batch.
    const std::vector<Bad> bad = {
        {{"--in", ins[0], ins[1], "--out", scratch.Path("o.wav")}, "give --out-dir DIR"},
        {{"--in", ins[0], "--out", scratch.Path("o.wav"), "--out-dir", scratch.Path("d")}, "not both"},
        {{"--in", ins[0], scratch.Path("out1/a.wav"), "--out-dir", scratch.Path("e")}, "would both be written to"},
        {{"--in", ins[0], "-", "--out-dir", scratch.Path("e")}, "cannot be one of several inputs"},
        {{"--in", ins[0], "--out-dir", ins[1]}, "is not a folder"},
        {{"--in", ins[0], ins[2], "--out-dir", scratch.dir()}, "is the same file as the input"},
        {{"--in", ins[0], ins[2], "--out-dir", scratch.Path("f"), "--set", "Size=big"}, "\"big\" is no value"},
        {{"--in", ins[0], "--tail", "soon", "--out", scratch.Path("o.wav")}, "--tail: give auto or a time"},
        {{"--in", ins[0], "--tail", "1s", "--tail-max", "2s", "--out", scratch.Path("o.wav")}, "--tail-max belongs"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.says);
        std::vector<std::string> args = {"render", "se_hall"};
        args.insert(args.end(), b.args.begin(), b.args.end());
        ExpectOneErrorLine(RunHost(args), b.says);
    }
    EXPECT_FALSE(std::ifstream(scratch.Path("o.wav")).good());
    // A value the module does not accept has to be found before the first file is rendered, so not
    // even the first output may exist.
    EXPECT_FALSE(std::ifstream(scratch.Path("f/a.wav")).good());
}

}  // namespace
