// The pin tables against the deliverables they describe, the readings
// against values worked out from the modules' definitions, and the way back
// from a real-unit value to volts for every settable reading.
#include "modules/pin_meanings/pin_meaning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "host/instance.h"
#include "host/library.h"
#include "modules/hall/hall_module.h"
#include "tests/support/float_compare.h"
#include "tests/support/module_harness.h"

namespace {

using pinmeaning::Context;
using pinmeaning::ModuleMeaning;
using pinmeaning::PinMeaning;
using pinmeaning::Reading;
using pinmeaning::Role;

// Checks the pin tables, which translate a module's pin voltages into real units. They are held
// against the built modules' descriptions, values worked out by hand, a running reverb, and their
// own inversion back to volts. A Context carries the sample rate and list choices, which decide
// the readings in force and can change what a reading returns. A reading's map takes a sample, one
// tenth of the volts, whereas ValueAt and ToVolts deal in volts. The last tests fix the wording of
// errors, warnings, formatted values and note names.
const double kInf = std::numeric_limits<double>::infinity();

const ModuleMeaning& Table(const std::string& deliverable) {
    const ModuleMeaning* table = pinmeaning::FindByName(deliverable);
    // An unknown name is a mistake in the test itself, so the run stops here instead of
    // dereferencing null in a helper that cannot use ASSERT.
    if (!table) std::abort();
    return *table;
}

// A choice pairs the index of a list pin with the entry selected on it, so {5, 7} puts pin 5 on
// entry 7. With no choices given, the list is left empty.
Context At(double rate, std::vector<std::pair<int32_t, int32_t>> choices = {}) {
    Context context;
    context.sample_rate = rate;
    context.choices = std::move(choices);
    return context;
}

// Reading `which` in force for `pin` (0: the primary one).
const Reading& ReadingOf(const std::string& deliverable, const std::string& pin, const Context& context,
                         size_t which) {
    const ModuleMeaning& table = Table(deliverable);
    // The index counts the readings in force in this context, not the rows of the table, so the
    // same number can mean another reading under another list choice. The pin name must exist, as
    // the lookup is dereferenced directly.
    const auto readings = pinmeaning::ReadingsInForce(table, *table.Pin(pin), context);
    if (which >= readings.size()) std::abort();
    // The vector holds pointers, so the reference returned is to the reading itself and outlives
    // the local vector.
    return *readings[which];
}

std::vector<std::string> SplitCommas(const std::string& text) {
    std::vector<std::string> parts;
    size_t from = 0;
    // The bound is inclusive so that an empty last part is still counted: "a," gives "a" and an
    // empty string, and an empty text gives one empty part. After the last part, from is size + 1
    // and the loop ends.
    while (from <= text.size()) {
        const size_t to = std::min(text.find(',', from), text.size());
        parts.push_back(text.substr(from, to - from));
        from = to + 1;
    }
    return parts;
}

// Every context worth a separate look: three rates, each entry of the
// module's list pin.
std::vector<Context> Contexts(const ModuleMeaning& table) {
    std::vector<Context> contexts;
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        bool has_list = false;
        for (const PinMeaning& pin : table.pins) {
            // List pins are varied one at a time, not in combination. A module with a single list
            // pin of nine entries yields 27 contexts, and one without a list pin yields 3.
            if (pin.role != Role::List) continue;
            has_list = true;
            for (size_t e = 0; e < pin.entries.size(); ++e)
                contexts.push_back(At(rate, {{pin.index, static_cast<int32_t>(e)}}));
        }
        if (!has_list) contexts.push_back(At(rate));
    }
    return contexts;
}

