// se_host info and render, end to end: the program's output files checked
// sample for sample against the same module driven by hand, and every error
// a person can run into answered with one line and no file left behind.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "host/instance.h"
#include "tests/tools/tool_harness.h"

namespace {

using toolstest::HandUpdate;
using toolstest::RunHost;
using toolstest::Scratch;

// The update a host signal makes at the start: Static with the value.
HandUpdate StaticAt0(int32_t pin, int32_t value = 0) { return {0, pin, PinStatus::Static, value}; }

using toolstest::ExpectOneErrorLine;

// Runs info twice, once with the module's name and text output, once with its file path and
// --json, so both ways of naming a module are exercised. The JSON is then compared with the pins
// of an instance created directly from the module's factory.
TEST(SeHostInfo, ShowsModuleAndPinTable) {
    TOOLSTEST_REQUIRE(purewave, "se_purewave");
    const auto r = RunHost({"info", "se_purewave"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const char* text : {"Purewave", "brannick Purewave", "Purewave module v 1.1", "Pitch", "Signal Out",
                             "setting", "0 (1 Volt/Octave)", "0 1 Volt/Octave, 1 1 Volt/kHz", "5 V"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text << " missing in:\n" << r.out;

    const auto j = RunHost({"info", purewave_path, "--json"});
    ASSERT_EQ(j.exit_code, 0) << j.err;
    const auto info = nlohmann::json::parse(j.out);
    sehost::Instance instance(purewave->factory());
    // Has to stop the test on a mismatch: info is const, and nlohmann's const operator[] does not
    // check an array index, so the loop below may only run when both pin lists have the same
    // length.
    ASSERT_EQ(info["pins"].size(), instance.pins().size());
    for (const auto& pin : instance.pins()) {
        // Looks the entry up by the pin's own index, so the JSON array must list the pins in index
        // order with no gaps.
        const auto& p = info["pins"][static_cast<size_t>(pin.index)];
        EXPECT_EQ(p["name"], pin.name);
        EXPECT_EQ(p["type"], pin.IsStream() ? "stream" : "list");
    }
    EXPECT_EQ(info["pins"][2]["choices"], nlohmann::json({"1 Volt/Octave", "1 Volt/kHz"}));
}

// A render with no input file at several rates and block sizes, with a
// timed change given in samples and as a raw sample value.
TEST(SeHostRender, MatchesTheModuleDrivenByHand) {
    TOOLSTEST_REQUIRE(purewave, "se_purewave");
    struct Case {
        int rate;
        int block;
    };
    // The block sizes place the change at sample 1000 differently: block 1 starts exactly there,
    // block 37 has it at offset 1 (27 * 37 = 999), and block 8192 has it deep inside the first
    // block. 20000 is no multiple of 37 or 8192, so those renders also end in a partial block (20
    // and 3616 samples).
    for (const Case c : {Case{8000, 1}, Case{44100, 37}, Case{192000, 8192}}) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, block " + std::to_string(c.block));
        Scratch scratch;
        const std::string out = scratch.Path("out.wav");
        // Covers both value notations: 6V has to reach the module as sample value 0.6, a tenth of
        // the volts, while 0.65raw is passed on unscaled.
        const auto r = RunHost({"render", "se_purewave", "--out", out, "--rate", std::to_string(c.rate), "--block",
                                std::to_string(c.block), "--seconds", "20000smp", "--set", "Pitch=6V", "--at",
                                "1000smp", "Pitch=0.65raw", "--set", "Freq Scale=1 Volt/Octave", "--quiet"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(r.out.empty() && r.err.empty()) << r.out << r.err;
        int rate = 0;
        const auto file = toolstest::ReadAudio(out, &rate);
        ASSERT_EQ(file.size(), 1u);
        EXPECT_EQ(rate, c.rate);

        sehost::Instance instance(purewave->factory());
        toolstest::OpenLikeHost(instance, static_cast<float>(c.rate), c.block, {0, 1, 2});
        // Each update is sample, pin, status, value. Pitch is a stream, so its level comes from
        // the function and the update at 1000 only announces the jump; Freq Scale is a list pin,
        // whose entry 0 travels in the update itself. The last argument names the output pin to
        // collect.
        const auto expected = toolstest::DriveByHand(
            instance, c.block, 20000, {{0, [](int64_t k) { return k < 1000 ? 0.6f : 0.65f; }}},
            {StaticAt0(0), StaticAt0(2), {1000, 0, PinStatus::OneOff, 0}}, {1});
        ASSERT_EQ(file[0].size(), expected[0].size());
        // Exact equality, not a tolerance: it holds only if the WAV stores the floats unrounded
        // and the host makes the same updates at the same samples.
        for (size_t k = 0; k < expected[0].size(); ++k) ASSERT_EQ(file[0][k], expected[0][k]) << "sample " << k;
    }
}

// The input file's channel feeds the audio input; the file's end turns its
// status Static and silence follows; changes come from an events file.
TEST(SeHostRender, FeedsTheInputFileAndAnEventsFile) {
    TOOLSTEST_REQUIRE(glide, "se_glide");
    Scratch scratch;
    std::vector<float> steps(3000);
    // A staircase of 0, 0.1 and 0.2 in steps of 400 samples, repeating every 1200. The last
    // sample, 2999, is 0.1 (2999 / 400 = 7, 7 % 3 = 1), so the silence from 3000 on is a real jump
    // in the input.
    for (size_t k = 0; k < steps.size(); ++k) steps[k] = static_cast<float>((k / 400) % 3) * 0.1f;
    toolstest::WriteWav(scratch.Path("in.wav"), {steps}, 44100);
    // The events file includes a comment and a blank line, both to be skipped, and two time units:
    // 0.02s is sample 882 at 44100 Hz, and 2500smp is taken as it stands.
    toolstest::WriteText(scratch.Path("events.txt"), "# rate changes\n0.02s Smooth Rate=3V\n\n2500smp Smooth Rate=0\n");
    const std::string out = scratch.Path("out.wav");
    // No --rate is given, so the expected 44100 Hz has to match the input file. The length of 3500
    // samples outlasts the 3000 in the file by 500, which is what makes the end of the input
    // visible.
    const auto r = RunHost({"render", "se_glide", "--in", scratch.Path("in.wav"), "--out", out, "--set",
                            "Smooth Rate=1", "--events", scratch.Path("events.txt"), "--seconds", "3500smp"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("1 channel (Output), 44100 Hz"), std::string::npos) << r.out;
    const auto file = toolstest::ReadAudio(out);

    sehost::Instance instance(glide->factory());
    toolstest::OpenLikeHost(instance, 44100.0f, 64, {0, 1, 2});
    // The guard at 3000 keeps the function from reading past the end of steps and supplies the
    // silence the host must feed there. The rate's levels 0.1, 0.3 and 0 are the 1, 3V and 0 of
    // the command and the events file: a number without a unit counts as volts.
    const auto expected = toolstest::DriveByHand(
        instance, 64, 3500,
        {{0, [&](int64_t k) { return k < 3000 ? steps[static_cast<size_t>(k)] : 0.0f; }},
         {1, [](int64_t k) { return k < 882 ? 0.1f : k < 2500 ? 0.3f : 0.0f; }}},
        {{0, 0, PinStatus::Streaming, 0},
         StaticAt0(1),
         {882, 1, PinStatus::OneOff, 0},
         {2500, 1, PinStatus::OneOff, 0},
         {3000, 0, PinStatus::Static, 0}},
        {2});
    ASSERT_EQ(file.size(), 1u);
    ASSERT_EQ(file[0].size(), 3500u);
    for (size_t k = 0; k < 3500; ++k) ASSERT_EQ(file[0][k], expected[0][k]) << "sample " << k;
}

// The filter reads its controls once per stretch: a change has to arrive as
// an update at its exact sample for the output to match.
TEST(SeHostRender, ChangesTakeEffectAtTheirExactSample) {
    TOOLSTEST_REQUIRE(sieve, "se_sieve");
    Scratch scratch;
    std::vector<float> noise(4000);
    // A fixed seed and unsigned arithmetic, which wraps by definition, give the same noise on
    // every run.
    uint32_t seed = 12345;
    for (auto& x : noise) {
        seed = seed * 1664525u + 1013904223u;
        // Dropping 8 bits leaves 24, which a float holds exactly; dividing by 2^24 and subtracting
        // 0.5 gives values from -0.5 up to just below 0.5.
        x = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
    toolstest::WriteWav(scratch.Path("noise.wav"), {noise}, 48000);
    const std::string out = scratch.Path("out.wav");
    // Both changes fall inside a block of 100: 10ms at 48000 Hz is sample 480, offset 80 of its
    // block, and 701 is offset 1. A host that moved changes to block boundaries would therefore
    // differ. Mode is set by entry name, not number.
    const auto r = RunHost({"render", "se_sieve", "--in", scratch.Path("noise.wav"), "--out", out, "--set", "Cut=6",
                            "--set", "Mode=Peak", "--set", "Gain=3V", "--at", "10ms", "Cut=8V", "--at", "701smp",
                            "Mode=low pass", "--block", "100", "-q"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto file = toolstest::ReadAudio(out);

    sehost::Instance instance(sieve->factory());
    toolstest::OpenLikeHost(instance, 48000.0f, 100, {0, 1, 3, 4, 5});
    // Pin 2 is not set on the command line yet is held at 0.5 here, so the host must supply that
    // level itself. Mode, pin 5, carries its entry in the update: 6 for Peak at the start, then 0
    // for low pass at 701. With no --seconds, the length follows the 4000 samples of the input.
    const auto expected = toolstest::DriveByHand(
        instance, 100, 4000,
        {{0, [&](int64_t k) { return noise[static_cast<size_t>(k)]; }},
         {1, [](int64_t k) { return k < 480 ? 0.6f : 0.8f; }},
         {2, [](int64_t) { return 0.5f; }},
         {3, [](int64_t) { return 0.3f; }}},
        {{0, 0, PinStatus::Streaming, 0},
         StaticAt0(1),
         StaticAt0(2),
         StaticAt0(3),
         StaticAt0(5, 6),
         {480, 1, PinStatus::OneOff, 0},
         {701, 5, PinStatus::OneOff, 0},
         {4000, 0, PinStatus::Static, 0}},
        {4});
    ASSERT_EQ(file.size(), 1u);
    for (size_t k = 0; k < 4000; ++k) ASSERT_EQ(file[0][k], expected[0][k]) << "sample " << k;
}

// No progress bar off a terminal; the output level scales the file only.
TEST(SeHostRender, IsQuietOffATerminalAndAppliesTheGain) {
    TOOLSTEST_REQUIRE(purewave, "se_purewave");
    Scratch scratch;
    // Leaves out --quiet on purpose: stderr must stay empty merely because it is not a terminal.
    const auto plain = RunHost({"render", "se_purewave", "--out", scratch.Path("plain.wav"), "--seconds", "5"});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_TRUE(plain.err.empty()) << plain.err;
    const auto soft = RunHost({"render", "se_purewave", "--out", scratch.Path("soft.wav"), "--seconds", "5", "--gain", "-6"});
    ASSERT_EQ(soft.exit_code, 0) << soft.err;
    const auto a = toolstest::ReadAudio(scratch.Path("plain.wav")), b = toolstest::ReadAudio(scratch.Path("soft.wav"));
    ASSERT_EQ(a[0].size(), b[0].size());
    // -6 dB is a factor of about 0.501. It is computed in double and rounded to float before
    // multiplying, and the exact comparison below depends on the host's arithmetic giving the same
    // rounding.
    const float factor = static_cast<float>(std::pow(10.0, -6.0 / 20.0));
    for (size_t k = 0; k < a[0].size(); ++k) ASSERT_EQ(b[0][k], a[0][k] * factor) << "sample " << k;
}

// A file that starts like an ELF or PE binary of the given kind.
void WriteFakeBinary(const std::string& path, bool elf, bool wide) {
    std::vector<unsigned char> bytes(256, 0);
    if (elf) {
        // The fifth byte is the ELF class, 1 for 32-bit and 2 for 64-bit; this is the field that
        // tells the two widths apart.
        const unsigned char head[] = {0x7f, 'E', 'L', 'F', static_cast<unsigned char>(wide ? 2 : 1), 1, 1};
        std::copy(head, head + sizeof head, bytes.begin());
    } else {
        bytes[0] = 'M';
        bytes[1] = 'Z';
        // Offset 0x3c of a DOS header holds the little-endian position of the PE header. The bytes
        // after it are zero, so this one byte points to 0x80, where the signature is copied below.
        bytes[0x3c] = 0x80;
        // The signature is followed by the machine type, low byte first: 0x8664 for 64-bit x86,
        // 0x014c for 32-bit.
        const unsigned char pe[] = {'P', 'E', 0, 0, static_cast<unsigned char>(wide ? 0x64 : 0x4c),
                                    static_cast<unsigned char>(wide ? 0x86 : 0x01)};
        std::copy(pe, pe + sizeof pe, bytes.begin() + 0x80);
    }
    // The stream is a temporary, so it is closed and flushed at the end of this statement, before
    // se_host is started on the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

TEST(SeHostErrors, OneLineNoOutputFile) {
    TOOLSTEST_REQUIRE(purewave, "se_purewave");
    Scratch scratch;
    const std::string out = scratch.Path("out.wav");
    toolstest::WriteWav(scratch.Path("three.wav"), {std::vector<float>(100), std::vector<float>(100), std::vector<float>(100)},
                        48000);
    toolstest::WriteText(scratch.Path("bad.wav"), "not audio at all");
    toolstest::WriteText(scratch.Path("text.so"), "not a library either");
    const bool host32 = sizeof(void*) == 4;
    // Passing host32 as wide yields the width this build does not have: a 64-bit build gets a
    // 32-bit header and the reverse. It relies on se_host having the same word size as this test.
    WriteFakeBinary(scratch.Path("other_width.so"), true, host32);
    WriteFakeBinary(scratch.Path("windows.dll"), false, false);
    const std::string fixtures = SE_TEST_BUILD_DIR "/fixtures";

    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // The rate and block cases sit one step outside each limit; the limits themselves, 8000 and
    // 192000 Hz with blocks of 1 and 8192, are rendered successfully in
    // MatchesTheModuleDrivenByHand. New cases should write only inside scratch, or the file check
    // at the end cannot see what they leave behind.
    const std::vector<Case> cases = {
        {{"render", "se_purewave", "--in", scratch.Path("missing.wav"), "--out", out}, "missing.wav: no such file"},
        {{"render", "se_glide", "--in", scratch.Path("bad.wav"), "--out", out}, "cannot read"},
        // Three channels are no multiple of TB-Hall's two inputs.
        {{"render", "se_hall", "--in", scratch.Path("three.wav"), "--out", out},
         "has 3 channels but TB-Hall has 2 audio inputs (L In (mono), R In)"},
        {{"render", "se_purewave", "--seconds", "1", "--out", out, "--set", "Pich=5"},
         "unknown input pin \"Pich\" on Purewave (did you mean \"Pitch\"?); inputs: Pitch, Freq Scale"},
        {{"render", "se_purewave", "--seconds", "1", "--out", out, "--set", "Signal Out=5"},
         "Purewave.Signal Out is an output"},
        {{"render", "se_purewave", "--seconds", "1", "--out", out, "--set", "Freq Scale=1 Volt/Hour"},
         "entries: 0 1 Volt/Octave, 1 1 Volt/kHz"},
        {{"render", "se_purewave", "--seconds", "1", "--out", out, "--set", "Pitch=five"}, "\"five\" is no value"},
        {{"render", "se_purewave", "--seconds", "1", "--out", out, "--at", "soon", "Pitch=5"}, "\"soon\" is not a time"},
        {{"render", "se_purewave", "--seconds", "1", "--out", out, "--rate", "7999"}, "outside 8000 to 192000 Hz"},
        {{"render", "se_purewave", "--seconds", "1", "--out", out, "--rate", "192001"}, "outside 8000 to 192000 Hz"},
        {{"render", "se_purewave", "--seconds", "1", "--out", out, "--block", "0"}, "outside 1 to 8192"},
        {{"render", "se_purewave", "--seconds", "1", "--out", out, "--block", "8193"}, "outside 1 to 8192"},
        {{"render", "se_purewave", "--out", out}, "give --seconds"},
        {{"render", "se_purewave", "--seconds", "1", "--out", scratch.Path("out.xyz")}, "cannot tell the file type"},
        {{"render", "se_purewave", "--seconds", "1", "--out", scratch.Path("no/such/dir/o.wav")}, "cannot write"},
        {{"render", "se_purewave", "--seconds", "1", "--out", scratch.Path("o.flac"), "--format", "float"},
         "cannot hold 1 channel of float"},
        {{"info", "se_nothing"}, "no deliverable named se_nothing"},
        {{"info", scratch.Path("text.so")}, "is not a deliverable: it is no shared library"},
        {{"info", fixtures + "/fixture_no_main.so"}, "is not a deliverable: it exports no \"main\""},
        {{"--module-dir", fixtures, "info", "fixture_null_main"}, "is not a deliverable: its main returned null"},
        {{"--module-dir", fixtures, "info", "fixture_no_pins"}, "is not a deliverable: it describes no pins"},
        {{"info", scratch.Path("other_width.so")},
         host32 ? "is a 64-bit deliverable and this se_host is 32-bit: the 64-bit build of se_host"
                : "is a 32-bit deliverable and this se_host is 64-bit: the 32-bit build of se_host"},
        {{"info", scratch.Path("windows.dll")}, "is a Windows DLL"},
        {{"render", "se_purewave", "--seconds", "1"}, "give --out FILE"},
        {{"frobnicate"}, "frobnicate"},
    };
    for (const Case& c : cases) {
        // Names the case in a failure, since all of them go through the same helper call.
        SCOPED_TRACE(c.args[0] + " ... " + c.says);
        ExpectOneErrorLine(RunHost(c.args), c.says);
    }
    // One check after the loop covers all cases: only the five input files made above may be in
    // the folder, so an out.wav, out.xyz or o.flac left by a failed render shows up here. A new
    // input file has to be added to this list.
    EXPECT_EQ(scratch.Files(), (std::vector<std::string>{"bad.wav", "other_width.so", "text.so", "three.wav",
                                                         "windows.dll"}));
}

// The deliverables of the other word size, where that build exists beside
// this one, get the same diagnosis as the fake headers above.
TEST(SeHostErrors, RealDeliverableOfTheOtherBuild) {
    const bool host32 = sizeof(void*) == 4;
    // Looks in the sibling build folder of the opposite width, native from a 32-bit build and
    // linux-x86 from a 64-bit one.
    const std::string other = std::string(SE_TEST_BUILD_DIR) + (host32 ? "/../native" : "/../linux-x86") + "/se_purewave.so";
    if (!std::ifstream(other)) GTEST_SKIP() << other << " is not built";
    ExpectOneErrorLine(RunHost({"info", other}), host32 ? "is a 64-bit deliverable" : "is a 32-bit deliverable");
    // The DLL is optional and passed over silently when absent. It is reached only if the
    // other-width library exists, because the skip above leaves the test.
    const std::string dll = std::string(SE_TEST_BUILD_DIR) + "/../win32/se_purewave.dll";
    if (std::ifstream(dll)) ExpectOneErrorLine(RunHost({"info", dll}), "is a Windows DLL");
}

}  // namespace
