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
    TOOLSTEST_REQUIRE_DELIVERABLES();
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

// Stderr less the output-level warnings, which some modules' defaults raise
// (TB-Hall's unfed inputs stand at 8 V) whatever value is under test.
std::string WithoutLevelWarnings(const std::string& err) {
    std::istringstream lines(err);
    std::string kept, line;
    while (std::getline(lines, line))
        if (line.find("would clip") == std::string::npos && line.find("samples clipped") == std::string::npos)
            kept += line + "\n";
    return kept;
}

// The LV2 bundle's port symbols are names se_host takes for the pins: every
// input port of every bundle, given its symbol, renders as given its pin's
// name (a control over the noise, an audio input as a constant).
TEST(SeHostNames, LvTwoSymbolsNameThePins) {
    TOOLSTEST_REQUIRE_DELIVERABLES();
    Scratch scratch;
    const std::string noise = NoiseFile(scratch);
    int inputs = 0, renamed = 0;
    for (const char* module : setest::kDeliverables) {
        SCOPED_TRACE(module);
        const std::string bundle = scratch.Path(std::string(module) + ".lv2");
        const auto lv2 = RunHost({"lv2", module, "--out", bundle, "--quiet"});
        if (lv2.exit_code != 0 && Has(lv2.err, "64-bit Linux")) GTEST_SKIP() << lv2.err;
        ASSERT_EQ(lv2.exit_code, 0) << lv2.err;
        std::ifstream file(bundle + "/" + module + ".ttl");
        std::stringstream ttl;
        ttl << file.rdbuf();
        const std::string text = ttl.str();
        // A control's test feeds noise to the module's audio input, where it has one.
        const bool takes_audio = text.find("a lv2:InputPort , lv2:AudioPort") != std::string::npos;
        const std::regex port(
            R"re(a lv2:InputPort , lv2:(\w+) ;\s*lv2:index \d+ ;\s*lv2:symbol "([^"]+)" ;\s*lv2:name "([^"]+)")re");
        for (std::sregex_iterator it(text.begin(), text.end(), port), end; it != end; ++it, ++inputs) {
            const bool audio = (*it)[1] == "AudioPort";
            const std::string symbol = (*it)[2], name = (*it)[3];
            SCOPED_TRACE(symbol + " / " + name);
            renamed += Lower(symbol) != Lower(name);
            std::vector<std::string> by_name, by_symbol;
            if (!audio && takes_audio) by_name = by_symbol = {"--in", noise};
            by_name.insert(by_name.end(), {"--set", name + "=2"});
            by_symbol.insert(by_symbol.end(), {"--set", symbol + "=2"});
            std::string err_name, err_symbol;
            const auto a = Render(scratch, module, by_name, "name.wav", &err_name);
            // The same file name for both, since a level warning names its file.
            const auto b = Render(scratch, module, by_symbol, "name.wav", &err_symbol);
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
    TOOLSTEST_REQUIRE_DELIVERABLES();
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

// A bare number far outside a pin's volts and within its real unit's reach
// is refused with the spelling meant; one near the volts, or beyond what the
// unit reaches too, stays volts and earns the range warning only. The line
// between lies one range width beyond the range (Pitch: 0 to 10.77 V).
TEST(SeHostValues, BareNumbersMeantInTheRealUnit) {
    TOOLSTEST_REQUIRE_DELIVERABLES();
    Scratch scratch;
    const std::string out = scratch.Path("out.wav");
    toolstest::WriteText(scratch.Path("events.txt"), "0.01 Cut=1000\n");
    const auto render = [&](const std::string& module, std::vector<std::string> args) {
        std::vector<std::string> command = {"render", module, "--seconds", "0.05", "--quiet", "--out", out};
        command.insert(command.end(), args.begin(), args.end());
        return command;
    };
    struct Case {
        std::vector<std::string> args;
        std::string says;  // the error; empty where the number is volts
        std::string warns;  // then: the warning, or "" for none
    };
    const std::vector<Case> cases = {
        {render("se_sieve", {"--set", "Cut=1000"}),
         "Cut: 1000 as volts lies far outside 0.5406 V to 10.76 V; did you mean 1000Hz? (the cutoff; write 1000V for "
         "volts)", ""},
        {render("se_sieve", {"--at", "0.01", "Cut=1000"}), "--at: Cut: 1000 as volts", ""},
        {render("se_sieve", {"--events", scratch.Path("events.txt")}), "events.txt:1: Cut: 1000 as volts", ""},
        {render("se_purewave", {"--set", "Pitch=440"}), "did you mean 440Hz?", ""},
        {render("se_purewave", {"--set", "Pitch=22"}), "did you mean 22Hz?", ""},
        {render("se_purewave", {"--set", "Freq Scale=1", "--set", "Pitch=1000"}), "did you mean 1000Hz?", ""},
        {render("se_hall", {"--set", "Mix=30"}), "Mix: 30 as volts lies far outside -5 V to 5 V; did you mean 30%?", ""},
        {render("se_sieve", {"--set", "Cut=7"}), "", ""},
        {render("se_sieve", {"--set", "Cut=1000Hz"}), "", ""},
        {render("se_sieve", {"--set", "Cut=-5"}), "", "Cut: -5 V lies outside"},
        {render("se_sieve", {"--set", "Cut=1000V"}), "", "Cut: 1000 V lies outside"},
        {render("se_purewave", {"--set", "Pitch=21"}), "", "Pitch: 21 V lies outside"},
        {render("se_purewave", {"--set", "Freq Scale=1", "--set", "Pitch=20"}), "", ""},
        {render("se_sieve", {"--set", "Gain=-100"}), "", "Gain: -100 V lies outside"},
        {render("se_sieve", {"--set", "Q=20"}), "", "Q: 20 V lies outside"},  // no q reaches 20
        {render("se_glide", {"--set", "Smooth Rate=50"}), "", "Smooth Rate: 50 V lies outside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 1]);
        const auto r = RunHost(c.args);
        if (!c.says.empty()) {
            toolstest::ExpectOneErrorLine(r, c.says);
            continue;
        }
        EXPECT_EQ(r.exit_code, 0) << r.err;
        if (c.warns.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.err.rfind("se_host: warning: " + c.warns, 0), 0u) << r.err;
        }
    }
    // A patch file's plain number is read alike.
    toolstest::WriteText(scratch.Path("p.json"), R"({"seconds": 0.05, "modules": [
        {"name": "f", "module": "se_sieve", "set": {"Cut": 1000}}], "outputs": ["f.Output"]})");
    toolstest::ExpectOneErrorLine(RunHost({"patch", scratch.Path("p.json"), "--out", out}),
                                  "modules[0].set.Cut: f.Cut: 1000 as volts lies far outside");
}

// The ends of a range, as a warning prints them, are values the pin takes
// without a word, in volts and in the unit: typed back, every end of every
// control's range renders cleanly.
TEST(SeHostValues, RangeEndsAsPrintedAreWithinTheRange) {
    TOOLSTEST_REQUIRE_DELIVERABLES();
    Scratch scratch;
    const std::string out = scratch.Path("out.wav");
    struct Pin {
        const char* module;
        std::vector<std::string> args;  // list entries in force
        const char* pin;
    };
    const std::vector<Pin> pins = {
        {"se_sieve", {}, "Cut"}, {"se_sieve", {}, "Q"}, {"se_sieve", {"--set", "Mode=Peak"}, "Q"},
        {"se_sieve", {"--set", "Mode=Band Pass CSG"}, "Q"}, {"se_sieve", {}, "Gain"},
        {"se_sieve", {"--rate", "44100"}, "Cut"}, {"se_hall", {}, "Size"}, {"se_hall", {}, "Width"},
        {"se_hall", {}, "Damp"}, {"se_hall", {}, "Mix"}, {"se_glide", {}, "Smooth Rate"},
        {"se_purewave", {}, "Pitch"}, {"se_purewave", {"--set", "Freq Scale=1"}, "Pitch"},
    };
    const std::regex warning(R"re(: (\S+) V lies outside (\S+) V to (\S+) V(?: \((?:[a-z -]|\(-60 dB\))+ (\S+(?: [a-zA-Z%]+)?) to (\S+(?: [a-zA-Z%]+)?)(?: at \d+ Hz)?\))?;)re");
    int ends = 0;
    for (const Pin& p : pins) {
        SCOPED_TRACE(std::string(p.module) + " " + p.pin + (p.args.empty() ? "" : " " + p.args[1]));
        const auto run = [&](const std::string& value) {
            std::vector<std::string> command = {"render", p.module, "--seconds", "0.02", "--quiet", "--out", out};
            command.insert(command.end(), p.args.begin(), p.args.end());
            command.insert(command.end(), {"--set", std::string(p.pin) + "=" + value});
            return RunHost(command);
        };
        const auto far = run("-1000V");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(far.err, m, warning)) << far.err;
        std::vector<std::string> values = {m[2].str() + "V", m[3].str() + "V"};
        for (int i : {4, 5}) {
            std::string value = m[i];
            if (value.empty() || value.find("inf") != std::string::npos) continue;
            // A plain coefficient is written with its x, or it would read as volts.
            if (value.find(' ') == std::string::npos) value += "x";
            values.push_back(value);
        }
        for (const std::string& value : values) {
            SCOPED_TRACE(value);
            const auto r = run(value);
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(WithoutLevelWarnings(r.err), "");
            ++ends;
        }
    }
    EXPECT_GE(ends, 40);
}

