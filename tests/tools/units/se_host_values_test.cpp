// se_host, end to end, reading values in real units: every spelling once
// through --set, a unit that depends on a list pin given in any order, the
// same for timed changes and patch files, the errors for values out of
// reach or in the old raw spelling, and the one-line warnings.
//
// A value in a real unit must reach the module as the sample the units
// library resolves it to in the render's context: each render is compared,
// sample for sample, with the render of that very sample given raw. Where
// the pin's unit has a closed form, the sample is also checked against it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "modules/pin_meanings/pin_meaning.h"
#include "tests/tools/tool_harness.h"
#include "tools/common/units.h"

namespace {

using toolstest::RunHost;
using toolstest::Scratch;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The sample the units library resolves `text` to for `pin` of `module`,
// with the list pins' entries `choices`, at 48 kHz.
float Resolved(const char* module, const char* pin, std::vector<std::pair<int32_t, int32_t>> choices,
               const std::string& text) {
    const pinmeaning::ModuleMeaning* table = pinmeaning::FindByName(module);
    EXPECT_NE(table, nullptr) << module;
    if (!table) return 0.0f;
    pinmeaning::Context context;
    context.choices = std::move(choices);
    units::Resolved resolved;
    std::string error;
    EXPECT_TRUE(units::Resolve(table, table->Pin(pin), pin, context, text, &resolved, &error)) << error;
    return resolved.sample;
}

std::string Raw(float sample) {
    char text[40];
    std::snprintf(text, sizeof text, "%.9graw", static_cast<double>(sample));
    return text;
}

// A mono noise file: every control of a filter or reverb shows in it.
std::string NoiseFile(const Scratch& scratch) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);  // narrow band passes stay below full scale
    std::vector<float> samples(4800);
    for (float& s : samples) s = noise(random);
    const std::string path = scratch.Path("noise.wav");
    toolstest::WriteWav(path, {samples}, 48000);
    return path;
}

// A render of `module` with `args` (after the output); fails the test unless
// it succeeds without a word.
std::vector<std::vector<float>> Render(const Scratch& scratch, const std::string& module, const std::string& in,
                                       std::vector<std::string> args) {
    std::vector<std::string> command = {"render", module, "--out", scratch.Path("out.wav"), "--quiet"};
    if (in.empty()) {
        command.insert(command.end(), {"--seconds", "0.1"});
    } else {
        command.insert(command.end(), {"--in", in});
    }
    command.insert(command.end(), args.begin(), args.end());
    const auto r = RunHost(command);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return toolstest::ReadAudio(scratch.Path("out.wav"));
}

TEST(SeHostValues, EverySpellingReachesTheModuleAsItsSample) {
    TOOLSTEST_REQUIRE_DELIVERABLES();
    Scratch scratch;
    const std::string noise = NoiseFile(scratch);
    struct Case {
        const char* module;
        bool input;                         // noise on the audio input
        const char* pin;
        const char* text;
        std::vector<std::string> others;    // more --set values, after this one
        std::vector<std::pair<int32_t, int32_t>> choices;  // their list entries, for the library
        double volts;                       // from the unit's closed form; NAN: none
        double tolerance;
    };
    const Case cases[] = {
        {"se_sieve", true, "Cut", "7", {}, {}, 7.0, 1e-6},
        {"se_sieve", true, "Cut", "7V", {}, {}, 7.0, 1e-6},
        {"se_sieve", true, "Cut", "0.07raw", {}, {}, 0.7, 1e-6},
        {"se_sieve", true, "Cut", "1000Hz", {}, {}, 5.0 + std::log2(1000.0 / 440.0), 1e-5},
        {"se_sieve", true, "Cut", "1.5kHz", {}, {}, 5.0 + std::log2(1500.0 / 440.0), 1e-5},
        {"se_sieve", true, "Gain", "-6dB", {"Mode=Peak"}, {{5, 6}}, -3.0, 1e-5},
        // Q reads as octaves with a band pass only: Mode given after Q.
        {"se_sieve", true, "Q", "1.5oct", {"Mode=Band Pass CSG"}, {{5, 1}}, NAN, 0.0},
        {"se_sieve", true, "Q", "0.25x", {}, {}, NAN, 0.0},
        {"se_purewave", false, "Pitch", "A5", {}, {}, 6.0, 1e-5},
        {"se_purewave", false, "Pitch", "C#3", {}, {}, 5.0 + std::log2(138.591315488 / 440.0), 1e-5},
        // 1 kHz per volt on the other scale, given after the pitch.
        {"se_purewave", false, "Pitch", "2kHz", {"Freq Scale=1 Volt/kHz"}, {{2, 1}}, 2.0, 1e-5},
        {"se_hall", true, "Mix", "30%", {}, {}, -2.0, 1e-5},
        {"se_hall", true, "Size", "2.5s", {}, {}, NAN, 0.0},
        {"se_glide", true, "Smooth Rate", "1ms", {}, {}, NAN, 0.0},
        {"se_glide", true, "Smooth Rate", "80us", {}, {}, NAN, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.module) + " " + c.pin + "=" + c.text);
        const float sample = Resolved(c.module, c.pin, c.choices, c.text);
        if (!std::isnan(c.volts)) {
            EXPECT_NEAR(static_cast<double>(sample) * 10.0, c.volts, c.tolerance);
        }
        std::vector<std::string> given = {"--set", std::string(c.pin) + "=" + c.text};
        std::vector<std::string> raw = {"--set", std::string(c.pin) + "=" + Raw(sample)};
        for (const auto& other : c.others) {
            given.insert(given.end(), {"--set", other});
            raw.insert(raw.end(), {"--set", other});
        }
        const auto out = Render(scratch, c.module, c.input ? noise : "", given);
        EXPECT_EQ(out, Render(scratch, c.module, c.input ? noise : "", raw));
        // The value matters: without it the output differs.
        std::vector<std::string> without;
        for (const auto& other : c.others) without.insert(without.end(), {"--set", other});
        EXPECT_NE(out, Render(scratch, c.module, c.input ? noise : "", without));
    }
}

