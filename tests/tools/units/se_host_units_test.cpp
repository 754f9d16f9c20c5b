// se_host, end to end, where it speaks the pins' meanings: info and its
// JSON, list, the README's pin tables, and the pictures' labels, smoothing,
// --each, warnings and format errors.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/tool_harness.h"

namespace {

using toolstest::RunHost;
using toolstest::Scratch;

// Runs the se_host command through RunHost and compares its exit code, its two output streams and
// the files it writes with literal text and numbers, so a change of wording or rounding in the
// host's output shows up here. The info and list tests read standard output, as plain text or
// parsed as JSON. The plot tests write into a Scratch directory of their own; curves come back
// through ReadCsv as columns, which are then measured or checked point by point. The tests share
// no state, so they can run in any order.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(SeHostMeanings, InfoShowsDescriptionsUnitsRangesAndDefaults) {
    TOOLSTEST_REQUIRE_DELIVERABLES();
    const auto r = RunHost({"info", "se_sieve"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The ends follow from 5 V = 440 Hz and one octave per volt: 5 + log2(20 / 440) = 0.5406 V,
    // and 5 + log2(24000 / 440) = 10.77 V. EXPECT rather than ASSERT lets one run report every
    // missing text.
    for (const char* text : {"1 Cut (control): cutoff or centre frequency", "0.5406 V to 10.77 V",
                             "= 20 Hz to 24 kHz", "default 5 V = 440 Hz", "bandwidth (Mode 1, 2)", "octaves",
                             "6 Peak: Gain around the centre"})
        EXPECT_TRUE(Has(r.out, text)) << text << " missing in:\n" << r.out;
    // The top cutoff follows the rate.
    const auto slow = RunHost({"info", "se_sieve", "--rate", "44100"});
    EXPECT_TRUE(Has(slow.out, "= 20 Hz to 22.05 kHz")) << slow.out;
    const auto glide = RunHost({"info", "se_glide"});
    EXPECT_TRUE(Has(glide.out, "default 5 V = 71.32 us")) << glide.out;
    EXPECT_TRUE(Has(glide.out, "0 V or below (or unconnected) lets the input through")) << glide.out;
    const auto pitch = RunHost({"info", "se_purewave"});
    EXPECT_TRUE(Has(pitch.out, "default 5 V = 440 Hz (A4)")) << pitch.out;
    const auto bad = RunHost({"info", "se_sieve", "--rate", "5"});
    EXPECT_NE(bad.exit_code, 0);
}

TEST(SeHostMeanings, InfoJsonGivesTheNumbers) {
    TOOLSTEST_REQUIRE_DELIVERABLES();
    // At 44100 the top of the cutoff is 22050 Hz, which differs from the 24 kHz shown without
    // --rate, so a range that ignored the option would fail below.
    const auto r = RunHost({"info", "se_sieve", "--json", "--rate", "44100"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto info = nlohmann::json::parse(r.out);
    EXPECT_EQ(info["sample_rate"], 44100.0);
    const auto& cut = info["pins"][1];
    EXPECT_EQ(cut["role"], "control");
    EXPECT_EQ(cut["default_volts"], 5.0);
    const auto& reading = cut["readings"][0];
    EXPECT_EQ(reading["unit"], "hertz");
    EXPECT_EQ(reading["lv2_unit"], "http://lv2plug.in/ns/extensions/units#hz");
    EXPECT_EQ(reading["default"], 440.0);
    EXPECT_NEAR(reading["range"][0].get<double>(), 20.0, 1e-3);
    EXPECT_EQ(reading["range"][1], 22050.0);
    // The top is the first sample that reaches half the rate.
    const double top_volts = reading["range_volts"][1].get<double>();
    EXPECT_GE(top_volts, 5.0 + std::log2(22050.0 / 440.0));
    // A sample is a tenth of the volts, here about 1.0647, where neighbouring floats lie 1.2e-7
    // apart, or 1.2e-6 V. The 2e-6 therefore leaves room for one float step above the exact
    // 10.6471 V, while the check before it forbids any step below.
    EXPECT_NEAR(top_volts, 5.0 + std::log2(22050.0 / 440.0), 2e-6);
    EXPECT_TRUE(reading["rate_dependent"].get<bool>());
    const auto& q = info["pins"][2]["readings"];
    ASSERT_EQ(q.size(), 5u);
    EXPECT_EQ(q[2]["when"]["pin"], "Mode");
    // The condition holds entry numbers, not entry names, so reordering the Mode list changes what
    // is expected here.
    EXPECT_EQ(q[2]["when"]["entries"], nlohmann::json({1, 2}));
    EXPECT_EQ(info["pins"][5]["entry_descriptions"].size(), 9u);
    EXPECT_EQ(info["pins"][5]["default_entry"], 0);

    // A level of no signal at all is no number: null.
    const auto hall = nlohmann::json::parse(RunHost({"info", "se_hall", "--json"}).out);
    EXPECT_TRUE(hall["pins"][8]["readings"][1]["range"][0].is_null());
    // The default is a float widened to double, about 0.83999997. The plain literal 0.84 is a
    // different double and would not compare equal.
    EXPECT_EQ(hall["pins"][5]["readings"][0]["default"], static_cast<double>(0.84f));
}

TEST(SeHostMeanings, ListShowsTheDeliverablesOnTheSearchPath) {
    TOOLSTEST_REQUIRE_DELIVERABLES();
    const auto r = RunHost({"list"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The quotes are part of the expected text, and so is the space before the closing one in the
    // reverb's name: a host that trimmed names would fail.
    for (const char* text : {"T-Sieve", "\"Tessamoor Biquad Multimode\"", "\"Tessamoor SE Reverb \"", "T-Glide",
                             "Purewave", "se_purewave.so"})
        EXPECT_TRUE(Has(r.out, text)) << text << " missing in:\n" << r.out;
    // The fixtures beside them are no deliverables: left out, or named with --all.
    EXPECT_FALSE(Has(r.out, "fixture_no_main"));

    const auto json = nlohmann::json::parse(RunHost({"list", "--json"}).out);
    int tables = 0;
    // Only entries that have a pin table are counted, so a listed module without one does not
    // disturb the total.
    for (const auto& entry : json) tables += entry["pin_table"].get<bool>() ? 1 : 0;
    EXPECT_EQ(tables, 4);

    Scratch scratch;
    // A text file with a module's extension cannot be loaded. It must appear under --all, with a
    // parenthesis after its name, and stay out of the plain list without making either run fail.
    toolstest::WriteText(scratch.Path("not_a_module.so"), "text");
    const auto all = RunHost({"--module-dir", scratch.dir(), "list", "--all"});
    ASSERT_EQ(all.exit_code, 0) << all.err;
    EXPECT_TRUE(Has(all.out, "not_a_module.so (")) << all.out;
    EXPECT_FALSE(Has(RunHost({"--module-dir", scratch.dir(), "list"}).out, "not_a_module.so"));
}

// The README's tables are the generator's output for the modules as built.
TEST(SeHostMeanings, ReadmePinTablesAreCurrent) {
    TOOLSTEST_REQUIRE_DELIVERABLES();
    std::string generated;
    // The outputs are joined in the order of kDeliverables, so the README must hold its tables in
    // that same order.
    for (const char* module : setest::kDeliverables) {
        const auto r = RunHost({"info", module, "--markdown"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        generated += r.out;
    }
    std::ifstream file(std::string(SE_TEST_SOURCE_DIR) + "/README.md");
    std::stringstream readme;
    readme << file.rdbuf();
    const std::string text = readme.str();
    const std::string begin = "<!-- pin tables: begin (scripts/readme_pins.sh) -->\n\n";
    const size_t from = text.find(begin);
    const size_t to = text.find("\n\n<!-- pin tables: end -->");
    // Both marks must be found before the text is cut out: npos would wrap in the arithmetic of
    // substr and give a meaningless start or length.
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    while (!generated.empty() && generated.back() == '\n') generated.pop_back();
    // The marks take in the blank lines around the tables, and the generated text has lost its
    // trailing newlines, so what remains must match character for character.
    EXPECT_EQ(text.substr(from + begin.size(), to - from - begin.size()), generated)
        << "run scripts/readme_pins.sh";
}

// One curve per column after the frequency.
std::vector<std::vector<double>> ReadCsv(const std::string& path, std::string* header) {
    std::ifstream file(path);
    std::getline(file, *header);
    std::vector<std::vector<double>> columns;
    for (std::string line; std::getline(file, line);) {
        std::stringstream row(line);
        std::string cell;
        // Columns are created as cells first reach them: a row "20,-3.5" adds 20 to column 0 and
        // -3.5 to column 1. Rows are not padded, and a cell that does not start with a number
        // makes std::stod throw.
        for (size_t c = 0; std::getline(row, cell, ','); ++c) {
            if (columns.size() <= c) columns.emplace_back();
            columns[c].push_back(std::stod(cell));
        }
    }
    return columns;
}

// Adds up the sizes of the steps between neighbours: {0, 3, 1} gives 3 + 2 = 5, while the steady
// climb {0, 1, 3} gives only 3. Ripple thus counts for more than slope. Fewer than two points give
// 0.
double Roughness(const std::vector<double>& curve) {
    double sum = 0.0;
    for (size_t i = 1; i < curve.size(); ++i) sum += std::fabs(curve[i] - curve[i - 1]);
    return sum;
}

TEST(SeHostPictures, SmoothingEachAndWarnings) {
    TOOLSTEST_REQUIRE_DELIVERABLES();
    Scratch scratch;
    // The reverb's comb-filtered response, raw and in third-octave bands.
    ASSERT_EQ(RunHost({"plot", "response", "se_hall", "--csv", scratch.Path("raw.csv")}).exit_code, 0);
    const auto smooth = RunHost({"plot", "response", "se_hall", "--smooth", "1/3", "--csv", scratch.Path("smooth.csv")});
    ASSERT_EQ(smooth.exit_code, 0) << smooth.err;
    std::string header;
    const auto raw = ReadCsv(scratch.Path("raw.csv"), &header);
    // This call overwrites the header of the raw file, so the name checked next is that of the
    // smoothed curve.
    const auto bands = ReadCsv(scratch.Path("smooth.csv"), &header);
    EXPECT_EQ(header, "frequency_hz,TB-Hall L Out (dB)");
    ASSERT_EQ(raw.size(), 2u);
    ASSERT_EQ(bands.size(), 2u);
    EXPECT_LT(Roughness(bands[1]), Roughness(raw[1]) / 4.0);

    // An all pass is flat, smoothed or not.
    const auto flat = RunHost({"plot", "response", "se_sieve", "--set", "Mode=All Pass", "--smooth", "1/6", "--csv",
                               scratch.Path("flat.csv")});
    ASSERT_EQ(flat.exit_code, 0) << flat.err;
    const auto flat_columns = ReadCsv(scratch.Path("flat.csv"), &header);
    for (double db : flat_columns[1]) EXPECT_NEAR(db, 0.0, 0.05);

    // One curve per value of a stream pin, labelled with pin, volts and the
    // reading (what the module makes of a value it limits); such a value
    // gets one warning line and the curves are drawn.
    const auto each = RunHost({"plot", "response", "se_sieve", "--each", "Q=1,3,99", "--csv", scratch.Path("q.csv")});
    ASSERT_EQ(each.exit_code, 0) << each.err;
    ReadCsv(scratch.Path("q.csv"), &header);
    // The volts stay as given and only the reading is limited: 99 V is labelled with q 0.999, the
    // value at the 10 V end of the range.
    EXPECT_EQ(header, "frequency_hz,Q = 1 V (q 0.1) (dB),Q = 3 V (q 0.3) (dB),Q = 99 V (q 0.999) (dB)");
    EXPECT_EQ(each.err, "se_host: warning: Q: 99 V lies outside 0 V to 10 V (q 9.999e-05 to 0.999); the module "
                        "limits it\n");
    const auto mode = RunHost({"plot", "response", "se_sieve", "--set", "Mode=12", "--csv", scratch.Path("m.csv")});
    EXPECT_EQ(mode.exit_code, 0);
    // A number outside the list is a warning, not an error: the plot still succeeds.
    EXPECT_EQ(mode.err, "se_host: warning: Mode: 12 is no entry of the list (0 to 8)\n");
    const auto not_list = RunHost({"plot", "response", "se_sieve", "--each", "Cut", "--csv", scratch.Path("c.csv")});
    // Without values, --each can only step through the entries of a list. Cut has none, so the run
    // must fail and say how to give them.
    EXPECT_NE(not_list.exit_code, 0);
    EXPECT_TRUE(Has(not_list.err, "Cut is not a list pin: give its values, Cut=1,3,5")) << not_list.err;
}

TEST(SeHostPictures, SpectrogramLabelsAndFormats) {
    Scratch scratch;
    std::vector<float> left(24000), right(24000, 0.25f);  // a sweep and a constant
    for (size_t k = 0; k < left.size(); ++k) {
        const double t = static_cast<double>(k) / 48000.0;
        // The phase is 2 pi (100 t + 4000 t^2), so the frequency is its slope, 100 + 8000 t: it
        // rises from 100 Hz to 4100 Hz over the half second, not to 2100 Hz.
        left[k] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * (100.0 + 4000.0 * t) * t));
    }
    toolstest::WriteWav(scratch.Path("in.wav"), {left, right}, 48000);
    const auto r = RunHost({"plot", "spectrogram", scratch.Path("in.wav"), "--labels", "L Out,R Out", "--out",
                            scratch.Path("spectrogram.png")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(toolstest::IsPng(scratch.Path("spectrogram.png")));
    const auto signal = RunHost({"plot", "signal", scratch.Path("in.wav"), "--out", scratch.Path("signal.svg")});
    ASSERT_EQ(signal.exit_code, 0) << signal.err;

    const auto labels = RunHost({"plot", "signal", scratch.Path("in.wav"), "--labels", "one", "--out",
                                 scratch.Path("x.png")});
    EXPECT_NE(labels.exit_code, 0);
    // One label for two channels is refused rather than used for the first channel alone.
    EXPECT_TRUE(Has(labels.err, "has 2 channels and 1 labels were given")) << labels.err;

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"plot", "signal", scratch.Path("in.wav"), "--out", scratch.Path("x.jpg")},
          std::vector<std::string>{"plot", "spectrogram", scratch.Path("in.wav"), "--out", scratch.Path("x.gif")},
          std::vector<std::string>{"plot", "response", "se_sieve", "--out", scratch.Path("x.bmp")}}) {
        const auto bad = RunHost(args);
        EXPECT_NE(bad.exit_code, 0);
        // Exactly one line may be printed, so the format complaint must come without a second
        // message or a usage text.
        EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1) << bad.err;
        EXPECT_TRUE(Has(bad.err, "unsupported picture format")) << bad.err;
    }
    // The exact list also proves that the refused runs left no x.png, x.jpg, x.gif or x.bmp
    // behind, and that signal.svg was really written.
    EXPECT_EQ(scratch.Files(), (std::vector<std::string>{"in.wav", "signal.svg", "spectrogram.png"}));
}

}  // namespace