TEST(PinTables, FoundByUniqueIdAndByName) {
    // Comparing the count first catches a deliverable added without a table, which the loop below
    // could not notice because it walks the tables alone.
    ASSERT_EQ(pinmeaning::AllModules().size(), static_cast<size_t>(SE_DELIVERABLE_COUNT));
    for (const ModuleMeaning* table : pinmeaning::AllModules()) {
        SCOPED_TRACE(table->name);
        // Held as a std::string so that the file suffixes can be appended; a lookup accepts the
        // bare deliverable name as well as its Linux and Windows file names.
        const std::string deliverable = table->deliverable;
        EXPECT_EQ(pinmeaning::FindByUniqueId(table->unique_id), table);
        EXPECT_EQ(pinmeaning::FindByName(table->name), table);
        EXPECT_EQ(pinmeaning::FindByName(deliverable), table);
        EXPECT_EQ(pinmeaning::FindByName(deliverable + ".so"), table);
        EXPECT_EQ(pinmeaning::FindByName(deliverable + ".dll"), table);
    }
    // The reverb's id ends in a blank, and ids are compared exactly.
    EXPECT_EQ(pinmeaning::FindByUniqueId("Tessamoor SE Reverb"), nullptr);
    EXPECT_EQ(pinmeaning::FindByUniqueId("Tessamoor SE Reverb "), &Table("se_hall"));
    EXPECT_EQ(pinmeaning::FindByName("se_nothing"), nullptr);
    EXPECT_EQ(pinmeaning::FindByName(""), nullptr);
}

// A table that drifts from its module (a pin renamed, a list entry added, a
// default changed) is caught here, against the deliverable itself.
TEST(PinTables, RowsMatchTheDeliverablesOwnDescriptions) {
    for (const ModuleMeaning* table : pinmeaning::AllModules()) {
        SCOPED_TRACE(table->name);
        std::string error;
        // The real built library is loaded, so the deliverables must exist before this test runs.
        // An assertion that fails here ends the whole loop, leaving later modules unchecked.
        auto library = sehost::Library::Open(setest::DeliverablePath(table->deliverable), &error);
        ASSERT_TRUE(library) << error;
        sehost::Instance instance(library->factory());
        ASSERT_TRUE(instance.ok());
        ModuleInfo info{};
        ASSERT_TRUE(instance.DescribeModule(info));
        EXPECT_STREQ(info.name, table->name);
        EXPECT_STREQ(info.unique_id, table->unique_id);
        // The loop below walks the module's pins, so a surplus row in the table would show up just
        // through this count.
        ASSERT_EQ(instance.pins().size(), table->pins.size());
        for (const sehost::PinDescription& pin : instance.pins()) {
            const PinMeaning* row = table->PinAt(pin.index);
            ASSERT_NE(row, nullptr) << pin.name;
            SCOPED_TRACE(pin.name);
            EXPECT_EQ(row->name, pin.name);
            EXPECT_GT(std::strlen(row->description), 0u);
            // The role in the table decides what the module's pin has to look like. List and audio
            // pins must have no readings, since they have no voltage to translate into a unit.
            switch (row->role) {
            case Role::List:
                EXPECT_EQ(pin.data_type, PinDataType::List);
                // The module gives its entries as one comma-separated text. Their number is
                // compared, not their names, so a renamed entry passes.
                EXPECT_EQ(row->entries.size(), SplitCommas(pin.extra).size());
                // For a list pin, default_volts holds the index of an entry, hence the integer
                // parse.
                EXPECT_EQ(row->default_volts, std::atoi(pin.default_value.c_str()));
                EXPECT_TRUE(row->readings.empty());
                break;
            case Role::AudioOut:
                EXPECT_EQ(pin.direction, PinDirection::Out);
                EXPECT_TRUE(row->readings.empty());
                break;
            case Role::AudioIn:
                EXPECT_EQ(pin.data_type, PinDataType::Stream);
                EXPECT_NE(pin.direction, PinDirection::Out);
                EXPECT_TRUE(row->readings.empty());
                break;
            case Role::Control:
            case Role::Gate:
                EXPECT_EQ(pin.data_type, PinDataType::Stream);
                EXPECT_NE(pin.direction, PinDirection::Out);
                // Checked with ASSERT because the next comparison parses the default's text.
                ASSERT_TRUE(pin.has_default);
                EXPECT_EQ(row->default_volts, std::atof(pin.default_value.c_str()));
                EXPECT_NE(row->volts, nullptr);
                // Compares two truth values, covering both roles at once: a Control must have at
                // least one reading, and a Gate must have none.
                EXPECT_EQ(row->role == Role::Control, !row->readings.empty());
                break;
            }
        }
    }
}