// A timed Stream value in a unit that depends on a list pin is read with the
// entry in force at its time, whichever is given first.
TEST(SeHostValues, TimedChangesReadTheListInForceAtTheirTime) {
    TOOLSTEST_REQUIRE_DELIVERABLES();
    Scratch scratch;
    const std::string noise = NoiseFile(scratch);
    const float peak = Resolved("se_sieve", "Q", {{5, 6}}, "0.25oct");
    const float band = Resolved("se_sieve", "Q", {{5, 1}}, "0.25oct");
    ASSERT_NE(peak, band);
    const auto expected = Render(scratch, "se_sieve", noise,
                                 {"--set", "Mode=Peak", "--at", "0.02", "Mode=Band Pass CSG", "--at", "0.05",
                                  "Q=" + Raw(band), "--at", "0.06", "Mode=Peak", "--at", "0.08", "Q=" + Raw(peak)});
    EXPECT_EQ(Render(scratch, "se_sieve", noise,
                     {"--at", "0.08", "Q=0.25oct", "--at", "0.05", "Q=0.25oct", "--at", "0.06", "Mode=Peak", "--at",
                      "0.02", "Mode=Band Pass CSG", "--set", "Mode=Peak"}),
              expected);
    toolstest::WriteText(scratch.Path("events.txt"),
                         "0.08 Q=0.25oct\n0.05 Q=0.25oct  # band pass by then\n0.06 Mode=Peak\n0.02 Mode=1\n");
    EXPECT_EQ(Render(scratch, "se_sieve", noise, {"--events", scratch.Path("events.txt"), "--set", "Mode=6"}), expected);
}

TEST(SeHostValues, ValuesOutOfReachAndTheOldRawSpellingAreOneError) {
    TOOLSTEST_REQUIRE_DELIVERABLES();
    Scratch scratch;
    toolstest::WriteText(scratch.Path("events.txt"), "0.01 Q=2oct\n");
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const auto render = [&](const char* module, std::vector<std::string> args) {
        std::vector<std::string> command = {"render", module, "--seconds", "0.1", "--out", scratch.Path("out.wav")};
        command.insert(command.end(), args.begin(), args.end());
        return command;
    };
    const Case cases[] = {
        {render("se_sieve", {"--set", "Cut=99kHz"}),
         "Cut: 99 kHz is out of reach: the cutoff spans 20 Hz to 24 kHz (0.5406 V to 10.76 V) at 48000 Hz"},
        {render("se_sieve", {"--set", "Cut=30kHz", "--rate", "96000"}), ""},  // reachable at this rate
        {render("se_glide", {"--set", "Smooth Rate=1s"}), "Smooth Rate: 1000 ms is out of reach"},
        {render("se_sieve", {"--set", "Cut=0.7s"}),
         "Cut: \"0.7s\": Cut takes no times (a raw sample is written 0.7raw, not 0.7s)"},
        {render("se_sieve", {"--set", "Q=2oct"}), "Q: \"2oct\": octaves apply to Q with Mode 1, 2 or 6 (now 0)"},
        {render("se_sieve", {"--events", scratch.Path("events.txt")}),
         "events.txt:1: Q: \"2oct\": octaves apply to Q with Mode 1, 2 or 6 (now 0)"},
        {render("se_purewave", {"--set", "Pitch=1dB"}), "Pitch: \"1dB\": Pitch takes no decibels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 1]);
        const auto r = RunHost(c.args);
        if (c.says.empty()) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            std::remove(scratch.Path("out.wav").c_str());
            continue;
        }
        toolstest::ExpectOneErrorLine(r, c.says);
        FILE* file = std::fopen(scratch.Path("out.wav").c_str(), "rb");
        EXPECT_EQ(file, nullptr) << "an output file was left";
        if (file) std::fclose(file);
    }
}

