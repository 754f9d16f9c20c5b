// Check 8: stability at every control value. At 8, 44.1 and 192 kHz, over a
// grid of every control's ends and middle (and values far beyond the range
// where the module's definition allows them), every list entry, random
// settings, and each control driven by a sine at audio rate: an impulse and
// a short noise burst on the audio inputs, then silence; and each control
// alternating sample by sample between far out-of-range values for a
// stretch, then back at rest. The outputs must stay finite, never grow
// beyond a few times their early peak, and, except in states that hold their
// tail by definition, decay: a tail that stays more than 40 dB below the
// early peak without decaying within the run is reported as a note with its
// level and time constant (a pole a hair inside the unit circle, or a float
// limit cycle), not a failure.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "se_sdk/se_numeric.h"
#include "tools/common/pin_lookup.h"
#include "tools/validator/checks.h"
#include "tools/validator/driver.h"

namespace sevalidate {
namespace {

constexpr float kFarBeyond = 1.0e4f;   // samples (100 kV): a typing slip, not a signal
constexpr double kGrowth = 4.0;        // allowed peak after the input, in early peaks
// The same under a control driven at audio rate: a filter redesigned every
// sample may legitimately exceed its early peak for a while (a narrow band
// pass swept through the burst it has just seen passes up to its designs'
// peak gain of it, which the early part need not show); 60 dB above it is
// beyond what any of the designs gives, and a filter that keeps growing
// more slowly fails the decay test.
constexpr double kSweptGrowth = 1000.0;
// A window this quiet has decayed: -120 dB of full scale, below what any
// stage after it would hear, and above the level at which a float state
// whose pole lies within about 1e-7 of 1 stops changing from one sample to
// the next (its change rounds away) and so holds instead of decaying.
constexpr double kQuiet = 1.0e-6;
constexpr double kMinDecay = 1.0e-4;   // the last window at least this much below the first
constexpr double kPeakFloor = 1.0e-6;  // early peaks below this count as this
constexpr double kSineHz = 110.0;
// A tail this far below the early peak that has not decayed within the run
// is a note, not a failure: -40 dB. A resonance whose poles sit a hair
// inside the unit circle, or a float state stalled in a limit cycle, rings
// on below it at the level the input left it at (a +48 dB peak of the
// narrowest width at 20 Hz and 192 kHz: -47 dB to -59 dB of the impulse that
// struck it, -87 dB at 44.1 kHz); a state that holds at the signal's own
// level (a feedback of exactly 1) lies far above it.
constexpr double kSlowTail = 1.0e-2;
// Far out-of-range values a control alternates between, sample by sample
// (500 V and -2000 V first), and for how many samples.
constexpr float kFarPair[2] = {50.0f, -200.0f};
constexpr int64_t kAlternations[] = {20, 100, 2000};

struct Setting {
    float rate = 44100.0f;
    int32_t block = 256;
    std::vector<float> controls;  // by pin index, for the control inputs
    std::vector<int32_t> values;  // by pin index, for the value pins
    int32_t swept = -1;           // a control driven by a sine
    double sweep_hz = 0.0;
    int32_t alternated = -1;      // a control alternating between `far` values, then at rest
    float far[2] = {0.0f, 0.0f};
    int64_t alternations = 0;
    const char* kind = "grid";
};

// Timeline of one run, in samples.
struct Timeline {
    int64_t burst_start, burst_length;
    int64_t early_end;  // the early peak is taken before this
    int64_t window;     // decay is judged on windows of this length
    int64_t end;
};

Timeline TimelineAt(float rate) {
    Timeline t;
    const int64_t r = static_cast<int64_t>(rate);
    t.burst_start = std::max<int64_t>(16, r / 200);
    t.burst_length = std::max<int64_t>(64, r / 200);
    // Long enough for the first echoes of a reverb and a quarter period of
    // 20 Hz; the windows hold at least one period of 20 Hz.
    t.early_end = t.burst_start + t.burst_length + std::max<int64_t>(r / 20, 8192);
    t.window = std::max<int64_t>(r / 20, 4096);
    const int64_t windows = std::max<int64_t>((r * 35 / 100 + t.window - 1) / t.window, 10);
    t.end = t.early_end + windows * t.window;
    return t;
}

// A control's ends and middle, and with `far` values far beyond its range
// where the module's definition allows them.
std::vector<float> GridValues(const PinRange& range, bool far) {
    std::vector<float> v = {range.lo, static_cast<float>(0.5 * (static_cast<double>(range.lo) + range.hi)), range.hi};
    if (far && range.stable_beyond) v.insert(v.end(), {-kFarBeyond, kFarBeyond});
    return v;
}

std::string Volts(float sample) { return Num(static_cast<double>(sample) * se::kVoltsPerUnit) + " V"; }

std::string SettingText(const Subject& subject, const Setting& s) {
    std::ostringstream text;
    text << s.kind << ", rate " << RateText(s.rate) << ", block " << s.block;
    for (int32_t pin : subject.control_inputs) {
        const size_t at = static_cast<size_t>(pin);
        text << ", \"" << subject.PinName(pin) << "\" ";
        if (pin == s.swept) {
            const PinRange& r = subject.ranges[at];
            text << "a " << Num(s.sweep_hz) << " Hz sine from " << Volts(r.lo) << " to " << Volts(r.hi);
        } else if (pin == s.alternated) {
            text << Volts(s.far[0]) << " and " << Volts(s.far[1]) << " in turn for " << s.alternations
                 << " samples after the early part, then " << Volts(s.controls[at]);
        } else {
            text << Volts(s.controls[at]);
        }
    }
    for (int32_t pin : subject.value_inputs) {
        const size_t at = static_cast<size_t>(pin);
        const std::vector<std::string> entries = setool::ListEntries(subject.pins[at]);
        const int32_t v = s.values[at];
        text << ", \"" << subject.PinName(pin) << "\" " << v;
        if (v >= 0 && static_cast<size_t>(v) < entries.size()) text << " \"" << entries[static_cast<size_t>(v)] << "\"";
    }
    return text.str();
}

bool HoldsTail(const Subject& subject, const Setting& s) {
    for (const HeldTail& held : subject.held_tails) {
        bool holds = true;
        if (held.list_pin >= 0) holds = s.values[static_cast<size_t>(held.list_pin)] == held.entry;
        if (held.gate_pin >= 0) {
            const size_t at = static_cast<size_t>(held.gate_pin);
            holds = holds && (held.gate_pin == s.swept ? subject.ranges[at].hi > held.gate_above
                                                       : s.controls[at] > held.gate_above);
        }
        if (holds) return true;
    }
    return false;
}

InputPlan PlanFor(const Subject& subject, const Setting& s, const Timeline& t, uint64_t seed) {
    InputPlan plan(subject.pins.size());
    for (int32_t pin : subject.audio_inputs) {
        const PinRange& r = subject.ranges[static_cast<size_t>(pin)];
        PinSignal& signal = plan[static_cast<size_t>(pin)];
        signal.kind = PinSignal::Burst;
        signal.base = MakeSignal(Stimulus::Silence, r, 0).a;
        signal.a = signal.base + 0.5f * (r.hi - signal.base);
        signal.b = 0.5f * std::min(r.hi - signal.base, signal.base - r.lo > 0.0f ? signal.base - r.lo : r.hi - signal.base);
        signal.start = t.burst_start;
        signal.length = t.burst_length;
        signal.seed = Mix(seed, static_cast<uint64_t>(pin));
    }
    for (int32_t pin : subject.control_inputs) {
        const size_t at = static_cast<size_t>(pin);
        if (pin == s.swept) {
            const PinRange& r = subject.ranges[at];
            PinSignal& signal = plan[at];
            signal.kind = PinSignal::Sine;
            signal.a = static_cast<float>(0.5 * (static_cast<double>(r.lo) + r.hi));
            signal.b = static_cast<float>(0.5 * (static_cast<double>(r.hi) - r.lo));
            signal.cycles_per_sample = s.sweep_hz / s.rate;
        } else if (pin == s.alternated) {
            PinSignal& signal = plan[at];
            signal.kind = PinSignal::Steps;
            signal.steps.assign(static_cast<size_t>(t.end), s.controls[at]);
            for (int64_t n = 0; n < s.alternations && t.early_end + n < t.end; ++n)
                signal.steps[static_cast<size_t>(t.early_end + n)] = s.far[n & 1];
        } else {
            plan[at] = PinSignal::Const(s.controls[at]);
        }
    }
    return plan;
}

// What one run found: a failure, or a tail that stayed below kSlowTail of
// the early peak without decaying.
struct RunResult {
    std::string failure;
    bool slow_tail = false;
    double tail = 0.0, early = 0.0, time_constant = 0.0;  // seconds; infinity: no decay at all
};

// True when a control of `s` goes outside its range.
bool BeyondRange(const Subject& subject, const Setting& s) {
    if (s.alternated >= 0) return true;
    for (int32_t pin : subject.control_inputs) {
        const size_t at = static_cast<size_t>(pin);
        if (pin != s.swept && (s.controls[at] < subject.ranges[at].lo || s.controls[at] > subject.ranges[at].hi))
            return true;
    }
    return false;
}

// Runs one setting.
RunResult RunSetting(const Subject& subject, const Setting& s, uint64_t seed) {
    const Timeline t = TimelineAt(s.rate);
    const InputPlan plan = PlanFor(subject, s, t, seed);
    const bool held = HoldsTail(subject, s);
    RunResult result;
    Driver driver(subject, s.rate, s.block);
    if (!driver.ok()) {
        result.failure = "\"main\" answered null";
        return result;
    }
    driver.Open();
    driver.ConnectInputs(PinStatus::Streaming, s.values);
    CallChecks checks;
    checks.markers = false;
    checks.inputs = false;
    checks.finite = true;

    double early = 0.0, first_window = -1.0, window_peak = 0.0;
    while (driver.position() < t.end) {
        const int64_t at = driver.position();
        const int32_t frames = static_cast<int32_t>(std::min<int64_t>(s.block, t.end - at));
        driver.ClearOutputs();
        result.failure = driver.Process(plan, 0, frames, checks);
        if (!result.failure.empty()) return result;
        for (int32_t k = 0; k < frames; ++k) {
            const int64_t n = at + k;
            double peak = 0.0;
            for (const auto& out : driver.outputs()) peak = std::max(peak, std::fabs(static_cast<double>(out[static_cast<size_t>(k)])));
            if (n < t.early_end) {
                early = std::max(early, peak);
                continue;
            }
            // An oscillator's early peak may fall before its first crest: a
            // held tail is measured against full scale at least.
            const double reference = std::max(early, held ? 1.0 : kPeakFloor);
            // Alternating far values redesign the module at audio rate too,
            // but an output held by definition (an oscillator's) has its own
            // level to keep whatever its controls did.
            const double growth = s.swept >= 0 || (s.alternated >= 0 && !held) ? kSweptGrowth : kGrowth;
            if (peak > growth * reference) {
                result.failure = "grows: " + Num(peak) + " at sample " + std::to_string(n) + " (" +
                                 Num(static_cast<double>(n) / s.rate) + " s), more than " + Num(growth) + " times " +
                                 Num(reference) + " (its early peak " + Num(early) + ")";
                if (BeyondRange(subject, s)) result.failure += "; " + std::string(kRangeHint);
                return result;
            }
            window_peak = std::max(window_peak, peak);
            if ((n - t.early_end + 1) % t.window != 0) continue;
            // A window is complete.
            if (first_window < 0.0) first_window = window_peak;
            if (!held && window_peak <= kQuiet) return result;  // decayed
            const bool last = n + 1 >= t.end;
            if (last && !held && window_peak > first_window * (1.0 - kMinDecay)) {
                if (window_peak <= kSlowTail * std::max(early, kPeakFloor)) {
                    // Windows' peaks a run apart: the decay they show, if any.
                    const double span = static_cast<double>(t.end - t.early_end - t.window) / s.rate;
                    result.slow_tail = true;
                    result.tail = window_peak;
                    result.early = early;
                    result.time_constant = window_peak < first_window ? span / std::log(first_window / window_peak)
                                                                      : HUGE_VAL;
                    return result;
                }
                result.failure = "does not decay: peak " + Num(window_peak) + " in the last " +
                                 std::to_string(t.window) + " samples, " + Num(first_window) + " in the first " +
                                 std::to_string(t.window) + " after the early part (early peak " + Num(early) +
                                 "); " + kHeldTailHint;
                return result;
            }
            window_peak = 0.0;
        }
    }
    return result;
}

std::string Decibels(double ratio) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dB", 20.0 * std::log10(ratio));
    return text;
}

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g s", seconds);
    return text;
}

