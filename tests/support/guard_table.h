// A caught-fault table for a module's guards, in the way the validator's
// tests hold one faulty fixture per check. A row is one guard and two small
// fixtures: one past the guard's line, which the plain arithmetic (the
// module's own without the guard, computed by the test) gets wrong and the
// guard must mend, and its twin just inside the line, which the guard must
// leave alone to the bit.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/float_compare.h"

namespace setest {

// What a fixture gives, through the module and through the plain arithmetic:
// the samples written, and whatever state the row's fault is read from.
// Where the test also has the guard's own arithmetic, `mended` is what the
// module must give past the line, to the bit.
struct GuardRun {
    std::vector<double> guarded;
    std::vector<double> plain;
    std::vector<double> mended = {};
};

struct GuardRow {
    const char* name;    // an identifier, for the test's name
    const char* past;    // the fixture past the line
    const char* inside;  // its twin
    std::function<GuardRun(bool past)> run;
    // The fault the guard is there for, as a fixture's values show it; empty
    // where they show none.
    std::function<std::string(const std::vector<double>&)> fault;
};

// Equal to the bit (so +0 is not -0), or both not a number; on Windows,
// where the maths library may round an ulp apart, within a few float ulps.
inline bool SameValue(double want, double got) {
    if (std::memcmp(&want, &got, sizeof want) == 0) return true;
    if (std::isnan(want) && std::isnan(got)) return true;
    return kTranscendentalUlps > 0 && std::isfinite(want) && std::isfinite(got) &&
           std::fabs(want - got) <= kTranscendentalUlps * std::ldexp(std::fmax(std::fabs(want), std::fabs(got)), -24);
}

// A value for a fault's text, to the last digit a double has.
inline std::string Text(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// The fault an output flush is there for: a sample written subnormal, or
// as -0.
inline std::string BelowFltMinWritten(const std::vector<double>& out) {
    for (size_t k = 0; k < out.size(); ++k) {
        const float v = static_cast<float>(out[k]);
        if (std::fpclassify(v) == FP_SUBNORMAL || (v == 0.0f && std::signbit(v)))
            return "sample " + std::to_string(k) + " written as " + Text(out[k]);
    }
    return "";
}

inline std::vector<double> Widened(const std::vector<float>& v) { return std::vector<double>(v.begin(), v.end()); }

// The row's two checks: past the line the plain arithmetic shows the fault
// and the module does not (giving the mend exactly, where the row has it);
// inside it the plain arithmetic is sound and the module gives exactly its
// values.
inline void ExpectGuardRow(const GuardRow& row) {
    {
        SCOPED_TRACE(std::string("past the line: ") + row.past);
        const GuardRun run = row.run(true);
        EXPECT_NE("", row.fault(run.plain)) << "the fixture does not make the plain arithmetic go wrong";
        EXPECT_EQ("", row.fault(run.guarded)) << "the guard let it through";
        if (!run.mended.empty()) {
            ASSERT_EQ(run.mended.size(), run.guarded.size());
            for (size_t k = 0; k < run.mended.size(); ++k) {
                ASSERT_TRUE(SameValue(run.mended[k], run.guarded[k]))
                    << "value " << k << ": not the guard's mend (" << Text(run.guarded[k]) << ", mended "
                    << Text(run.mended[k]) << ")";
            }
        }
    }
    {
        SCOPED_TRACE(std::string("inside the line: ") + row.inside);
        const GuardRun run = row.run(false);
        EXPECT_EQ("", row.fault(run.plain)) << "the twin is not inside the line";
        ASSERT_EQ(run.plain.size(), run.guarded.size());
        for (size_t k = 0; k < run.plain.size(); ++k) {
            ASSERT_TRUE(SameValue(run.plain[k], run.guarded[k]))
                << "value " << k << ": the guard touched it (" << Text(run.guarded[k]) << ", plain "
                << Text(run.plain[k]) << ")";
        }
    }
}

// gtest prints a row by its name.
inline void PrintTo(const GuardRow& row, std::ostream* os) { *os << row.name; }

// "Name" for the parameterised test of a table of rows.
inline std::string GuardRowName(const ::testing::TestParamInfo<GuardRow>& info) { return info.param.name; }

}  // namespace setest