// One row is one voltage on one pin. The choices have to be set before the reading index means
// anything, and an infinite expected value is compared exactly instead of within a tolerance.
struct ValueCase {
    const char* deliverable;
    const char* pin;
    std::vector<std::pair<int32_t, int32_t>> choices;
    size_t reading;  // index among the readings in force
    double rate;
    double volts;
    double expected;
};

// Values from the modules' definitions: 1 V per octave at 440 Hz for 5 V,
// the clip limits, the scales of the reverb model, the ramp-time table.
TEST(PinReadings, GiveTheModulesOwnValues) {
    // The exponent is the entry number over 1000, less 0.005: entry 4999 gives 4.994, about 0.0713
    // ms, and entry 999 gives 0.994, about 1.141 ms.
    const double ramp_5v_ms = 1000.0 / (440.0 * std::pow(2.0, 4.994));  // table entry 4999
    const double ramp_1v_ms = 1000.0 / (440.0 * std::pow(2.0, 0.994));  // entry 999
    // Rows come from inside the limits and from beyond them. Cut at 0 V would be 440 / 2^5 = 13.75
    // Hz but is held at 20 Hz, and Size at 20 V would be 2 * 0.28 + 0.7 = 1.26 but is held at 1.
    const ValueCase cases[] = {
        {"se_sieve", "Cut", {}, 0, 48000, 5.0, 440.0},
        {"se_sieve", "Cut", {}, 0, 48000, 0.0, 20.0},
        {"se_sieve", "Cut", {}, 0, 48000, 10.0, 14080.0},
        {"se_sieve", "Cut", {}, 0, 48000, 12.0, 24000.0},  // the designs stop at half the rate
        {"se_sieve", "Cut", {}, 0, 44100, 12.0, 22050.0},
        {"se_sieve", "Q", {{5, 0}}, 0, 48000, 5.0, 0.5},  // Low Pass: q
        {"se_sieve", "Q", {{5, 7}}, 0, 48000, 2.0, 0.2},  // High Shelf: slope
        {"se_sieve", "Q", {{5, 1}}, 0, 48000, 5.0, 2.0},  // Band Pass CSG: octaves
        {"se_sieve", "Q", {{5, 2}}, 0, 48000, 10.0, 3.996},
        {"se_sieve", "Q", {{5, 3}}, 0, 48000, 2.0, 0.8},  // Band Reject: q, limited to 1
        {"se_sieve", "Q", {{5, 3}}, 0, 48000, 5.0, 1.0},
        {"se_sieve", "Q", {{5, 6}}, 0, 48000, 2.0, 0.4},  // Peak: half an octave per unit, at most 1
        {"se_sieve", "Q", {{5, 6}}, 0, 48000, 5.0, 0.5},
        {"se_sieve", "Gain", {}, 0, 48000, 0.0, 0.0},
        {"se_sieve", "Gain", {}, 0, 48000, 3.0, 6.0},
        {"se_sieve", "Gain", {}, 0, 48000, -60.0, -120.0},
        {"se_sieve", "Gain", {}, 0, 48000, 30.0, 48.0},
        {"se_hall", "Size", {}, 0, 48000, 5.0, 0.84},
        {"se_hall", "Size", {}, 0, 48000, 10.0, 0.98},
        {"se_hall", "Size", {}, 0, 48000, 0.0, 0.728},
        {"se_hall", "Size", {}, 0, 48000, 20.0, 1.0},
        {"se_hall", "Size", {}, 1, 48000, 20.0, kInf},  // no decay at feedback 1
        {"se_hall", "Width", {}, 0, 48000, 5.0, 50.0},
        {"se_hall", "Width", {}, 0, 48000, 0.0, 10.0},
        {"se_hall", "Damp", {}, 0, 48000, 5.0, 0.2},
        {"se_hall", "Damp", {}, 0, 48000, 10.0, 0.4},
        {"se_hall", "Damp", {}, 0, 48000, 40.0, 1.0},
        {"se_hall", "Mix", {}, 0, 48000, 0.0, 50.0},
        {"se_hall", "Mix", {}, 0, 48000, -5.0, 0.0},
        {"se_hall", "Mix", {}, 0, 48000, 9.0, 100.0},
        {"se_hall", "Mix", {}, 1, 48000, 0.0, 20.0 * std::log10(1.5)},  // wet level
        {"se_hall", "Mix", {}, 1, 48000, 5.0, 20.0 * std::log10(3.0)},
        {"se_hall", "Mix", {}, 1, 48000, -5.0, -kInf},
        {"se_hall", "Mix", {}, 2, 48000, 0.0, 0.0},  // dry level
        {"se_hall", "Mix", {}, 2, 48000, -5.0, 20.0 * std::log10(2.0)},
        {"se_glide", "Smooth Rate", {}, 0, 48000, 5.0, ramp_5v_ms},
        {"se_glide", "Smooth Rate", {}, 0, 48000, 1.0, ramp_1v_ms},
        {"se_glide", "Smooth Rate", {}, 0, 48000, 0.0, 0.0},  // bypass
        {"se_glide", "Smooth Rate", {}, 1, 44100, 1.0, 50.0},  // ramp lengths
        {"se_glide", "Smooth Rate", {}, 1, 44100, 4.0, 6.0},
        {"se_glide", "Smooth Rate", {}, 1, 44100, 5.0, 3.0},
        {"se_glide", "Smooth Rate", {}, 1, 44100, 6.0, 1.0},
        {"se_glide", "Smooth Rate", {}, 1, 44100, 7.0, 0.0},
        {"se_glide", "Smooth Rate", {}, 1, 96000, 7.0, 1.0},  // 0 only from 7.776 V at 96 kHz
        {"se_purewave", "Pitch", {}, 0, 48000, 5.0, 440.0},
        {"se_purewave", "Pitch", {}, 0, 48000, 0.0, 13.75},
        {"se_purewave", "Pitch", {}, 0, 48000, 10.0, 14080.0},
        {"se_purewave", "Pitch", {{2, 1}}, 0, 48000, 1.0, 1000.0},
        {"se_purewave", "Pitch", {{2, 1}}, 0, 48000, 0.25, 250.0},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(std::string(c.deliverable) + " " + c.pin + " at " + std::to_string(c.volts) + " V");
        const Context context = At(c.rate, c.choices);
        const Reading& reading = ReadingOf(c.deliverable, c.pin, context, c.reading);
        const double got = pinmeaning::ValueAt(reading, c.volts, context);
        // Two equal infinities differ by NaN, which a tolerance check would reject, so they are
        // compared directly.
        if (std::isinf(c.expected)) {
            EXPECT_EQ(got, c.expected);
        } else {
            // The modules round to float at each step, and their clamps
            // land about on their bounds.
            EXPECT_NEAR(got, c.expected, 1e-5 * std::max(1.0, std::fabs(c.expected)));
        }
    }
}

