// se_host plot response|impulse|signal|spectrogram: pictures of what a module does.
//   response:    the magnitude response measured from the module's own
//                impulse response (a DFT at log-spaced frequencies, or
//                fractional-octave bands of its spectrum with --smooth, both
//                computed by the plotting script), one curve per setting:
//                per entry of a list pin or per value of any pin (--each),
//                --all-modes for "Mode";
//   impulse:     the impulse response of every output and its energy decay;
//   signal:      the waveform and spectrum of an audio file, such as a render;
//   spectrogram: the level of an audio file over time and frequency.
// Curves and channels are labelled with the pins they come from, settings
// with their units ("Q = 0.5 V (bandwidth 0.2 oct)", "Mode = Band Pass CSG").
// A module whose pin table says it is no linear filter gets no response.
#include "tools/se_host/plot_command.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/audio_file.h"
#include "host/output_file.h"
#include "host/patch.h"
#include "modules/pin_meanings/pin_meaning.h"
#include "se_sdk/se_numeric.h"
#include "tools/common/module_lookup.h"
#include "tools/common/pin_lookup.h"
#include "tools/common/pin_values.h"
#include "tools/common/text.h"
#include "tools/common/values.h"
#include "tools/se_host/cli_options.h"
#include "tools/se_host/patch_assembly.h"
#include "tools/se_host/plot_script.h"
#include "tools/se_host/render_loop.h"
#include "tools/se_host/signals.h"
#include "tools/se_host/tool.h"

namespace {

using Json = nlohmann::json;

// The command-line parser fills one instance for plot response and another for plot impulse before
// their callbacks run. The initializers are the values used when an option is not given. An empty
// string means not given: an empty title is built by Title(), and an empty in_pin is chosen by
// LoadSubject().
struct ModulePlotOptions {
    std::string module;
    std::string out;
    std::string title;
    // Raw "PIN=VALUE" texts; LoadSubject() parses them once the module's pins are known.
    std::vector<std::string> sets;
    std::string in_pin;
    std::string out_pin;
    double rate = 48000.0;
    int64_t block = 64;
    // Kept as text because turning a time into samples needs the rate, which may come later on the
    // command line. Empty takes the default of the command that runs.
    std::string length;
    setool::PlotTools tools;
    // response only
    std::string each;
    // Wins over `each` when both are given, see EachSettings().
    bool all_modes = false;
    std::string csv;
    // RunResponse() accepts 2 to 100000. The frequency grid divides by points - 1, so a single
    // point cannot be drawn.
    int points = 400;
    std::string smooth;
};

// Used by plot signal and plot spectrogram, one instance each. No module is run for these two;
// `module` only lends its output names to the channels and switches the level axis from full scale
// to volts.
struct SignalPlotOptions {
    std::string file;
    std::string out;
    std::string title;
    std::string labels;
    std::string module;
    setool::PlotTools tools;
};

// The picture types the plotting script writes; a name without an ending
// gets a PNG. Checked before anything is measured, so a wrong name costs
// nothing and gives one line.
void CheckPictureName(const std::string& out) {
    // Only the part after the last slash is searched for an ending, so the dot in "v1.2/plot" is
    // not taken for one. A name such as ".png", whose only dot comes first, also counts as having
    // no ending and is accepted.
    const size_t slash = out.find_last_of('/');
    const std::string base = slash == std::string::npos ? out : out.substr(slash + 1);
    const size_t dot = base.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return;
    // Lowered before comparing, so "Hall.PNG" passes.
    const std::string ending = setool::Lower(base.substr(dot + 1));
    if (ending != "png" && ending != "svg" && ending != "pdf")
        setool::Fail("--out " + out + ": unsupported picture format \"." + ending +
                     "\" (give a .png, .svg or .pdf file)");
}

// Splits at commas and trims every part. Empty parts are kept: "1,,3" gives three parts, "1,"
// gives two, and an empty text gives one empty part, so the result is never empty. ChannelLabels()
// counts these parts and EachSettings() parses each one as a value.
std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> parts;
    size_t from = 0;
    // The test is <= so that the part after a trailing comma is still visited. When no comma is
    // left, `to` becomes text.size(), the rest is taken, and `from` moves one past the size, which
    // ends the loop.
    while (from <= text.size()) {
        const size_t to = std::min(text.find(',', from), text.size());
        parts.push_back(setool::Trim(text.substr(from, to - from)));
        from = to + 1;
    }
    return parts;
}

// The file an output option names, where it really goes (a link's target);
// refuses a folder, a device, a pipe or a loop of links before any work.
std::string OutputFile(const char* option, const std::string& path) {
    // An empty path skips the check and gives an empty target, which lets RunResponse() pass both
    // --out and --csv through here although either may be absent.
    std::string target, error;
    if (!path.empty() && !sehost::OutputTarget(path, &target, &error)) setool::Fail(std::string(option) + ": " + error);
    return target;
}

