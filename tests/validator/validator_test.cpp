// The validator against modules with one known fault each: the check that
// watches for the fault must fail and say why, and a correct module must
// pass every check. Timing is left out (no timed tests); the cost ratio is
// measured only when the validator runs over the deliverables.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "tests/support/float_compare.h"
#include "tools/validator/rt_probe.h"
#include "tools/validator/sanitizer_build.h"
#include "tools/validator/subject.h"
#include "tools/validator/validator.h"

namespace {

using sevalidate::CheckResult;
using sevalidate::Outcome;

// A fixture ("vfixture_...") from the fixtures folder, or one of our modules.
std::string SubjectPath(const char* name) {
    return std::string(name).rfind("vfixture_", 0) == 0 ? setest::FixturePath(name) : setest::DeliverablePath(name);
}

struct Loaded {
    sevalidate::Subject subject;
    std::string error;
    bool ok;
    explicit Loaded(const char* name) : ok(sevalidate::LoadSubject(SubjectPath(name), subject, error)) {}
};

#if defined(__SANITIZE_ADDRESS__)
// The two entry points of the LeakSanitizer runtime, declared by hand so that no sanitizer header
// is needed. They need C linkage to match the runtime's symbols.
extern "C" void __lsan_disable();
extern "C" void __lsan_enable();
#endif

// The leaking fixture leaks on purpose; the leak checker of an
// AddressSanitizer build is told to overlook what it allocates meanwhile.
class IntendedLeaks {
public:
    // The flag is remembered because the destructor must undo exactly what was done here: the
    // runtime expects each disable to be paired with one enable. With `on` false, or without
    // AddressSanitizer, the object does nothing.
    explicit IntendedLeaks(bool on) : m_on(on) {
#if defined(__SANITIZE_ADDRESS__)
        if (m_on) __lsan_disable();
#endif
    }
    ~IntendedLeaks() {
#if defined(__SANITIZE_ADDRESS__)
        if (m_on) __lsan_enable();
#endif
    }

private:
    bool m_on;
};

// An empty `only` leaves the selection at its default, which CorrectModulePassesEveryCheck relies
// on to get one result per name in CheckNames(). A name given here limits the report to that
// single check.
sevalidate::Report ValidateOnly(const sevalidate::Subject& subject, const std::string& only, uint64_t seed = 1) {
    sevalidate::Options options;
    options.seed = seed;
    options.timing = false;
    if (!only.empty()) options.only = {only};
    return sevalidate::Validate(subject, options);
}

TEST(ValidatorTest, CorrectModulePassesEveryCheck) {
    Loaded fixture("vfixture_clean");
    ASSERT_TRUE(fixture.ok) << fixture.error;
    EXPECT_EQ(fixture.subject.name, "Validator Fixture");
    EXPECT_TRUE(fixture.subject.current_revision);
    const sevalidate::Report report = ValidateOnly(fixture.subject, "");
    ASSERT_EQ(report.checks.size(), sevalidate::CheckNames().size());
    // The test is for "not failed" instead of "passed", because a check may also be skipped when
    // the build cannot observe what it watches. The size assertion above makes sure that a check
    // dropped from the report is noticed all the same.
    for (const CheckResult& check : report.checks)
        EXPECT_NE(check.outcome, Outcome::Failed) << sevalidate::FormatCheckLine(check);
    EXPECT_EQ(report.Count(Outcome::Failed), 0);
}

struct Fault {
    // Doubles as the test's name suffix, so it must be unique among the rows and use only letters,
    // digits and underscores, or GoogleTest refuses the suite.
    const char* fixture;
    const char* check;
    const char* says;  // part of the first failure's text
};

class CaughtFaultTest : public ::testing::TestWithParam<Fault> {};

TEST_P(CaughtFaultTest, TheWatchingCheckFailsAndSaysWhy) {
    const Fault& fault = GetParam();
    Loaded fixture(fault.fixture);
    ASSERT_TRUE(fixture.ok) << fixture.error;
    // Declared after `fixture`, so it is destroyed first and leak tracking is back on before the
    // fixture goes away. What LoadSubject allocated came earlier and stays tracked; only
    // allocations during the validation are overlooked.
    IntendedLeaks leaks(std::string(fault.fixture) == "vfixture_leak");
    const sevalidate::Report report = ValidateOnly(fixture.subject, fault.check);
    ASSERT_EQ(report.checks.size(), 1u);
    const CheckResult& check = report.checks[0];
    // This has to come before the expectations: a build that cannot see the fault then reports a
    // skipped test and not a false failure.
    if (check.outcome == Outcome::Skipped) GTEST_SKIP() << "not visible in this build: " << check.note;
    EXPECT_EQ(check.outcome, Outcome::Failed) << sevalidate::FormatCheckLine(check);
    EXPECT_NE(check.failure.find(fault.says), std::string::npos) << check.failure;
    // rfind with position 0 can match only at the start of the text, so this is a "starts with"
    // test. The seed is 1 because ValidateOnly is called without one.
    EXPECT_EQ(check.failure.rfind("seed 1 case ", 0), 0u) << "the failure must say how to reproduce it";
}

// Each row ties a fixture to the one check expected to catch it and to a fragment of that check's
// message, so rewording a message in the validator means changing its row too. A row can be run
// alone by its suffix, for example CaughtFaultTest.TheWatchingCheckFailsAndSaysWhy/vfixture_nan
// under the prefix Fixtures.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, CaughtFaultTest,
    ::testing::Values(Fault{"vfixture_overrun", "output", "written past the block"},
                      Fault{"vfixture_unwritten", "output", "not written"},
                      Fault{"vfixture_nan", "output", "is NaN"},
                      Fault{"vfixture_input_write", "output", "input changed by the module"},
                      Fault{"vfixture_subnormal", "denormals", "is subnormal"},
                      Fault{"vfixture_alloc", "realtime", "allocations"},
                      Fault{"vfixture_shared_state", "determinism", "outputs differ"},
                      Fault{"vfixture_sticky_nan", "events", "once the inputs are back in range"},
                      Fault{"vfixture_call_boundary", "events", "differs from the blocks cut at the events"},
                      Fault{"vfixture_leak", "lifecycle", "still held"},
                      Fault{"vfixture_empty_block", "invariants", "process call of 0 samples wrote"},
                      Fault{"vfixture_unstable", "stability", "\"Level\" 10 V"},
                      Fault{"vfixture_false_idle", "idle", "sent the idle notice"}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.fixture); });

