// se_host plot response --csv: the table the plotting script computes from
// the impulse responses, held to figures the tool has always printed, and
// T-Sieve's measured response against the response its designed section
// promises; the table comes back from the script, or the run says why.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "modules/sieve/biquad.h"
#include "modules/sieve/biquad_response.h"
#include "modules/sieve/control_mapping.h"
#include "modules/sieve/sieve_pin_numbers.h"
#include "tests/tools/tool_harness.h"

namespace {

using toolstest::RunHost;
using toolstest::Scratch;

struct Table {
    std::string header;
    std::vector<std::vector<std::string>> rows;  // the cells as printed
};

Table ReadTable(const std::string& path) {
    Table table;
    std::ifstream file(path);
    std::getline(file, table.header);
    for (std::string line; std::getline(file, line);) {
        std::vector<std::string> cells;
        std::stringstream row(line);
        for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell);
        table.rows.push_back(cells);
    }
    return table;
}

// One unit in the last of the ten significant digits the table prints.
double LastDigit(double value) {
    return value == 0.0 ? 0.0 : std::pow(10.0, std::floor(std::log10(std::fabs(value))) - 9.0);
}

struct PinnedRows {
    const char* what;
    std::vector<std::string> args;
    size_t rows;
    std::vector<std::pair<size_t, std::string>> pinned;  // row number, the row as printed
};

// Rows of tables as se_host printed them when it computed the spectra
// itself: the recursion at each frequency (up to its -300 dB floor), and
// fractional-octave bands of the zero-padded spectrum, for a filter and a
// reverb.
TEST(SeHostPlotResponse, TablesKeepTheirFigures) {
    if (toolstest::Deliverable("se_sieve").empty() || toolstest::Deliverable("se_hall").empty())
        GTEST_SKIP() << "se_sieve and se_hall are not built yet";
    const std::vector<PinnedRows> cases = {
        {"filter, each frequency",
         {"se_sieve", "--all-modes", "--set", "Cut=6", "--set", "Q=5", "--set", "Gain=6V", "--points", "200"},
         200,
         {{0, "10,-0.03457583098,-38.899434,-35.35540038,-0.009001967999,-77.9434915,11.99785072,0.0002175974823,"
              "0.002247610716,2.477465272e-05"},
          {120, "1092.240653,-19.95660501,-3.895668081,-0.3516367659,-19.28852365,-16.19281769,4.884942119,"
                "4.848169561,7.115052261,-1.857686025e-07"},
          {199, "24000,-214.3522569,-176.6385973,-300,0,-4.141756906e-06,4.141752957e-06,0,12.00000166,0"}}},
        {"filter, third-octave bands",
         {"se_sieve", "--all-modes", "--set", "Cut=7", "--set", "Q=5", "--set", "Gain=6", "--smooth", "1/3"},
         400,
         {{0, "10,-0.009095564519,-44.71629944,-41.10544655,-0.00235139923,-89.40041599,11.99941753,"
              "7.658227191e-05,0.0005820378551,-1.106250726e-06"},
          {248, "1261.779387,-15.1849864,-4.407166681,-0.7963149238,-15.41729912,-20.9251775,7.686691073,"
                "3.144553152,4.337398602,2.338467967e-08"},
          {399, "24000,-75.05000178,-38.77368743,-35.16283688,-0.009195524528,-0.03533518626,0.002147084057,"
                "0.0002656240978,11.99785296,2.943455e-08"}}},
        {"reverb, third-octave bands",
         {"se_hall", "--smooth", "1/3"},
         400,
         {{0, "10,-3.347741959"}, {199, "485.1429975,3.330584049"}, {399, "24000,1.498101223"}}},
    };
    Scratch scratch;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"plot", "response"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--csv", scratch.Path("t.csv")});
        const auto r = RunHost(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "");
        const Table table = ReadTable(scratch.Path("t.csv"));
        ASSERT_EQ(table.rows.size(), c.rows);
        for (const auto& pin : c.pinned) {
            std::vector<std::string> want;
            std::stringstream row(pin.second);
            for (std::string cell; std::getline(row, cell, ',');) want.push_back(cell);
            const auto& got = table.rows[pin.first];
            ASSERT_EQ(got.size(), want.size()) << "row " << pin.first;
            for (size_t k = 0; k < want.size(); ++k) {
                const double expected = std::stod(want[k]);
                EXPECT_NEAR(std::stod(got[k]), expected, LastDigit(expected))
                    << "row " << pin.first << " column " << k << ": " << got[k] << " against " << want[k];
            }
        }
    }
}