// Values to combine, per input pin (controls and value pins alike).
using Choices = std::vector<std::pair<int32_t, std::vector<float>>>;

Choices GridChoices(const Subject& subject, bool far) {
    Choices choices;
    for (int32_t pin : subject.control_inputs) choices.push_back({pin, GridValues(subject.ranges[static_cast<size_t>(pin)], far)});
    for (int32_t pin : subject.value_inputs) {
        std::vector<float> entries;
        for (int32_t e = 0; e < std::max(1, subject.ranges[static_cast<size_t>(pin)].entries); ++e) entries.push_back(static_cast<float>(e));
        choices.push_back({pin, entries});
    }
    return choices;
}

// Every combination of `choices`, or a seeded sample of `cap` of them when
// there are more.
std::vector<Setting> Combine(const Subject& subject, const Choices& choices, float rate, int32_t block, size_t cap,
                             Rng& rng) {
    uint64_t total = 1;
    for (const auto& c : choices) total *= c.second.size();
    std::vector<uint64_t> picks;
    if (total <= cap) {
        for (uint64_t i = 0; i < total; ++i) picks.push_back(i);
    } else {
        std::vector<uint64_t> all(static_cast<size_t>(total));
        for (uint64_t i = 0; i < total; ++i) all[static_cast<size_t>(i)] = i;
        for (size_t i = 0; i < cap; ++i) std::swap(all[i], all[i + rng.Below(static_cast<uint32_t>(all.size() - i))]);
        picks.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(cap));
        std::sort(picks.begin(), picks.end());
    }
    std::vector<Setting> settings;
    for (uint64_t index : picks) {
        Setting s;
        s.rate = rate;
        s.block = block;
        s.controls.assign(subject.pins.size(), 0.0f);
        s.values.assign(subject.pins.size(), 0);
        for (const auto& c : choices) {
            const size_t at = static_cast<size_t>(c.first);
            const float v = c.second[static_cast<size_t>(index % c.second.size())];
            index /= c.second.size();
            if (subject.ranges[at].entries > 0)
                s.values[at] = static_cast<int32_t>(v);
            else
                s.controls[at] = v;
        }
        settings.push_back(s);
    }
    return settings;
}