TEST(PinReadings, DecayTimeFollowsTheSampleRate) {
    // The reading is fetched once and then evaluated at other rates: the rate that counts is the
    // one in the context handed to ValueAt.
    const Reading& decay = ReadingOf("se_hall", "Size", At(44100), 1);
    EXPECT_TRUE(decay.rate_dependent);
    const double at_44 = pinmeaning::ValueAt(decay, 5.0, At(44100));
    // The network's delays are fixed numbers of samples, so half the rate makes each pass, and
    // with it the decay, take twice as long.
    EXPECT_DOUBLE_EQ(pinmeaning::ValueAt(decay, 5.0, At(22050)), 2.0 * at_44);
    // A higher Size raises the feedback, so less is lost per pass and the tail lasts longer.
    EXPECT_GT(pinmeaning::ValueAt(decay, 8.0, At(44100)), at_44);
}

// The reverb's limits are the module's own: its network, set through the
// module's pins, holds exactly what the table reads, inside and beyond them.
TEST(PinReadings, ReverbReadingsMatchTheModulesNetwork) {
    const Context context = At(48000);
    const ModuleMeaning& table = Table("se_hall");
    // These indexes count the rows of the pin's full reading list, unlike ReadingOf, which counts
    // the readings in force.
    const Reading& feedback = table.Pin("Size")->readings.at(0);
    const Reading& width = table.Pin("Width")->readings.at(0);
    const Reading& damping = table.Pin("Damp")->readings.at(0);
    const Reading& share = table.Pin("Mix")->readings.at(0);
    const Reading& dry = table.Pin("Mix")->readings.at(2);
    // Samples, not volts: 0.5 stands for 5 V. The values reach below and far above the useful
    // range, so the table's limits are tested along with its slopes.
    for (float sample : {-1.0f, 0.0f, 0.05f, 0.1f, 0.37f, 0.5f, 0.98f, 1.0f, 1.05f, 1.2f, 2.6f, 12.0f, 1e30f}) {
        SCOPED_TRACE(sample);
        // A fresh instance for each sample, so no setting or smoothing state from the previous
        // value can affect the comparison.
        sehost::Instance instance(&setest::LinkedFactory<hall::Module>);
        instance.SetSampleRate(48000.0f);
        instance.SetBlockSize(16);
        instance.Open();
        for (int32_t pin : {hall::kSizePin, hall::kWidthPin, hall::kDampPin, hall::kMixPin}) {
            // The four pins get the same sample across the whole block, so one Process call sets
            // every control this test reads back.
            float* buffer = instance.Buffer(pin);
            for (int k = 0; k < 16; ++k) buffer[k] = sample;
        }
        instance.Process(0, 16);
        // The downcast is valid because this instance was made by the factory for hall::Module.
        const auto& module = *static_cast<hall::Module*>(static_cast<SEModule_base*>(instance.plug()->object));
        const hall::ReverbModel& model = module.Model();
        // Exact equality is intended: the table must repeat the module's float rounding and
        // clamps, not just come close. The model belongs to the instance, so it is read before
        // Close.
        EXPECT_EQ(feedback.map(sample, context), model.RoomFeedback());
        EXPECT_EQ(width.map(sample, context), model.Width() * 100.0);
        EXPECT_EQ(damping.map(sample, context), model.CombDamping());
        // Widened to double before the arithmetic below, so the percentages and decibels are
        // worked out in double. A wet level of 3 is the full share of 100 %, and 1.5 is 50 %.
        const double wet_level = model.WetLevel(), dry_level = model.DryLevel();
        EXPECT_EQ(share.map(sample, context), wet_level / 3.0 * 100.0);
        // A dry level of zero is minus infinity decibels, spelled out here instead of taking the
        // logarithm of zero.
        EXPECT_EQ(dry.map(sample, context), dry_level > 0 ? 20.0 * std::log10(dry_level) : -kInf);
        instance.Close();
    }
}