// A loaded module, with the pins the plot uses.
struct Subject {
    // Held for the whole command: each ImpulseResponse() call makes a new module object from it.
    std::shared_ptr<sehost::Library> library;
    std::string label;
    const pinmeaning::ModuleMeaning* table = nullptr;  // null: the module has none
    std::vector<sehost::PinDescription> pins;
    // The values from --set by pin index. Being a map it iterates in pin order, which fixes the
    // order of the settings in the title.
    std::map<int32_t, sehost::PinValue> sets;
    // An index into `pins`. The -1 stands only while LoadSubject() is searching; a Subject it
    // returns has a real pin here.
    int32_t in_pin = -1;
    // Indexes into `pins`, with at least one entry after LoadSubject(). ImpulseResponse() returns
    // its channels in this same order.
    std::vector<int32_t> outputs;
};

// Loads the module and settles which pins are used. The instance made here serves only to look up
// pins and parse values; it is dropped at the end, and the measurements use fresh ones. Problems
// end the command through setool::Fail, and the code after each check relies on Fail not
// returning.
Subject LoadSubject(const ModulePlotOptions& options, bool first_output_only) {
    Subject subject;
    std::string error;
    subject.library = setool::LoadDeliverable(options.module, &error);
    if (!subject.library) setool::Fail(error);
    auto instance = setool::CreateInstance(*subject.library, &error);
    if (!instance) setool::Fail(error);
    subject.label = setool::PatchLabel(setool::ModuleDisplayName(*instance, subject.library->path()));
    subject.pins = instance->pins();
    subject.table = setool::PinTableOf(*instance);
    // The --set values are parsed before the impulse input is chosen, because the automatic choice
    // below skips pins that already have a value.
    if (!setool::ParseAssignments(*instance, subject.label, options.sets, options.rate, &subject.sets, &error)) setool::Fail(error);
    setool::WarnAboutValues(*instance, subject.sets, options.rate);
    if (!options.in_pin.empty()) {
        subject.in_pin = setool::FindInputPin(*instance, subject.label, options.in_pin, &error);
        if (subject.in_pin < 0) setool::Fail(error);
    } else {
        // Takes the first audio input without a --set value. With inputs L and R and a value set
        // for L, the impulse goes to R; with both set, no pin is left and the next check stops the
        // command.
        for (int32_t pin : setool::AudioInputPins(*instance))
            if (!subject.sets.count(pin) && subject.in_pin < 0) subject.in_pin = pin;
    }
    if (subject.in_pin < 0) setool::Fail(subject.label + " has no audio input for the impulse: name one with --in-pin");
    // Can only trigger for a pin named with --in-pin, since the automatic choice never picks a pin
    // that has a value. That is why the message can quote options.in_pin.
    if (subject.sets.count(subject.in_pin)) setool::Fail("the impulse pin " + options.in_pin + " is also given a value");
    if (!options.out_pin.empty()) {
        const int32_t pin = setool::FindOutputPin(*instance, subject.label, options.out_pin, &error);
        if (pin < 0) setool::Fail(error);
        subject.outputs.push_back(pin);
    } else {
        // Without --out-pin, plot impulse keeps all output streams, while plot response passes
        // first_output_only and keeps just the first, because it draws one curve per setting.
        subject.outputs = setool::OutputStreamPins(*instance);
        if (first_output_only && subject.outputs.size() > 1) subject.outputs.resize(1);
    }
    if (subject.outputs.empty()) setool::Fail(subject.label + " has no output Stream pin");
    if (!setool::CheckRunSettings(options.rate, options.block, &error)) setool::Fail(error);
    return subject;
}

// A fresh module object fed a unit impulse (a raw sample of 1.0) with the
// given settings; every output's first `frames` samples.
std::vector<std::vector<float>> ImpulseResponse(const Subject& subject, const std::map<int32_t, sehost::PinValue>& sets,
                                                const ModulePlotOptions& options, int64_t frames) {
    // A new instance and a new patch for every call, so that no filter state or tail from one
    // setting leaks into the curve of the next.
    std::string error;
    auto instance = setool::CreateInstance(*subject.library, &error);
    if (!instance) setool::Fail(error);
    sehost::Patch patch(static_cast<float>(options.rate), static_cast<int32_t>(options.block));
    const int module = patch.AddModule(subject.label, std::move(instance), subject.library, &error);
    if (module < 0) setool::Fail(error);
    // With a raw sample of 1.0 as the only excitation, the spectrum of the output is the module's
    // gain itself and needs no scaling by the input level.
    if (!patch.Drive(module, subject.in_pin, sehost::HostSignal::FromSource(setool::ImpulseSource(1.0f)), &error))
        setool::Fail(error);
    // `sets` is the caller's map, not subject.sets: for --each it also carries the value of the
    // varied pin for this one curve.
    for (const auto& set : sets)
        if (!patch.Drive(module, set.first, setool::ValueSignal(set.second, {}), &error)) setool::Fail(error);
    // Outputs are added in the order of subject.outputs, so outputs[c] belongs to
    // subject.outputs[c]. RunImpulse() labels its channels by that index.
    for (int32_t pin : subject.outputs)
        if (patch.AddOutput(module, pin, &error) < 0) setool::Fail(error);
    // Start comes after all pins are driven and all outputs added, and before rendering.
    if (!patch.Start(&error)) setool::Fail(error);
    std::vector<std::vector<float>> outputs;
    setool::RenderToMemory(patch, frames, &outputs);
    return outputs;
}