// Values the module limits: one warning line each, the render runs.
TEST(SeHostValues, LimitedValuesWarnOnceAndRender) {
    TOOLSTEST_REQUIRE_DELIVERABLES();
    Scratch scratch;
    toolstest::WriteText(scratch.Path("events.txt"), "# a comment\n0.02 Mode=12\n");
    struct Case {
        std::vector<std::string> args;
        std::string warning;
    };
    const Case cases[] = {
        {{"--set", "Cut=99V"}, "Cut: 99 V lies outside 0.5406 V to 10.76 V (cutoff 20 Hz to 24 kHz at 48000 Hz)"},
        {{"--set", "Mode=12"}, "Mode: 12 is no entry of the list (0 to 8)"},
        {{"--at", "0.01", "Gain=99V"}, "--at: Gain: 99 V lies outside -60 V to 24 V"},
        {{"--events", scratch.Path("events.txt")}, "events.txt:2: Mode: 12 is no entry of the list"},
    };
    struct ModuleCase {
        const char* module;
        Case c;
    };
    std::vector<ModuleCase> all;
    for (const Case& c : cases) all.push_back({"se_sieve", c});
    // The range follows the list in force at the change: 20 V of pitch is
    // within the kHz scale, 15 V beyond the octave scale.
    all.push_back({"se_purewave",
                   {{"--set", "Freq Scale=1", "--at", "0.02", "Pitch=20V", "--at", "0.05", "Freq Scale=0", "--at", "0.06",
                     "Pitch=15V"},
                    "--at: Pitch: 15 V lies outside 0 V to 10.76 V"}});
    for (const ModuleCase& m : all) {
        const Case& c = m.c;
        SCOPED_TRACE(c.warning);
        std::vector<std::string> command = {"render", m.module, "--seconds", "0.1", "--quiet", "--out",
                                            scratch.Path("out.wav")};
        command.insert(command.end(), c.args.begin(), c.args.end());
        const auto r = RunHost(command);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err.rfind("se_host: warning: ", 0), 0u) << r.err;
        EXPECT_TRUE(Has(r.err, c.warning)) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(toolstest::ReadAudio(scratch.Path("out.wav")).size(), 1u);
    }
}

// A patch in real units: the list that decides Q's unit is fed by a signal
// listed after the module's values; out-of-range values warn with their place.
TEST(SeHostValues, PatchFileInRealUnits) {
    TOOLSTEST_REQUIRE_DELIVERABLES();
    Scratch scratch;
    const auto text = [&](const std::string& pitch, const std::string& cut, const std::string& q,
                          const std::string& gain) {
        return std::string(R"({"seconds": 0.1, "modules": [
          {"name": "osc", "module": "se_purewave", "set": {"Pitch": ")") + pitch + R"("}},
          {"name": "f", "module": "se_sieve", "set": {"Cut": ")" + cut + R"(", "Q": ")" + q + R"("}}],
          "wires": [["osc.Signal Out", "f.Input"]],
          "signals": [{"to": "f.Mode", "steps": [[0, "Band Pass CSG"], ["0.05s", "Peak"]]},
                      {"to": "f.Gain", "steps": [[0, ")" + gain + R"("], ["0.06s", "99V"]]}],
          "outputs": ["f.Output"]})";
    };
    toolstest::WriteText(scratch.Path("units.json"), text("A3", "2kHz", "1oct", "-6dB"));
    toolstest::WriteText(scratch.Path("raw.json"),
                         text(Raw(Resolved("se_purewave", "Pitch", {}, "A3")), Raw(Resolved("se_sieve", "Cut", {}, "2kHz")),
                              Raw(Resolved("se_sieve", "Q", {{5, 1}}, "1oct")), Raw(Resolved("se_sieve", "Gain", {}, "-6dB"))));
    const auto units = RunHost({"patch", scratch.Path("units.json"), "--out", scratch.Path("units.wav"), "--quiet"});
    ASSERT_EQ(units.exit_code, 0) << units.err;
    EXPECT_EQ(units.err, "se_host: warning: " + scratch.Path("units.json") +
                             ": signals[1].steps[1]: f.Gain: 99 V lies outside -60 V to 24 V (gain -120 dB to 48 dB); "
                             "the module limits it\n");
    const auto raw = RunHost({"patch", scratch.Path("raw.json"), "--out", scratch.Path("raw.wav"), "--quiet"});
    ASSERT_EQ(raw.exit_code, 0) << raw.err;
    EXPECT_EQ(toolstest::ReadAudio(scratch.Path("units.wav")), toolstest::ReadAudio(scratch.Path("raw.wav")));
    // The shipped example patch in real units renders without a word.
    const auto shipped = RunHost({"patch", std::string(SE_TEST_SOURCE_DIR) + "/tools/se_host/patches/units.json",
                                  "--out", scratch.Path("shipped.wav"), "--quiet"});
    EXPECT_EQ(shipped.exit_code, 0) << shipped.err;
    EXPECT_EQ(shipped.err, "");
}

}  // namespace