// Points spread over a reading's reachable values (geometrically for a
// positive range spanning decades), with the infinite ends cut back.
std::vector<double> Targets(pinmeaning::ValueRange reach) {
    // An infinite top is cut to 1000 times the bottom, which needs a positive, finite bottom. An
    // infinite bottom, as with a level in decibels, is cut to 100 below the top.
    if (std::isinf(reach.hi)) reach.hi = reach.lo * 1000.0;
    if (std::isinf(reach.lo)) reach.lo = reach.hi - 100.0;
    std::vector<double> targets;
    const int n = 40;
    // Even spacing would crowd nearly every point into the top decade of a wide range. From 20 Hz
    // to 24 kHz the ratio is 1200, so the middle target is about 693 Hz instead of 12010 Hz.
    const bool geometric = reach.lo > 0.0 && reach.hi / reach.lo > 20.0;
    // Inclusive of n, giving 41 targets with both ends among them, where clamps and rounding are
    // most likely to matter.
    for (int i = 0; i <= n; ++i) {
        const double t = static_cast<double>(i) / n;
        targets.push_back(geometric ? reach.lo * std::pow(reach.hi / reach.lo, t)
                                    : reach.lo + (reach.hi - reach.lo) * t);
    }
    return targets;
}

// Both arguments are floats, so this steps by one float. With a double it would step by a double's
// far finer spacing, and the neighbours would collapse back onto the same sample.
float NextFloat(float f, float towards) { return std::nextafter(f, towards); }