// Locks and system calls are not seen in every build; where they are, the
// fixtures that make them must be caught.
TEST(ValidatorTest, LocksAndSystemCallsInProcessAreCaughtWhereVisible) {
    for (const char* name : {"vfixture_lock", "vfixture_syscall"}) {
        Loaded fixture(name);
        ASSERT_TRUE(fixture.ok) << fixture.error;
        // The capabilities are asked for per fixture, since they are reported for the factory
        // passed in. A fixture whose fault the probe cannot see is passed over, so in such a build
        // the loop may end without having checked anything.
        const sevalidate::rtprobe::Capabilities caps = sevalidate::rtprobe::Attach(fixture.subject.factory);
        const bool visible = std::string(name) == "vfixture_lock" ? caps.locks : caps.syscalls;
        if (!visible) continue;
        // at(0) throws on an empty report, which GoogleTest records as a failure, where an
        // unchecked index would be undefined behaviour.
        const CheckResult check = ValidateOnly(fixture.subject, "realtime").checks.at(0);
        EXPECT_EQ(check.outcome, Outcome::Failed) << name << ": " << sevalidate::FormatCheckLine(check);
        EXPECT_NE(check.failure.find(std::string(name) == "vfixture_lock" ? "lock operations" : "system calls"),
                  std::string::npos)
            << check.failure;
    }
}

