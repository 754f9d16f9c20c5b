// se_host under bad input and big jobs: every impossible value is one error
// line with no file left behind, deliverables that would crash the loader
// never reach it, outputs past 4 GiB are RF64, an interrupted render leaves
// nothing, outputs keep their permissions and links, and a render at block 1
// reads and writes its files in chunks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/audio_file.h"
#include "tests/tools/tool_harness.h"

extern char** environ;

namespace {

using toolstest::ExpectOneErrorLine;
using toolstest::RunHost;
using toolstest::Scratch;

std::vector<unsigned char> ReadBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(file), {});
}

void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void PutLe(std::vector<unsigned char>& bytes, size_t at, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
}

std::string ReadTextFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

mode_t ModeOf(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Each mistake a person can make on the command line or in a patch file:
// one line on stderr naming it, a non-zero exit, and no file left over.
TEST(SeHostBadInput, EveryImpossibleValueIsOneErrorAndLeavesNoFile) {
    if (toolstest::Deliverable("se_purewave").empty()) GTEST_SKIP() << "se_purewave is not built yet";
    Scratch scratch;
    const std::string out = scratch.Path("out.wav");
    mkdir(scratch.Path("folder").c_str(), 0755);
    // Something that is no regular file, to stand for a device: renaming over
    // it would turn it into a file.
    ASSERT_EQ(mkfifo(scratch.Path("fifo").c_str(), 0600), 0);
    toolstest::WriteWav(scratch.Path("in.wav"), {std::vector<float>(4800, 0.1f)}, 48000);
    const std::string osc = R"("modules": [{"name": "osc", "module": "se_purewave"}], "outputs": ["osc.Signal Out"])";
    toolstest::WriteText(scratch.Path("patch.json"), "{" + osc + R"(, "seconds": 1})");
    toolstest::WriteText(scratch.Path("rate.json"), "{" + osc + R"(, "seconds": 1, "rate": 12345.5})");
    toolstest::WriteText(scratch.Path("block.json"), "{" + osc + R"(, "seconds": 1, "block": 0})");
    toolstest::WriteText(scratch.Path("late.json"),
                         "{" + osc + R"(, "seconds": 1, "signals": [{"to": "osc.Pitch", "steps": [[0, 5], ["2s", 6]]}]})");
    toolstest::WriteText(scratch.Path("dir_signal.json"),
                         "{" + osc + R"(, "seconds": 1, "signals": [{"to": "osc.Pitch", "file": "folder"}]})");
    // 60,000 levels, as deep as the stack would not reach when copied.
    const int levels = 60000;
    toolstest::WriteText(scratch.Path("deep.json"), "{" + osc + R"(, "seconds": 1, "comment": )" +
                                                        std::string(levels, '[') + std::string(levels, ']') + "}");
    toolstest::WriteText(scratch.Path("long_token.json"), "{\"rate\": \"" + std::string(4 << 20, 'x'));
    toolstest::WriteText(scratch.Path("late_events.txt"), "0.5s Pitch=4\n2s Pitch=6\n");
    toolstest::WriteText(scratch.Path("end_events.txt"), "48000smp Pitch=6\n");
    toolstest::WriteText(scratch.Path("nul_events.txt"), std::string("0 Pitch=ab\0cd\n", 14));
    toolstest::WriteText(scratch.Path("long_events.txt"), "0 Pitch=" + std::string(4 << 20, 'x') + "\n");
    const std::vector<std::string> inputs = scratch.Files();
    const auto render = [&](std::vector<std::string> more) {
        std::vector<std::string> args = {"render", "se_purewave", "--seconds", "1", "--out", out};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const auto patch = [&](const std::string& file, std::vector<std::string> more) {
        std::vector<std::string> args = {"patch", scratch.Path(file), "--out", out};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };

    struct Case {
        std::vector<std::string> args;
        std::string says;
        std::string prefix = "se_host: error: ";
    };
    const std::vector<Case> cases = {
        // Rates and blocks: never a silent default.
        {render({"--rate", "0"}), "--rate: sample rate 0 Hz is outside 8000 to 192000 Hz"},
        {render({"--rate", "-48000"}), "sample rate -48000 Hz is outside"},
        {render({"--rate", "nan"}), "--rate \"nan\" is not a number of hertz"},
        {render({"--rate", "inf"}), "--rate \"inf\" is not a number of hertz"},
        {render({"--rate", "12345.678"}), "sample rate 12345.678 Hz is not a whole number of hertz"},
        {render({"--block", "-5"}), "block size -5 is outside 1 to 8192 frames"},
        {render({"--block", "1.5"}), "--block \"1.5\" is not a whole number of frames"},
        {patch("patch.json", {"--block", "0"}), "--block: block size 0 is outside 1 to 8192 frames"},
        {patch("patch.json", {"--block", "-5"}), "block size -5 is outside"},
        {patch("patch.json", {"--rate", "0"}), "--rate: sample rate 0 Hz is outside"},
        {patch("patch.json", {"--rate", "44100.5"}), "not a whole number of hertz"},
        {patch("rate.json", {}), "rate.json: sample rate 12345.5 Hz is not a whole number of hertz"},
        {patch("block.json", {}), "block.json: block size 0 is outside"},
        // Values a sample cannot hold.
        {render({"--set", "Pitch=nan"}), "Pitch: \"nan\" is no value"},
        {render({"--set", "Pitch=1e40"}), "too large for a sample"},
        // Times inside the render.
        {render({"--at", "100s", "Pitch=4"}), "--at: the change at \"100s\" is not before the render's end at 1 s"},
        {render({"--at", "1s", "Pitch=4"}), "the change at \"1s\" is not before the render's end"},
        {render({"--events", scratch.Path("late_events.txt")}), "late_events.txt:2: the change at \"2s\" is not before"},
        {render({"--events", scratch.Path("end_events.txt")}), "end_events.txt:1: the change at \"48000smp\""},
        {patch("late.json", {}), "signals[0].steps[1]: the step at \"2s\" is not before the render's end at 1 s"},
        // Seeds.
        {{"validate", "se_purewave", "--seed", "-1"}, "--seed \"-1\" is not a seed", "validate: error: "},
        {{"validate", "se_purewave", "--seed", "18446744073709551616"}, "is not a seed", "validate: error: "},
        // A folder where a file belongs.
        {render({"--events", scratch.Path("folder")}), "folder is a directory, not a file"},
        {{"render", "se_glide", "--in", scratch.Path("folder"), "--out", out}, "folder is a directory"},
        {{"render", "se_purewave", "--seconds", "1", "--out", scratch.Path("folder")},
         "--out: " + scratch.Path("folder") + " is a directory"},
        {{"patch", scratch.Path("folder"), "--out", out}, "folder is a directory, not a file"},
        {patch("dir_signal.json", {}), "folder is a directory"},
        {{"info", scratch.Path("folder")}, "folder is a directory, not a deliverable"},
        {{"plot", "signal", scratch.Path("folder"), "--out", scratch.Path("p.png")}, "folder is a directory"},
        // A device or pipe where an output belongs is never replaced.
        {{"render", "se_purewave", "--seconds", "1", "--out", scratch.Path("fifo")}, "fifo is not a regular file"},
        {{"patch", scratch.Path("patch.json"), "--out", scratch.Path("fifo")}, "--out: " + scratch.Path("fifo") + " is not"},
        {{"plot", "signal", scratch.Path("in.wav"), "--out", scratch.Path("fifo")}, "--out: " + scratch.Path("fifo") + " is not"},
        {{"plot", "response", "se_sieve", "--csv", scratch.Path("fifo")}, "--csv: " + scratch.Path("fifo") + " is not"},
        // Deep nesting: refused where it is met, with its place.
        {patch("deep.json", {}), "deep.json: comment[0][0]"},
        // Bad lines: a short start of them, control characters escaped.
        {render({"--events", scratch.Path("nul_events.txt")}), "\"ab\\0cd\" is no value"},
        {render({"--events", scratch.Path("long_events.txt")}), "\"xxxxxxxxxx"},
        {patch("long_token.json", {}), "missing closing quote; last read: '\"xxxxxxxxxx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " ... " + c.says);
        const auto r = RunHost(c.args);
        ExpectOneErrorLine(r, c.says, c.prefix);
        EXPECT_LT(r.err.size(), 400u) << "the message quotes too much";
    }
    EXPECT_EQ(scratch.Files(), inputs);
    struct stat info;
    ASSERT_EQ(lstat(scratch.Path("fifo").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// With --allow-late a change past the end is a warning and the render runs.
TEST(SeHostBadInput, AllowLateWarnsAndRenders) {
    if (toolstest::Deliverable("se_purewave").empty()) GTEST_SKIP() << "se_purewave is not built yet";
    Scratch scratch;
    const auto r = RunHost({"render", "se_purewave", "--seconds", "1", "--out", scratch.Path("out.wav"), "--at", "2s",
                            "Pitch=4", "--allow-late", "-q"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.rfind("se_host: warning: --at: the change at \"2s\" is not before the render's end", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(toolstest::ReadAudio(scratch.Path("out.wav"))[0].size(), 48000u);
}

// Values given on the command line win over the file's, and only when given.
TEST(SeHostBadInput, PatchOverridesWinOnlyWhenGiven) {
    if (toolstest::Deliverable("se_purewave").empty()) GTEST_SKIP() << "se_purewave is not built yet";
    Scratch scratch;
    toolstest::WriteText(scratch.Path("p.json"), R"({"rate": 32000, "block": 16, "gain": -6, "seconds": 0.25,
        "modules": [{"name": "osc", "module": "se_purewave"}], "outputs": ["osc.Signal Out"]})");
    const auto run = [&](const std::string& out, std::vector<std::string> more) {
        std::vector<std::string> args = {"patch", scratch.Path("p.json"), "--out", scratch.Path(out), "-q"};
        args.insert(args.end(), more.begin(), more.end());
        const auto r = RunHost(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        int rate = 0;
        auto file = toolstest::ReadAudio(scratch.Path(out), &rate);
        return std::make_pair(rate, file.at(0));
    };
    const auto file = run("file.wav", {});
    const auto loud = run("loud.wav", {"--gain", "0", "--block", "3"});
    const auto fast = run("fast.wav", {"--rate", "48000"});
    EXPECT_EQ(file.first, 32000);
    EXPECT_EQ(fast.first, 48000);
    EXPECT_EQ(fast.second.size(), 12000u);
    ASSERT_EQ(loud.second.size(), file.second.size());
    const float factor = static_cast<float>(std::pow(10.0, -6.0 / 20.0));
    for (size_t k = 0; k < file.second.size(); ++k) ASSERT_EQ(file.second[k], loud.second[k] * factor) << k;
    ExpectOneErrorLine(RunHost({"patch", scratch.Path("p.json"), "--out", scratch.Path("x.wav"), "--gain", "100"}),
                       "--gain: gain 100 dB is outside -120 to +40 dB");
}

// Deliverables cut short or with headers that point past their end: dlopen
// would map them and die of SIGBUS; every command refuses them in one line.
TEST(SeHostBadInput, DamagedDeliverablesNeverReachTheLoader) {
    const std::string sieve = toolstest::Deliverable("se_sieve");
    if (sieve.empty()) GTEST_SKIP() << "se_sieve is not built yet";
    Scratch scratch;
    const std::vector<unsigned char> whole = ReadBytes(sieve);
    ASSERT_GT(whole.size(), 10000u);
    const bool wide = whole[4] == 2;

    std::vector<std::pair<std::string, std::vector<unsigned char>>> files;
    files.push_back({"first5000.so", std::vector<unsigned char>(whole.begin(), whole.begin() + 5000)});
    files.push_back({"half.so", std::vector<unsigned char>(whole.begin(), whole.begin() + whole.size() / 2)});
    files.push_back({"header_only.so", std::vector<unsigned char>(whole.begin(), whole.begin() + (wide ? 64 : 52))});
    files.push_back({"last_byte_gone.so", std::vector<unsigned char>(whole.begin(), whole.end() - 1)});
    auto program_headers_far = whole;
    PutLe(program_headers_far, wide ? 32 : 28, whole.size() + 100, wide ? 8 : 4);
    files.push_back({"program_headers_far.so", program_headers_far});
    auto sections_far = whole;
    PutLe(sections_far, wide ? 40 : 32, whole.size(), wide ? 8 : 4);
    files.push_back({"sections_far.so", sections_far});
    // A Windows DLL whose one section lies past the end of the file.
    std::vector<unsigned char> pe(512, 0);
    pe[0] = 'M';
    pe[1] = 'Z';
    PutLe(pe, 0x3c, 0x80, 4);
    const unsigned char signature[] = {'P', 'E', 0, 0, 0x4c, 0x01, 1, 0};
    std::copy(signature, signature + sizeof signature, pe.begin() + 0x80);
    PutLe(pe, 0x80 + 20, 0, 2);                  // no optional header: the table follows at 0x98
    PutLe(pe, 0x98 + 16, 0x1000, 4);             // raw size
    PutLe(pe, 0x98 + 20, 0x200, 4);              // raw data at 512: the file's end
    files.push_back({"section_far.dll", pe});

    for (const auto& file : files) {
        SCOPED_TRACE(file.first);
        const std::string path = scratch.Path(file.first);
        WriteBytes(path, file.second);
        ExpectOneErrorLine(RunHost({"info", path}), path + " is damaged or cut short");
    }
    const std::string cut = scratch.Path("first5000.so");
    ExpectOneErrorLine(RunHost({"render", cut, "--seconds", "1", "--out", scratch.Path("out.wav")}), "damaged or cut short");
    ExpectOneErrorLine(RunHost({"validate", cut}), "damaged or cut short", "validate: error: ");
    ExpectOneErrorLine(RunHost({"plot", "impulse", cut, "--out", scratch.Path("p.png")}), "damaged or cut short");
    // The deliverable itself still loads.
    EXPECT_EQ(RunHost({"info", sieve}).exit_code, 0);
}

// A .wav that would pass 4 GiB is RF64; smaller ones stay plain WAV; AIFF,
// which cannot grow past 4 GiB, is refused before a byte is written. The
// limit is made small here so the path is taken with small files.
TEST(AudioWriterLimits, Rf64PastTheLimitAndRefusalWhereThereIsNone) {
    Scratch scratch;
    std::vector<float> samples(20000);
    for (size_t k = 0; k < samples.size(); ++k) samples[k] = static_cast<float>(k % 200) / 200.0f - 0.5f;
    sehost::WriteOptions small;
    small.classic_limit = 4096 + 16 + 40000;  // header room and 10000 mono float frames
    std::string error;
    for (const int64_t frames : {int64_t{10000}, int64_t{20000}}) {
        SCOPED_TRACE(frames);
        small.frames = frames;
        const std::string path = scratch.Path("f" + std::to_string(frames) + ".wav");
        auto writer = sehost::AudioWriter::Create(path, 1, 48000, sehost::SampleEncoding::Float32, small, &error);
        ASSERT_TRUE(writer) << error;
        EXPECT_EQ(writer->rf64(), frames > 10000);
        ASSERT_TRUE(writer->Write(samples.data(), frames, &error)) << error;
        ASSERT_TRUE(writer->Commit(&error)) << error;
        const auto bytes = ReadBytes(path);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), frames > 10000 ? "RF64" : "RIFF");
        int rate = 0;
        const auto back = toolstest::ReadAudio(path, &rate);
        EXPECT_EQ(rate, 48000);
        ASSERT_EQ(back[0].size(), static_cast<size_t>(frames));
        for (int64_t k = 0; k < frames; ++k) ASSERT_EQ(back[0][static_cast<size_t>(k)], samples[static_cast<size_t>(k)]);
    }

    small.frames = 20000;
    EXPECT_FALSE(sehost::AudioWriter::Create(scratch.Path("big.aiff"), 1, 48000, sehost::SampleEncoding::Float32, small,
                                             &error));
    EXPECT_NE(error.find("holds at most 4 GiB"), std::string::npos) << error;
    // More frames than announced never wrap a plain header round.
    small.frames = 10000;
    auto writer = sehost::AudioWriter::Create(scratch.Path("over.wav"), 1, 48000, sehost::SampleEncoding::Float32,
                                              small, &error);
    ASSERT_TRUE(writer) << error;
    ASSERT_TRUE(writer->Write(samples.data(), 10000, &error)) << error;
    EXPECT_FALSE(writer->Write(samples.data(), 1000, &error));
    EXPECT_NE(error.find("4 GiB"), std::string::npos) << error;
    writer.reset();
    EXPECT_EQ(scratch.Files(), (std::vector<std::string>{"f10000.wav", "f20000.wav"}));
}

// An RF64 file of more than 4 GiB, made sparse: the reader sees its whole
// length (a 32-bit size would have wrapped it to a few seconds).
TEST(AudioWriterLimits, ReadsAnRf64FileLargerThan4GiB) {
    Scratch scratch;
    const std::string path = scratch.Path("big.wav");
    sehost::WriteOptions options;
    options.classic_limit = 0;  // RF64 from the first byte
    options.frames = 1000;
    std::string error;
    std::vector<float> samples(1000, 0.25f);
    {
        auto writer = sehost::AudioWriter::Create(path, 1, 48000, sehost::SampleEncoding::Float32, options, &error);
        ASSERT_TRUE(writer) << error;
        ASSERT_TRUE(writer->Write(samples.data(), 1000, &error)) << error;
        ASSERT_TRUE(writer->Commit(&error)) << error;
    }
    auto bytes = ReadBytes(path);
    ASSERT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "ds64");
    size_t data = 0;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at) + 4);
        if (id == "data") {
            data = at + 8;
            break;
        }
        uint32_t size = 0;
        std::memcpy(&size, &bytes[at + 4], 4);
        at += 8 + size + (size & 1);
    }
    ASSERT_GT(data, 0u);
    const uint64_t frames = (UINT64_C(5) << 30) / 4;  // 5 GiB of mono floats
    const uint64_t file_size = data + frames * 4;
    PutLe(bytes, 20, file_size - 8, 8);  // ds64: RIFF size, data size, sample count
    PutLe(bytes, 28, frames * 4, 8);
    PutLe(bytes, 36, frames, 8);
    WriteBytes(path, bytes);
    if (truncate(path.c_str(), static_cast<off_t>(file_size)) != 0) GTEST_SKIP() << "no sparse file here: " << std::strerror(errno);

    auto reader = sehost::AudioReader::Open(path, &error);
    ASSERT_TRUE(reader) << error;
    EXPECT_EQ(static_cast<uint64_t>(reader->format().frames), frames);
    std::vector<float> head(1000);
    ASSERT_EQ(reader->Read(head.data(), 1000), 1000);
    EXPECT_EQ(head, samples);
}

// Replacing an output keeps its permissions; a symbolic link is followed
// and its target replaced, the link staying a link; a loop of links is one
// error line.
TEST(SeHostOutputFiles, KeepPermissionsAndFollowLinks) {
    if (toolstest::Deliverable("se_purewave").empty()) GTEST_SKIP() << "se_purewave is not built yet";
    Scratch scratch;
    const auto render = [&](const std::string& out, const char* seconds) {
        return RunHost({"render", "se_purewave", "--seconds", seconds, "--out", out, "-q"});
    };
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0664}}) {
        const std::string out = scratch.Path("mode.wav");
        ASSERT_EQ(render(out, "0.1").exit_code, 0);
        chmod(out.c_str(), mode);
        ASSERT_EQ(render(out, "0.2").exit_code, 0);
        EXPECT_EQ(ModeOf(out), mode);
        EXPECT_EQ(toolstest::ReadAudio(out)[0].size(), 9600u);
    }
    const mode_t mask = umask(0);
    umask(mask);
    ASSERT_EQ(render(scratch.Path("new.wav"), "0.1").exit_code, 0);
    EXPECT_EQ(ModeOf(scratch.Path("new.wav")), 0666 & ~mask);

    // A link, a relative link into a folder, a dangling link.
    mkdir(scratch.Path("sub").c_str(), 0755);
    ASSERT_EQ(render(scratch.Path("sub/target.wav"), "0.1").exit_code, 0);
    chmod(scratch.Path("sub/target.wav").c_str(), 0600);
    ASSERT_EQ(symlink("sub/target.wav", scratch.Path("link.wav").c_str()), 0);
    ASSERT_EQ(symlink("nowhere.wav", scratch.Path("sub/dangling.wav").c_str()), 0);
    ASSERT_EQ(render(scratch.Path("link.wav"), "0.2").exit_code, 0);
    ASSERT_EQ(render(scratch.Path("sub/dangling.wav"), "0.3").exit_code, 0);
    struct stat info;
    ASSERT_EQ(lstat(scratch.Path("link.wav").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(ModeOf(scratch.Path("sub/target.wav")), 0600u);
    EXPECT_EQ(toolstest::ReadAudio(scratch.Path("sub/target.wav"))[0].size(), 9600u);
    EXPECT_EQ(toolstest::ReadAudio(scratch.Path("sub/nowhere.wav"))[0].size(), 14400u);

    // Pictures alike.
    ASSERT_EQ(RunHost({"plot", "signal", scratch.Path("sub/target.wav"), "--out", scratch.Path("sub/pic.png")}).exit_code, 0);
    chmod(scratch.Path("sub/pic.png").c_str(), 0600);
    ASSERT_EQ(symlink("sub/pic.png", scratch.Path("pic.png").c_str()), 0);
    const auto picture = RunHost({"plot", "signal", scratch.Path("new.wav"), "--out", scratch.Path("pic.png")});
    ASSERT_EQ(picture.exit_code, 0) << picture.err;
    ASSERT_EQ(lstat(scratch.Path("pic.png").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(ModeOf(scratch.Path("sub/pic.png")), 0600u);
    EXPECT_TRUE(toolstest::IsPng(scratch.Path("sub/pic.png")));

    ASSERT_EQ(symlink("loop_b.wav", scratch.Path("loop_a.wav").c_str()), 0);
    ASSERT_EQ(symlink("loop_a.wav", scratch.Path("loop_b.wav").c_str()), 0);
    ExpectOneErrorLine(render(scratch.Path("loop_a.wav"), "0.1"), "symbolic links do not end in a file");
    EXPECT_EQ(scratch.Files(), (std::vector<std::string>{"link.wav", "loop_a.wav", "loop_b.wav", "mode.wav", "new.wav",
                                                         "pic.png", "sub"}));
}

// Any of the signals that end a render (Ctrl-C, kill, a closed terminal,
// Ctrl-\) removes the unfinished file.
TEST(SeHostSignals, EveryStopSignalRemovesThePartialFile) {
    if (toolstest::Deliverable("se_purewave").empty()) GTEST_SKIP() << "se_purewave is not built yet";
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(sig));
        Scratch scratch, logs;
        const std::string err_path = logs.Path("stderr.txt");
        std::vector<std::string> args = {SE_HOST_PATH, "render", "se_purewave", "--seconds", "3600", "--format",
                                         "pcm16", "--out", scratch.Path("long.wav"), "-q"};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, SE_HOST_PATH, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // Wait for the unfinished file, then stop the render.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (scratch.Files().empty() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(scratch.Files().size(), 1u);
        kill(pid, sig);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(ReadTextFile(err_path), "se_host: error: interrupted; no file written\n");
        EXPECT_TRUE(scratch.Files().empty());
    }
}

// The file I/O goes in chunks of many frames whatever the block size, and
// the module still gets the block size asked for: T-Glide at 0 V passes its
// input through exactly, at block 1, at a size that does not divide the
// chunk, and at the largest block.
TEST(SeHostChunks, ChunkedFilesCarryEverySampleAtEveryBlockSize) {
    if (toolstest::Deliverable("se_glide").empty()) GTEST_SKIP() << "se_glide is not built yet";
    Scratch scratch;
    std::vector<float> noise(40000);
    uint32_t seed = 99;
    for (auto& x : noise) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
    toolstest::WriteWav(scratch.Path("in.wav"), {noise}, 48000);
    for (const char* block : {"1", "7", "8192"}) {
        SCOPED_TRACE(block);
        const std::string out = scratch.Path(std::string("out") + block + ".wav");
        const auto r = RunHost({"render", "se_glide", "--in", scratch.Path("in.wav"), "--set", "Smooth Rate=0",
                                "--block", block, "--out", out, "-q"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(toolstest::ReadAudio(out)[0], noise);
    }
}

// Counts the system calls of a render with strace; the total at block 1 is
// compared with the total at block 4096 (a ratio, not a time).
// -1 with `why` when the traced run fails (LeakSanitizer, for one, refuses
// to run under ptrace).
int64_t CountSystemCalls(const std::vector<std::string>& args, const std::string& log, std::string* why) {
    std::vector<std::string> command = {"strace", "-f", "-c", "-o", log, SE_HOST_PATH};
    command.insert(command.end(), args.begin(), args.end());
    const auto r = toolstest::RunProgram(command);
    if (r.exit_code != 0) {
        *why = r.err.substr(0, 300);
        return -1;
    }
    std::ifstream file(log);
    std::string line;
    int64_t total = -1;
    while (std::getline(file, line)) {
        if (line.find(" total") == std::string::npos) continue;
        std::istringstream fields(line);
        double percent = 0, seconds = 0;
        int64_t usecs = 0;
        fields >> percent >> seconds >> usecs >> total;
    }
    return total;
}

TEST(SeHostChunks, BlockOneMakesNoSystemCallPerFrame) {
    if (toolstest::Deliverable("se_sieve").empty()) GTEST_SKIP() << "se_sieve is not built yet";
    if (toolstest::RunProgram({"strace", "-o", "/dev/null", "true"}).exit_code != 0)
        GTEST_SKIP() << "strace is missing or cannot trace here (scripts/setup.sh installs it)";
    Scratch scratch;
    const int64_t frames = 48000;
    toolstest::WriteWav(scratch.Path("in.wav"), {std::vector<float>(static_cast<size_t>(frames), 0.25f)}, 48000);
    std::string why;
    const auto calls = [&](const char* block) {
        return CountSystemCalls({"render", "se_sieve", "--in", scratch.Path("in.wav"), "--out",
                                 scratch.Path("out.wav"), "--block", block, "-q"},
                                scratch.Path(std::string("strace") + block + ".txt"), &why);
    };
    const int64_t at_one = calls("1"), at_4096 = calls("4096");
    if (at_one < 0 || at_4096 < 0) GTEST_SKIP() << "se_host does not run under strace in this build: " << why;
    // One read and one write per frame would be 96,000 calls.
    EXPECT_LT(static_cast<double>(at_one), 1.5 * static_cast<double>(at_4096) + 20.0)
        << at_one << " calls at block 1, " << at_4096 << " at block 4096";
    EXPECT_LT(at_one, frames / 50);
}

// A picture that fails says why, in the plotting script's own words, and
// blames matplotlib only when a module is missing.
TEST(SeHostPlotFailures, TheRealCauseIsReported) {
    Scratch scratch;
    toolstest::WriteWav(scratch.Path("in.wav"), {std::vector<float>(480, 0.1f)}, 48000);
    const auto fake_python = [&](const std::string& name, const std::string& message) {
        const std::string path = scratch.Path(name);
        toolstest::WriteText(path, "#!/bin/sh\necho 'Traceback (most recent call last):' >&2\necho \"" + message +
                                       "\" >&2\nexit 1\n");
        chmod(path.c_str(), 0755);
        return path;
    };
    const auto full = RunHost({"plot", "signal", scratch.Path("in.wav"), "--out", scratch.Path("p.png"), "--python",
                               fake_python("full.sh", "plot.py: error: cannot write p.png: No space left on device")});
    ExpectOneErrorLine(full, "the plotting script failed: cannot write p.png: No space left on device");
    EXPECT_EQ(full.err.find("matplotlib"), std::string::npos) << full.err;
    const auto missing = RunHost({"plot", "signal", scratch.Path("in.wav"), "--out", scratch.Path("p.png"), "--python",
                                  fake_python("bare.sh", "ModuleNotFoundError: No module named 'matplotlib'")});
    ExpectOneErrorLine(missing, "No module named 'matplotlib'; the script needs matplotlib and numpy");
    EXPECT_EQ(scratch.Files(), (std::vector<std::string>{"bare.sh", "full.sh", "in.wav"}));
}

}  // namespace
