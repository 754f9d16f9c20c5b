// se_host, end to end, taking names and values as people type them: modules
// by file, module or short name, pins in any letter case or by their LV2
// symbol, a suggestion for a name that is almost right; a bare number meant
// in the pin's real unit; and the messages at the ends of a pin's range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/tool_harness.h"

namespace {

using toolstest::RunHost;
using toolstest::Scratch;

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

#define REQUIRE_DELIVERABLES()                                                                   \
    for (const char* name : {"se_sieve", "se_hall", "se_glide", "se_purewave"})                 \
        if (toolstest::Deliverable(name).empty()) GTEST_SKIP() << name << " is not built yet"

std::string NoiseFile(const Scratch& scratch) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> samples(2400);
    for (float& s : samples) s = noise(random);
    const std::string path = scratch.Path("noise.wav");
    toolstest::WriteWav(path, {samples}, 48000);
    return path;
}

// Renders `module` with `args` into `out` (0.05 s, or the input's length);
// the file's samples, or nothing when the render fails.
std::vector<std::vector<float>> Render(const Scratch& scratch, const std::string& module, std::vector<std::string> args,
                                       const std::string& out, std::string* err = nullptr) {
    std::vector<std::string> command = {"render", module, "--quiet", "--out", scratch.Path(out)};
    if (std::find(args.begin(), args.end(), "--in") == args.end()) command.insert(command.end(), {"--seconds", "0.05"});
    command.insert(command.end(), args.begin(), args.end());
    const auto r = RunHost(command);
    if (err) *err = r.err;
    EXPECT_EQ(r.exit_code, 0) << module << ": " << r.err;
    if (r.exit_code != 0) return {};
    return toolstest::ReadAudio(scratch.Path(out));
}