TEST(ValidatorTest, SameSeedReproducesTheSameFailureAndOtherSeedsRunOtherCases) {
    Loaded fixture("vfixture_nan");
    ASSERT_TRUE(fixture.ok) << fixture.error;
    // Two runs with seed 7 must give the same text down to the last character, so a failure
    // message may not contain anything that varies between runs, such as an address or a time.
    const std::string first = ValidateOnly(fixture.subject, "output", 7).checks.at(0).failure;
    EXPECT_EQ(ValidateOnly(fixture.subject, "output", 7).checks.at(0).failure, first);
    EXPECT_EQ(first.rfind("seed 7 case ", 0), 0u) << first;
    EXPECT_NE(ValidateOnly(fixture.subject, "output", 8).checks.at(0).failure, first);
}

TEST(ValidatorTest, ReportEndsWithTheCountsAndJsonCarriesEveryCheck) {
    Loaded fixture("vfixture_nan");
    ASSERT_TRUE(fixture.ok) << fixture.error;
    sevalidate::Options options;
    options.timing = false;
    options.only = {"output", "determinism"};
    const sevalidate::Report report = sevalidate::Validate(fixture.subject, options);
    std::ostringstream text;
    sevalidate::PrintReport(report, text);
    const std::string printed = text.str();
    // The leading newline anchors the match to the start of a line. The number is the check's
    // place in the full list and not in the selection: determinism is printed as 7 although it is
    // the second of two checks run. The fixture fails output but not determinism, hence one passed
    // and one failed.
    EXPECT_NE(printed.find("\n2 output: failed, "), std::string::npos) << printed;
    EXPECT_NE(printed.find("\n7 determinism: "), std::string::npos) << printed;
    EXPECT_NE(printed.find("\n1 passed, 1 failed\n"), std::string::npos) << printed;
    const std::string json = sevalidate::ReportJson(report);
    EXPECT_NE(json.find("\"name\": \"output\", \"result\": \"failed\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"passed\": 1"), std::string::npos) << json;
    EXPECT_NE(json.find("\"failed\": 1"), std::string::npos) << json;
}

TEST(ValidatorTest, ChecksAreNamedOrNumbered) {
    std::vector<std::string> names;
    std::string error;
    ASSERT_TRUE(sevalidate::ResolveChecks({"2", "realtime", "7"}, names, error)) << error;
    // Numbers and names may be mixed, and the result keeps the order of the request: "2" becomes
    // output, realtime stays, "7" becomes determinism.
    EXPECT_EQ(names, (std::vector<std::string>{"output", "realtime", "determinism"}));
    EXPECT_FALSE(sevalidate::ResolveChecks({"10"}, names, error));
    EXPECT_FALSE(sevalidate::ResolveChecks({"speed"}, names, error));
    // The refusal of an unknown name must list the checks with their numbers, so the person can
    // pick a valid one.
    EXPECT_NE(error.find("1 lifecycle"), std::string::npos) << error;
}

TEST(ValidatorTest, RangesComeFromPinTextsThenTheModuleTableThenFullScale) {
    // A null `def` or `extra` clears the matching flag, which keeps a pin without that text
    // distinct from a pin whose text is empty.
    auto pin = [](const char* name, int32_t type, const char* def, const char* extra) {
        sehost::PinDescription p;
        p.name = name;
        p.data_type = type;
        p.direction = PinDirection::In;
        p.has_default = def != nullptr;
        p.default_value = def ? def : "";
        p.has_extra = extra != nullptr;
        p.extra = extra ? extra : "";
        return p;
    };
    // Each pin takes its range from another source: Gain from its own text, Size from the table of
    // the named module, Input from the full-scale fallback, and Mode from its list of entries.
    const std::vector<sehost::PinDescription> pins = {
        pin("Gain", PinDataType::Stream, "0", "24,-60,24,-60"), pin("Size", PinDataType::Stream, "5", nullptr),
        pin("Input", PinDataType::Stream, "80", nullptr), pin("Mode", PinDataType::List, "1", "A,B,C")};
    const auto hall = sevalidate::DocumentedRanges("TB-Hall", pins);
    // Stream texts are in volts and the ranges in sample values, a tenth of that: -60 and 24
    // become -6.0 and 2.4. In the same way the default "5" of Size rests at 0.5, while "80" for
    // Input would be 8.0 and is held at 1.0.
    EXPECT_FLOAT_EQ(hall[0].lo, -6.0f);
    EXPECT_FLOAT_EQ(hall[0].hi, 2.4f);
    EXPECT_EQ(hall[1].lo, 0.0f);
    EXPECT_EQ(hall[1].hi, 1.0f);
    EXPECT_EQ(hall[1].rest, 0.5f);
    EXPECT_EQ(hall[2].lo, -1.0f);
    EXPECT_EQ(hall[2].hi, 1.0f);
    EXPECT_EQ(hall[2].rest, 1.0f) << "a default outside the range rests at its end";
    // A list pin is not scaled: "A,B,C" gives three entries, and the default "1" stays 1 as an
    // entry's index.
    EXPECT_EQ(hall[3].entries, 3);
    EXPECT_EQ(hall[3].rest, 1.0f);
    const auto other = sevalidate::DocumentedRanges("Another", pins);
    EXPECT_EQ(other[1].lo, -1.0f) << "the table applies to its own module only";
}