// Turns --length into a sample count, using `fallback` when the option is empty. "1s" at 48000 Hz
// gives 48000 frames. A time that comes to less than one sample is refused, so callers can count
// on at least one frame.
int64_t LengthFrames(const std::string& text, const char* fallback, double rate) {
    int64_t frames;
    std::string error;
    if (!setool::ParseTime(text.empty() ? fallback : text, rate, &frames, &error)) setool::Fail("--length: " + error);
    if (frames < 1) setool::Fail("--length must be at least one sample");
    return frames;
}

// A pin's value as a legend or a title shows it: "Mode = Band Pass CSG" for
// a list (its entry's name), "Q = 0.5 V (bandwidth 0.2 oct)" for a stream,
// in volts with the reading the pin table gives them under `sets` (the list
// values in force), "Q = 0.5 V" where the table has none or where the
// reading depends on list pin `varying` (drawn for each of its entries).
std::string SettingText(const Subject& subject, int32_t pin, const sehost::PinValue& value,
                        const std::map<int32_t, sehost::PinValue>& sets, double rate, int32_t varying = -1) {
    // `pin` must be a valid index into subject.pins; callers pass pins found by lookup or taken
    // from subject.sets.
    const sehost::PinDescription& description = subject.pins[static_cast<size_t>(pin)];
    const std::string name = description.name + " = ";
    if (description.data_type == PinDataType::List) {
        const auto entries = setool::ListEntries(description);
        // A list value is an entry number counted from 0. One outside the list is shown as the
        // bare number instead of being used as an index.
        const bool named = value.value >= 0 && static_cast<size_t>(value.value) < entries.size();
        return name + (named ? entries[static_cast<size_t>(value.value)] : std::to_string(value.value));
    }
    if (!description.IsStream()) return name + std::to_string(value.value);
    // Streams hold raw samples; the text and the pin table's readings both work in volts, so the
    // conversion happens once here.
    const double volts = static_cast<double>(value.sample) * se::kVoltsPerUnit;
    std::string text = name + pinmeaning::FormatVolts(volts);
    // Each step from here on may find nothing: no table, no meaning for this pin, or no reading
    // that applies. The plain volts text is then the answer, not an error.
    const pinmeaning::PinMeaning* meaning = subject.table ? subject.table->PinAt(pin) : nullptr;
    if (!meaning) return text;
    for (const auto& reading : meaning->readings)
        if (varying >= 0 && reading.when_pin == varying) return text;
    // The list values in `sets` decide which reading applies, so the same voltage may be described
    // differently under another mode. Callers must pass the settings the text is meant for.
    const pinmeaning::Context context =
        subject.table->Complete(setool::ValueContextFor(subject.table, rate, sets).conditions);
    const pinmeaning::Reading* reading = pinmeaning::PrimaryReading(*subject.table, *meaning, context);
    if (!reading) return text;
    return text + " (" + reading->quantity + " " +
           pinmeaning::FormatValue(pinmeaning::ValueAt(*reading, volts, context), reading->unit) + ")";
}

// "T-Sieve frequency response: Cut = 7 V (cutoff 1.76 kHz), Mode = Peak":
// every --set value, in pin order; `varying` is the pin drawn for each value.
std::string Title(const ModulePlotOptions& options, const Subject& subject, const char* what, int32_t varying = -1) {
    // A title given by the user is taken as it is, with no settings appended.
    if (!options.title.empty()) return options.title;
    std::string settings;
    // The varied pin does not appear in this loop, because EachSettings() refuses a pin that also
    // has a --set value; its values appear in the legend instead.
    for (const auto& set : subject.sets)
        settings += (settings.empty() ? "" : ", ") +
                    SettingText(subject, set.first, set.second, subject.sets, options.rate, varying);
    return subject.label + " " + what + (settings.empty() ? "" : ": " + settings);
}

