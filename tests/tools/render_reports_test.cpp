// What se_host says about the audio it writes and reads, through the real
// command line: samples that are not finite, clipping and the controls that
// lower the level, files with more channels than the module has inputs,
// a patch at its input's rate, every output type libsndfile writes,
// truncated inputs, the tail's cap, a full disk and devices as outputs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "tests/tools/tool_harness.h"

namespace {

using toolstest::ExpectOneErrorLine;
using toolstest::ReadAudio;
using toolstest::RunHost;
using toolstest::RunShell;
using toolstest::Scratch;
using Channels = std::vector<std::vector<float>>;

constexpr int kRate = 48000;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The module that passes its input on unchanged.
std::string Wire() { return std::string(SE_TEST_BUILD_DIR) + "/fixtures/fixture_wire.so"; }

nlohmann::json ParseJson(const std::string& text) {
    nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    EXPECT_FALSE(json.is_discarded()) << text;
    return json;
}

// The lines of `text` that start with `prefix`.
std::vector<std::string> LinesStarting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

std::vector<float> Tone(int64_t frames, double hz, float amplitude, int rate = kRate) {
    std::vector<float> samples(static_cast<size_t>(frames));
    for (int64_t k = 0; k < frames; ++k)
        samples[static_cast<size_t>(k)] =
            static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(k) / rate));
    return samples;
}

void ExpectSameSamples(const Channels& a, const Channels& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t c = 0; c < a.size(); ++c) {
        ASSERT_EQ(a[c].size(), b[c].size()) << "channel " << c;
        for (size_t k = 0; k < a[c].size(); ++k) ASSERT_EQ(a[c][k], b[c][k]) << "channel " << c << ", frame " << k;
    }
}

// libsndfile's container and encoding of a file; -1 when it does not open.
int FileFormat(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return -1;
    sf_close(file);
    return info.format;
}