// Every name a person might give a module or a pin reaches the same
// deliverable and pin as its own name: the render is the same file.
TEST(SeHostNames, ModulesAndPinsAsPeopleTypeThem) {
    REQUIRE_DELIVERABLES();
    Scratch scratch;
    const std::string noise = NoiseFile(scratch);
    struct Case {
        std::string module;            // as its file is named
        std::vector<std::string> set;  // as the module names its pins
        std::string other_module;      // as a person types them
        std::vector<std::string> other_set;
    };
    const std::vector<Case> cases = {
        {"se_sieve", {"--set", "Cut=3", "--set", "Mode=Peak", "--set", "Gain=12dB"},
         "T-Sieve", {"--set", "cut=3", "--set", "MODE=peak", "--set", "gain=12dB"}},
        {"se_sieve", {"--set", "Cut=3", "--set", "Q=2"}, "sieve", {"--set", "CUT=3", "--set", "q=2"}},
        {"se_sieve", {"--set", "Cut=3"}, "Sieve", {"--at", "0", "cut=3"}},
        {"se_glide", {"--set", "Smooth Rate=1ms"}, "glide", {"--set", "smooth_rate=1ms"}},
        {"se_glide", {"--set", "Smooth Rate=1ms"}, "T-Glide", {"--set", "smooth rate=1ms"}},
        {"se_glide", {"--set", "Smooth Rate=1ms"}, "SE_GLIDE", {"--set", "Smooth-Rate=1ms"}},
        {"se_hall", {"--set", "Mix=30%", "--set", "Size=2s"}, "TB-Hall", {"--set", "mix=30%", "--set", "size=2s"}},
        {"se_hall", {"--set", "Mix=30%"}, "hall", {"--set", "MIX=30%"}},
        {"se_purewave", {"--set", "Pitch=A3", "--set", "Freq Scale=0"}, "Purewave",
         {"--set", "pitch=A3", "--set", "freq_scale=0"}},
        {"se_purewave", {"--set", "Pitch=A3", "--out-pin", "Signal Out"}, "purewave",
         {"--set", "PITCH=A3", "--out-pin", "signal_out"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.other_module + " " + c.other_set[1]);
        std::vector<std::string> own = c.set, other = c.other_set;
        if (c.module != "se_purewave") {
            own.insert(own.end(), {"--in", noise});
            other.insert(other.end(), {"--in", noise});
        }
        const auto expected = Render(scratch, c.module, own, "own.wav");
        std::string err;
        const auto got = Render(scratch, c.other_module, other, "other.wav", &err);
        EXPECT_EQ(err, "");
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(got, expected);
        const auto plain = Render(scratch, c.module, c.module == "se_purewave" ? std::vector<std::string>{}
                                                                               : std::vector<std::string>{"--in", noise},
                                  "plain.wav");
        EXPECT_NE(expected, plain) << "the values changed nothing";
    }
}

// The LV2 bundle's port symbols are names se_host takes for the pins: every
// input port of every bundle, given its symbol, renders as given its pin's
// name (a control over the noise, an audio input as a constant).
TEST(SeHostNames, LvTwoSymbolsNameThePins) {
    REQUIRE_DELIVERABLES();
    Scratch scratch;
    const std::string noise = NoiseFile(scratch);
    int inputs = 0, renamed = 0;
    for (const char* module : {"se_sieve", "se_hall", "se_glide", "se_purewave"}) {
        SCOPED_TRACE(module);
        const std::string bundle = scratch.Path(std::string(module) + ".lv2");
        const auto lv2 = RunHost({"lv2", module, "--out", bundle, "--quiet"});
        if (lv2.exit_code != 0 && Has(lv2.err, "64-bit Linux")) GTEST_SKIP() << lv2.err;
        ASSERT_EQ(lv2.exit_code, 0) << lv2.err;
        std::ifstream file(bundle + "/" + module + ".ttl");
        std::stringstream ttl;
        ttl << file.rdbuf();
        const std::string text = ttl.str();
        const std::regex port(
            R"re(a lv2:InputPort , lv2:(\w+) ;\s*lv2:index \d+ ;\s*lv2:symbol "([^"]+)" ;\s*lv2:name "([^"]+)")re");
        for (std::sregex_iterator it(text.begin(), text.end(), port), end; it != end; ++it, ++inputs) {
            const bool audio = (*it)[1] == "AudioPort";
            const std::string symbol = (*it)[2], name = (*it)[3];
            SCOPED_TRACE(symbol + " / " + name);
            renamed += Lower(symbol) != Lower(name);
            std::vector<std::string> by_name, by_symbol;
            if (!audio && std::string(module) != "se_purewave") by_name = by_symbol = {"--in", noise};
            by_name.insert(by_name.end(), {"--set", name + "=2"});
            by_symbol.insert(by_symbol.end(), {"--set", symbol + "=2"});
            std::string err_name, err_symbol;
            const auto a = Render(scratch, module, by_name, "name.wav", &err_name);
            const auto b = Render(scratch, module, by_symbol, "symbol.wav", &err_symbol);
            EXPECT_FALSE(a.empty());
            EXPECT_EQ(a, b);
            EXPECT_EQ(err_name, err_symbol);
        }
    }
    EXPECT_GE(inputs, 12) << "too few input ports found in the bundles' descriptions";
    EXPECT_GE(renamed, 3) << "the symbols tested hardly differ from the names";
}

// A name that answers no module or pin is one error line, naming the one it
// lies close to where there is one.
TEST(SeHostNames, UnknownNamesSuggestTheClosest) {
    REQUIRE_DELIVERABLES();
    Scratch scratch;
    const std::string out = scratch.Path("out.wav");
    const auto render = [&](const std::string& module, std::vector<std::string> args) {
        std::vector<std::string> command = {"render", module, "--seconds", "0.05", "--out", out};
        command.insert(command.end(), args.begin(), args.end());
        return command;
    };
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const std::vector<Case> cases = {
        {render("sive", {}), "no deliverable named sive"},
        {render("sive", {}), "(did you mean se_sieve?)"},
        {render("T-Seive", {}), "(did you mean se_sieve?)"},
        {render("TB-Hal", {}), "(did you mean se_hall?)"},
        {render("purwave", {}), "(did you mean se_purewave?)"},
        {render("se_glid.so", {}), "(did you mean se_glide?)"},
        {render("se_sieve", {"--set", "Cutt=3"}),
         "unknown input pin \"Cutt\" on T-Sieve (did you mean \"Cut\"?); inputs: Input, Cut, Q, Gain, Mode"},
        {render("se_glide", {"--set", "smoth_rate=3ms"}), "(did you mean \"Smooth Rate\"?)"},
        {render("se_glide", {"--set", "smooth=3ms"}), "(did you mean \"Smooth Rate\"?)"},
        {render("se_purewave", {"--at", "0.01", "pich=3"}), "--at: unknown input pin \"pich\" on Purewave (did you mean \"Pitch\"?)"},
        {render("se_purewave", {"--out-pin", "signal"}), "unknown output pin \"signal\" on Purewave (did you mean \"Signal Out\"?)"},
        {render("se_purewave", {"--set", "signal_out=3"}), "Purewave.Signal Out is an output"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        toolstest::ExpectOneErrorLine(RunHost(c.args), c.says);
    }
    // Nothing close: no guess.
    for (const auto& args : {render("se_nothing_like_it", {}), render("se_sieve", {"--set", "Resonance=3"})}) {
        const auto r = RunHost(args);
        EXPECT_NE(r.exit_code, 0);
        EXPECT_FALSE(Has(r.err, "did you mean")) << r.err;
    }
    // The same in a patch file: wires, signals and values.
    const std::string patch = scratch.Path("p.json");
    toolstest::WriteText(patch, R"({"seconds": 0.05, "modules": [
        {"name": "osc", "module": "Purewave", "set": {"pitch": "A3"}},
        {"name": "f", "module": "sieve", "set": {"cut": "1kHz", "mode": "Peak"}}],
      "wires": [["osc.signal_out", "f.input"]],
      "signals": [{"to": "f.gain", "steps": [[0, "6dB"]]}],
      "outputs": ["f.output"]})");
    const auto ok = RunHost({"patch", patch, "--out", out, "--quiet"});
    EXPECT_EQ(ok.exit_code, 0) << ok.err;
    EXPECT_EQ(ok.err, "");
    toolstest::WriteText(patch, R"({"seconds": 0.05, "modules": [{"name": "osc", "module": "se_purewave"}],
      "outputs": ["osc.Signal Ot"]})");
    toolstest::ExpectOneErrorLine(RunHost({"patch", patch, "--out", out}),
                                  "unknown pin \"Signal Ot\" on osc (did you mean \"Signal Out\"?); pins: ");
}

}  // namespace