// Bands per octave of a smoothing given as "1/3", "1/6", "1" (octaves) or
// "0"/"none" (no smoothing: 0).
double SmoothingBands(const std::string& text) {
    // Empty text is the default and means no smoothing. The result of 0 is what RunResponse()
    // tests to leave the smoothing label out.
    const std::string t = setool::Lower(setool::Trim(text));
    if (t.empty() || t == "0" || t == "none") return 0.0;
    double bands = 0.0;
    const size_t slash = t.find('/');
    double numerator = 0.0, denominator = 0.0;
    if (slash == std::string::npos) {
        // Without a slash the number is the width in octaves, read into `denominator` and
        // inverted: "1" gives 1 band per octave and "0.5" gives 2.
        if (setool::ParseNumber(t, &denominator) && denominator > 0) bands = 1.0 / denominator;
    } else if (setool::ParseNumber(t.substr(0, slash), &numerator) &&
               setool::ParseNumber(t.substr(slash + 1), &denominator) && numerator > 0 && denominator > 0) {
        // "1/3" gives 3 / 1 = 3 bands per octave, and "2/3" gives 1.5.
        bands = denominator / numerator;
    }
    // Written as a negated range so that text which did not parse, leaving bands at 0, fails here
    // too. The limits are the inverse of the widths in the message: 1/96 of an octave is 96 bands,
    // 4 octaves are 0.25.
    if (!(bands >= 0.25 && bands <= 96.0))
        setool::Fail("--smooth " + text + ": give a fraction of an octave from 1/96 to 4 (1/3, 1/6, 1) or none");
    return bands;
}

// The `curves` x `points` values the plotting script wrote to `path`
// (little-endian float64, curve after curve); false when the file is
// missing or of another size.
bool ReadTable(const std::string& path, size_t curves, size_t points, std::vector<std::vector<double>>* table) {
    std::ifstream file(path, std::ios::binary);
    std::vector<double> values(curves * points);
    // The bytes go straight into doubles without conversion. Two curves of 400 points need exactly
    // 6400 bytes; a shorter or missing file leaves the stream failed.
    file.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(double)));
    // The peek catches a file that is too long, which the read alone would accept. `table` is
    // untouched on failure, so RunResponse() can tell a missing table by its vector still being
    // empty.
    if (!file || file.peek() != std::char_traits<char>::eof()) return false;
    table->clear();
    for (size_t c = 0; c < curves; ++c)
        table->emplace_back(values.begin() + static_cast<std::ptrdiff_t>(c * points),
                            values.begin() + static_cast<std::ptrdiff_t>((c + 1) * points));
    return true;
}

// The settings of --each: one per entry of a list pin ("Mode"), or one per
// value of any input ("Q=1,3,5" or "Mode=0,6"), each value read as --set
// reads it. Answers the pin drawn for each value.
int32_t EachSettings(const Subject& subject, const ModulePlotOptions& options, std::vector<std::string>* labels,
                     std::vector<std::map<int32_t, sehost::PinValue>>* settings) {
    // --all-modes is --each with the pin name "Mode"; only the prefix of the error messages
    // differs.
    const std::string each = options.all_modes ? "Mode" : options.each;
    const char* flag = options.all_modes ? "--all-modes: " : "--each: ";
    // `name` starts as the whole text so that it is right for a plain "Mode". For "Q=1,3,5"
    // SplitAssignment replaces it with "Q" and puts "1,3,5" in `values_text`.
    std::string name = each, values_text;
    const bool listed = setool::SplitAssignment(each, &name, &values_text);
    std::string error;
    auto probe = setool::CreateInstance(*subject.library, &error);
    if (!probe) setool::Fail(error);
    const int32_t pin = setool::FindInputPin(*probe, subject.label, name, &error);
    if (pin < 0) setool::Fail(flag + error);
    const auto& description = subject.pins[static_cast<size_t>(pin)];
    // A pin cannot be fixed and varied at once. Refusing it also keeps the pin out of
    // subject.sets, on which Title() depends.
    if (subject.sets.count(pin)) setool::Fail(name + " is given a value and drawn for each value");
    std::vector<std::string> texts;
    if (listed) {
        texts = SplitList(values_text);
    } else if (description.data_type == PinDataType::List) {
        // The entry names are parsed below just like typed values, so both forms share one path.
        texts = setool::ListEntries(description);
        if (texts.empty()) setool::Fail(name + " has no entries");
    } else {
        setool::Fail(std::string(flag) + name + " is not a list pin: give its values, " + name + "=1,3,5");
    }
    // Built from the --set values alone, before the varied pin has a value, and reused for every
    // text.
    const setool::ValueContext context =
        setool::ValueContextFor(setool::PinTableOf(*probe), options.rate, subject.sets);
    for (const auto& text : texts) {
        sehost::PinValue value;
        if (!setool::ParsePinValue(description, text, context, &value, &error)) setool::Fail(flag + error);
        // Copied from subject.sets for each value, so curves differ in the varied pin only and no
        // value carries over to the next.
        auto set = subject.sets;
        set[pin] = value;
        setool::WarnAboutValues(*probe, set, options.rate, pin);
        settings->push_back(set);
        // The label is made with `set`, not subject.sets, so its reading takes the varied value
        // into account. labels and settings grow together; RunResponse() pairs them by index.
        labels->push_back(SettingText(subject, pin, value, set, options.rate));
    }
    return pin;
}