// The messages at the ends of a range: a value just past an end reads
// outside the printed end; one the host sends as the very sample of an end
// is within; a time past the longest says so; no number runs to dozens of
// digits; Purewave says what it plays past half the rate, and plays it.
TEST(SeHostValues, MessagesAtTheEnds) {
    TOOLSTEST_REQUIRE_DELIVERABLES();
    Scratch scratch;
    const std::string out = scratch.Path("out.wav");
    const auto render = [&](const std::string& module, std::vector<std::string> args) {
        std::vector<std::string> command = {"render", module, "--quiet", "--out", out};
        if (std::find(args.begin(), args.end(), "--seconds") == args.end())
            command.insert(command.end(), {"--seconds", "0.02"});
        command.insert(command.end(), args.begin(), args.end());
        return RunHost(command);
    };
    struct Case {
        const char* module;
        std::vector<std::string> args;
        std::string err;  // the whole of stderr; "" for none
    };
    const std::vector<Case> cases = {
        {"se_purewave", {"--set", "Pitch=10.77"},
         "se_host: warning: Pitch: 10.77 V lies outside 0 V to 10.76 V (pitch 13.75 Hz to 24 kHz at 48000 Hz); the "
         "oscillator runs at 24.01 kHz, past half the rate, and sounds at 23.99 kHz\n"},
        {"se_purewave", {"--set", "Pitch=10.76"}, ""},
        {"se_purewave", {"--set", "Pitch=-1V"},
         "se_host: warning: Pitch: -1 V lies outside 0 V to 10.76 V (pitch 13.75 Hz to 24 kHz at 48000 Hz); the "
         "oscillator runs at 6.875 Hz\n"},
        {"se_purewave", {"--set", "Freq Scale=1", "--set", "Pitch=-2V"},
         "se_host: warning: Pitch: -2 V lies outside 0 V to 24 V (pitch 0 Hz to 24 kHz at 48000 Hz); the oscillator "
         "runs at -2 kHz and sounds at 2 kHz\n"},
        {"se_sieve", {"--set", "Gain=48dB"}, ""},
        {"se_sieve", {"--set", "Gain=-120dB"}, ""},
        {"se_sieve", {"--set", "Gain=24V"}, ""},
        {"se_sieve", {"--set", "Gain=24.001"},
         "se_host: warning: Gain: 24.001 V lies outside -60 V to 24 V (gain -120 dB to 48 dB); the module limits it\n"},
        {"se_sieve", {"--set", "Cut=24kHz"}, ""},
        {"se_glide", {"--set", "Smooth Rate=2.28ms"}, ""},
        {"se_glide", {"--set", "Smooth Rate=2.281ms"},
         "se_host: error: Smooth Rate: 2.281 ms is out of reach: the ramp time spans 2.229 us to 2.28 ms (0.001 V to "
         "10 V)\n"},
        {"se_purewave", {"--seconds", "1e12s"},
         "se_host: error: --seconds: \"1e12s\" is too long (at most 2.345e+10 s at 48000 Hz)\n"},
        {"se_purewave", {"--at", "1e300", "Pitch=1"}, "se_host: error: --at: \"1e300\" is too long (at most "},
        {"se_purewave", {"--seconds", "0.02", "--rate", "96000", "--at", "3e10", "Pitch=1"},
         "se_host: error: --at: \"3e10\" is too long (at most 1.172e+10 s at 96000 Hz)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 1]);
        const auto r = render(c.module, c.args);
        EXPECT_EQ(r.exit_code != 0, Has(c.err, "error:")) << r.err;
        if (c.err.empty() || c.err.back() == '\n') {
            EXPECT_EQ(r.err, c.err);
        } else {
            EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
        }
    }
    // Huge values: short numbers in every message.
    const std::regex long_number(R"(\d{13,})");
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--set", "Cut=1e38V"}, {"--set", "Cut=3e38"}, {"--set", "Gain=3e38dB"}, {"--set", "Cut=1e38raw"},
             {"--set", "Q=-3.4e38x"}, {"--seconds", "1e300"}, {"--at", "1e30smp", "Cut=1"}, {"--set", "Cut=1e39V"}}) {
        SCOPED_TRACE(args[1]);
        const auto r = render("se_sieve", args);
        EXPECT_NE(r.err, "");
        EXPECT_FALSE(std::regex_search(r.err, long_number)) << r.err;
    }
    // Pitch=11V: 28.16 kHz, past half the rate, sounds at 19.84 kHz; the
    // zero crossings of a second of it count that frequency.
    const auto fold = render("se_purewave", {"--seconds", "1", "--set", "Pitch=11V"});
    EXPECT_EQ(fold.exit_code, 0);
    EXPECT_TRUE(Has(fold.err, "; the oscillator runs at 28.16 kHz, past half the rate, and sounds at 19.84 kHz\n"))
        << fold.err;
    const auto wave = toolstest::ReadAudio(out);
    ASSERT_EQ(wave.size(), 1u);
    int crossings = 0;
    for (size_t i = 1; i < wave[0].size(); ++i) crossings += (wave[0][i - 1] < 0) != (wave[0][i] < 0);
    EXPECT_NEAR(crossings / 2.0, 19840.0, 20.0);
}