Setting RandomSetting(const Subject& subject, float rate, int32_t block, Rng& rng) {
    Setting s;
    s.kind = "random";
    s.rate = rate;
    s.block = block;
    s.controls.assign(subject.pins.size(), 0.0f);
    for (int32_t pin : subject.control_inputs) {
        const PinRange& r = subject.ranges[static_cast<size_t>(pin)];
        s.controls[static_cast<size_t>(pin)] = rng.Uniform(r.lo, r.hi);
    }
    s.values = RandomValues(subject, rng);
    return s;
}

}  // namespace

CheckResult RunStabilityCheck(const CheckContext& context) {
    CaseLog log("stability", 8, context);
    const Subject& subject = context.subject;
    const std::vector<float> rates = {8000.0f, 44100.0f, 192000.0f};
    // Level 1 combines the ends and middles and takes each far value alone
    // (the others at rest); the higher levels combine the far values too.
    const size_t grid_cap = context.level == 1 ? 250 : context.level == 2 ? 2000 : 100000;
    const int randoms = context.level == 1 ? 8 : context.level == 2 ? 32 : 128;
    const std::vector<int32_t> sweep_blocks = context.level == 1 ? std::vector<int32_t>{1} : std::vector<int32_t>{1, 16, 256};

    Rng plan_rng(log.SeedOf(-1));
    std::vector<Setting> settings;
    for (float rate : rates) {
        const std::vector<Setting> grid = Combine(subject, GridChoices(subject, context.level > 1), rate, 256, grid_cap, plan_rng);
        settings.insert(settings.end(), grid.begin(), grid.end());
        if (context.level == 1) {
            for (int32_t pin : subject.control_inputs) {
                const PinRange& range = subject.ranges[static_cast<size_t>(pin)];
                if (!range.stable_beyond) continue;
                for (float far : {-kFarBeyond, kFarBeyond}) {
                    Choices choices = GridChoices(subject, false);
                    for (auto& c : choices)
                        if (subject.ranges[static_cast<size_t>(c.first)].entries == 0)
                            c.second = {c.first == pin ? far : subject.ranges[static_cast<size_t>(c.first)].rest};
                    const std::vector<Setting> alone = Combine(subject, choices, rate, 256, grid_cap, plan_rng);
                    settings.insert(settings.end(), alone.begin(), alone.end());
                }
            }
        }
        for (int i = 0; i < randoms; ++i) settings.push_back(RandomSetting(subject, rate, 64, plan_rng));
        // Each control driven at audio rate, under every list entry, the
        // other controls at random values.
        for (int32_t pin : subject.control_inputs) {
            for (int32_t block : sweep_blocks) {
                for (const std::vector<int32_t>& values : EveryEntryCombination(subject)) {
                    Setting s = RandomSetting(subject, rate, block, plan_rng);
                    s.values = values;
                    s.kind = "sine";
                    s.swept = pin;
                    s.sweep_hz = context.level == 1 || block == 1 ? kSineHz : 1.0 + plan_rng.Uniform(0.0f, rate / 8.0f);
                    settings.push_back(s);
                }
            }
        }
    }

    // Each control alternating between far values sample by sample, then at
    // rest (a pitch of 500 V, then -2000 V, and so on): the module's state
    // must come back from what it made of them.
    for (float rate : rates) {
        for (int32_t pin : subject.control_inputs) {
            if (!subject.ranges[static_cast<size_t>(pin)].stable_beyond) continue;
            const std::vector<std::vector<int32_t>> entries =
                context.level == 1 ? std::vector<std::vector<int32_t>>{RandomValues(subject, plan_rng)}
                                   : EveryEntryCombination(subject);
            for (const std::vector<int32_t>& values : entries) {
                for (int64_t alternations : kAlternations) {
                    Setting s;
                    s.kind = "far alternation";
                    s.rate = rate;
                    s.block = context.level == 1 ? 64 : static_cast<int32_t>(plan_rng.Range(1, 512));
                    s.controls.assign(subject.pins.size(), 0.0f);
                    for (int32_t other : subject.control_inputs)
                        s.controls[static_cast<size_t>(other)] = subject.ranges[static_cast<size_t>(other)].rest;
                    s.values = values;
                    s.alternated = pin;
                    s.alternations = alternations;
                    s.far[0] = kFarPair[0];
                    s.far[1] = kFarPair[1];
                    if (alternations != kAlternations[0]) {
                        // Far magnitudes from 100 V to 10 GV, either sign.
                        for (float& far : s.far)
                            far = (plan_rng.Chance(0.5) ? -1.0f : 1.0f) * std::pow(10.0f, plan_rng.Uniform(1.0f, 9.0f));
                    }
                    settings.push_back(s);
                }
            }
        }
    }

    // Tails that hold far below their early peak: counted, the loudest named.
    int64_t slow_tails = 0;
    double loudest = -1.0;
    std::string loudest_text;
    for (size_t index = 0; index < settings.size(); ++index) {
        const Setting& s = settings[index];
        log.Begin(static_cast<int64_t>(index), SettingText(subject, s));
        const RunResult result = RunSetting(subject, s, log.SeedOf(static_cast<int64_t>(index)));
        if (!result.failure.empty()) log.Fail(result.failure);
        if (!result.slow_tail) continue;
        ++slow_tails;
        const double relative = result.tail / std::max(result.early, kPeakFloor);
        if (relative <= loudest) continue;
        loudest = relative;
        loudest_text = "case " + std::to_string(index) + " (" + SettingText(subject, s) + "): peak " + Num(result.tail) +
                       " at the end (" + Decibels(relative) + " of its early peak " + Num(result.early) +
                       "), time constant " +
                       (std::isfinite(result.time_constant) ? "about " + Seconds(result.time_constant)
                                                            : std::string("beyond measure (it holds)"));
    }
    if (slow_tails > 0)
        log.Note(std::to_string(slow_tails) + (slow_tails == 1 ? " case holds" : " cases hold") +
                  " a tail more than 40 dB below the early peak without decaying within the run (not a failure); "
                 "the loudest: " + loudest_text);
    return log.Finish();
}

}  // namespace sevalidate