// For every settable reading, in every context: the volts found are ten
// times a float, lie in the reading's range, map back to the value asked
// for, and no neighbouring float maps closer.
TEST(PinInversion, EveryReachableValueComesBackThroughTheModulesMapping) {
    int checked = 0;
    for (const ModuleMeaning* table : pinmeaning::AllModules()) {
        for (const Context& context : Contexts(*table)) {
            for (const PinMeaning& pin : table->pins) {
                for (const Reading* reading : pinmeaning::ReadingsInForce(*table, pin, context)) {
                    if (!reading->settable) continue;
                    // Two ranges are in play: reach is in the reading's unit and supplies the
                    // targets, while range is in volts and bounds the answers.
                    const auto reach = pinmeaning::ReachableValues(*reading, context);
                    const auto range = reading->range(context);
                    // An infinite reach has no usable width, so 100 stands in for it in the
                    // tolerance below.
                    const double span = std::isfinite(reach.hi - reach.lo) ? reach.hi - reach.lo : 100.0;
                    for (double target : Targets(reach)) {
                        SCOPED_TRACE(std::string(table->name) + " " + pin.name + " " + reading->quantity + " " +
                                     std::to_string(target) + " at " + std::to_string(context.sample_rate));
                        double volts = 0.0;
                        std::string error;
                        ASSERT_TRUE(pinmeaning::ToVolts(*reading, target, context, &volts, &error)) << error;
                        const float sample = pinmeaning::SampleForVolts(volts);
                        // The volts must be exactly ten times a float, since a module receives
                        // float samples and could not be given anything in between.
                        EXPECT_EQ(static_cast<double>(sample) * 10.0, volts);
                        // The small margin allows for a range end that is not itself ten times a
                        // float, where the nearest sample can fall a hair outside.
                        EXPECT_GE(volts, range.lo - 1e-5);
                        EXPECT_LE(volts, range.hi + 1e-5);
                        const double got = reading->map(sample, context);
                        // As close as the mapping's own step there allows.
                        double step = 0.0;
                        for (float neighbour : {NextFloat(sample, -1e30f), NextFloat(sample, 1e30f)}) {
                            // A neighbour beyond the range is no valid answer, so it neither
                            // competes with the result nor widens the tolerance.
                            if (neighbour * 10.0 < range.lo || neighbour * 10.0 > range.hi) continue;
                            const double there = reading->map(neighbour, context);
                            // Keeps the larger of the two jumps to a neighbour, the resolution of
                            // the mapping at this point. Where the mapping is flat the jump is 0.
                            step = std::max(step, std::fabs(there - got));
                            // Equality is allowed, because neighbouring samples can map to the
                            // same value or lie equally far from the target.
                            EXPECT_LE(std::fabs(got - target), std::fabs(there - target))
                                << "a neighbouring sample maps closer";
                        }
                        // The relative part covers large targets, the span part those near zero,
                        // and step the coarseness of the samples. For 440 Hz in 20 Hz to 24 kHz
                        // that is 4.4e-4 plus about 2.4e-5 plus one step.
                        EXPECT_LE(std::fabs(got - target), 1e-6 * std::fabs(target) + 1e-9 * span + step);
                        ++checked;
                    }
                }
            }
        }
    }
    // Guards against passing with nothing tested. At 41 targets per reading and context, at least
    // 25 such pairs are needed to get past 1000.
    EXPECT_GT(checked, 1000);
}