// Samples that are not finite reach the file and the report: counted per
// channel from their first frame, an error with exit status 3 unless
// allowed; a float file keeps them, every other encoding gets 0 in their
// place (never full scale, never an encoder's failure), and the rest of the
// samples are written as they are.
TEST(SeHostReports, NonFiniteSamplesAreCountedAndNeverWrittenIntoIntegers) {
    Scratch scratch;
    std::vector<float> left(2000, 0.25f), right(2000, -0.5f);
    left[7] = kNaN;
    left[900] = kInf;
    left[901] = -kInf;
    right[1500] = kNaN;
    toolstest::WriteWav(scratch.Path("in.wav"), {left, right}, kRate);
    const std::vector<int64_t> counts = {3, 1}, firsts = {7, 1500};

    struct Case {
        std::string out;
        std::vector<std::string> format;
        bool floats;
        const char* says;  // the format as reported
    };
    const std::vector<Case> cases = {
        {"f.wav", {}, true, "float"},
        {"p.wav", {"--format", "pcm16"}, false, "pcm16"},
        {"a.flac", {}, false, "pcm24"},  // failed with "No Error." before
        {"u.au", {"--format", "ulaw"}, false, "ulaw"},
    };
    for (const Case& c : cases) {
        for (bool allowed : {false, true}) {
            SCOPED_TRACE(c.out + (allowed ? " allowed" : ""));
            std::vector<std::string> args = {"render", Wire(), "--in", scratch.Path("in.wav"), "--out",
                                             scratch.Path(c.out), "--json"};
            args.insert(args.end(), c.format.begin(), c.format.end());
            if (allowed) args.push_back("--allow-nonfinite");
            const auto r = RunHost(args);
            EXPECT_EQ(r.exit_code, allowed ? 0 : 3) << r.err;
            const std::string kind = allowed ? "se_host: warning: " : "se_host: error: ";
            const auto lines = LinesStarting(r.err, kind);
            ASSERT_EQ(lines.size(), 1u) << r.err;
            EXPECT_NE(lines[0].find("4 samples are not finite (NaN or infinite): Output (copy 1) 3 from 0.000145833 s, "
                                    "Output (copy 2) 1 from 0.03125 s"),
                      std::string::npos)
                << lines[0];
            EXPECT_EQ(lines[0].find("--allow-nonfinite") != std::string::npos, !allowed) << lines[0];
            const auto json = ParseJson(r.out);
            EXPECT_EQ(json["format"], c.says);
            EXPECT_EQ(json["nonfinite"].get<int64_t>(), 4);
            for (size_t ch = 0; ch < 2; ++ch) {
                EXPECT_EQ(json["channels"][ch]["nonfinite"].get<int64_t>(), counts[ch]);
                EXPECT_EQ(json["channels"][ch]["first_nonfinite_frame"].get<int64_t>(), firsts[ch]);
                EXPECT_EQ(json["channels"][ch]["peak"].get<float>(), ch == 0 ? 0.25f : 0.5f);  // finite samples only
            }
            const Channels written = ReadAudio(scratch.Path(c.out));
            ASSERT_EQ(written.size(), 2u);
            for (size_t ch = 0; ch < 2; ++ch) {
                const std::vector<float>& given = ch == 0 ? left : right;
                ASSERT_EQ(written[ch].size(), given.size());
                for (size_t k = 0; k < given.size(); ++k) {
                    const float x = given[k], y = written[ch][k];
                    if (std::isfinite(x))
                        ASSERT_NEAR(y, x, c.floats ? 0.0f : 0.02f) << "channel " << ch << ", frame " << k;
                    else if (c.floats)
                        ASSERT_TRUE(std::isnan(x) ? std::isnan(y) : y == x) << "channel " << ch << ", frame " << k;
                    else
                        ASSERT_EQ(y, 0.0f) << "channel " << ch << ", frame " << k;
                }
            }
        }
    }

    // A patch says the same, and a clean render says nothing.
    toolstest::WriteText(scratch.Path("wire.json"), "{\"modules\": [{\"name\": \"w\", \"module\": \"" + Wire() +
                                                        "\"}], \"inputs\": [\"w.Input\"], \"outputs\": [\"w.Output\"]}");
    toolstest::WriteWav(scratch.Path("mono.wav"), {left}, kRate);
    const auto p = RunHost({"patch", scratch.Path("wire.json"), "--in", scratch.Path("mono.wav"), "--out",
                            scratch.Path("p.wav"), "-q"});
    EXPECT_EQ(p.exit_code, 3);
    ExpectOneErrorLine(p, "3 samples are not finite (NaN or infinite): w.Output 3 from 0.000145833 s; kept as they are");
    left[7] = left[900] = left[901] = 0.0f;
    toolstest::WriteWav(scratch.Path("clean.wav"), {left}, kRate);
    const auto clean = RunHost({"render", Wire(), "--in", scratch.Path("clean.wav"), "--out", scratch.Path("c.wav")});
    EXPECT_EQ(clean.exit_code, 0);
    EXPECT_EQ(clean.err, "");
    // In a batch, the file with them fails the command; both are written.
    const auto batch = RunHost({"render", Wire(), "--in", scratch.Path("mono.wav"), scratch.Path("clean.wav"),
                                "--out-dir", scratch.Path("batch"), "-q"});
    EXPECT_EQ(batch.exit_code, 3);
    ExpectOneErrorLine(batch, "batch/mono.wav: 3 samples are not finite");
    EXPECT_EQ(ReadAudio(scratch.Path("batch/clean.wav"))[0], left);
    EXPECT_EQ(ReadAudio(scratch.Path("batch/mono.wav"))[0].size(), left.size());
}