// The stability check fails a module whose feedback reaches 1 at the top of
// a control's range (it rings for ever) and exceeds 1 in magnitude far
// beyond it (it grows), and says at which settings; inside the range the
// same module decays.
TEST(ValidatorTest, StabilityNamesTheSettingsThatRingOnOrGrow) {
    Loaded fixture("vfixture_unstable");
    ASSERT_TRUE(fixture.ok) << fixture.error;
    const CheckResult check = ValidateOnly(fixture.subject, "stability").checks.at(0);
    EXPECT_EQ(check.outcome, Outcome::Failed);
    EXPECT_NE(check.failure.find("(grid, rate 8000 Hz, block 256, \"Level\" 10 V, \"Choice\" 0 \"A\"): does not decay"),
              std::string::npos)
        << check.failure;
    EXPECT_NE(check.failure.find("--holds-tail"), std::string::npos) << "says how to declare a held output";
    // At each of the three rates: 10 V and the two far values, each under
    // both choices. (Far values in turn come after its state has died away.)
    EXPECT_EQ(check.failed_cases, 3 * 3 * 2) << sevalidate::FormatCheckLine(check);
}

// A module's developer declares what the pin texts cannot say: a control's
// useful range (beyond which the output grows by design) and where the
// output holds by design. The declarations narrow the check exactly, and
// the reproducing command carries them.
TEST(ValidatorTest, DeclaredRangesAndHeldTailsNarrowTheStabilityCheck) {
    Loaded fixture("vfixture_unstable");
    ASSERT_TRUE(fixture.ok) << fixture.error;
    struct Case {
        std::vector<std::string> ranges, held;
        int64_t failed;  // cases
        const char* failure;
    };
    const Case cases[] = {
        // Kept inside: only 10 V fails, at each rate under both choices.
        {{"Level=-10..10:grows"}, {}, 3 * 2, "\"Level\" 10 V"},
        {{"level=-10V..10V:GROWS"}, {}, 3 * 2, "does not decay"},  // any case, with units
        // Held where it rings on: passes.
        {{"Level=-10..10:grows"}, {"Level>9.5"}, 0, nullptr},
        {{"1=-10..10:grows"}, {"choice=A", "Choice=1,Level>9"}, 0, nullptr},  // pins by number, entries by name or number
        {{"Level=-10..10:grows"}, {"Choice=B"}, 3, "\"Choice\" 0 \"A\""},
        {{"Level=-10..10:grows"}, {"always"}, 0, nullptr},
        // A narrower range: 5 V is its top and decays; far values stay out.
        {{"Level=0..5:grows"}, {}, 0, nullptr},
    };
    for (const Case& c : cases) {
        Loaded subject("vfixture_unstable");
        std::string error;
        ASSERT_TRUE(sevalidate::ApplyDeclarations({c.ranges, c.held}, subject.subject, error)) << error;
        const CheckResult check = ValidateOnly(subject.subject, "stability").checks.at(0);
        SCOPED_TRACE(sevalidate::FormatCheckLine(check));
        EXPECT_EQ(check.failed_cases, c.failed);
        if (c.failure) {
            EXPECT_NE(check.failure.find(c.failure), std::string::npos);
        }
    }
    // Declarations that name nothing or do not parse are refused with a line.
    const Case wrong[] = {
        {{"Nope=0..1"}, {}, 0, "no control named \"Nope\""},
        {{"In=0..1"}, {}, 0, "no control named \"In\""},  // an audio input is no control
        {{"Level=1..0"}, {}, 0, "the lower first"},
        {{"Level=0..1:wide"}, {}, 0, "\"grows\""},
        {{"Level 0 1"}, {}, 0, "PIN=LO..HI"},
        {{}, {"Choice=C"}, 0, "\"C\" is no entry of \"Choice\""},
        {{}, {"Level>high"}, 0, "not a number of volts"},
        {{}, {"sometimes"}, 0, "\"always\""},
    };
    for (const Case& c : wrong) {
        Loaded subject("vfixture_unstable");
        std::string error;
        EXPECT_FALSE(sevalidate::ApplyDeclarations({c.ranges, c.held}, subject.subject, error));
        EXPECT_NE(error.find(c.failure), std::string::npos) << error;
    }
    // Through the command: a wrong declaration is a usage error (2); the
    // reproducing command of a failure carries the declarations.
    sevalidate::Options options;
    options.timing = false;
    options.only = {"stability"};
    options.declared = {{"Nope=0..1"}, {}};
    std::ostringstream out, err;
    EXPECT_EQ(2, sevalidate::RunValidateCommand(setest::FixturePath("vfixture_unstable"), options, "", out, err));
    EXPECT_NE(err.str().find("--range \"Nope=0..1\": no control named"), std::string::npos) << err.str();
    options.declared = {{"Level=-10..10:grows"}, {"Choice=B"}};
    std::ostringstream out2, err2;
    EXPECT_EQ(1, sevalidate::RunValidateCommand(setest::FixturePath("vfixture_unstable"), options, "", out2, err2));
    EXPECT_NE(out2.str().find("--range 'Level=-10..10:grows' --holds-tail 'Choice=B' --verbose"), std::string::npos)
        << out2.str();
}

