// Values as a person types them: every spelling, the boundaries of what the
// modules reach, and every error message, one table each.
#include "tools/common/units.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace {

// NaN marks an expectation as not checked because 0 and negative numbers are real expectations in
// the tables below. It equals nothing, itself included, so the tests must ask std::isnan and not
// compare with ==.
const double kAny = std::numeric_limits<double>::quiet_NaN();

// One row of the spelling table. A row that expects a refusal still fills in kind and value, but
// these are placeholders that the loop doesn't compare.
struct ParseCase {
    const char* text;
    units::Kind kind;
    // In the unit Parse settles on for the kind: "1.5 khz" is 1500 and "1ms" is 0.001, while "30%"
    // stays 30 and is not turned into 0.3. A note is its frequency in hertz.
    double value;
    const char* error;  // empty: the text must parse
};

// Compared character for character inside the error messages, so its order and punctuation must
// match what Parse prints. The "7 furlongs" row of the resolving table spells the same list out
// again and has to change with it.
const char kUnitList[] = "V, raw, Hz, kHz, dB, s, ms, us, %, oct, x, or a note such as A4";

// Notes are expected in equal temperament around A4 = 440 Hz: C#3 lies 20 semitones below A4,
// hence the exponent -20/12, and A-1 lies five octaves below, 440 / 32 = 13.75 Hz.
TEST(UnitParsing, EverySpellingAndEveryRefusal) {
    using units::Kind;
    // The common tail of the messages for text in which no number or note is found. Rows that need
    // it give just the quoted text, and the loop appends this.
    const std::string no_value = std::string(" is no value (a number with a unit: ") + kUnitList + ")";
    // Two refusals are easy to lose. "0x10" must be read as the number 0 followed by the unit
    // "x10", never as hexadecimal 16. "1e306kHz" holds a number that fits a double, but times 1000
    // it exceeds the largest double of about 1.8e308, so the size has to be judged after scaling
    // too.
    const ParseCase cases[] = {
        {"7", Kind::Volts, 7.0, ""},
        {"7V", Kind::Volts, 7.0, ""},
        {" -2.5 v ", Kind::Volts, -2.5, ""},
        {"+.5", Kind::Volts, 0.5, ""},
        {"1e1", Kind::Volts, 10.0, ""},
        {"0.7raw", Kind::Raw, 0.7, ""},
        {"0.7 RAW", Kind::Raw, 0.7, ""},
        {"1000Hz", Kind::Hertz, 1000.0, ""},
        {"261.6Hz", Kind::Hertz, 261.6, ""},
        {"1kHz", Kind::Hertz, 1000.0, ""},
        {"1.5 khz", Kind::Hertz, 1500.0, ""},
        {"-6dB", Kind::Decibels, -6.0, ""},
        {"3 db", Kind::Decibels, 3.0, ""},
        {"1.5s", Kind::Seconds, 1.5, ""},
        {"1ms", Kind::Seconds, 0.001, ""},
        {"80us", Kind::Seconds, 80e-6, ""},
        {"80\xc2\xb5s", Kind::Seconds, 80e-6, ""},
        {"30%", Kind::Percent, 30.0, ""},
        {"2oct", Kind::Octaves, 2.0, ""},
        {"0.707x", Kind::Coefficient, 0.707, ""},
        {"A4", Kind::Note, 440.0, ""},
        {"a4", Kind::Note, 440.0, ""},
        {"C#3", Kind::Note, 440.0 * std::pow(2.0, -20.0 / 12.0), ""},
        {"Bb2", Kind::Note, 440.0 * std::pow(2.0, -23.0 / 12.0), ""},
        {"A-1", Kind::Note, 13.75, ""},
        {"C10", Kind::Note, 440.0 * std::pow(2.0, 63.0 / 12.0), ""},
        {"", Kind::Volts, 0.0, "\"\""},
        {"abc", Kind::Volts, 0.0, "\"abc\""},
        {"A", Kind::Volts, 0.0, "\"A\""},      // a note needs its octave
        {"H4", Kind::Volts, 0.0, "\"H4\""},
        {"inf", Kind::Volts, 0.0, "\"inf\""},  // no infinities, no NaN
        {"nan", Kind::Volts, 0.0, "\"nan\""},
        {"7 furlongs", Kind::Volts, 0.0, "\"7 furlongs\": unknown unit \"furlongs\" (units: "},
        {"0x10", Kind::Volts, 0.0, "\"0x10\": unknown unit \"x10\" (units: "},
        {"1e999", Kind::Volts, 0.0, "\"1e999\" is too large a number"},
        {"1e306kHz", Kind::Volts, 0.0, "\"1e306kHz\" is too large a number"},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        units::Typed typed;
        std::string error;
        const bool ok = units::Parse(c.text, &typed, &error);
        if (c.error[0] == '\0') {
            // An ASSERT leaves the whole test, so the rows after a failing one don't run. It is
            // needed here because typed means nothing after a refusal.
            ASSERT_TRUE(ok) << error;
            EXPECT_EQ(typed.kind, c.kind);
            // The tolerance is relative, so that 80e-6 is held as tightly as 1000. An expected
            // value of 0 would leave no tolerance at all.
            EXPECT_NEAR(typed.value, c.value, 1e-12 * std::fabs(c.value));
            continue;
        }
        ASSERT_FALSE(ok);
        const std::string expected = c.error;
        // The last character says how the row's message is completed. Calling back() is allowed
        // because rows with an empty error have already gone on to the next one. A closing quote
        // takes the long tail: "abc" in quotes becomes the quoted text, " is no value (a number
        // with a unit: ", the unit list and ")".
        if (expected.back() == '"') {
            EXPECT_EQ(error, expected + no_value);
        } else if (expected.back() == ' ') {
            // A trailing blank means the row stops just after "(units: ", so the list and the
            // closing bracket are still to come. A message with any other ending is complete as
            // written.
            EXPECT_EQ(error, expected + kUnitList + ")");
        } else {
            EXPECT_EQ(error, expected);
        }
    }
}