// Samples beyond full scale earn one warning line on stderr, for float files
// too; the --gain it suggests brings the peak just under full scale, and the
// module's own level controls are the ones its pin table names for the
// Mode in force.
TEST(SeHostReports, ClippingIsWarnedWithTheControlsThatLowerTheLevel) {
    if (toolstest::Deliverable("se_sieve").empty() || toolstest::Deliverable("se_hall").empty())
        GTEST_SKIP() << "the deliverables are not built yet";
    Scratch scratch;
    std::vector<float> loud = Tone(4800, 440.0, 0.5f);
    loud[100] = 1.5f;   // +3.52 dBFS
    loud[200] = -1.25f;
    toolstest::WriteWav(scratch.Path("loud.wav"), {loud}, kRate);
    toolstest::WriteWav(scratch.Path("tone.wav"), {Tone(kRate, 1000.0, 0.5f)}, kRate);  // -6 dBFS
    const std::string out = scratch.Path("o.wav");

    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{"render", Wire(), "--in", scratch.Path("loud.wav"), "--out", out},
         "o.wav: peak +3.5 dBFS (Output): would clip in an integer format; to lower the level: --gain -3.6"},
        {{"render", Wire(), "--in", scratch.Path("loud.wav"), "--out", out, "--format", "pcm16", "--gain", "2"},
         "o.wav: 2 samples clipped in pcm16 (Output 2), peak +5.5 dBFS; to lower the level: --gain -3.6"},
        // TB-Hall with its longest stable decay on a -6 dBFS tone.
        {{"render", "se_hall", "--in", scratch.Path("tone.wav"), "--out", out, "--set", "Size=9V"},
         "o.wav: peak +1.7 dBFS (L Out, R Out): would clip in an integer format; to lower the level: --gain -1.7, or "
         "Mix (wet level 3.522 dB)"},
        {{"render", "se_sieve", "--in", scratch.Path("tone.wav"), "--out", out, "--set", "Mode=Peak", "--set",
          "Cut=1kHz", "--set", "Gain=20dB"},
         "o.wav: peak +14.0 dBFS (Output): would clip in an integer format; to lower the level: --gain -14, or Gain "
         "(gain 20 dB)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const auto r = RunHost(c.args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const auto lines = LinesStarting(r.err, "se_host: warning: ");
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
        // The suggested gain, added to the one given, leaves no warning.
        const size_t at = lines[0].find("--gain ");
        ASSERT_NE(at, std::string::npos);
        std::vector<std::string> again = c.args;
        for (size_t i = 0; i + 1 < again.size(); ++i)
            if (again[i] == "--gain") again.erase(again.begin() + static_cast<std::ptrdiff_t>(i), again.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        again.push_back("--gain");
        again.push_back(lines[0].substr(at + 7, lines[0].find_first_of(", ", at + 7) - at - 7));
        const auto quieter = RunHost(again);
        EXPECT_EQ(quieter.exit_code, 0);
        EXPECT_EQ(quieter.err, "") << again.back();
    }
    // "Gain" acts in the shelves and the peak only: a narrow band pass names none.
    const auto low = RunHost({"render", "se_sieve", "--in", scratch.Path("tone.wav"), "--out", out, "--set",
                              "Cut=1kHz", "--set", "Mode=Band Pass CSG", "--set", "Q=1V"});
    ASSERT_EQ(LinesStarting(low.err, "se_host: warning: ").size(), 1u) << low.err;
    EXPECT_EQ(low.err.find(", or "), std::string::npos) << low.err;
    // A patch names the module's control as --set takes it.
    toolstest::WriteText(scratch.Path("hall.json"), R"json({"modules": [{"name": "hall", "module": "se_hall", "set": {"Size": "9V"}}],
        "inputs": ["hall.L In (mono)"], "outputs": ["hall.L Out", "hall.R Out"]})json");
    const auto patch = RunHost({"patch", scratch.Path("hall.json"), "--in", scratch.Path("tone.wav"), "--out", out,
                                "-q"});
    EXPECT_NE(patch.err.find(", or hall.Mix (wet level 3.522 dB)"), std::string::npos) << patch.err;
}