// Checks names and options, loads the module, renders one impulse response per setting to scratch
// files, and hands the plotting script a JSON job that lists them. The script computes the curves;
// this function then writes the CSV from the table the script leaves behind.
void RunResponse(const ModulePlotOptions& options) {
    if (!options.out.empty()) CheckPictureName(options.out);
    // Both targets are resolved before the module is loaded, so a bad path stops the command
    // before any rendering.
    const std::string out = OutputFile("--out", options.out), csv_file = OutputFile("--csv", options.csv);
    const double bands = SmoothingBands(options.smooth);
    // `true` limits the subject to one output, which is why only response[0] is used below.
    Subject subject = LoadSubject(options, true);
    if (subject.table && subject.table->not_linear)
        setool::Fail(subject.label + " is " + subject.table->not_linear +
                     ", not a linear filter: a frequency response measured from its impulse response would not "
                     "describe it; see what it does with plot impulse, or render a signal through it and plot "
                     "signal");
    std::vector<std::string> labels;
    std::vector<std::map<int32_t, sehost::PinValue>> settings;
    int32_t varying = -1;
    if (options.all_modes || !options.each.empty()) {
        varying = EachSettings(subject, options, &labels, &settings);
    } else {
        // Without --each there is a single curve, labelled with the module and the output pin; its
        // settings appear in the title.
        settings.push_back(subject.sets);
        labels.push_back(subject.label + " " + subject.pins[static_cast<size_t>(subject.outputs[0])].name);
    }
    if (options.points < 2 || options.points > 100000) setool::Fail("--points must be 2 to 100000");

    const double rate = options.rate;
    const int64_t frames = LengthFrames(options.length, "1s", rate);
    // The grid runs from 10 Hz to half the rate. For rates below 40 Hz the start drops to a
    // quarter of the rate, which keeps lo below hi.
    const double lo = std::min(10.0, rate / 4), hi = rate / 2;
    std::vector<double> frequencies;
    // Equal ratios between neighbours: at 48000 Hz with 3 points the values are 10, about 490 and
    // 24000 Hz. The last exponent is exactly 1, so the grid ends at hi.
    for (int i = 0; i < options.points; ++i)
        frequencies.push_back(lo * std::pow(hi / lo, static_cast<double>(i) / (options.points - 1)));

    // The script computes the curves from the impulse responses; with --csv
    // it hands them back as a table, even when the picture then fails.
    setool::ScratchDir scratch;
    if (!scratch.ok()) setool::Fail("cannot make a scratch folder for the picture's data");
    Json job;
    job["kind"] = "response";
    // The key is left out for a run with --csv alone, where no picture is wanted; "table" below is
    // likewise present only with --csv.
    if (!options.out.empty()) job["out"] = out;
    job["title"] = Title(options, subject, "frequency response", varying);
    job["rate"] = rate;
    job["frequencies"] = frequencies;
    job["bands"] = bands;
    if (bands > 0.0) job["smoothing"] = setool::Trim(options.smooth) + " octave";
    job["curves"] = Json::array();
    // Curves are numbered in the order of `settings`, and the table comes back in that order,
    // which ties each CSV column to its label.
    for (size_t c = 0; c < settings.size(); ++c) {
        const auto response = ImpulseResponse(subject, settings[c], options, frames);
        const std::string file = scratch.File("curve" + std::to_string(c) + ".f32");
        if (!setool::WriteRawFloats(file, response[0])) setool::Fail("cannot write the picture's data to " + file);
        job["curves"].push_back({{"label", labels[c]}, {"file", file}, {"frames", response[0].size()}});
    }
    if (options.out.empty() && options.csv.empty()) setool::Fail("give --out FILE.png (or --csv FILE)");
    const std::string table = options.csv.empty() ? "" : scratch.File("table.f64");
    if (!table.empty()) job["table"] = table;
    std::string error;
    // A failure is only remembered here and reported after the CSV is written, because the script
    // may have left a complete table before the drawing failed.
    const bool drawn = setool::RunPlotScript(job, options.tools, scratch, &error);
    std::vector<std::vector<double>> curves;
    if (!table.empty() && ReadTable(table, settings.size(), frequencies.size(), &curves)) {
        // The text goes to write_path() and is put in place by Commit, which is reached only after
        // the stream has closed without error.
        sehost::AtomicFile file;
        std::string why;
        if (!file.Begin(csv_file, &why)) setool::Fail("--csv: " + why);
        {
            std::ofstream csv(file.write_path());
            csv << "frequency_hz";
            for (const auto& label : labels) csv << "," << label << " (dB)";
            csv << "\n";
            csv.precision(10);
            for (size_t i = 0; i < frequencies.size(); ++i) {
                csv << frequencies[i];
                for (const auto& curve : curves) csv << "," << curve[i];
                csv << "\n";
            }
            // Closed explicitly so that an error while flushing the last data shows in the test
            // below; the destructor would hide it. It also means the file is complete before
            // Commit.
            csv.close();
            if (!csv) setool::Fail("cannot write " + options.csv);
        }
        if (!file.Commit()) setool::Fail("cannot write " + options.csv);
    }
    // Comes before the table check, so the script's own error is reported rather than the missing
    // table it may have caused.
    if (!drawn) setool::Fail(error);
    if (!table.empty() && curves.empty())
        setool::Fail("the plotting script's table is not " + std::to_string(settings.size()) + " curves of " +
                     std::to_string(frequencies.size()) + " points");
    // Prints the name as typed, not the resolved target.
    if (!options.out.empty()) std::printf("wrote %s\n", options.out.c_str());
}