// One row of the resolving table: a text typed for a pin, the settings it is read under, and
// either the sample's meaning or the refusal.
struct ResolveCase {
    const char* deliverable;  // null: a module without a pin table
    const char* pin;
    // Pairs of a list pin's number and the entry chosen there. For se_sieve, {5, 0} sets Mode to
    // 0, which the refusal of "2oct" repeats as "(now 0)".
    std::vector<std::pair<int32_t, int32_t>> choices;
    // Half of this is the upper end of the frequency pins, so it decides what is refused: the
    // cutoff reaches 24 kHz at 48000 but only 22.05 kHz at 44100.
    double rate;
    const char* text;
    // In the unit of the module's reading, which can differ from the one Parse yields: for Smooth
    // Rate "0.002s" expects 2.0, since that reading is in milliseconds.
    double value;  // the module's reading of the sample found (kAny: not checked)
    double volts;  // the volts found (kAny: not checked)
    // The complete message, or empty if the text must resolve. Unlike in ParseCase, nothing is
    // appended to it.
    const char* error;
};

TEST(UnitResolving, ValuesReachTheModuleAndErrorsNameTheReach) {
    // The expected volts follow from each pin's scale. The cutoff has 440 Hz at 5 V and one octave
    // per volt, so 7 V is 440 * 4 = 1760 Hz, written 14080 / 8, and 1 kHz is 5 + log2(1000 / 440),
    // about 6.18 V. Gain has 2 dB per volt, so -6 dB is -3 V. Mix runs from -5 V to 5 V, so 30 %
    // is -2 V. With {2, 1} the Purewave pitch is linear at 1 V per kHz, so A4 is 0.44 V.
    const ResolveCase cases[] = {
        // volts and raw samples, for any pin
        {"se_sieve", "Cut", {}, 48000, "7", 14080.0 / 8.0, 7.0, ""},
        {"se_sieve", "Cut", {}, 48000, "7V", kAny, 7.0, ""},
        {"se_sieve", "Cut", {}, 48000, "0.7raw", kAny, static_cast<double>(0.7f) * 10.0, ""},
        {nullptr, "Cut", {}, 48000, "7", kAny, 7.0, ""},
        // T-Sieve
        {"se_sieve", "Cut", {}, 48000, "1kHz", 1000.0, 5.0 + std::log2(1000.0 / 440.0), ""},
        {"se_sieve", "Cut", {}, 48000, "1000Hz", 1000.0, kAny, ""},
        {"se_sieve", "Cut", {}, 48000, "A4", 440.0, 5.0, ""},
        {"se_sieve", "Cut", {}, 48000, "20Hz", 20.0, kAny, ""},     // lowest
        {"se_sieve", "Cut", {}, 48000, "24kHz", 24000.0, kAny, ""},  // half the rate
        {"se_sieve", "Cut", {}, 44100, "22.05kHz", 22050.0, kAny, ""},
        {"se_sieve", "Cut", {}, 48000, "19Hz", kAny, kAny,
         "Cut: 19 Hz is out of reach: the cutoff spans 20 Hz to 24 kHz (0.5406 V to 10.76 V) at 48000 Hz"},
        {"se_sieve", "Cut", {}, 44100, "23kHz", kAny, kAny,
         "Cut: 23 kHz is out of reach: the cutoff spans 20 Hz to 22.05 kHz (0.5406 V to 10.64 V) at 44100 Hz"},
        {"se_sieve", "Cut", {}, 48000, "-6dB", kAny, kAny, "Cut: \"-6dB\": Cut takes no decibels; give volts (7, 7V), "
                                                           "a raw sample (0.7raw) or cutoff in hertz (440Hz, 1kHz)"},
        {"se_sieve", "Cut", {}, 48000, "0.7s", kAny, kAny,
         "Cut: \"0.7s\": Cut takes no times (a raw sample is written 0.7raw, not 0.7s); give volts (7, 7V), a raw "
         "sample (0.7raw) or cutoff in hertz (440Hz, 1kHz)"},
        {"se_sieve", "Cut", {}, 48000, "7 furlongs", kAny, kAny,
         "Cut: \"7 furlongs\": unknown unit \"furlongs\" (units: V, raw, Hz, kHz, dB, s, ms, us, %, oct, x, or a "
         "note such as A4)"},
        {"se_sieve", "Gain", {}, 48000, "-6dB", -6.0, -3.0, ""},
        {"se_sieve", "Gain", {}, 48000, "48dB", 48.0, 24.0, ""},
        {"se_sieve", "Gain", {}, 48000, "-120dB", -120.0, kAny, ""},
        {"se_sieve", "Gain", {}, 48000, "49dB", kAny, kAny,
         "Gain: 49 dB is out of reach: the gain spans -120 dB to 48 dB (-60 V to 24 V)"},
        {"se_sieve", "Q", {{5, 0}}, 48000, "0.707x", 0.707, 7.07, ""},
        {"se_sieve", "Q", {{5, 5}}, 48000, "0.999x", 0.999, 9.99, ""},
        // a shelf's slope tops out at 0.999, short of the design's own limit of 1
        {"se_sieve", "Q", {{5, 5}}, 48000, "1x", kAny, kAny,
         "Q: 1 is out of reach: the shelf slope spans 9.999e-05 to 0.999 (0 V to 10 V)"},
        {"se_sieve", "Q", {{5, 1}}, 48000, "2oct", 2.0, 5.0, ""},
        {"se_sieve", "Q", {{5, 6}}, 48000, "0.5oct", 0.5, kAny, ""},
        {"se_sieve", "Q", {{5, 0}}, 48000, "2oct", kAny, kAny,
         "Q: \"2oct\": octaves apply to Q with Mode 1, 2 or 6 (now 0); give volts (7, 7V), a raw sample (0.7raw) "
         "or q as a plain number (0.5x)"},
        {"se_sieve", "Q", {{5, 6}}, 48000, "0.6oct", kAny, kAny,
         "Q: 0.6 oct is out of reach: the bandwidth spans 0.0002 oct to 0.5 oct (0 V to 2.5 V)"},
        {"se_sieve", "Q", {{5, 0}}, 48000, "1.5x", kAny, kAny,
         "Q: 1.5 is out of reach: the q spans 9.999e-05 to 0.999 (0 V to 10 V)"},
        // TB-Hall
        {"se_hall", "Mix", {}, 48000, "30%", 30.0, -2.0, ""},
        {"se_hall", "Mix", {}, 48000, "0%", 0.0, -5.0, ""},
        {"se_hall", "Mix", {}, 48000, "100%", 100.0, 5.0, ""},
        {"se_hall", "Mix", {}, 48000, "-6dB", -6.0, kAny, ""},  // the wet level
        {"se_hall", "Mix", {}, 48000, "101%", kAny, kAny,
         "Mix: 101 % is out of reach: the wet share spans 0 % to 100 % (-5 V to 5 V)"},
        {"se_hall", "Size", {}, 48000, "0.9x", 0.9, kAny, ""},
        {"se_hall", "Size", {}, 48000, "2.5s", 2.5, kAny, ""},
        {"se_hall", "Size", {}, 48000, "0.5x", kAny, kAny,
         "Size: 0.5 is out of reach: the comb feedback spans 0.728 to 0.98 (1 V to 10 V)"},
        {"se_hall", "Width", {}, 48000, "100%", 100.0, 10.0, ""},
        {"se_hall", "Damp", {}, 48000, "0.4x", 0.4, 10.0, ""},
        // T-Glide
        {"se_glide", "Smooth Rate", {}, 48000, "1ms", 1.0, kAny, ""},
        {"se_glide", "Smooth Rate", {}, 48000, "50us", 0.05, kAny, ""},
        {"se_glide", "Smooth Rate", {}, 48000, "0.002s", 2.0, kAny, ""},
        {"se_glide", "Smooth Rate", {}, 48000, "10ms", kAny, kAny,
         "Smooth Rate: 10 ms is out of reach: the ramp time spans 2.229 us to 2.28 ms (0.001 V to 10 V)"},
        // Purewave, on either scale
        {"se_purewave", "Pitch", {}, 48000, "A4", 440.0, 5.0, ""},
        {"se_purewave", "Pitch", {}, 48000, "261.6Hz", 261.6, kAny, ""},
        {"se_purewave", "Pitch", {}, 48000, "C4", 440.0 * std::pow(2.0, -9.0 / 12.0), 5.0 - 0.75, ""},
        {"se_purewave", "Pitch", {{2, 1}}, 48000, "A4", 440.0, 0.44, ""},
        {"se_purewave", "Pitch", {{2, 1}}, 48000, "1kHz", 1000.0, 1.0, ""},
        {"se_purewave", "Pitch", {}, 48000, "30kHz", kAny, kAny,
         "Pitch: 30 kHz is out of reach: the pitch spans 13.75 Hz to 24 kHz (0 V to 10.76 V) at 48000 Hz"},
        // no table: volts and raw samples only
        {nullptr, "Cut", {}, 48000, "1kHz", kAny, kAny,
         "Cut: \"1kHz\": Cut takes no hertz; give volts (7, 7V) or a raw sample (0.7raw)"},
    };
    for (const ResolveCase& c : cases) {
        SCOPED_TRACE(std::string(c.deliverable ? c.deliverable : "(none)") + " " + c.pin + "=" + c.text);
        // A row without a deliverable passes null for both module and pin, which is how Resolve is
        // told that there is no table and just volts and raw samples apply.
        const pinmeaning::ModuleMeaning* module = c.deliverable ? pinmeaning::FindByName(c.deliverable) : nullptr;
        const pinmeaning::PinMeaning* pin = module ? module->Pin(c.pin) : nullptr;
        if (c.deliverable) {
            // A misspelt pin name in the table would otherwise reach Resolve as null and be tested
            // as a pin without a table.
            ASSERT_NE(pin, nullptr);
        }
        pinmeaning::Context context;
        context.sample_rate = c.rate;
        context.choices = c.choices;
        units::Resolved resolved;
        std::string error;
        const bool ok = units::Resolve(module, pin, c.pin, context, c.text, &resolved, &error);
        if (c.error[0] != '\0') {
            // EXPECT and continue, so one wrong message doesn't hide the rows after it. The
            // resolved value is not looked at after a refusal.
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, c.error);
            continue;
        }
        ASSERT_TRUE(ok) << error;
        if (!std::isnan(c.volts)) {
            // Absolute up to 1 and relative above it. A purely relative tolerance would shrink to
            // nothing for expectations near 0, such as the "0%" row's value below.
            EXPECT_NEAR(resolved.volts, c.volts, 1e-5 * std::max(1.0, std::fabs(c.volts)));
        }
        // A row without a deliverable must keep kAny here, because the check dereferences module
        // and pin.
        if (!std::isnan(c.value)) {
            // What the module makes of the sample sent, by its own mapping.
            const pinmeaning::Reading* reading =
                resolved.reading ? resolved.reading : pinmeaning::PrimaryReading(*module, *pin, context);
            ASSERT_NE(reading, nullptr);
            // Runs the mapping forwards on the sample found, which checks the inversion that
            // Resolve made. The context is completed first, as the map expects a full set of
            // choices.
            EXPECT_NEAR(reading->map(resolved.sample, module->Complete(context)), c.value,
                        1e-5 * std::max(1.0, std::fabs(c.value)));
        }
        if (resolved.reading) {
            // Exact on purpose: when the text was taken through a reading, the reported volts must
            // lead back to the very sample that is sent.
            EXPECT_EQ(resolved.sample, pinmeaning::SampleForVolts(resolved.volts));
        }
    }
}

