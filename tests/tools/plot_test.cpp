// se_host plot: the pictures are written, and the response it measures from
// the filter's impulse response agrees with the filter's analytic response.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/tool_harness.h"

namespace {

using toolstest::RunHost;
using toolstest::Scratch;

// A stand-in for Python (--python) that keeps the job se_host hands the
// plotting script and writes a dummy picture: what the picture would say.
class JobRecorder {
public:
    explicit JobRecorder(const Scratch& scratch) : m_job(scratch.Path("job.json")), m_python(scratch.Path("python.sh")) {
        toolstest::WriteText(m_python, "#!/bin/sh\ncp \"$2\" '" + m_job +
                                           "'\npython3 -c 'import json,sys; open(json.load(open(sys.argv[1]))[\"out\"], "
                                           "\"w\").write(\"x\")' \"$2\"\n");
        chmod(m_python.c_str(), 0755);
    }
    // se_host plot with `args`, then the job it wrote.
    nlohmann::json Plot(std::vector<std::string> args) const {
        args.insert(args.begin(), "plot");
        args.insert(args.end(), {"--python", m_python});
        const auto r = RunHost(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::ifstream file(m_job);
        return nlohmann::json::parse(file, nullptr, false);
    }

private:
    std::string m_job, m_python;
};

std::vector<std::string> Labels(const nlohmann::json& job, const char* list) {
    std::vector<std::string> labels;
    for (const auto& entry : job[list]) labels.push_back(entry["label"].get<std::string>());
    return labels;
}

TEST(SeHostPlot, SignalPictureOfAFile) {
    Scratch scratch;
    // One second at 48 kHz. The right channel is a quarter of the left, peaks near 0.125 against
    // 0.5, so the picture is drawn from two channels that differ.
    std::vector<float> left(48000), right(48000);
    for (size_t k = 0; k < left.size(); ++k) {
        left[k] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(k) / 48000.0));
        right[k] = left[k] * 0.25f;
    }
    toolstest::WriteWav(scratch.Path("in.wav"), {left, right}, 48000);
    const auto r = RunHost({"plot", "signal", scratch.Path("in.wav"), "--out", scratch.Path("signal.png")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(toolstest::IsPng(scratch.Path("signal.png")));

    // A script that fails leaves no picture behind and says so in one line.
    const auto failed = RunHost({"plot", "signal", scratch.Path("in.wav"), "--out", scratch.Path("failed.png"),
                                 "--python", "/bin/false"});
    EXPECT_NE(failed.exit_code, 0);
    EXPECT_NE(failed.err.find("the plotting script failed"), std::string::npos) << failed.err;
    // The listing is compared whole: in.wav comes from the test and signal.png from the first run,
    // so a failed.png or a leftover work file of either run breaks it.
    EXPECT_EQ(scratch.Files(), (std::vector<std::string>{"in.wav", "signal.png"}));
}

TEST(SeHostPlot, ReverbImpulseAndDecay) {
    if (toolstest::Deliverable("se_hall").empty()) GTEST_SKIP() << "se_hall is not built yet";
    Scratch scratch;
    const auto r = RunHost({"plot", "impulse", "se_hall", "--set", "Size=8V", "--length", "1s", "--out",
                            scratch.Path("hall.png")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(toolstest::IsPng(scratch.Path("hall.png")));
}

// The nine designs of the filter, in double precision, from the same
// formulas the module follows; H(e^jw) straight from the six coefficients.
struct Coefficients {
    double b0, b1, b2, a0, a1, a2;
};

// Takes the settings in volts, 10 V being 1.0, and returns coefficients that are not divided by
// a0; ResponseDb takes a ratio, so a common factor cancels. The mode numbers follow the columns of
// the CSV. With the test's 5 V and 6 V, q is 0.5, bandwidth 2 and gain_db 12.
Coefficients Design(int mode, double f, double q_volts, double gain_volts, double rate) {
    const double sample_q = q_volts / 10.0;
    // The lower limit keeps q above 0, since t_q and the shelves divide by it.
    const double q = std::fmin(std::fmax(sample_q, 0.0001), 0.999);  // MapQ
    const double bandwidth = 4.0 * q;                                    // MapBandwidth
    // The limits are in units of 10 V, so the gain stays between -120 and 48 dB; 6 V gives 20 *
    // 0.6 = 12 dB.
    const double gain_db = 20.0 * std::fmin(std::fmax(gain_volts / 10.0, -6.0), 2.4);
    f = std::fmin(std::fmax(f, 1.0), rate / 2.0);
    const double w = 2.0 * M_PI * f / rate, cs = std::cos(w), sn = std::sin(w);
    // Divided by 40, not 20, so A is the square root of the linear gain: 12 dB gives about 1.995.
    // The peak multiplies by A above and divides by A below, which makes A * A, about 3.98, at its
    // centre.
    const double A = std::pow(10.0, gain_db / 40.0);
    const double t_q = 2.0 / std::fmin(q, 1.0) * sn;
    const double b_bp = std::fmin(std::fmax(bandwidth, 0.0001), 4.0);
    // The bandwidth counts in octaves here. At 880 Hz and 48 kHz w is about 0.1152, and two
    // octaves give t_bp of about 0.086.
    const double t_bp = std::sinh(b_bp * w * (M_LN2 / 2.0) / sn) * sn;
    switch (mode) {
    case 0: return {(1 - cs) / 2, 1 - cs, (1 - cs) / 2, 1 + t_q, -2 * cs, 1 - t_q};
    // Modes 1 and 2 share a denominator and differ in height. At the centre mode 2 reaches exactly
    // 1, or 0 dB, while mode 1 reaches (sn / 2) / t_bp, about 0.665 or -3.5 dB with the test's
    // settings.
    case 1: return {sn / 2, 0, -sn / 2, 1 + t_bp, -2 * cs, 1 - t_bp};
    case 2: return {t_bp, 0, -t_bp, 1 + t_bp, -2 * cs, 1 - t_bp};
    case 3: {
        // Bandwidth is capped at 1 here, so the test's 2 counts as 1. The numerator is 0 at w
        // itself, where the response in dB has no floor.
        const double t = 2.0 / std::fmin(bandwidth, 1.0) * sn;
        return {1, -2 * cs, 1, 1 + t, -2 * cs, 1 - t};
    }
    case 4: return {(1 + cs) / 2, -(1 + cs), (1 + cs) / 2, 1 + t_q, -2 * cs, 1 - t_q};
    case 6: {
        const double alpha = std::sinh(std::fmin(bandwidth, 1.0) * w * (M_LN2 / 4.0) / sn) * sn;
        return {1 + alpha * A, -2 * cs, 1 - alpha * A, 1 + alpha / A, -2 * cs, 1 - alpha / A};
    }
    case 5:
    case 7: {
        const double S = std::fmin(q, 1.0), m = A - 1, p = A + 1;
        // The root's argument stays positive: S is at most 1, so it is at least A * A + 1 - m * m
        // = 2 * A.
        const double bsn = std::sqrt((A * A + 1) / S - m * m) * sn;
        if (mode == 5)
            return {A * (p - m * cs + bsn), 2 * A * (m - p * cs), A * (p - m * cs - bsn), p + m * cs + bsn,
                    -2 * (m + p * cs), p + m * cs - bsn};
        return {A * (p + m * cs + bsn), -2 * A * (m + p * cs), A * (p + m * cs - bsn), p - m * cs + bsn,
                2 * (m - p * cs), p - m * cs - bsn};
    }
    default: return {1 - t_q, -2 * cs, 1 + t_q, 1 + t_q, -2 * cs, 1 - t_q};  // 8: all pass
    }
}

// Evaluates the transfer function on the unit circle at f, with z1 as one sample of delay and z2
// as two.
double ResponseDb(const Coefficients& c, double f, double rate) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * f / rate), z2 = z1 * z1;
    return 20.0 * std::log10(std::abs((c.b0 + c.b1 * z1 + c.b2 * z2) / (c.a0 + c.a1 * z1 + c.a2 * z2)));
}

TEST(SeHostPlot, MeasuredFilterResponseMatchesTheAnalyticOne) {
    if (toolstest::Deliverable("se_sieve").empty()) GTEST_SKIP() << "se_sieve is not built yet";
    Scratch scratch;
    const auto r = RunHost({"plot", "response", "se_sieve", "--all-modes", "--set", "Cut=6", "--set", "Q=5", "--set",
                            "Gain=6V", "--points", "200", "--csv", scratch.Path("r.csv"), "--out", scratch.Path("r.png")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(toolstest::IsPng(scratch.Path("r.png")));

    std::ifstream csv(scratch.Path("r.csv"));
    std::string line;
    ASSERT_TRUE(std::getline(csv, line));
    EXPECT_EQ(line, "frequency_hz,Mode = Low Pass (dB),Mode = Band Pass CSG (dB),Mode = Band Pass C0PK (dB),"
                    "Mode = Band Reject (dB),Mode = HIgh Pass (dB),Mode = Low Shelf (dB),Mode = Peak (dB),"
                    "Mode = High Shelf (dB),Mode = All Pass (dB)");
    int rows = 0;
    while (std::getline(csv, line)) {
        std::stringstream cells(line);
        std::string cell;
        std::getline(cells, cell, ',');
        const double f = std::stod(cell);
        for (int mode = 0; mode < 9; ++mode) {
            ASSERT_TRUE(std::getline(cells, cell, ','));
            const double measured = std::stod(cell);
            const double analytic = ResponseDb(Design(mode, 880.0, 5.0, 6.0, 48000.0), f, 48000.0);
            if (analytic < -60.0) continue;  // the notch's floor is rounding, not response
            EXPECT_NEAR(measured, analytic, 0.05) << "mode " << mode << " at " << f << " Hz";
        }
        ++rows;
    }
    EXPECT_EQ(rows, 200);
}

// Legends and titles name each setting with its unit: volts and the
// reading the pin table gives them, a list entry by its name, however the
// value was typed (a number, an entry's number, a real unit).
TEST(SeHostPlot, LegendsAndTitlesCarryUnitsAndEntryNames) {
    if (toolstest::Deliverable("se_sieve").empty()) GTEST_SKIP() << "se_sieve is not built yet";
    Scratch scratch;
    const JobRecorder recorder(scratch);
    const std::string out = scratch.Path("p.png");
    auto job = recorder.Plot({"response", "se_sieve", "--each", "Q=0.5,5", "--set", "Mode=1", "--set", "Cut=7",
                              "--points", "20", "--out", out});
    EXPECT_EQ(job["title"], "T-Sieve frequency response: Cut = 7 V (cutoff 1.76 kHz), Mode = Band Pass CSG");
    EXPECT_EQ(Labels(job, "curves"),
              (std::vector<std::string>{"Q = 0.5 V (bandwidth 0.2 oct)", "Q = 5 V (bandwidth 2 oct)"}));

    // Q reads differently in each Mode drawn: volts only.
    job = recorder.Plot({"response", "se_sieve", "--all-modes", "--set", "Q=5", "--set", "Gain=6dB", "--points", "20",
                         "--out", out});
    EXPECT_EQ(job["title"], "T-Sieve frequency response: Q = 5 V, Gain = 3 V (gain 6 dB)");
    const auto modes = Labels(job, "curves");
    ASSERT_EQ(modes.size(), 9u);
    EXPECT_EQ(modes[0], "Mode = Low Pass");
    EXPECT_EQ(modes[1], "Mode = Band Pass CSG");

    job = recorder.Plot({"impulse", "se_hall", "--set", "Mode=Freeze", "--set", "Mix=30%", "--length", "0.1s",
                         "--out", out});
    EXPECT_EQ(job["title"], "TB-Hall impulse response: Mix = -2 V (wet share 30 %), Mode = Freeze");
    EXPECT_EQ(Labels(job, "channels"), (std::vector<std::string>{"L Out", "R Out"}));
}

// A plain file is drawn against full scale (dBFS); a module's output, named
// with --module, in its volts.
TEST(SeHostPlot, PlainFilesInFullScaleModuleOutputsInVolts) {
    Scratch scratch;
    const JobRecorder recorder(scratch);
    toolstest::WriteWav(scratch.Path("in.wav"), {std::vector<float>(4800, 0.25f)}, 48000);
    for (const char* kind : {"signal", "spectrogram"}) {
        SCOPED_TRACE(kind);
        auto job = recorder.Plot({kind, scratch.Path("in.wav"), "--out", scratch.Path("p.png")});
        EXPECT_EQ(job["units"], "full scale");
        job = recorder.Plot({kind, scratch.Path("in.wav"), "--module", "se_sieve", "--out", scratch.Path("p.png")});
        EXPECT_EQ(job["units"], "volts");
        EXPECT_EQ(Labels(job, "channels"), (std::vector<std::string>{"Output"}));
    }
}

// T-Glide's table says it is no linear filter: no frequency response is
// drawn (its impulse would read as +34 dB at DC), and the message says why
// and what to draw instead. Its impulse response is still drawn.
TEST(SeHostPlot, NoFrequencyResponseOfAModuleThatIsNoLinearFilter) {
    if (toolstest::Deliverable("se_glide").empty()) GTEST_SKIP() << "se_glide is not built yet";
    Scratch scratch;
    for (const auto& output : {std::vector<std::string>{"--out", scratch.Path("g.png")},
                               std::vector<std::string>{"--csv", scratch.Path("g.csv")}}) {
        std::vector<std::string> args = {"plot", "response", "se_glide"};
        args.insert(args.end(), output.begin(), output.end());
        toolstest::ExpectOneErrorLine(RunHost(args), "T-Glide is a sample-and-hold ramp, not a linear filter");
    }
    EXPECT_TRUE(scratch.Files().empty());
    const JobRecorder recorder(scratch);
    const auto job = recorder.Plot({"impulse", "se_glide", "--length", "0.01s", "--out", scratch.Path("i.png")});
    EXPECT_EQ(job["kind"], "impulse");
}

}  // namespace