// Draws all outputs of the module, or the single one in subject.outputs, from one render with the
// --set values. Unlike RunResponse() it accepts modules that are not linear, since the picture
// shows the response itself and claims no frequency response.
void RunImpulse(const ModulePlotOptions& options) {
    CheckPictureName(options.out);
    const std::string out = OutputFile("--out", options.out);
    Subject subject = LoadSubject(options, false);
    const int64_t frames = LengthFrames(options.length, "3s", options.rate);
    const auto response = ImpulseResponse(subject, subject.sets, options, frames);
    setool::ScratchDir scratch;
    Json job;
    job["kind"] = "impulse";
    job["out"] = out;
    job["title"] = Title(options, subject, "impulse response");
    job["rate"] = options.rate;
    job["channels"] = Json::array();
    // response and subject.outputs have the same order and length, so `c` finds both the samples
    // and the name of the pin they came from.
    for (size_t c = 0; c < response.size(); ++c) {
        const std::string file = scratch.File("channel" + std::to_string(c) + ".f32");
        if (!setool::WriteRawFloats(file, response[c])) setool::Fail("cannot write the picture's data to " + file);
        job["channels"].push_back({{"label", subject.pins[static_cast<size_t>(subject.outputs[c])].name},
                                   {"file", file},
                                   {"frames", response[c].size()}});
    }
    std::string error;
    if (!setool::RunPlotScript(job, options.tools, scratch, &error)) setool::Fail(error);
    std::printf("wrote %s\n", options.out.c_str());
}

// Channel labels: --labels, else the output Stream pins of --module in the
// order render writes them, else left/right or channel N.
std::vector<std::string> ChannelLabels(const SignalPlotOptions& options, int32_t channels) {
    std::vector<std::string> labels;
    // --labels wins over --module for the names, though RunSignal() still draws in volts whenever
    // a module is named.
    if (!options.labels.empty()) {
        labels = SplitList(options.labels);
    } else if (!options.module.empty()) {
        std::string error;
        auto library = setool::LoadDeliverable(options.module, &error);
        if (!library) setool::Fail(error);
        auto instance = setool::CreateInstance(*library, &error);
        if (!instance) setool::Fail(error);
        for (int32_t pin : setool::OutputStreamPins(*instance))
            labels.push_back(instance->pins()[static_cast<size_t>(pin)].name);
    }
    // A mismatch is refused instead of padded or cut, since the names would then sit on the wrong
    // channels. An empty list skips this check: a module without output streams falls through to
    // the generic names.
    if (!labels.empty() && static_cast<int32_t>(labels.size()) != channels)
        setool::Fail(options.file + " has " + std::to_string(channels) + " channels and " +
                     std::to_string(labels.size()) + " labels were given");
    // Runs only when no names were found, because a list that is not empty has already been
    // matched to the channel count. Two channels become left and right; otherwise numbering starts
    // at 0, so a mono file shows "channel 0".
    for (int32_t c = static_cast<int32_t>(labels.size()); c < channels; ++c)
        labels.push_back(channels == 2 ? (c == 0 ? "left" : "right") : "channel " + std::to_string(c));
    return labels;
}

