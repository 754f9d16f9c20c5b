// se_host render MODULE --in FILE --out FILE [--set PIN=VALUE]... [--at TIME PIN=VALUE]...
// Runs audio through one module: the input file's channels feed the module's
// audio inputs in order, every output Stream pin becomes a channel of the
// output file, and settings become host signals (constants, or steps at
// exact samples). Several input files with --out-dir make a batch: the same
// settings, one module instance and one output per file, run in parallel.
#include "tools/se_host/render_command.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/audio_file.h"
#include "host/patch.h"
#include "tools/common/files.h"
#include "tools/common/module_lookup.h"
#include "tools/common/pin_lookup.h"
#include "tools/common/text.h"
#include "tools/common/values.h"
#include "tools/se_host/batch.h"
#include "tools/se_host/cli_options.h"
#include "tools/se_host/patch_assembly.h"
#include "tools/se_host/render_checks.h"
#include "tools/se_host/render_loop.h"
#include "tools/se_host/render_output.h"
#include "tools/se_host/signals.h"
#include "tools/se_host/stdio_files.h"
#include "tools/se_host/tool.h"

namespace {

// The command line as CLI11 stores it, with rate, block size, times and pin values still as text.
// They are read in PrepareRender, since a time becomes a frame number only once the render's rate
// is known: in a batch 1.5s is 72000 frames for a 48000 Hz file and 66150 for a 44100 Hz one. The
// struct is passed on as const, so the threads of a batch can share it.
struct RenderOptions {
    std::string module;
    std::vector<std::string> in;  // several: a batch into out_dir
    std::string out;
    std::string out_dir;
    size_t jobs = 0;              // batch threads; 0: one per core
    std::vector<std::string> sets;
    std::vector<std::pair<std::string, std::string>> ats;
    std::string events;
    std::vector<std::string> in_pins;
    std::vector<std::string> out_pins;
    std::string rate;    // empty: the input's, or 48000
    std::string block = "64";
    std::string seconds;
    std::string format;  // empty: from the output's name
    double gain_db = 0.0;
    bool quiet = false;
    bool allow_late = false;
    bool allow_nonfinite = false;
    bool json = false;
    std::string tail, tail_max;
};

// What one input pin is driven with: a starting value and the changes after it. When `set` is
// false only timed changes were given, and the pin starts from its default value. Having an entry
// in the plans map at all also keeps the pin out of the audio inputs chosen by default.
struct PinPlan {
    bool set = false;
    sehost::PinValue initial;
    std::vector<setool::TimedValue> changes;
};

// Reads one timed change into the plan of its pin; --at and the events file both end here, and
// `where` is the prefix that tells the user which of them an error comes from. Any problem ends
// the render through setool::Fail, so no half-read change is carried on.
void ParseChange(setool::TimedValues& timed, const sehost::Instance& instance, const std::string& label,
                 const std::string& time, const std::string& assignment, double rate, std::map<int32_t, PinPlan>& plans,
                 setool::PatchAssembly& assembly, const std::string& where) {
    std::string error, pin_name, value_text;
    int64_t frame;
    if (!setool::ParseTime(time, rate, &frame, &error)) setool::Fail(where + error);
    if (!setool::SplitAssignment(assignment, &pin_name, &value_text))
        setool::Fail(where + "expected PIN=VALUE after the time, got " + setool::Quoted(assignment));
    const int32_t pin = setool::FindInputPin(instance, label, pin_name, &error);
    if (pin < 0) setool::Fail(where + error);
    // plans[pin] makes the entry when this is the first word about the pin. A std::map leaves its
    // elements where they are while others are added, so the address of `changes` stays good as
    // later changes bring in more pins.
    if (!timed.Add(pin, frame, value_text, where, &plans[pin].changes, &error)) setool::Fail(where + error);
    // The frame is noted with a description because the render's length is not known yet;
    // CheckChanges compares the two later.
    assembly.AddChange(frame, where + "the change at " + setool::Quoted(time));
}

// Passes each line that holds a change to ParseChange, with "path:line: " in front of any error.
// The line "  1.5s  Cut=3V  # open" is cut at the '#', trimmed to "1.5s  Cut=3V" and split into
// the time "1.5s" and the assignment "Cut=3V".
void ReadEventsFile(setool::TimedValues& timed, const std::string& path, const sehost::Instance& instance,
                    const std::string& label, double rate, std::map<int32_t, PinPlan>& plans,
                    setool::PatchAssembly& assembly) {
    std::string error;
    if (!setool::CheckInputFile(path, &error)) setool::Fail("--events: " + error);
    std::ifstream file(path);
    if (!file) setool::Fail(path + ": cannot open the events file");
    std::string line;
    // The number goes up in the loop header, so blank and comment lines count too and the number
    // in a message matches the one an editor shows.
    for (int number = 1; std::getline(file, line); ++number) {
        // A '#' starts a comment wherever it stands in the line, so a value in this file cannot
        // contain one.
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        line = setool::Trim(line);
        if (line.empty()) continue;
        // Only the first blank separates the time from the rest, so a value with blanks of its
        // own, such as a list entry's text, stays in one piece.
        const size_t space = line.find_first_of(" \t");
        const std::string where = path + ":" + std::to_string(number) + ": ";
        if (space == std::string::npos) setool::Fail(where + "expected TIME PIN=VALUE, got " + setool::Quoted(line));
        ParseChange(timed, instance, label, line.substr(0, space), setool::Trim(line.substr(space + 1)), rate, plans,
                    assembly, where);
    }
}

// A render built and started, waiting to run into its output.
struct PreparedRender {
    // job.idle keeps a plain pointer to this patch, so the patch has to live as long as the job is
    // used. Moving a PreparedRender is fine: the unique_ptr changes hands while the patch stays at
    // its address.
    std::unique_ptr<sehost::Patch> patch;
    setool::OutputJob job;
    std::vector<setool::LevelControl> level_controls;
};

// How many copies of a module with `inputs` audio inputs take `channels`
// channels: one per group of `inputs` channels when the channels are a
// multiple of them (a stereo file through a mono module: two), else one.
size_t CopiesFor(int32_t channels, size_t inputs) {
    // The test for 0 inputs comes first because the remainder would otherwise divide by zero. Six
    // channels into two inputs give 3 copies; one or two channels into two inputs give 1. Three
    // channels into two inputs give 1 as well, and PrepareRender refuses that case since a channel
    // would be left over.
    if (inputs == 0 || channels <= static_cast<int32_t>(inputs) || channels % static_cast<int32_t>(inputs) != 0) return 1;
    return static_cast<size_t>(channels) / inputs;
}

// The name of copy `copy` (from 0) of the module in the patch and in the
// summary's channel names.
std::string CopyName(const std::string& label, size_t copy) {
    // Copy 0 keeps the plain label and the count shown starts at 2: "hall", "hall_2", "hall_3".
    return copy == 0 ? label : label + "_" + std::to_string(copy + 1);
}

// Builds the render of `in_name` ("-": standard input; empty: no input) into
// `out_name`. Fails (one line, CLI::RuntimeError) on any problem. A file
// with more channels than the module has audio inputs, a multiple of them,
// runs through one copy of the module per group of channels; that is said
// once on stderr unless `copies_said` already holds the same count.
void PrepareRender(const RenderOptions& options, const std::shared_ptr<sehost::Library>& library,
                   const std::string& in_name, const std::string& out_name, PreparedRender* prepared,
                   std::atomic<size_t>* copies_said) {
    // The steps build on each other: the rate must stand before any time is read, the settings
    // must be read before the audio inputs are picked from the pins left over, and the length must
    // be known before late changes can be judged. The patch is filled last, because adding the
    // first module gives away the instance that all the pin lookups use.
    std::string error;
    auto instance = setool::CreateInstance(*library, &error);
    if (!instance) setool::Fail(error);
    std::string label = setool::PatchLabel(setool::ModuleDisplayName(*instance, library->path()));
    if (label.empty()) label = "module";

    // Writing over a file that is still to be read would destroy it, so the output is compared
    // with the input and the events file first. The input stands at the front of the list so that
    // it can be dropped when there is none.
    std::vector<std::string> read_files = {in_name, options.events};
    if (in_name.empty()) read_files.erase(read_files.begin());
    if (!setool::CheckOutputIsNoInput(out_name, read_files, &error)) setool::Fail(error);
    // Only the check matters here: the job carries the format on as text, and a format that cannot
    // be resolved ends the render before any audio is run.
    sehost::SampleEncoding encoding;
    if (!setool::ResolveEncoding(options.format, &encoding, &error)) setool::Fail(error);

    // The rate: asked for, or the input file's.
    std::string in;
    // From here on `in` is the path that gets opened and is empty when there is no input, while
    // in_shown is what messages call it; for standard input the two differ.
    if (!in_name.empty() && !setool::InputPath(in_name, &in, &error)) setool::Fail(error);
    sehost::AudioFormat in_format;
    if (!in.empty()) {
        // Opened only to learn the rate, channel count and length. The reader is closed at the end
        // of this block, and OpenFileChannels is given the path again for the samples.
        auto reader = sehost::AudioReader::Open(in, &error);
        if (!reader) setool::Fail(setool::ForPeople(error));
        in_format = reader->format();
    }
    const std::string in_shown = setool::IsStdio(in_name) ? "standard input" : in_name;
    setool::PatchSettings settings;
    // The input's rate goes in first so that --rate, when given, replaces it. With neither, the
    // default in PatchSettings stays.
    if (!in.empty()) settings.rate = in_format.sample_rate;
    if (!options.rate.empty() && !setool::ParseSampleRate("--rate", options.rate, &settings.rate, &error))
        setool::Fail(error);
    if (!setool::ParseBlockSize("--block", options.block, &settings.block, &error)) setool::Fail(error);
    settings.rate_place = in_shown;
    settings.gain_db = options.gain_db;
    settings.tail = options.tail;
    settings.tail_max = options.tail_max;
    // A batch's outputs are checked one by one, once the rate and block are.
    const auto check_output = [&](std::string* problem) {
        if (setool::CheckRenderOutput(out_name, problem)) return true;
        *problem = (options.out_dir.empty() ? "--out: " : "--out-dir: ") + *problem;
        return false;
    };
    setool::PatchAssembly assembly;
    if (!assembly.Begin(settings, &error, check_output)) setool::Fail(error);
    // Taken from the assembly after Begin, so that every time below is turned into frames with the
    // rate the patch runs at.
    const double rate = assembly.rate();
    const setool::TailSettings& tail = assembly.tail();

    // Settings and timed changes, pin by pin.
    std::map<int32_t, PinPlan> plans;
    std::map<int32_t, sehost::PinValue> sets;
    if (!setool::ParseAssignments(*instance, label, options.sets, rate, &sets, &error)) setool::Fail(error);
    // Marks these pins as having a starting value of their own, which the loop over the copies
    // prefers to the pin's default.
    for (const auto& set : sets) {
        plans[set.first].set = true;
        plans[set.first].initial = set.second;
    }
    setool::TimedValues timed(*instance, rate, sets);
    for (const auto& at : options.ats)
        ParseChange(timed, *instance, label, at.first, at.second, rate, plans, assembly, "--at: ");
    if (!options.events.empty()) ReadEventsFile(timed, options.events, *instance, label, rate, plans, assembly);
    // Has to follow the last ParseChange and come before the plans are made into signals.
    if (!timed.Finish(&error)) setool::Fail(error);  // reads the Stream changes, warns about limited values

    // Audio inputs: named, or those the module has that nothing else feeds.
    std::vector<int32_t> audio_inputs;
    if (!options.in_pins.empty()) {
        for (const auto& name : options.in_pins) {
            const int32_t pin = setool::FindInputPin(*instance, label, name, &error);
            if (pin < 0) setool::Fail(error);
            if (!instance->pins()[static_cast<size_t>(pin)].IsStream()) setool::Fail("--in-pin " + name + " is not a Stream pin");
            // A pin takes either a file channel or a value. Without this test the pin would be
            // driven twice further down.
            if (plans.count(pin)) setool::Fail("--in-pin " + name + " is also given a value");
            audio_inputs.push_back(pin);
        }
    } else {
        // A pin that has a setting or a timed change drops out of the list, and the pins after it
        // move up. With the inputs L In and R In and a value set for L In, the file's first
        // channel feeds R In.
        for (int32_t pin : setool::AudioInputPins(*instance))
            if (!plans.count(pin)) audio_inputs.push_back(pin);
    }
    std::vector<std::shared_ptr<sehost::SampleSource>> channels;
    // Counted with the inputs that are left after the settings, not with all the module has: a
    // stereo file through a module with two inputs, one of them set to a value, makes two copies.
    const size_t copies = in.empty() ? 1 : CopiesFor(in_format.channels, audio_inputs.size());
    if (!in.empty()) {
        // More channels than inputs with one copy means they do not divide evenly, as with 3
        // channels and 2 inputs, or that there is no audio input at all. Fewer channels than
        // inputs are accepted, and the inputs left over are not driven from the file.
        if (copies == 1 && in_format.channels > static_cast<int32_t>(audio_inputs.size())) {
            const std::string names = setool::PinNames(*instance, audio_inputs);
            setool::Fail(in_shown + " has " + std::to_string(in_format.channels) + " channel" +
                         (in_format.channels == 1 ? "" : "s") + " but " + label + " has " +
                         std::to_string(audio_inputs.size()) + " audio input" + (audio_inputs.size() == 1 ? "" : "s") +
                         (names.empty() ? "" : " (" + names + ")") +
                         (audio_inputs.empty() ? "" : "; name others with --in-pin"));
        }
        channels = setool::OpenFileChannels(in, rate, &error);
        if (channels.empty() && !error.empty()) setool::Fail(setool::ForPeople(error));
    }

    // The order of this list is the order of the channels in the output file, for each copy of the
    // module.
    std::vector<int32_t> outputs;
    if (!options.out_pins.empty()) {
        for (const auto& name : options.out_pins) {
            const int32_t pin = setool::FindOutputPin(*instance, label, name, &error);
            if (pin < 0) setool::Fail(error);
            outputs.push_back(pin);
        }
    } else {
        outputs = setool::OutputStreamPins(*instance);
    }
    if (outputs.empty()) setool::Fail(label + " has no output Stream pin to record");

    int64_t frames = 0;
    // A length given by the user wins over the file's own. Without a file there is nothing to take
    // it from, so --seconds is then required.
    if (!options.seconds.empty()) {
        if (!setool::ParseTime(options.seconds, rate, &frames, &error)) setool::Fail("--seconds: " + error);
    } else if (!in.empty()) {
        frames = in_format.frames;
    } else {
        setool::Fail("give --seconds (there is no --in file to take the length from)");
    }
    // A main part of 0 frames is accepted as long as tail.frames is above 0, since the tail alone
    // then gives the file its samples.
    if (frames <= 0 && tail.frames <= 0) setool::Fail("nothing to render: the length is 0 samples");
    std::vector<std::string> late;
    // Can only be asked now that the length is known. In a batch the answer can differ from file
    // to file, because each may have its own length.
    if (!assembly.CheckChanges(frames, options.allow_late, &late, &error)) setool::Fail(error);
    for (const std::string& warning : late) setool::PrintWarning(warning);

    // exchange reads the last count and stores the new one in a single step, so when several
    // threads arrive with the same count only one of them prints. Copy counts of 2, 2 and 4 in a
    // row give two notes, for 2 and for 4. A null copies_said, as in a single render, leaves the
    // note to be printed whenever there are copies.
    if (copies > 1 && !options.quiet && (!copies_said || copies_said->exchange(copies) != copies))
        setool::PrintNote(in_shown + " has " + std::to_string(in_format.channels) + " channels and " + label + " " +
                          std::to_string(audio_inputs.size()) + " audio input" + (audio_inputs.size() == 1 ? "" : "s") +
                          ": " + std::to_string(copies) + " copies of " + label + ", one per " +
                          (audio_inputs.size() == 1 ? std::string("channel")
                                                    : std::to_string(audio_inputs.size()) + " channels") +
                          ", their outputs in the order of the input's channels");

    // The patch: the module, or a copy of it per group of input channels,
    // each with the same settings.
    const std::vector<sehost::PinDescription> pins = instance->pins();
    sehost::Patch* patch = &assembly.patch();
    std::vector<int> modules;
    for (size_t copy = 0; copy < copies; ++copy) {
        // The first copy uses the instance that served for the pin lookups; each further one needs
        // an instance of its own, because a module's state cannot be shared between channels.
        if (copy > 0) {
            instance = setool::CreateInstance(*library, &error);
            if (!instance) setool::Fail(error);
        }
        const int module = patch->AddModule(CopyName(label, copy), std::move(instance), library, &error);
        if (module < 0) setool::Fail(error);
        modules.push_back(module);
        // With 4 channels and 2 inputs, copy 0 takes channels 0 and 1 and copy 1 takes channels 2
        // and 3. The second bound ends the loop early when the file has fewer channels than the
        // module has inputs, and at once when there is no file.
        for (size_t i = 0; i < audio_inputs.size() && copy * audio_inputs.size() + i < channels.size(); ++i)
            if (!patch->Drive(module, audio_inputs[i],
                              sehost::HostSignal::FromSource(channels[copy * audio_inputs.size() + i]), &error))
                setool::Fail(error);
        // The plans are read again for every copy, so nothing may be moved out of them here.
        for (auto& entry : plans) {
            PinPlan& plan = entry.second;
            const sehost::PinValue initial =
                plan.set ? plan.initial : sehost::DefaultValue(pins[static_cast<size_t>(entry.first)]);
            if (!patch->Drive(module, entry.first, setool::ValueSignal(initial, plan.changes), &error))
                setool::Fail(error);
        }
        // Outputs are added copy by copy, and pin by pin within a copy. The channel names further
        // down are built in the same order and would label the wrong channels if either loop
        // changed alone.
        for (int32_t pin : outputs)
            if (patch->AddOutput(module, pin, &error) < 0) setool::Fail(error);
    }
    if (!assembly.Start(&error)) setool::Fail(error);
    // The first copy speaks for all of them, since each is given the same settings.
    prepared->level_controls = setool::LevelControls(*patch, modules[0], "");

    setool::OutputJob& job = prepared->job;
    job.out = out_name;
    job.in = in_name;
    job.format = options.format;
    // The main part only; the tail travels beside it in job.tail.
    job.main_frames = frames;
    job.tail = tail;
    job.gain = assembly.gain();
    job.quiet = options.quiet;
    // Two copies with the outputs L Out and R Out give "L Out (copy 1)", "R Out (copy 1)", "L Out
    // (copy 2)", "R Out (copy 2)". A single copy keeps the plain pin names.
    for (size_t copy = 0; copy < copies; ++copy)
        for (int32_t pin : outputs)
            job.channel_names.push_back(pins[static_cast<size_t>(pin)].name +
                                        (copies > 1 ? " (copy " + std::to_string(copy + 1) + ")" : ""));
    sehost::Patch* running = patch;
    // Captures by value because the job is used after this function has returned. One copy that is
    // still awake is enough to answer false, so the sound of any channel can ring out.
    job.idle = [running, modules] {
        for (int module : modules)
            if (!running->sleeping(module)) return false;
        return true;
    };
    // Comes last because the tail settings and the gain are read from the assembly above.
    prepared->patch = assembly.Release();
}

// The summary, then what the samples call for: a clipping warning, and for
// samples that are not finite an error (or a warning with
// --allow-nonfinite). Answers the exit status the render earns.
int Report(const setool::RenderSummary& summary, const RenderOptions& options,
           const std::vector<setool::LevelControl>& level_controls) {
    // When the audio itself goes to standard output, the summary moves to stderr so that its text
    // does not end up inside the audio data.
    if (!options.quiet || options.json)
        setool::PrintSummary(summary, options.json, setool::IsStdio(summary.out) ? stderr : stdout);
    const std::string clipping = setool::ClippingWarning(summary, options.gain_db, level_controls);
    if (!clipping.empty()) setool::PrintWarning(clipping);
    const std::string nonfinite = setool::NonFiniteMessage(summary, options.allow_nonfinite);
    if (nonfinite.empty()) return 0;
    if (options.allow_nonfinite) {
        setool::PrintWarning(nonfinite);
        return 0;
    }
    setool::PrintError(nonfinite);
    return setool::kExitNonFinite;
}

// Output names for --out-dir: the input's file name in that folder.
std::vector<std::string> BatchOutputs(const RenderOptions& options) {
    std::vector<std::string> outs;
    for (const std::string& in : options.in) {
        // Refused for a single input as well, since standard input has no file name to call the
        // output after.
        if (setool::IsStdio(in)) setool::Fail("--in - (standard input) cannot be one of several inputs");
        const std::string out = options.out_dir + "/" + setool::BaseName(in);
        // Only the last part of each input's path is kept, so a/kick.wav and b/kick.wav would
        // share one output. outs[i] belongs to options.in[i], which is how the message can name
        // both inputs.
        for (size_t i = 0; i < outs.size(); ++i)
            if (outs[i] == out) setool::Fail(options.in[i] + " and " + in + " would both be written to " + out);
        outs.push_back(out);
    }
    struct stat info;
    // Done after all the names have passed, so that a refused list leaves no new folder behind.
    // mkdir makes a single level: the parent folder has to exist.
    if (stat(options.out_dir.c_str(), &info) != 0) {
        if (mkdir(options.out_dir.c_str(), 0777) != 0)
            setool::Fail("--out-dir " + options.out_dir + ": cannot make the folder: " + std::strerror(errno));
    } else if (!S_ISDIR(info.st_mode)) {
        setool::Fail("--out-dir " + options.out_dir + " is not a folder");
    }
    return outs;
}

// Renders every input as a job of its own and reports afterwards, in the order of the inputs. Each
// job writes only to its own slot in `summaries` and `finished`, which have their full size from
// the start, so the threads need no lock for them.
void RunBatch(const RenderOptions& options, const std::shared_ptr<sehost::Library>& library) {
    const std::vector<std::string> outs = BatchOutputs(options);
    // The first job is built here, so that a mistake in the settings shows
    // once rather than once per file.
    PreparedRender first;
    std::atomic<size_t> copies_said{0};
    PrepareRender(options, library, options.in[0], outs[0], &first, &copies_said);
    // Copied now because job 0 moves `first` away. The copy serves the reports of all files.
    const std::vector<setool::LevelControl> level_controls = first.level_controls;
    const double rate = first.patch->sample_rate();
    std::atomic<int64_t> frames_done{0};
    std::vector<setool::RenderSummary> summaries(outs.size());
    // char rather than bool: std::vector<bool> packs several flags into one byte, and threads
    // setting neighbouring flags would then race.
    std::vector<char> finished(outs.size(), 0);
    auto run = [&](size_t i) {
        try {
            PreparedRender prepared;
            // Job 0 takes the render built above instead of building it again, so it can be run
            // only once.
            if (i == 0)
                prepared = std::move(first);
            else
                PrepareRender(options, library, options.in[i], outs[i], &prepared, &copies_said);
            prepared.job.quiet = true;  // one progress line for the batch instead
            prepared.job.frames_done = &frames_done;
            prepared.job.cancelled = setool::BatchInterrupted;
            std::string error;
            if (!setool::WriteRender(*prepared.patch, prepared.job, &summaries[i], &error)) setool::Fail(error);
            finished[i] = 1;
            return true;
        } catch (const CLI::RuntimeError&) {
            return false;  // Fail has printed why
        }
    };
    const bool ok = setool::RunInParallel(outs.size(), options.jobs, run, frames_done, rate, options.quiet);
    int status = 0;
    // Files that finished are reported even when another one failed; an unfinished one has no
    // summary to show.
    for (size_t i = 0; i < outs.size(); ++i)
        if (finished[i] && Report(summaries[i], options, level_controls) != 0) status = setool::kExitNonFinite;
    // A failed file outranks samples that are not finite: if both happen, the batch ends with
    // kExitFailure and not with kExitNonFinite.
    if (!ok) throw CLI::RuntimeError(setool::kExitFailure);
    if (status != 0) throw CLI::RuntimeError(status);
}

// Checks how the options go together before the module is loaded, then takes one of two ways.
// --out-dir decides, not the number of inputs: a single file with --out-dir is a batch of one.
void RunRender(const RenderOptions& options) {
    if (!options.out_dir.empty() && !options.out.empty()) setool::Fail("give --out or --out-dir, not both");
    if (options.out_dir.empty() && options.out.empty())
        setool::Fail("give --out FILE (or --out-dir DIR for several --in files)");
    if (!options.out_dir.empty() && options.in.empty()) setool::Fail("--out-dir needs --in files to render");
    if (options.out_dir.empty() && options.in.size() > 1)
        setool::Fail("several --in files are rendered each on its own: give --out-dir DIR instead of --out");
    std::string error;
    std::shared_ptr<sehost::Library> library = setool::LoadDeliverable(options.module, &error);
    if (!library) setool::Fail(error);
    if (!options.out_dir.empty()) {
        RunBatch(options, library);
        return;
    }
    PreparedRender prepared;
    PrepareRender(options, library, options.in.empty() ? "" : options.in[0], options.out, &prepared, nullptr);
    setool::RenderSummary summary;
    if (!setool::WriteRender(*prepared.patch, prepared.job, &summary, &error)) setool::Fail(setool::ForPeople(error));
    const int status = Report(summary, options, prepared.level_controls);
    // By now the file is written and the summary printed; the exception only carries the exit
    // status to main.
    if (status != 0) throw CLI::RuntimeError(status);
}

}  // namespace

