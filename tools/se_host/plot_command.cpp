// se_host plot response|impulse|signal: pictures of what a module does.
//   response: the magnitude response measured from the module's own impulse
//             response (a DFT at log-spaced frequencies), one curve per
//             setting or per entry of a list pin (--all-modes: "Mode");
//   impulse:  the impulse response of every output and its energy decay;
//   signal:   the waveform and spectrum of an audio file, such as a render.
#include "tools/se_host/plot_command.h"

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
#include "tools/common/module_lookup.h"
#include "tools/common/pin_lookup.h"
#include "tools/common/values.h"
#include "tools/se_host/plot_script.h"
#include "tools/se_host/render_loop.h"
#include "tools/se_host/signals.h"
#include "tools/se_host/tool.h"

namespace {

using Json = nlohmann::json;

struct ModulePlotOptions {
    std::string module;
    std::string out;
    std::string title;
    std::vector<std::string> sets;
    std::string in_pin;
    std::string out_pin;
    double rate = 48000.0;
    int64_t block = 64;
    std::string length;
    setool::PlotTools tools;
    // response only
    std::string each;
    bool all_modes = false;
    std::string csv;
    int points = 400;
};

struct SignalPlotOptions {
    std::string file;
    std::string out;
    std::string title;
    setool::PlotTools tools;
};

// The file an output option names, where it really goes (a link's target);
// refuses a folder, a device, a pipe or a loop of links before any work.
std::string OutputFile(const char* option, const std::string& path) {
    std::string target, error;
    if (!path.empty() && !sehost::OutputTarget(path, &target, &error)) setool::Fail(std::string(option) + ": " + error);
    return target;
}

// A loaded module, with the pins the plot uses.
struct Subject {
    std::shared_ptr<sehost::Library> library;
    std::string label;
    std::vector<sehost::PinDescription> pins;
    std::map<int32_t, sehost::PinValue> sets;
    int32_t in_pin = -1;
    std::vector<int32_t> outputs;
};

Subject LoadSubject(const ModulePlotOptions& options, bool first_output_only) {
    Subject subject;
    std::string error;
    subject.library = setool::LoadDeliverable(options.module, &error);
    if (!subject.library) setool::Fail(error);
    auto instance = setool::CreateInstance(*subject.library, &error);
    if (!instance) setool::Fail(error);
    subject.label = setool::ModuleDisplayName(*instance, subject.library->path());
    for (char& c : subject.label)
        if (c == '.') c = '_';
    subject.pins = instance->pins();
    if (!setool::ParseAssignments(*instance, subject.label, options.sets, &subject.sets, &error)) setool::Fail(error);
    if (!options.in_pin.empty()) {
        subject.in_pin = setool::FindInputPin(*instance, subject.label, options.in_pin, &error);
        if (subject.in_pin < 0) setool::Fail(error);
    } else {
        for (int32_t pin : setool::AudioInputPins(*instance))
            if (!subject.sets.count(pin) && subject.in_pin < 0) subject.in_pin = pin;
    }
    if (subject.in_pin < 0) setool::Fail(subject.label + " has no audio input for the impulse: name one with --in-pin");
    if (subject.sets.count(subject.in_pin)) setool::Fail("the impulse pin " + options.in_pin + " is also given a value");
    if (!options.out_pin.empty()) {
        const int32_t pin = setool::FindOutputPin(*instance, subject.label, options.out_pin, &error);
        if (pin < 0) setool::Fail(error);
        subject.outputs.push_back(pin);
    } else {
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
    std::string error;
    auto instance = setool::CreateInstance(*subject.library, &error);
    if (!instance) setool::Fail(error);
    sehost::Patch patch(static_cast<float>(options.rate), static_cast<int32_t>(options.block));
    const int module = patch.AddModule(subject.label, std::move(instance), subject.library, &error);
    if (module < 0) setool::Fail(error);
    if (!patch.Drive(module, subject.in_pin, sehost::HostSignal::FromSource(setool::ImpulseSource(1.0f)), &error))
        setool::Fail(error);
    for (const auto& set : sets)
        if (!patch.Drive(module, set.first, setool::ValueSignal(set.second, {}), &error)) setool::Fail(error);
    for (int32_t pin : subject.outputs)
        if (patch.AddOutput(module, pin, &error) < 0) setool::Fail(error);
    if (!patch.Start(&error)) setool::Fail(error);
    std::vector<std::vector<float>> outputs;
    setool::RenderToMemory(patch, frames, &outputs);
    return outputs;
}

// |H(f)| of an impulse response by the Goertzel recursion, in double.
double Magnitude(const std::vector<float>& h, double frequency, double rate) {
    const double w = 2.0 * M_PI * frequency / rate;
    const double c = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (float x : h) {
        const double s0 = static_cast<double>(x) + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - c * s1 * s2));
}

int64_t LengthFrames(const std::string& text, const char* fallback, double rate) {
    int64_t frames;
    std::string error;
    if (!setool::ParseTime(text.empty() ? fallback : text, rate, &frames, &error)) setool::Fail("--length: " + error);
    if (frames < 1) setool::Fail("--length must be at least one sample");
    return frames;
}

std::string Title(const ModulePlotOptions& options, const Subject& subject, const char* what) {
    if (!options.title.empty()) return options.title;
    std::string title = subject.label + " " + what;
    std::string settings;
    for (const auto& set : options.sets) settings += (settings.empty() ? "" : ", ") + set;
    return settings.empty() ? title : title + " (" + settings + ")";
}

void RunResponse(const ModulePlotOptions& options) {
    const std::string out = OutputFile("--out", options.out), csv_file = OutputFile("--csv", options.csv);
    Subject subject = LoadSubject(options, true);
    const std::string each = options.all_modes ? "Mode" : options.each;
    std::vector<std::string> labels;
    std::vector<std::map<int32_t, sehost::PinValue>> settings;
    if (!each.empty()) {
        std::string error;
        auto probe = setool::CreateInstance(*subject.library, &error);
        if (!probe) setool::Fail(error);
        const int32_t pin = setool::FindInputPin(*probe, subject.label, each, &error);
        if (pin < 0) setool::Fail((options.all_modes ? "--all-modes: " : "--each: ") + error);
        const auto& description = subject.pins[static_cast<size_t>(pin)];
        if (description.data_type != PinDataType::List) setool::Fail("--each " + each + " is not a list pin");
        if (subject.sets.count(pin)) setool::Fail(each + " is given a value and drawn for each entry");
        const auto entries = setool::ListEntries(description);
        for (size_t i = 0; i < entries.size(); ++i) {
            auto set = subject.sets;
            set[pin].value = static_cast<int32_t>(i);
            settings.push_back(set);
            labels.push_back(entries[i]);
        }
        if (entries.empty()) setool::Fail(each + " has no entries");
    } else {
        settings.push_back(subject.sets);
        labels.push_back(subject.label);
    }
    if (options.points < 2 || options.points > 100000) setool::Fail("--points must be 2 to 100000");

    const double rate = options.rate;
    const int64_t frames = LengthFrames(options.length, "1s", rate);
    const double lo = std::min(10.0, rate / 4), hi = rate / 2;
    std::vector<double> frequencies;
    for (int i = 0; i < options.points; ++i)
        frequencies.push_back(lo * std::pow(hi / lo, static_cast<double>(i) / (options.points - 1)));
    std::vector<std::vector<double>> curves;
    for (const auto& set : settings) {
        const auto response = ImpulseResponse(subject, set, options, frames);
        std::vector<double> db;
        for (double f : frequencies) db.push_back(20.0 * std::log10(std::max(Magnitude(response[0], f, rate), 1e-15)));
        curves.push_back(db);
    }

    if (!options.csv.empty()) {
        const std::string temp = csv_file + ".partial";
        {
            std::ofstream csv(temp);
            csv << "frequency_hz";
            for (const auto& label : labels) csv << "," << label << " (dB)";
            csv << "\n";
            csv.precision(10);
            for (size_t i = 0; i < frequencies.size(); ++i) {
                csv << frequencies[i];
                for (const auto& curve : curves) csv << "," << curve[i];
                csv << "\n";
            }
            if (!csv) {
                std::remove(temp.c_str());
                setool::Fail("cannot write " + options.csv);
            }
        }
        sehost::TakeOverPermissions(csv_file, temp);
        if (std::rename(temp.c_str(), csv_file.c_str()) != 0) {
            std::remove(temp.c_str());
            setool::Fail("cannot write " + options.csv);
        }
    }
    if (options.out.empty()) {
        if (options.csv.empty()) setool::Fail("give --out FILE.png (or --csv FILE)");
        return;
    }
    Json job;
    job["kind"] = "response";
    job["out"] = out;
    job["title"] = Title(options, subject, "frequency response");
    job["rate"] = rate;
    job["frequencies"] = frequencies;
    job["curves"] = Json::array();
    for (size_t c = 0; c < curves.size(); ++c) job["curves"].push_back({{"label", labels[c]}, {"db", curves[c]}});
    setool::ScratchDir scratch;
    std::string error;
    if (!setool::RunPlotScript(job, options.tools, scratch, &error)) setool::Fail(error);
    std::printf("wrote %s\n", options.out.c_str());
}

void RunImpulse(const ModulePlotOptions& options) {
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

void RunSignal(const SignalPlotOptions& options) {
    const std::string out = OutputFile("--out", options.out);
    std::string error;
    auto reader = sehost::AudioReader::Open(options.file, &error);
    if (!reader) setool::Fail(error);
    const sehost::AudioFormat format = reader->format();
    if (format.channels < 1 || format.frames < 1) setool::Fail(options.file + " holds no samples");
    setool::ScratchDir scratch;
    if (!scratch.ok()) setool::Fail("cannot make a scratch folder for the picture's data");
    std::vector<std::string> files;
    std::vector<std::ofstream> streams;
    for (int32_t c = 0; c < format.channels; ++c) {
        files.push_back(scratch.File("channel" + std::to_string(c) + ".f32"));
        streams.emplace_back(files.back(), std::ios::binary);
    }
    // Channel by channel, a block at a time: an hour of audio needs no more memory.
    const int64_t block = 8192;
    std::vector<float> interleaved(static_cast<size_t>(block * format.channels)), channel(static_cast<size_t>(block));
    int64_t frames = 0;
    for (int64_t got; (got = reader->Read(interleaved.data(), block)) > 0; frames += got) {
        for (int32_t c = 0; c < format.channels; ++c) {
            for (int64_t k = 0; k < got; ++k) channel[static_cast<size_t>(k)] = interleaved[static_cast<size_t>(k * format.channels + c)];
            streams[static_cast<size_t>(c)].write(reinterpret_cast<const char*>(channel.data()),
                                                  static_cast<std::streamsize>(got * static_cast<int64_t>(sizeof(float))));
        }
    }
    for (auto& stream : streams) {
        stream.close();
        if (!stream) setool::Fail("cannot write the picture's data to the scratch folder");
    }
    Json job;
    job["kind"] = "signal";
    job["out"] = out;
    const size_t slash = options.file.find_last_of('/');
    job["title"] = options.title.empty() ? (slash == std::string::npos ? options.file : options.file.substr(slash + 1))
                                         : options.title;
    job["rate"] = format.sample_rate;
    job["channels"] = Json::array();
    for (int32_t c = 0; c < format.channels; ++c)
        job["channels"].push_back({{"label", format.channels == 2 ? (c == 0 ? "left" : "right") : "channel " + std::to_string(c)},
                                   {"file", files[static_cast<size_t>(c)]},
                                   {"frames", frames}});
    if (!setool::RunPlotScript(job, options.tools, scratch, &error)) setool::Fail(error);
    std::printf("wrote %s\n", options.out.c_str());
}

void AddToolOptions(CLI::App* command, setool::PlotTools& tools) {
    command->add_option("--python", tools.python, "Python with matplotlib and numpy (default /usr/bin/python3)")
        ->type_name("PATH");
    command->add_option("--script", tools.script, "The plotting script (default: plot.py beside se_host)")
        ->type_name("PATH");
}

void AddModuleOptions(CLI::App* command, ModulePlotOptions& options, const char* default_module,
                      const char* default_length) {
    options.module = default_module;
    command->add_option("module", options.module, "The deliverable: its path or its name")
        ->capture_default_str()
        ->type_name("MODULE");
    command->add_option("--set", options.sets, "A pin's value, as for render (Cut=7, Mode=Peak); repeatable")
        ->type_name("PIN=VALUE")
        ->allow_extra_args(false);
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

void RegisterPlotCommand(CLI::App& app) {
    CLI::App* plot = app.add_subcommand("plot", "Draw pictures: frequency response, impulse response, signal");
    plot->require_subcommand(1, 1);

    auto response = std::make_shared<ModulePlotOptions>();
    CLI::App* r = plot->add_subcommand(
        "response", "Magnitude response (dB over log frequency) measured from the module's impulse response");
    AddModuleOptions(r, *response, "se_sieve", "1s");
    r->add_option("--out", response->out, "The picture (.png, .svg or .pdf)")->type_name("FILE");
    r->add_option("--out-pin", response->out_pin, "The output measured (default: the first)")->type_name("PIN");
    r->add_option("--each", response->each, "One curve per entry of this list pin")->type_name("PIN");
    r->add_flag("--all-modes", response->all_modes, "One curve per entry of the Mode list (--each Mode)");
    r->add_option("--csv", response->csv, "Also write the measured curves (frequency, dB) as CSV")->type_name("FILE");
    r->add_option("--points", response->points, "Frequencies measured, log-spaced from 10 Hz to half the rate")
        ->capture_default_str()
        ->type_name("N");
    r->callback([response] { RunResponse(*response); });

    auto impulse = std::make_shared<ModulePlotOptions>();
    CLI::App* i = plot->add_subcommand("impulse", "Impulse response of every output and its energy decay in dB");
    AddModuleOptions(i, *impulse, "se_hall", "3s");
    i->add_option("--out", impulse->out, "The picture (.png, .svg or .pdf)")->required()->type_name("FILE");
    i->callback([impulse] { RunImpulse(*impulse); });

    auto signal = std::make_shared<SignalPlotOptions>();
    CLI::App* s = plot->add_subcommand("signal", "Waveform and spectrum of an audio file, such as a render");
    s->add_option("file", signal->file, "The audio file")->required()->type_name("FILE");
    s->add_option("--out", signal->out, "The picture (.png, .svg or .pdf)")->required()->type_name("FILE");
    s->add_option("--title", signal->title, "Title of the picture")->type_name("TEXT");
    AddToolOptions(s, signal->tools);
    s->callback([signal] { RunSignal(*signal); });
}