// A file with more channels than the module has audio inputs, a multiple of
// them, runs through one copy of the module per group of channels: said
// once, and each output channel equals the render of its own channels
// alone. --in-pin keeps naming the pins each copy's channels feed.
TEST(SeHostChannels, AMultipleOfTheInputsRunsOneCopyPerGroup) {
    if (toolstest::Deliverable("se_sieve").empty() || toolstest::Deliverable("se_hall").empty())
        GTEST_SKIP() << "the deliverables are not built yet";
    Scratch scratch;
    const Channels four = {Tone(3000, 300.0, 0.4f), Tone(3000, 700.0, 0.3f), Tone(3000, 1100.0, 0.2f),
                           Tone(3000, 90.0, 0.5f)};
    toolstest::WriteWav(scratch.Path("four.wav"), four, kRate);
    toolstest::WriteWav(scratch.Path("stereo.wav"), {four[0], four[1]}, kRate);
    for (size_t c = 0; c < 4; ++c) toolstest::WriteWav(scratch.Path("ch" + std::to_string(c) + ".wav"), {four[c]}, kRate);
    toolstest::WriteWav(scratch.Path("pair.wav"), {four[2], four[3]}, kRate);

    struct Case {
        std::string module;
        std::string in;
        std::vector<std::string> args;
        std::vector<std::string> parts;  // the inputs of the single renders, in order
        const char* note;
    };
    const std::vector<Case> cases = {
        {"se_sieve", "stereo.wav", {"--set", "Cut=1kHz", "--set", "Mode=Band Pass CSG"}, {"ch0.wav", "ch1.wav"},
         "has 2 channels and T-Sieve 1 audio input: 2 copies of T-Sieve, one per channel"},
        // Steps on Input ring at the cutoff each copy's channel sets.
        {"se_sieve", "four.wav",
         {"--in-pin", "Cut", "--set", "Mode=Band Pass CSG", "--set", "Input=0.5V", "--at", "0.01", "Input=-0.5V", "--at",
          "0.03", "Input=0.2V"},
         {"ch0.wav", "ch1.wav", "ch2.wav", "ch3.wav"},
         "has 4 channels and T-Sieve 1 audio input: 4 copies"},
        {"se_hall", "four.wav", {"--set", "Size=3V", "--tail", "0.05s"}, {"stereo.wav", "pair.wav"},
         "has 4 channels and TB-Hall 2 audio inputs: 2 copies of TB-Hall, one per 2 channels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module + " " + c.in);
        auto render = [&](const std::string& in, const std::string& out) {
            std::vector<std::string> args = {"render", c.module, "--in", scratch.Path(in), "--out", scratch.Path(out)};
            args.insert(args.end(), c.args.begin(), c.args.end());
            return RunHost(args);
        };
        const auto all = render(c.in, "all.wav");
        ASSERT_EQ(all.exit_code, 0) << all.err;
        const auto notes = LinesStarting(all.err, "se_host: note: ");
        ASSERT_EQ(notes.size(), 1u) << all.err;
        EXPECT_NE(notes[0].find(c.note), std::string::npos) << notes[0];
        Channels expected;
        for (const std::string& part : c.parts) {
            const auto one = render(part, "one.wav");
            ASSERT_EQ(one.exit_code, 0) << one.err;
            EXPECT_TRUE(LinesStarting(one.err, "se_host: note: ").empty()) << one.err;
            for (auto& channel : ReadAudio(scratch.Path("one.wav"))) expected.push_back(channel);
        }
        ExpectSameSamples(ReadAudio(scratch.Path("all.wav")), expected);
    }
    // A batch of stereo files says it once.
    const auto batch = RunHost({"render", "se_sieve", "--in", scratch.Path("stereo.wav"), scratch.Path("pair.wav"),
                                "--out-dir", scratch.Path("batch")});
    ASSERT_EQ(batch.exit_code, 0) << batch.err;
    EXPECT_EQ(LinesStarting(batch.err, "se_host: note: ").size(), 1u) << batch.err;
    // Three channels are no multiple of TB-Hall's two inputs.
    toolstest::WriteWav(scratch.Path("three.wav"), {four[0], four[1], four[2]}, kRate);
    ExpectOneErrorLine(RunHost({"render", "se_hall", "--in", scratch.Path("three.wav"), "--out", scratch.Path("x.wav")}),
                       "has 3 channels but TB-Hall has 2 audio inputs");
}

// A patch with --in runs at the input's rate, as render does: the same
// samples as with --rate given, where it used to refuse 44.1 kHz.
TEST(SeHostPatchRate, APatchRunsAtItsInputsRate) {
    if (toolstest::Deliverable("se_sieve").empty()) GTEST_SKIP() << "se_sieve is not built yet";
    Scratch scratch;
    toolstest::WriteWav(scratch.Path("in.wav"), {Tone(4410, 500.0, 0.5f, 44100)}, 44100);
    toolstest::WriteText(scratch.Path("chain.json"), R"json({"rate": 48000,
        "modules": [{"name": "filter", "module": "se_sieve", "set": {"Cut": "1kHz", "Mode": "Peak", "Gain": "-6dB"}}],
        "inputs": ["filter.Input"], "outputs": ["filter.Output"]})json");
    const auto own = RunHost({"patch", scratch.Path("chain.json"), "--in", scratch.Path("in.wav"), "--out",
                              scratch.Path("own.wav"), "--json"});
    ASSERT_EQ(own.exit_code, 0) << own.err;
    EXPECT_EQ(ParseJson(own.out)["rate"].get<double>(), 44100.0);
    const auto asked = RunHost({"patch", scratch.Path("chain.json"), "--in", scratch.Path("in.wav"), "--out",
                                scratch.Path("asked.wav"), "--rate", "44100", "-q"});
    ASSERT_EQ(asked.exit_code, 0) << asked.err;
    const auto render = RunHost({"render", "se_sieve", "--in", scratch.Path("in.wav"), "--out", scratch.Path("r.wav"),
                                 "--set", "Cut=1kHz", "--set", "Mode=Peak", "--set", "Gain=-6dB", "-q"});
    ASSERT_EQ(render.exit_code, 0) << render.err;
    int rate = 0;
    const Channels samples = ReadAudio(scratch.Path("own.wav"), &rate);
    EXPECT_EQ(rate, 44100);
    ExpectSameSamples(samples, ReadAudio(scratch.Path("asked.wav")));
    ExpectSameSamples(samples, ReadAudio(scratch.Path("r.wav")));
    // --rate still wins, and then the input must be at it.
    ExpectOneErrorLine(RunHost({"patch", scratch.Path("chain.json"), "--in", scratch.Path("in.wav"), "--out",
                                scratch.Path("x.wav"), "--rate", "48000"}),
                       "is at 44100 Hz but the render runs at 48000 Hz");
}