// The command line: --jobs takes 1 or more; --help shows a repeatable
// option as given once per value; a usage error names its subcommand's help.
TEST(SeHostOptions, JobsRepeatsAndHelp) {
    TOOLSTEST_REQUIRE_DELIVERABLES();
    Scratch scratch;
    toolstest::WriteWav(scratch.Path("a.wav"), {std::vector<float>(480, 0.1f)}, 48000);
    for (const char* jobs : {"0", "-1", "1.5", "many"}) {
        SCOPED_TRACE(jobs);
        toolstest::ExpectOneErrorLine(
            RunHost({"render", "se_sieve", "--in", scratch.Path("a.wav"), "--out-dir", scratch.Path("out"), "--jobs", jobs}),
            std::string("--jobs: \"") + jobs + "\" is no number of files at once (1 to 4096) (see se_host render --help)");
    }
    EXPECT_EQ(scratch.Files(), std::vector<std::string>{"a.wav"});
    const auto one = RunHost({"render", "se_sieve", "--in", scratch.Path("a.wav"), "--out-dir", scratch.Path("out"),
                              "--jobs", "1", "--quiet"});
    EXPECT_EQ(one.exit_code, 0) << one.err;

    struct Help {
        std::vector<std::string> command;
        std::vector<std::string> shows;
    };
    const std::vector<Help> helps = {
        {{"render", "--help"},
         {"--set PIN=VALUE [--set ...]", "--at TIME PIN=VALUE [--at ...]", "--in-pin PIN [--in-pin ...]",
          "--out-pin PIN [--out-pin ...]"}},
        {{"patch", "--help"}, {"--set MODULE.PIN=VALUE [--set ...]"}},
        {{"plot", "response", "--help"}, {"--set PIN=VALUE [--set ...]"}},
        {{"--help"}, {"--module-dir DIR [--module-dir ...]"}},
    };
    for (const Help& h : helps) {
        const auto r = RunHost(h.command);
        EXPECT_EQ(r.exit_code, 0);
        for (const auto& text : h.shows) EXPECT_TRUE(Has(r.out, text)) << text << " missing in\n" << r.out;
        // (--in FILE ... does take several files at once.)
        EXPECT_FALSE(std::regex_search(r.out, std::regex(R"((PIN|VALUE|DIR) \.\.\.)"))) << r.out;
    }
    // Each --set takes one value; the one too many is named, with the help to read.
    const std::string out = scratch.Path("o.wav");
    struct Usage {
        std::vector<std::string> args;
        std::string says;
    };
    const std::vector<Usage> usages = {
        {{"render", "se_sieve", "--seconds", "0.1", "--out", out, "--set", "Cut=3", "Q=2"},
         "Q=2 (see se_host render --help)"},
        {{"render", "se_sieve", "--seconds", "0.1", "--out", out, "--in-pin", "Input", "Cut"},
         "Cut (see se_host render --help)"},
        {{"--module-dir", scratch.dir(), "plot", "response", "--frob"}, "--frob (see se_host plot response --help)"},
        {{"patch", "--frob"}, "(see se_host patch --help)"},
        {{"--frob"}, "(see se_host --help)"},
    };
    for (const Usage& u : usages) {
        SCOPED_TRACE(u.says);
        toolstest::ExpectOneErrorLine(RunHost(u.args), u.says);
    }
}

}  // namespace