// The response measured through the tool from the module's impulse
// response is the one its designed section promises: the design made from
// the mapped controls, as the module makes it, and read with Response.
TEST(SeHostPlotResponse, FilterMeasuresAsItsDesignPromises) {
    if (toolstest::Deliverable("se_sieve").empty()) GTEST_SKIP() << "se_sieve is not built yet";
    const float rate = 48000.0f;
    const float cut = 0.5f, q = 0.2f, gain = -0.4f;  // 5 V (440 Hz), 2 V, -4 V (-8 dB)
    const float f = sieve::CutToFrequency(cut, rate);
    struct Case {
        sieve::Mode mode;
        const char* name;
        void (*design)(sieve::BiquadState&, float f, float q, float gain_db, float rate);
        bool bandwidth;
    };
    const Case cases[] = {
        {sieve::kModeLowPass, "Low Pass",
         [](sieve::BiquadState& s, float f, float q, float, float rate) { sieve::DesignLowPass(s, f, q, rate); },
         false},
        {sieve::kModeBandPassC0pk, "Band Pass C0PK",
         [](sieve::BiquadState& s, float f, float b, float, float rate) { sieve::DesignBandPassC0pk(s, f, b, rate); },
         true},
        {sieve::kModeBandReject, "Band Reject",
         [](sieve::BiquadState& s, float f, float b, float, float rate) { sieve::DesignBandReject(s, f, b, rate); },
         true},
        {sieve::kModeLowShelf, "Low Shelf",
         [](sieve::BiquadState& s, float f, float q, float g, float rate) { sieve::DesignLowShelf(s, f, g, q, rate); },
         false},
        {sieve::kModePeak, "Peak",
         [](sieve::BiquadState& s, float f, float b, float g, float rate) { sieve::DesignPeak(s, f, g, b, rate); },
         true},
    };
    std::string modes;
    for (const Case& c : cases) modes += (modes.empty() ? "" : ",") + std::to_string(c.mode);
    Scratch scratch;
    const auto r = RunHost({"plot", "response", "se_sieve", "--each", "Mode=" + modes, "--set", "Cut=5", "--set",
                            "Q=2", "--set", "Gain=-4", "--points", "60", "--csv", scratch.Path("r.csv")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Table table = ReadTable(scratch.Path("r.csv"));
    std::string header = "frequency_hz";
    for (const Case& c : cases) header += std::string(",Mode = ") + c.name + " (dB)";
    EXPECT_EQ(table.header, header);
    ASSERT_EQ(table.rows.size(), 60u);
    for (size_t m = 0; m < std::size(cases); ++m) {
        const Case& c = cases[m];
        sieve::BiquadState s{};
        sieve::ResetHistory(s);
        c.design(s, f, c.bandwidth ? sieve::MapBandwidth(q) : sieve::MapQ(q), sieve::MapGain(gain), rate);
        for (const auto& row : table.rows) {
            ASSERT_EQ(row.size(), std::size(cases) + 1);
            const double hz = std::stod(row[0]);
            const double promised = 20.0 * std::log10(sieve::Response(s, hz, rate));
            if (promised < -60.0) continue;  // the notch's floor is rounding, not response
            EXPECT_NEAR(std::stod(row[m + 1]), promised, 1e-3) << c.name << " at " << hz << " Hz";
        }
    }
}

// The script hands the table back through a file: one that is missing or of
// the wrong size is an error (and no CSV), and a picture that fails after the table was
// written still leaves the CSV (its failure is reported, exit code 1).
TEST(SeHostPlotResponse, TheTableComesBackOrTheRunSaysWhy) {
    if (toolstest::Deliverable("se_sieve").empty()) GTEST_SKIP() << "se_sieve is not built yet";
    Scratch scratch;
    // A stand-in for Python that writes `bytes` zero bytes as the table (none
    // for -1), a line on stderr and exits with `code`.
    const auto fake_python = [&](const std::string& name, int bytes, int code) {
        const std::string path = scratch.Path(name);
        const std::string table = "python3 -c 'import json,sys; j = json.load(open(sys.argv[1])); "
                                  "open(j[\"table\"], \"wb\").write(bytes(" + std::to_string(bytes) + "))' \"$2\"\n";
        toolstest::WriteText(path, "#!/bin/sh\n" + (bytes < 0 ? "" : table) +
                                       "echo 'plot.py: error: cannot write p.png: No space left on device' >&2\n"
                                       "exit " + std::to_string(code) + "\n");
        chmod(path.c_str(), 0755);
        return path;
    };
    struct Case {
        const char* name;
        int bytes;  // two points of one curve: 16
        int code;
        bool picture;
        std::string says;  // "" for success
    };
    const Case cases[] = {
        {"silent.sh", -1, 0, false, "the plotting script wrote no table at "},
        {"short.sh", 12, 0, false, "the plotting script's table is not 1 curves of 2 points"},
        {"long.sh", 24, 0, false, "the plotting script's table is not 1 curves of 2 points"},
        {"failing.sh", 16, 1, true, "the plotting script failed: cannot write p.png: No space left on device"},
        {"fine.sh", 16, 0, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"plot", "response", "se_sieve", "--points", "2", "--python",
                                         fake_python(c.name, c.bytes, c.code), "--csv", scratch.Path("t.csv")};
        if (c.picture) args.insert(args.end(), {"--out", scratch.Path("p.png")});
        const auto r = RunHost(args);
        std::remove(scratch.Path(c.name).c_str());
        if (!c.says.empty()) toolstest::ExpectOneErrorLine(r, c.says);
        if (c.says.empty() || c.picture) {
            EXPECT_EQ(r.exit_code, c.code) << r.err;
            const Table table = ReadTable(scratch.Path("t.csv"));
            EXPECT_EQ(table.header, "frequency_hz,T-Sieve Output (dB)");
            ASSERT_EQ(table.rows.size(), 2u);
            EXPECT_EQ(table.rows[0], (std::vector<std::string>{"10", "0"}));
            EXPECT_EQ(table.rows[1], (std::vector<std::string>{"24000", "0"}));
            std::remove(scratch.Path("t.csv").c_str());
        }
        EXPECT_TRUE(scratch.Files().empty()) << c.name;
    }
}

}  // namespace