// Splits the audio file into one raw float file per channel and passes them to the plotting
// script. Both signal and spectrogram come through here; `kind` goes into the job unchanged and is
// the only difference between them.
void RunSignal(const SignalPlotOptions& options, const char* kind) {
    CheckPictureName(options.out);
    const std::string out = OutputFile("--out", options.out);
    std::string error;
    auto reader = sehost::AudioReader::Open(options.file, &error);
    if (!reader) setool::Fail(error);
    const sehost::AudioFormat format = reader->format();
    // Refused early, so the buffers and the job below have at least one channel.
    if (format.channels < 1 || format.frames < 1) setool::Fail(options.file + " holds no samples");
    const std::vector<std::string> labels = ChannelLabels(options, format.channels);
    setool::ScratchDir scratch;
    if (!scratch.ok()) setool::Fail("cannot make a scratch folder for the picture's data");
    std::vector<std::string> files;
    std::vector<std::ofstream> streams;
    // files and streams are parallel: the name goes into the job, the open stream receives the
    // samples.
    for (int32_t c = 0; c < format.channels; ++c) {
        files.push_back(scratch.File("channel" + std::to_string(c) + ".f32"));
        streams.emplace_back(files.back(), std::ios::binary);
    }
    // Channel by channel, a block at a time: an hour of audio needs no more memory.
    const int64_t block = 8192;
    // Sized for a full block: for stereo, 16384 interleaved floats and 8192 for the one channel
    // being picked out.
    std::vector<float> interleaved(static_cast<size_t>(block * format.channels)), channel(static_cast<size_t>(block));
    int64_t frames = 0;
    // Read counts in frames, not samples. The last block is usually shorter than 8192, so
    // everything inside uses `got`; `frames` adds up what was really written and becomes the
    // length in the job.
    for (int64_t got; (got = reader->Read(interleaved.data(), block)) > 0; frames += got) {
        for (int32_t c = 0; c < format.channels; ++c) {
            // Frame k of channel c sits at k * channels + c: in a stereo file, frame 5 of the
            // right channel is sample 11.
            for (int64_t k = 0; k < got; ++k) channel[static_cast<size_t>(k)] = interleaved[static_cast<size_t>(k * format.channels + c)];
            streams[static_cast<size_t>(c)].write(reinterpret_cast<const char*>(channel.data()),
                                                  static_cast<std::streamsize>(got * static_cast<int64_t>(sizeof(float))));
        }
    }
    // All streams are closed before the script starts, so that it finds every sample on disk. A
    // stream that failed to open or to write earlier is still in a failed state and is caught here
    // too.
    for (auto& stream : streams) {
        stream.close();
        if (!stream) setool::Fail("cannot write the picture's data to the scratch folder");
    }
    Json job;
    job["kind"] = kind;
    job["out"] = out;
    // The default title is the file's name without its folders.
    const size_t slash = options.file.find_last_of('/');
    job["title"] = options.title.empty() ? (slash == std::string::npos ? options.file : options.file.substr(slash + 1))
                                         : options.title;
    job["rate"] = format.sample_rate;
    // Samples are a module's volts only where a module is named; a plain
    // file is drawn against full scale (dBFS).
    job["units"] = options.module.empty() ? "full scale" : "volts";
    job["channels"] = Json::array();
    for (int32_t c = 0; c < format.channels; ++c)
        job["channels"].push_back({{"label", labels[static_cast<size_t>(c)]},
                                   {"file", files[static_cast<size_t>(c)]},
                                   {"frames", frames}});
    if (!setool::RunPlotScript(job, options.tools, scratch, &error)) setool::Fail(error);
    std::printf("wrote %s\n", options.out.c_str());
}

// The parser keeps references to these fields and writes to them while parsing, so `tools` must
// outlive this call; RegisterPlotCommand() ensures it through the shared pointers held by its
// callbacks.
void AddToolOptions(CLI::App* command, setool::PlotTools& tools) {
    command->add_option("--python", tools.python, "Python with matplotlib and numpy (default /usr/bin/python3)")
        ->type_name("PATH");
    command->add_option("--script", tools.script, "The plotting script (default: plot.py beside se_host)")
        ->type_name("PATH");
}

void AddSignalOptions(CLI::App* command, SignalPlotOptions& options) {
    command->add_option("file", options.file, "The audio file")->required()->type_name("FILE");
    command->add_option("--out", options.out, "The picture (.png, .svg or .pdf)")->required()->type_name("FILE");
    command->add_option("--title", options.title, "Title of the picture")->type_name("TEXT");
    command->add_option("--labels", options.labels, "Names of the channels, comma-separated")->type_name("A,B");
    command->add_option("--module", options.module,
                        "Name the channels after this module's outputs, as render writes them, and draw them in "
                        "volts (default: full scale, dBFS)")
        ->type_name("MODULE");
    AddToolOptions(command, options.tools);
}