TEST(PinInversion, UnreachableValuesAreErrorsNamingTheRange) {
    std::string error;
    double volts = 0.0;
    // The message is compared in full, so its wording, units and rounding are part of the
    // contract. Its lower bound in volts follows from the pitch scale: 5 + log2(20 / 440) =
    // 0.5406.
    const Reading& cut = ReadingOf("se_sieve", "Cut", At(48000), 0);
    EXPECT_FALSE(pinmeaning::ToVolts(cut, 30000.0, At(48000), &volts, &error));
    EXPECT_EQ(error, "30 kHz is out of reach: the cutoff spans 20 Hz to 24 kHz (0.5406 V to 10.76 V) at 48000 Hz");
    EXPECT_FALSE(pinmeaning::ToVolts(cut, 19.0, At(48000), &volts, &error));
    // NaN fails every ordered comparison, so a plain check against the two bounds could let it
    // through; it has to be refused as well.
    EXPECT_FALSE(pinmeaning::ToVolts(cut, std::nan(""), At(48000), &volts, &error));
    // Printed bounds carry fewer digits than the floats: a hair beyond is taken.
    EXPECT_TRUE(pinmeaning::ToVolts(cut, 24000.01, At(48000), &volts, &error));
    // The value just above the bound is pulled onto it: the volts found give exactly 24000 Hz, not
    // 24000.01.
    EXPECT_EQ(pinmeaning::ValueAt(cut, volts, At(48000)), 24000.0);

    // Ramp time falls as the voltage rises, so the two spans in the message run in opposite
    // directions: 2.28 ms belongs to 0.001 V and 2.229 us to 10 V.
    const Reading& ramp = ReadingOf("se_glide", "Smooth Rate", At(48000), 0);
    EXPECT_FALSE(pinmeaning::ToVolts(ramp, 10.0, At(48000), &volts, &error));
    EXPECT_EQ(error, "10 ms is out of reach: the ramp time spans 2.229 us to 2.28 ms (0.001 V to 10 V)");
}

TEST(PinWarnings, NameThePinItsRangeAndTheValue) {
    const ModuleMeaning& sieve = Table("se_sieve");
    const Context context = At(48000);
    EXPECT_EQ(pinmeaning::CheckVolts(sieve, *sieve.Pin("Cut"), context, 7.0), "");
    EXPECT_EQ(pinmeaning::CheckVolts(sieve, *sieve.Pin("Cut"), context, 12.0),
              "Cut: 12 V lies outside 0.5406 V to 10.76 V (cutoff 20 Hz to 24 kHz at 48000 Hz); the module limits it");
    // Gain moves 2 dB per volt, so the limits of -60 V and 24 V read as -120 dB and 48 dB.
    EXPECT_EQ(pinmeaning::CheckVolts(sieve, *sieve.Pin("Gain"), context, 100.0),
              "Gain: 100 V lies outside -60 V to 24 V (gain -120 dB to 48 dB); the module limits it");
    // The same 100 V on an audio input draws no warning, as that pin has no reading to measure it
    // against.
    EXPECT_EQ(pinmeaning::CheckVolts(sieve, *sieve.Pin("Input"), context, 100.0), "");
    EXPECT_EQ(pinmeaning::CheckEntry(*sieve.Pin("Mode"), 8), "");
    // Entries count from 0, so 8 is the last of nine and both 12 and -1 fall outside.
    EXPECT_EQ(pinmeaning::CheckEntry(*sieve.Pin("Mode"), 12), "Mode: 12 is no entry of the list (0 to 8)");
    EXPECT_EQ(pinmeaning::CheckEntry(*sieve.Pin("Mode"), -1), "Mode: -1 is no entry of the list (0 to 8)");

    const ModuleMeaning& glide = Table("se_glide");
    // 0 V lies below the 0.001 V where the ramp times start, yet it is a setting of its own and
    // must not be reported, unlike -1 V.
    EXPECT_EQ(pinmeaning::CheckVolts(glide, *glide.Pin("Smooth Rate"), context, 0.0), "");  // bypass
    EXPECT_NE(pinmeaning::CheckVolts(glide, *glide.Pin("Smooth Rate"), context, -1.0), "");

    // The pitch range follows the scale.
    const ModuleMeaning& purewave = Table("se_purewave");
    // On the default scale of one octave per volt, 20 V would ask for 440 * 2^15 Hz, about 14.4
    // MHz. On the scale chosen next it is 20 kHz, which fits below half the rate.
    EXPECT_NE(pinmeaning::CheckVolts(purewave, *purewave.Pin("Pitch"), context, 20.0), "");
    EXPECT_EQ(pinmeaning::CheckVolts(purewave, *purewave.Pin("Pitch"), At(48000, {{2, 1}}), 20.0), "");
}