// Every container libsndfile writes is taken by its ending, each in the
// encoding it holds best when --format is left out; the decoded file has
// the render's channels and rate.
TEST(SeHostFormats, EveryEndingLibsndfileWritesIsAnOutput) {
    if (toolstest::Deliverable("se_purewave").empty()) GTEST_SKIP() << "se_purewave is not built yet";
    Scratch scratch;
    struct Case {
        const char* name;
        int format;  // container | encoding
        const char* says;
    };
    const std::vector<Case> cases = {
        {"a.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "vorbis"},
        {"a.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, "opus"},
        {"a.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "mp3"},
        {"a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "pcm24"},
        {"a.caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT, "float"},
        {"a.w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT, "float"},
        {"a.voc", SF_FORMAT_VOC | SF_FORMAT_PCM_16, "pcm16"},
        {"a.rf64", SF_FORMAT_RF64 | SF_FORMAT_FLOAT, "float"},
        {"a.aifc", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, "float"},
        {"b.au", SF_FORMAT_AU | SF_FORMAT_ULAW, "ulaw"},  // --format below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"render", "se_purewave", "--seconds", "0.5", "--out", scratch.Path(c.name),
                                         "--json"};
        if (std::string(c.name) == "b.au") args.insert(args.end(), {"--format", "ulaw"});
        const auto r = RunHost(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ParseJson(r.out)["format"], c.says);
        EXPECT_EQ(FileFormat(scratch.Path(c.name)), c.format);
        int rate = 0;
        const Channels decoded = ReadAudio(scratch.Path(c.name), &rate);
        EXPECT_EQ(rate, kRate);
        ASSERT_EQ(decoded.size(), 1u);
        EXPECT_GE(decoded[0].size(), 24000u);  // lossy codecs may pad their last frame
    }
    ExpectOneErrorLine(RunHost({"render", "se_purewave", "--seconds", "0.1", "--out", scratch.Path("a.xyz")}),
                       "end it in one of .wav, .aif, .aiff, .aifc");
    ExpectOneErrorLine(RunHost({"render", "se_purewave", "--seconds", "0.1", "--out", scratch.Path("c.ogg"), "--format",
                                "pcm16"}),
                       "a .ogg file cannot hold 1 channel of pcm16 samples at 48000 Hz");
    ExpectOneErrorLine(RunHost({"render", "se_purewave", "--seconds", "0.1", "--out", scratch.Path("c.wav"), "--format",
                                "pcm12"}),
                       "--format pcm12 is not one of auto, float, double, pcm16");
}

// A 16-bit WAV with `frames` frames of samples whose header claims
// `claimed_bytes` of them, cut to `keep_bytes` of samples.
void WriteWav16(const std::string& path, const std::vector<int16_t>& samples, uint32_t claimed_bytes,
                size_t keep_bytes) {
    auto u32 = [](std::string& s, uint32_t v) {
        for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    auto u16 = [](std::string& s, uint16_t v) {
        s.push_back(static_cast<char>(v & 0xff));
        s.push_back(static_cast<char>(v >> 8));
    };
    std::string bytes = "RIFF";
    u32(bytes, claimed_bytes == 0xFFFFFFFFu ? claimed_bytes : 36 + claimed_bytes);
    bytes += "WAVEfmt ";
    u32(bytes, 16);
    u16(bytes, 1);
    u16(bytes, 1);
    u32(bytes, kRate);
    u32(bytes, kRate * 2);
    u16(bytes, 2);
    u16(bytes, 16);
    bytes += "data";
    u32(bytes, claimed_bytes);
    for (size_t k = 0; k < samples.size() && 2 * k < keep_bytes; ++k) u16(bytes, static_cast<uint16_t>(samples[k]));
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A WAV whose header promises more than the file holds is read as far as it
// goes, with one warning that says so; a whole file earns none, nor does a
// WAV streamed through a pipe, whose header could not know its length.
TEST(SeHostInputs, TruncatedFilesAreWarnedAbout) {
    Scratch scratch;
    std::vector<int16_t> samples(4800);
    for (size_t k = 0; k < samples.size(); ++k) samples[k] = static_cast<int16_t>((k * 37) % 20000 - 10000);
    WriteWav16(scratch.Path("whole.wav"), samples, 9600, 9600);
    WriteWav16(scratch.Path("promise.wav"), samples, 96000, 9600);  // ten times its data
    WriteWav16(scratch.Path("cut.wav"), samples, 9600, 3000);       // cut after 1500 frames
    WriteWav16(scratch.Path("stream.wav"), samples, 0xFFFFFFFFu, 9600);  // a length not known when written
    struct Case {
        const char* name;
        size_t frames;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"whole.wav", 4800, nullptr},
        {"stream.wav", 4800, nullptr},
        {"promise.wav", 4800,
         "promise.wav: premature end of file: its header promises 1.000 s (96000 bytes) of samples, the file holds "
         "0.100 s (9600 bytes)"},
        {"cut.wav", 1500, "cut.wav: premature end of file: its header promises 0.100 s (9600 bytes) of samples"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = RunHost({"render", Wire(), "--in", scratch.Path(c.name), "--out", scratch.Path("o.wav"), "-q"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const auto warnings = LinesStarting(r.err, "se_host: warning: ");
        if (!c.says) {
            EXPECT_EQ(r.err, "");
        } else {
            ASSERT_EQ(warnings.size(), 1u) << r.err;
            EXPECT_NE(warnings[0].find(c.says), std::string::npos) << warnings[0];
        }
        const Channels out = ReadAudio(scratch.Path("o.wav"));
        ASSERT_EQ(out[0].size(), c.frames);
        for (size_t k = 0; k < c.frames; ++k) ASSERT_EQ(out[0][k], samples[k] / 32768.0f) << "frame " << k;
    }
    // A file that stops giving samples before its length (a FLAC cut in two)
    // is found while it is read.
    if (toolstest::Deliverable("se_purewave").empty()) return;
    ASSERT_EQ(RunHost({"render", "se_purewave", "--seconds", "2", "--out", scratch.Path("long.flac"), "-q"}).exit_code, 0);
    std::ifstream whole(scratch.Path("long.flac"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
    std::ofstream(scratch.Path("half.flac"), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 2));
    const auto half = RunHost({"render", Wire(), "--in", scratch.Path("half.flac"), "--out", scratch.Path("o.wav"), "-q"});
    ASSERT_EQ(half.exit_code, 0) << half.err;
    const auto warnings = LinesStarting(half.err, "se_host: warning: ");
    ASSERT_EQ(warnings.size(), 1u) << half.err;
    EXPECT_NE(warnings[0].find("half.flac: premature end of file: it gives samples up to "), std::string::npos)
        << warnings[0];
    EXPECT_NE(warnings[0].find(" of its 2.000 s; the rest is silence"), std::string::npos) << warnings[0];
}

// Renders that could run on without end or fill the disk: an automatic tail
// longer than an hour is refused; a full disk and the file size limit are
// clear errors that leave no file; a character device is written straight.
TEST(SeHostOutputs, TailCapFullDiskAndDevices) {
    if (toolstest::Deliverable("se_purewave").empty() || toolstest::Deliverable("se_sieve").empty())
        GTEST_SKIP() << "the deliverables are not built yet";
    Scratch scratch;
    ExpectOneErrorLine(RunHost({"render", "se_purewave", "--seconds", "1", "--tail", "auto", "--tail-max", "1e9s",
                                "--out", scratch.Path("a.wav")}),
                       "--tail-max 1e9s is longer than an automatic tail may run (3600 s, an hour)");
    ExpectOneErrorLine(RunHost({"render", "se_purewave", "--seconds", "1", "--out", "/dev/full"}),
                       "cannot write /dev/full: the disk is full");
    // 64 KiB at most per file: a second of floats is more.
    const auto limited = RunShell("ulimit -f 64 && \"$SE_HOST\" render se_purewave --seconds 1 --out '" +
                                  scratch.Path("big.wav") + "'");
    ExpectOneErrorLine(limited, "cannot write " + scratch.Path("big.wav") +
                                    ": the file would pass the largest file allowed here (ulimit -f); no file written");
    EXPECT_TRUE(scratch.Files().empty());
    // A disk that fills during the render: a 64 KiB file system of its own,
    // where the machine lets a test mount one (a user namespace).
    const std::string small = scratch.Path("small");
    if (RunShell("mkdir '" + small + "' && unshare -rm sh -c 'mount -t tmpfs -o size=64k none \"$0\"' '" + small + "'")
            .exit_code == 0) {
        const auto full = RunShell("unshare -rm sh -c 'mount -t tmpfs -o size=64k none \"$0\" && \"$SE_HOST\" render "
                                   "se_purewave --seconds 1 --out \"$0\"/o.wav; s=$?; ls -A \"$0\"; exit $s' '" +
                                   small + "'");
        EXPECT_EQ(full.exit_code, 1);
        ExpectOneErrorLine(full, "cannot write " + small + "/o.wav: the disk is full; no file written");
        EXPECT_EQ(full.out, "");  // nothing left in the full folder
    }
    std::remove(small.c_str());
    // An hour is the most an automatic tail takes; one that dies away ends first.
    const auto null = RunHost({"render", "se_sieve", "--seconds", "0.5", "--tail", "auto", "--tail-max", "3600s", "--out",
                               "/dev/null", "--json"});
    ASSERT_EQ(null.exit_code, 0) << null.err;
    const auto json = ParseJson(null.out);
    EXPECT_EQ(json["out"], "/dev/null");
    EXPECT_NE(json["tail_end"], "limit");
    EXPECT_TRUE(scratch.Files().empty());
}

}  // namespace