// Times have one spelling wherever they are typed: a tool's length or event
// time (bare numbers are seconds) and a pin's time (bare numbers are volts)
// take the same units, samples included.
TEST(TimeSpelling, ToolTimesAndPinTimesTakeTheSameUnits) {
    struct Case {
        const char* text;
        double frames;  // at 48 kHz; negative: no time
    };
    // Frames are not rounded: "80us" is 80e-6 * 48000 = 3.84. A count such as "12000smp" stays as
    // it is at any rate, and only a whole count is accepted.
    const Case cases[] = {
        {"1.5", 72000},    {"1.5s", 72000},   {" 2 S ", 96000},  {"250ms", 12000},  {"80us", 3.84},
        {"80\xc2\xb5s", 3.84}, {"12000smp", 12000}, {"12000 SMP", 12000}, {"-1s", -48000},
        {"1.5smp", -1},    {"A4", -1},        {"1V", -1},        {"1kHz", -1},      {"inf", -1},
        {"0x10", -1},      {"", -1},          {"1 sec", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        units::TimeText time;
        const bool ok = units::ParseTime(c.text, &time);
        // Only exactly -1 marks a refusal. "-1s" is a valid time of -48000 frames, so a test for
        // any negative number would wrongly expect it to fail.
        if (c.frames == -1) {
            EXPECT_FALSE(ok);
            continue;
        }
        ASSERT_TRUE(ok);
        EXPECT_NEAR(units::Frames(time, 48000.0), c.frames, 1e-9 * std::fabs(c.frames));
    }

    units::Typed typed;
    std::string error;
    ASSERT_TRUE(units::Parse("480smp", &typed, &error)) << error;
    EXPECT_EQ(typed.kind, units::Kind::Samples);
    // Compared exactly, since a sample count is a whole number and is not scaled. The rate is not
    // known to Parse, so the count keeps its own kind until it is resolved.
    EXPECT_EQ(typed.value, 480.0);
    EXPECT_FALSE(units::Parse("1.5smp", &typed, &error));
    EXPECT_EQ(error, "\"1.5smp\": a count of samples is a whole number");

    // A pin's time given in samples is that many samples at the render's rate.
    const pinmeaning::ModuleMeaning* glide = pinmeaning::FindByName("se_glide");
    ASSERT_NE(glide, nullptr);
    const pinmeaning::PinMeaning* ramp = glide->Pin("Smooth Rate");
    ASSERT_NE(ramp, nullptr);
    // The same 48 samples last about 1.088 ms, 1 ms and 0.5 ms at these rates, so a conversion
    // with a fixed rate would fail in at least two of the rounds.
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        pinmeaning::Context context;
        context.sample_rate = rate;
        units::Resolved in_samples, in_seconds;
        ASSERT_TRUE(units::Resolve(glide, ramp, "Smooth Rate", context, "48smp", &in_samples, &error)) << error;
        char seconds[64];
        // 17 significant digits bring a double back unchanged, so the typed seconds add no
        // rounding of their own to the comparison.
        std::snprintf(seconds, sizeof seconds, "%.17gs", 48.0 / rate);
        ASSERT_TRUE(units::Resolve(glide, ramp, "Smooth Rate", context, seconds, &in_seconds, &error))
            << error;
        EXPECT_NEAR(in_samples.volts, in_seconds.volts, 1e-9) << rate;
    }
}