// The pin tables say where our own modules hold by design and over which
// range the reverb's controls are checked; no declaration is needed.
TEST(ValidatorTest, OurModulesDeclareTheirHeldTailsInTheirPinTables) {
    Loaded purewave("se_purewave"), hall("se_hall"), sieve("se_sieve");
    ASSERT_TRUE(purewave.ok && hall.ok && sieve.ok);
    ASSERT_EQ(1u, purewave.subject.held_tails.size());
    EXPECT_EQ(-1, purewave.subject.held_tails[0].list_pin);
    EXPECT_EQ(-1, purewave.subject.held_tails[0].gate_pin);
    ASSERT_EQ(1u, hall.subject.held_tails.size());
    EXPECT_STREQ("Mode", hall.subject.PinName(hall.subject.held_tails[0].list_pin));
    EXPECT_EQ(1, hall.subject.held_tails[0].entry);  // Freeze
    EXPECT_STREQ("Gate", hall.subject.PinName(hall.subject.held_tails[0].gate_pin));
    EXPECT_TRUE(sieve.subject.held_tails.empty());
    for (const char* pin : {"Size", "Width", "Damp"}) {
        for (const auto& p : hall.subject.pins) {
            if (p.name != pin) continue;
            const auto& range = hall.subject.ranges[static_cast<size_t>(p.index)];
            EXPECT_EQ(0.0f, range.lo) << pin;
            EXPECT_EQ(1.0f, range.hi) << pin;
            EXPECT_EQ(std::string(pin) == "Width", range.stable_beyond) << pin;
        }
    }
}