// The options live in a shared_ptr because CLI11 keeps references to the fields and fills them
// while parsing, after this function has returned. The callback's copy of the pointer keeps them
// alive until then.
void RegisterRenderCommand(CLI::App& app) {
    auto options = std::make_shared<RenderOptions>();
    CLI::App* render = app.add_subcommand("render", "Run audio through one module into an audio file");
    render->add_option("module", options->module, "The deliverable: its path, or its name (se_sieve)")
        ->required()
        ->type_name("MODULE");
    render->add_option("--in", options->in,
                       "Input audio file (any format libsndfile reads; - for standard input); its channels feed the "
                       "audio inputs in order, a multiple of them one copy of the module each (a stereo file through "
                       "a mono module). Several files, with --out-dir, are rendered each on its own, in parallel")
        ->type_name("FILE");
    render->add_option("--out", options->out,
                       "Output audio file, of the type its ending names (.wav, .flac, .ogg, .mp3, ... any libsndfile "
                       "writes; - for a WAV on standard output; a device such as /dev/null is written straight); one "
                       "channel per output pin")
        ->type_name("FILE");
    render->add_option("--out-dir", options->out_dir,
                       "With several --in files: the folder for the outputs, each named as its input")
        ->type_name("DIR");
    render->add_option("--jobs", options->jobs, "With --out-dir: files rendered at once, 1 or more (default: one per core)")
        ->type_name("N")
        ->check(CLI::Validator(
            [](std::string& text) {
                int64_t jobs;
                // CLI11 takes an empty string as "valid" and any other as the error to show. As 0
                // is refused here, the 0 in RenderOptions can only mean that --jobs was not given.
                return setool::ParseWholeNumber(text, 1, 4096, &jobs)
                           ? std::string()
                           : setool::Quoted(text) + " is no number of files at once (1 to 4096)";
            },
            ""));
    setool::Repeatable(render->add_option("--set", options->sets,
                       "A pin's value: volts on a stream (Cut=7, Cut=7V), a raw sample (Cut=0.7raw; "
                       "formerly 0.7s), a unit of the pin's meaning (Cut=1kHz, Gain=-6dB, Pitch=A4, Q=1oct "
                       "with a band pass Mode; see info), a list entry's text or number (Mode=Peak); repeatable")
        ->type_name("PIN=VALUE"));
    setool::Repeatable(render->add_option("--at", options->ats,
                       "A change at an exact time: --at 1.5s Cut=3V (times: 1.5, 1.5s, 250ms, 12000smp); repeatable")
        ->type_name("TIME PIN=VALUE"));
    render->add_option("--events", options->events, "A file of changes, one \"TIME PIN=VALUE\" a line, # comments")
        ->type_name("FILE");
    setool::Repeatable(render->add_option("--in-pin", options->in_pins,
                       "Pins the input channels feed, in order, one --in-pin each (default: the audio inputs, such as "
                       "Input or L In)")
        ->type_name("PIN"));
    setool::Repeatable(render->add_option("--out-pin", options->out_pins,
                                          "Output pins to record, in order, one --out-pin each (default: every output)")
        ->type_name("PIN"));
    render->add_option("--rate", options->rate,
                       "Sample rate, a whole number of Hz from 8000 to 192000 (default: the input's, or 48000)")
        ->type_name("HZ");
    render->add_option("--block", options->block, "Block size in frames, 1 to " + std::to_string(setool::kMaxBlockSize))
        ->capture_default_str()
        ->type_name("N");
    render->add_option("--seconds", options->seconds, "Length (default: the input's); also 250ms or 12000smp")
        ->type_name("S");
    render->add_option("--format", options->format,
                       "Output samples: float, double, pcm16, pcm24, pcm32, pcm8, ulaw, alaw, vorbis, opus, mp3, ... "
                       "(default auto: float where the file type holds it, pcm24 for .flac, vorbis for .ogg, ...)")
        ->type_name("F");
    render->add_option("--tail", options->tail,
                       "Render on past the input's end: auto (until the module goes idle or the output stays below "
                       "-120 dBFS for 1 s) or a time (2.5s)")
        ->type_name("auto|TIME");
    render->add_option("--tail-max", options->tail_max,
                       "The longest automatic tail (default 30s, at most 3600s; a longer render takes a fixed --tail)")
        ->type_name("TIME");
    render->add_flag("--json", options->json, "The summary as one line of JSON (also with --quiet)");
    render->add_option("--gain", options->gain_db, "Output level in dB, applied to the file (default 0: exact samples)")
        ->type_name("DB");
    render->add_flag("--quiet,-q", options->quiet, "No progress bar, no summary and no notes (warnings stay)");
    render->add_flag("--allow-nonfinite", options->allow_nonfinite,
                     "Output samples that are not finite (NaN, infinite) are a warning instead of an error (exit "
                     "status 3); the file is written either way, with 0 in their place in all but float files");
    render->add_flag("--allow-late", options->allow_late,
                     "A change at or after the end (tail included) is a warning instead of an error (it has no "
                     "effect)");
    render->callback([options] { RunRender(*options); });
}