TEST(UnitResolving, AcceptedSpellingsFollowTheListPin) {
    const pinmeaning::ModuleMeaning* sieve = pinmeaning::FindByName("se_sieve");
    pinmeaning::Context context;
    // Mode 1 makes Q a bandwidth, so the list offers octaves. With Mode 0 the same pin offers a
    // plain number instead.
    context.choices = {{5, 1}};
    EXPECT_EQ(units::AcceptedSpellings(sieve, sieve->Pin("Q"), context),
              "volts (7, 7V), a raw sample (0.7raw) or bandwidth in octaves (2oct)");
    const pinmeaning::ModuleMeaning* hall = pinmeaning::FindByName("se_hall");
    // A pin with two readings names both, with "or" moved to before the last one. The sieve's
    // choice is still in the context and must not affect this answer.
    EXPECT_EQ(units::AcceptedSpellings(hall, hall->Pin("Mix"), context),
              "volts (7, 7V), a raw sample (0.7raw), wet share in percent (30%) or wet level in decibels (-6dB)");
    // Without a table the two spellings that need no knowledge of the module remain.
    EXPECT_EQ(units::AcceptedSpellings(nullptr, nullptr, context), "volts (7, 7V) or a raw sample (0.7raw)");
}

// Both functions return the warning as text, and an empty string means there is nothing to warn
// about.
TEST(UnitWarnings, OutOfRangeValuesAndListIndexes) {
    const pinmeaning::ModuleMeaning* hall = pinmeaning::FindByName("se_hall");
    pinmeaning::Context context;
    EXPECT_EQ(units::RangeWarning(*hall, *hall->Pin("Mix"), context, 4.0), "");
    // The number is in volts, not in the pin's unit. 7 V is above the 5 V at which the wet share
    // reaches 100 %, and the message gives the range in both units.
    EXPECT_EQ(units::RangeWarning(*hall, *hall->Pin("Mix"), context, 7.0),
              "Mix: 7 V lies outside -5 V to 5 V (wet share 0 % to 100 %); the module limits it");
    EXPECT_EQ(units::ListWarning(*hall->Pin("Mode"), 2), "");
    // Entries count from 0, so a list of three ends at 2 and 3 is the first index past it.
    EXPECT_EQ(units::ListWarning(*hall->Pin("Mode"), 3), "Mode: 3 is no entry of the list (0 to 2)");
}

}  // namespace