// The options that response and impulse share. `default_length` appears only in the help text; the
// value really used is the fallback given to LengthFrames() in RunResponse() and RunImpulse(), so
// the two must be changed together.
void AddModuleOptions(CLI::App* command, ModulePlotOptions& options, const char* default_module,
                      const char* default_length) {
    // Must come before add_option: capture_default_str below records the value the field has at
    // that moment as the default shown in the help.
    options.module = default_module;
    command->add_option("module", options.module, "The deliverable: its path or its name")
        ->capture_default_str()
        ->type_name("MODULE");
    setool::Repeatable(
        command->add_option("--set", options.sets, "A pin's value, as for render (Cut=7, Cut=1kHz, Cut=0.7raw, Mode=Peak); repeatable")
            ->type_name("PIN=VALUE"));
    command->add_option("--in-pin", options.in_pin, "The input that gets the impulse (default: the first audio input)")
        ->type_name("PIN");
    command->add_option("--rate", options.rate, "Sample rate in Hz")->capture_default_str()->type_name("HZ");
    command->add_option("--block", options.block, "Block size in frames")->capture_default_str()->type_name("N");
    command->add_option("--length", options.length, std::string("Length of the impulse response (default ") +
                                                         default_length + ")")
        ->type_name("S");
    command->add_option("--title", options.title, "Title of the picture")->type_name("TEXT");
    AddToolOptions(command, options.tools);
}

}  // namespace

// Declares the four subcommands and ties each to its own options object. Nothing is plotted here;
// the parser runs the matching callback once it has read the arguments.
void RegisterPlotCommand(CLI::App& app) {
    CLI::App* plot =
        app.add_subcommand("plot", "Draw pictures: frequency response, impulse response, signal, spectrogram");
    // Exactly one kind of picture per call; a bare "plot" is an error.
    plot->require_subcommand(1, 1);

    // Shared ownership, because the parser writes into this object after the function has
    // returned. The callback's copy of the pointer keeps it alive as long as the command exists.
    auto response = std::make_shared<ModulePlotOptions>();
    CLI::App* r = plot->add_subcommand(
        "response", "Magnitude response (dB over log frequency) measured from the module's impulse response");
    AddModuleOptions(r, *response, "se_sieve", "1s");
    // Not marked as required, unlike for the other kinds, since --csv alone is a valid use.
    r->add_option("--out", response->out, "The picture (.png, .svg or .pdf)")->type_name("FILE");
    r->add_option("--out-pin", response->out_pin, "The output measured (default: the first)")->type_name("PIN");
    r->add_option("--each", response->each,
                  "One curve per entry of a list pin (Mode), or per value of any input (Q=1,3,5)")
        ->type_name("PIN[=V,...]");
    r->add_flag("--all-modes", response->all_modes, "One curve per entry of the Mode list (--each Mode)");
    r->add_option("--csv", response->csv, "Also write the measured curves (frequency, dB) as CSV")->type_name("FILE");
    r->add_option("--points", response->points, "Frequencies measured, log-spaced from 10 Hz to half the rate")
        ->capture_default_str()
        ->type_name("N");
    r->add_option("--smooth", response->smooth,
                  "Average each point over a fraction of an octave (1/3, 1/6; for a reverb's comb-filtered "
                  "response)")
        ->type_name("FRACTION");
    // Captures the pointer by value; a reference to the local variable would dangle by the time
    // the callback runs.
    r->callback([response] { RunResponse(*response); });

    auto impulse = std::make_shared<ModulePlotOptions>();
    CLI::App* i = plot->add_subcommand("impulse", "Impulse response of every output and its energy decay in dB");
    AddModuleOptions(i, *impulse, "se_hall", "3s");
    i->add_option("--out", impulse->out, "The picture (.png, .svg or .pdf)")->required()->type_name("FILE");
    i->callback([impulse] { RunImpulse(*impulse); });

    auto signal = std::make_shared<SignalPlotOptions>();
    CLI::App* s = plot->add_subcommand(
        "signal", "Waveform (the whole file, and the samples around its loudest moment) and spectrum of an audio file");
    AddSignalOptions(s, *signal);
    s->callback([signal] { RunSignal(*signal, "signal"); });

    // A separate options object from signal's, so the two subcommands share no fields even though
    // they take the same options.
    auto spectrogram = std::make_shared<SignalPlotOptions>();
    CLI::App* g = plot->add_subcommand("spectrogram", "Level over time and frequency of an audio file, per channel");
    AddSignalOptions(g, *spectrogram);
    g->callback([spectrogram] { RunSignal(*spectrogram, "spectrogram"); });
}