// Far out-of-range values in turn, sample by sample, reach a state that
// neither constant far values nor an in-range sweep do (a pitch of 500 V,
// then -2000 V, left an oscillator at 2500 times its level).
TEST(ValidatorTest, FarValuesInTurnCatchAStateLeftWrong) {
    Loaded fixture("vfixture_far_swings");
    ASSERT_TRUE(fixture.ok) << fixture.error;
    std::string error;
    ASSERT_TRUE(sevalidate::ApplyDeclarations({{}, {"always"}}, fixture.subject, error)) << error;
    const CheckResult check = ValidateOnly(fixture.subject, "stability").checks.at(0);
    EXPECT_EQ(check.outcome, Outcome::Failed);
    EXPECT_NE(check.failure.find("(far alternation, rate 8000 Hz, block 64, \"Level\" 500 V and -2000 V in turn for "
                                 "20 samples after the early part, then 5 V"),
              std::string::npos)
        << check.failure;
    EXPECT_NE(check.failure.find("grows: "), std::string::npos) << check.failure;
}

// A tail that holds far below its early peak (a float limit cycle, a pole a
// hair inside the circle) is a note with its level, not a failure; one that
// holds 20 dB below it fails.
TEST(ValidatorTest, AFaintTailThatHoldsIsANoteNotAFailure) {
    Loaded fixture("vfixture_faint_tail");
    ASSERT_TRUE(fixture.ok) << fixture.error;
    const CheckResult check = ValidateOnly(fixture.subject, "stability").checks.at(0);
    EXPECT_EQ(check.outcome, Outcome::Failed);
    EXPECT_NE(check.failure.find("\"Choice\" 1 \"B\"): does not decay"), std::string::npos) << check.failure;
    EXPECT_NE(check.note.find("a tail more than 40 dB below the early peak without decaying"), std::string::npos)
        << check.note;
    EXPECT_NE(check.note.find("(-80.0 dB of its early peak"), std::string::npos) << check.note;
    EXPECT_NE(check.note.find("time constant beyond measure"), std::string::npos) << check.note;
}

#if SE_SANITIZER_BUILD
// Sanitizer builds run the checks unguarded: the sanitizer's report is the
// result, with the case it came from.
TEST(ValidatorDeathTest, ACrashSaysWhichCaseItCameFrom) {
    Loaded fixture("vfixture_crash");
    ASSERT_TRUE(fixture.ok) << fixture.error;
    EXPECT_DEATH(ValidateOnly(fixture.subject, "events"), "the module crashed during check 3 events, seed 1, case ");
}
#else
// A crash fails the check it happened in, naming the case, and the command
// still prints every line, writes the JSON report and answers 1.
TEST(ValidatorTest, ACrashFailsItsCheckAndTheOtherChecksStillRun) {
    const std::string json = "vfixture_crash_report.json";
    std::remove(json.c_str());
    sevalidate::Options options;
    options.timing = false;
    options.only = {"events", "determinism"};
    std::ostringstream out, err;
    const int status =
        sevalidate::RunValidateCommand(setest::FixturePath("vfixture_crash"), options, json, out, err);
    EXPECT_EQ(status, 1) << out.str() << err.str();
    const std::string printed = out.str();
    EXPECT_NE(printed.find("\n3 events: failed, "), std::string::npos) << printed;
    EXPECT_NE(printed.find("first failure: seed 1 case "), std::string::npos) << printed;
    EXPECT_NE(printed.find("the module crashed"), std::string::npos) << printed;
    EXPECT_NE(printed.find("--only events --seed 1 --level 1 --no-timing --verbose\n"), std::string::npos)
        << "the failure line ends with the command that reproduces it: " << printed;
    EXPECT_NE(printed.find("\n7 determinism: passed"), std::string::npos) << printed;
    EXPECT_NE(printed.find("\n1 passed, 1 failed\n"), std::string::npos) << printed;
    std::ifstream file(json.c_str());
    const std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(written.find("\"name\": \"events\", \"result\": \"failed\""), std::string::npos) << written;
    EXPECT_NE(written.find("\"name\": \"determinism\", \"result\": \"passed\""), std::string::npos) << written;
}
#endif

}  // namespace