TEST(PinFormatting, ValuesAndNotes) {
    using pinmeaning::FormatValue;
    using pinmeaning::Unit;
    // Hertz and milliseconds move to a neighbouring prefix to stay readable: 1500 Hz becomes 1.5
    // kHz and 0.07132 ms becomes 71.32 us. Percent has no prefix, so 123456 is written out in
    // full.
    EXPECT_EQ(FormatValue(440.0, Unit::Hertz), "440 Hz");
    EXPECT_EQ(FormatValue(1500.0, Unit::Hertz), "1.5 kHz");
    EXPECT_EQ(FormatValue(13.75, Unit::Hertz), "13.75 Hz");
    EXPECT_EQ(FormatValue(-6.0, Unit::Decibels), "-6 dB");
    EXPECT_EQ(FormatValue(0.07132, Unit::Milliseconds), "71.32 us");
    EXPECT_EQ(FormatValue(0.84, Unit::Coefficient), "0.84");
    EXPECT_EQ(FormatValue(kInf, Unit::Seconds), "inf s");
    EXPECT_EQ(FormatValue(123456.0, Unit::Percent), "123456 %");
    EXPECT_EQ(pinmeaning::FormatVolts(0.54057), "0.5406 V");
    EXPECT_EQ(pinmeaning::NoteName(440.0), "A4");
    EXPECT_EQ(pinmeaning::NoteName(261.6256), "C4");
    EXPECT_EQ(pinmeaning::NoteName(13.75), "A-1");
    // The remainder is in cents from the nearest note, rounded: 1200 * log2(450 / 440) is 38.9,
    // shown as +39c. It is left out when it rounds to zero, as for 261.6256 Hz.
    EXPECT_EQ(pinmeaning::NoteName(450.0), "A4 +39c");
    EXPECT_EQ(pinmeaning::NoteName(430.0), "A4 -40c");
    // Zero has no logarithm and so no nearest note.
    EXPECT_EQ(pinmeaning::NoteName(0.0), "");
}

TEST(PinUnits, CarryTheirLv2Uris) {
    // EXPECT_STREQ compares the characters; comparing the pointers would say nothing about the
    // text.
    EXPECT_STREQ(pinmeaning::Describe(pinmeaning::Unit::Hertz).lv2_uri, "http://lv2plug.in/ns/extensions/units#hz");
    EXPECT_STREQ(pinmeaning::Describe(pinmeaning::Unit::Decibels).lv2_uri,
                 "http://lv2plug.in/ns/extensions/units#db");
    EXPECT_STREQ(pinmeaning::Describe(pinmeaning::Unit::Milliseconds).lv2_uri,
                 "http://lv2plug.in/ns/extensions/units#ms");
    EXPECT_STREQ(pinmeaning::Describe(pinmeaning::Unit::Volts).lv2_uri, "");
}

}  // namespace
