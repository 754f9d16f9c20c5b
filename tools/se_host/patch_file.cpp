#include "tools/se_host/patch_file.h"

#include "host/audio_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <tuple>

#include "tools/common/files.h"
#include "tools/common/module_lookup.h"
#include "tools/common/pin_lookup.h"
#include "tools/common/pin_values.h"
#include "tools/common/text.h"
#include "tools/common/values.h"
#include "tools/se_host/patch_assembly.h"
#include "tools/se_host/patch_chain.h"
#include "tools/se_host/render_loop.h"
#include "tools/se_host/signals.h"

namespace setool {
namespace {

using Json = nlohmann::ordered_json;

// Thrown inside this file only, caught by LoadPatchText: one line saying
// what is wrong and where.
struct PatchProblem {
    std::string message;
};

// An empty `where` gives the message alone, for texts that already name their place, such as those
// starting with "--set".
[[noreturn]] void Problem(const std::string& where, const std::string& what) {
    throw PatchProblem{where.empty() ? what : where + ": " + what};
}

// The folder a patch file's relative paths start from: its own ("" for a
// file named without a folder).
std::string DirOf(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

// A path from a patch file, taken from the file's folder unless it is absolute.
std::string Relative(const std::string& base_dir, const std::string& path) {
    const std::filesystem::path given(path);
    if (given.has_root_path() || base_dir.empty()) return path;
    return (std::filesystem::path(base_dir) / given).string();
}

// The label of a module that has no "name": its file name without folder and deliverable ending. A
// name that is nothing but the ending is kept whole, so the label does not become empty.
std::string StemOf(const std::string& module) {
    std::string stem = BaseName(module);
    const std::string suffix = sehost::DeliverableSuffix();
    if (stem.size() > suffix.size() && EndsWith(stem, suffix)) stem.resize(stem.size() - suffix.size());
    return stem;
}

// "LINE:COLUMN" of the character at `byte` (counted from 1, as the parser's
// exceptions count them; 0 for before the text), columns in bytes.
std::string LineAndColumn(const std::string& text, size_t byte) {
    size_t line = 1, column = 1;
    const size_t upto = std::min<size_t>(byte > 0 ? byte - 1 : 0, text.size());
    for (size_t i = 0; i < upto; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return std::to_string(line) + ":" + std::to_string(column);
}

// The parser's own account of what it met, without the place it writes
// before its first ": " (we give the place ourselves); the whole text when
// there is no such colon. Cut short, because the token it quotes may be the
// rest of a long line.
constexpr size_t kParserWordsChars = 150;
std::string ParserWords(const std::string& what) {
    const size_t colon = what.find(": ");
    return Excerpt(colon == std::string::npos ? what : what.substr(colon + 2), kParserWordsChars);
}

// Where the parser is in the file, kept from its events: for each open list
// or object the index or key being read, and an object's keys so far.
class JsonPlace {
public:
    void Open(bool array) { m_levels.push_back({array, 0, {}, {}}); }
    // A list or object that closes is itself a finished value of the one around it, so the
    // parent's index moves on after the pop. In [[1],2] the outer index is 1 once the inner list
    // closes.
    void Close() {
        if (!m_levels.empty()) m_levels.pop_back();
        ValueDone();
    }
    // False when the key appears twice in the open object.
    bool Key(const std::string& key) {
        if (m_levels.empty()) return true;
        Level& level = m_levels.back();
        // Stored before the search for duplicates, so that Path names the current key even when it
        // is a repeated one.
        level.key = key;
        if (std::find(level.keys.begin(), level.keys.end(), key) != level.keys.end()) return false;
        level.keys.push_back(key);
        return true;
    }
    // Counts in lists only; inside an object the place is given by its key.
    void ValueDone() {
        if (!m_levels.empty() && m_levels.back().array) ++m_levels.back().index;
    }
    // "signals[0].steps[1]", the way the other messages name a place.
    std::string Path() const {
        std::string path;
        // Built from the outermost level inwards. An index follows directly, a key after a dot
        // unless it comes first: levels "signals", 0 and "steps" give "signals[0].steps".
        for (const Level& level : m_levels) {
            if (level.array)
                path += "[" + std::to_string(level.index) + "]";
            else
                path += (path.empty() ? "" : ".") + Excerpt(level.key, 24);
        }
        return path;
    }

private:
    // `index` counts for a list, `key` and `keys` for an object; `array` tells which of them
    // applies.
    struct Level {
        bool array;
        size_t index;
        std::string key;
        std::vector<std::string> keys;
    };
    std::vector<Level> m_levels;
};

// Parses JSON keeping the keys' order, refusing a key that appears twice in
// one object (the library would keep only the last one silently) and a
// nesting deeper than kMaxPatchDepth (refused as it is met, before anything
// deeper is built).
Json ParseText(const std::string& text, const std::string& name) {
    JsonPlace place;
    std::string duplicate;
    auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
        case Json::parse_event_t::array_start:
            if (depth >= kMaxPatchDepth) {
                const std::string path = place.Path();
                Problem(name, (path.empty() ? "" : path + ": ") + "nested deeper than " +
                                  std::to_string(kMaxPatchDepth) + " levels of lists and objects");
            }
            place.Open(event == Json::parse_event_t::array_start);
            break;
        case Json::parse_event_t::object_end:
        case Json::parse_event_t::array_end:
            place.Close();
            break;
        case Json::parse_event_t::key: {
            const std::string key = parsed.get<std::string>();
            if (!place.Key(key) && duplicate.empty()) duplicate = key;
            break;
        }
        case Json::parse_event_t::value:
            place.ValueDone();
            break;
        }
        return true;
    };
    Json root;
    try {
        root = Json::parse(text, callback);
    } catch (const Json::parse_error& e) {
        throw PatchProblem{name + ":" + LineAndColumn(text, e.byte) + ": " + ParserWords(e.what())};
    }
    if (!duplicate.empty()) Problem(name, "the key " + Quoted(duplicate) + " appears twice in one object");
    return root;
}

// Refuses a key it does not know, so a misspelt one is reported and not silently ignored.
// "comment" is allowed in each object checked here; a module's "set" is not checked here, because
// its keys are pin names.
void CheckKeys(const Json& object, const std::string& where, std::initializer_list<const char*> allowed) {
    if (!object.is_object()) Problem(where, "expected an object {...}");
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool known = it.key() == "comment";
        for (const char* key : allowed) known = known || it.key() == key;
        if (!known) {
            Problem(where, "unknown key " + Quoted(it.key()) + " (known: " +
                               JoinNames(allowed, [](const char* key) { return std::string(key); }) + ")");
        }
    }
}

// Lets numbers, switches and texts share one parser: 440 becomes "440", true becomes "true", and a
// text loses its quotes.
std::string Text(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

std::string String(const Json& value, const std::string& where) {
    if (!value.is_string()) Problem(where, "expected a text in quotes");
    return value.get<std::string>();
}

// Turns a time into a frame at `rate`, so the patch's rate must be settled before the first call.
int64_t Frame(const Json& value, double rate, const std::string& where) {
    if (!value.is_number() && !value.is_string()) Problem(where, "expected a time");
    int64_t frame;
    std::string error;
    if (!ParseTime(Text(value), rate, &frame, &error)) Problem(where, error);
    return frame;
}

struct PatchBuilder {
    std::string name, base_dir;
    double rate = 0.0;  // the settings' rate, once read
    sehost::Patch* patch = nullptr;
    std::map<std::string, std::vector<std::shared_ptr<sehost::SampleSource>>> files;
    int64_t longest_file = -1;
    PatchAssembly* assembly = nullptr;  // holds the patch, and every step after the first, for the end's check
    // Per module: its list pins over time, which Stream values in real
    // units are read in ("Q": "2oct" with "Mode" "Peak"), known before any
    // Stream value is read (ReadSetLists, ReadSignal).
    std::vector<ListTimeline> lists;
    // A module's "set" object, read once the lists are known.
    std::vector<std::pair<int, const Json*>> sets;
    std::vector<std::string> set_places;  // where each of `sets` is, for messages
    std::vector<std::string> warnings;  // one line each, values the module limits
    PatchChain* chain = nullptr;  // --in and --set

    // "module.pin" split at its first '.'; false when there is none.
    static bool SplitLabel(const std::string& label, std::string* module_name, std::string* pin_name) {
        const size_t dot = label.find('.');
        if (dot == std::string::npos) return false;
        *module_name = label.substr(0, dot);
        *pin_name = label.substr(dot + 1);
        return true;
    }

    // "module.pin" -> module and pin (any direction: the patch judges).
    std::pair<int, int32_t> Pin(const Json& value, const std::string& where) const {
        const std::string label = String(value, where);
        std::string module_name, pin_name;
        if (!SplitLabel(label, &module_name, &pin_name)) Problem(where, Quoted(label) + " should read module.pin");
        const int module = patch->FindModule(module_name);
        if (module < 0) {
            std::vector<std::string> names;
            for (int m = 0; m < patch->module_count(); ++m) names.push_back(patch->module_name(m));
            Problem(where, "no module named " + Quoted(module_name) + " (modules: " + JoinNames(names) + ")");
        }
        const sehost::Instance& instance = patch->instance(module);
        const int32_t pin = FindAnyPin(instance, pin_name);
        if (pin < 0) {
            Problem(where, "unknown pin " + Quoted(pin_name) + " on " + module_name + PinSuggestion(instance, pin_name) +
                               "; pins: " +
                               JoinNames(instance.pins(), [](const sehost::PinDescription& p) { return p.name; }));
        }
        return {module, pin};
    }

    // The value for `pin` of `module` in force from `frame` on; a warning
    // when the module limits it.
    sehost::PinValue Value(int module, int32_t pin, const Json& value, const std::string& where, int64_t frame = 0) {
        if (!value.is_number() && !value.is_string() && !value.is_boolean()) Problem(where, "expected a value");
        sehost::PinValue parsed;
        std::string error;
        const sehost::PinDescription& description = patch->instance(module).pins()[static_cast<size_t>(pin)];
        // Uses the list entries in force at the value's own time: if Mode changes to Peak at frame
        // 48000, a Q step at frame 96000 is read as for Peak, not as for the starting Mode.
        const ValueContext context = lists[static_cast<size_t>(module)].At(frame);
        if (!ParsePinValue(description, Text(value), context, &parsed, &error))
            Problem(where, patch->module_name(module) + "." + error);
        // A value the module limits is still used. The note joins the load's warnings, and loading
        // goes on.
        const std::string warning = ValueWarning(context, description, parsed);
        if (!warning.empty()) warnings.push_back(where + ": " + patch->module_name(module) + "." + warning);
        return parsed;
    }

    // A list (or switch) value for the timelines, read without context.
    int32_t ListEntry(int module, int32_t pin, const Json& value, const std::string& where) const {
        if (!value.is_number() && !value.is_string() && !value.is_boolean()) Problem(where, "expected a value");
        sehost::PinValue parsed;
        std::string error;
        // The context is empty because the timelines that would supply one are still being filled
        // when this runs.
        if (!ParsePinValue(patch->instance(module).pins()[static_cast<size_t>(pin)], Text(value), ValueContext{},
                           &parsed, &error))
            Problem(where, patch->module_name(module) + "." + error);
        return parsed.value;
    }

    // The "set" objects' list (or switch) values, for the timelines.
    void ReadSetLists() {
        for (size_t i = 0; i < sets.size(); ++i) {
            const int module = sets[i].first;
            for (auto it = sets[i].second->begin(); it != sets[i].second->end(); ++it) {
                const int32_t pin = FindAnyPin(patch->instance(module), it.key());
                if (pin >= 0 && !patch->instance(module).pins()[static_cast<size_t>(pin)].IsStream())
                    lists[static_cast<size_t>(module)].Start(
                        pin, ListEntry(module, pin, it.value(), set_places[i] + "." + it.key()));
            }
        }
    }

    void ApplySets() {
        for (size_t i = 0; i < sets.size(); ++i) {
            const int number = sets[i].first;
            for (auto it = sets[i].second->begin(); it != sets[i].second->end(); ++it) {
                const std::string at = set_places[i] + "." + it.key();
                const int32_t pin = FindAnyPin(patch->instance(number), it.key());
                if (pin < 0)
                    Problem(at, "unknown pin " + Quoted(it.key()) + " on " + patch->module_name(number) +
                                    PinSuggestion(patch->instance(number), it.key()) + "; inputs: " + InputPinNames(patch->instance(number)));
                const sehost::PinValue value = Value(number, pin, it.value(), at);
                Drive(number, pin, sehost::HostSignal::Constant(value.sample, value.value), at);
            }
        }
    }

    // The one way the file's values reach the patch. Skipping an overridden pin leaves it free for
    // PatchChain::Finish, which drives the --set value at the end.
    void Drive(int module, int32_t pin, sehost::HostSignal signal, const std::string& where) {
        if (chain->Overrides(module, pin)) return;  // --set wins over the file's value
        std::string error;
        if (!patch->Drive(module, pin, std::move(signal), &error)) Problem(where, error);
    }

    // A signal as ReadSignal found it: the pin it feeds and the frames of its
    // points; its values wait until every list change is known. Its first
    // fault waits too, to be told where a reader going through the file in
    // order (sets, wires, then each signal's keys, pin and points, value by
    // value) would meet it.
    struct SignalEntry {
        const Json* entry = nullptr;
        std::string where;
        int module = -1;
        int32_t pin = -1;
        const char* points_key = nullptr;  // "steps", "ramp", or null
        std::vector<int64_t> frames;       // one per point read before `fault`
        std::optional<PatchProblem> fault;
        bool fault_in_points = false;  // after the values of `frames`, not before any value
    };
    std::vector<SignalEntry> signals;
    // The first wrong list (or switch) value, or time of one, among the
    // signals: told before the sets and wires are, since every Stream value
    // needs the lists, whatever else is wrong with its entry.
    std::optional<PatchProblem> list_fault;

    // Runs `read`; a fault it throws is kept in `first` unless one is there.
    template <class Read>
    static bool Noted(std::optional<PatchProblem>* first, Read read) {
        try {
            read();
            return true;
        } catch (const PatchProblem& problem) {
            if (!*first) *first = problem;
            return false;
        }
    }

    // Reads signal `entry`: its keys, its pin and its points' times. A list
    // (or switch) pin's values go into the module's timeline here, before
    // any Stream value is read, so the order of the entries does not matter.
    void ReadSignal(const Json& entry, const std::string& where) {
        SignalEntry read;
        read.entry = &entry;
        read.where = where;
        // The pin, once: a wrong one is the entry's fault (after its keys),
        // and a list value of no pin is none to read.
        std::optional<PatchProblem> to_fault;
        const bool has_to = entry.contains("to");
        if (has_to) Noted(&to_fault, [&] { std::tie(read.module, read.pin) = Pin(entry["to"], where + ".to"); });
        const bool list_pin =
            read.module >= 0 && !patch->instance(read.module).pins()[static_cast<size_t>(read.pin)].IsStream();
        const auto note = [&](auto check) { return !read.fault && Noted(&read.fault, check); };
        note([&] {
            CheckKeys(entry, where, {"to", "constant", "steps", "ramp", "file", "channel", "impulse"});
            if (!has_to) Problem(where, "missing \"to\" (the pin the signal feeds)");
            if (to_fault) throw *to_fault;
            int kinds = 0;
            for (const char* key : {"constant", "steps", "ramp", "file", "impulse"}) kinds += entry.contains(key) ? 1 : 0;
            if (kinds != 1) Problem(where, "give exactly one of constant, steps, ramp, file, impulse");
            if (entry.contains("channel") && !entry.contains("file"))
                Problem(where, "\"channel\" belongs to a file signal");
            for (const char* key : {"steps", "ramp"})
                if (entry.contains(key)) read.points_key = key;
        });
        ListTimeline* timeline = list_pin ? &lists[static_cast<size_t>(read.module)] : nullptr;
        if (timeline && !list_fault && entry.contains("constant"))
            Noted(&list_fault, [&] {
                timeline->Start(read.pin, ListEntry(read.module, read.pin, entry["constant"], where + ".constant"));
            });
        // Both keys for the list values, as a list pin takes what either
        // holds; the one key the signal has for its points.
        for (const char* key : {"steps", "ramp"}) {
            if (!entry.contains(key)) continue;
            const bool points = read.points_key && std::strcmp(read.points_key, key) == 0 && !read.fault;
            const std::string at_list = where + "." + key;
            const Json& list = entry[key];
            if (points && !note([&] {
                    if (!list.is_array() || list.empty()) Problem(at_list, "expected a list of [time, value] pairs");
                }))
                read.fault_in_points = true;
            if (!list.is_array()) continue;
            for (size_t i = 0; i < list.size(); ++i) {
                const std::string at = at_list + "[" + std::to_string(i) + "]";
                const bool pair = list[i].is_array() && list[i].size() == 2;
                std::optional<int64_t> frame;
                if (timeline && pair && !list_fault)
                    Noted(&list_fault, [&] {
                        const int32_t value = ListEntry(read.module, read.pin, list[i][1], at);
                        if (i == 0) {
                            timeline->Start(read.pin, value);  // the first point holds from the start
                        } else {
                            frame = Frame(list[i][0], rate, at);
                            timeline->Change(read.pin, *frame, value);
                        }
                    });
                if (!points || read.fault) continue;
                if (!note([&] {
                        if (!pair) Problem(at, "expected [time, value]");
                        const int64_t at_frame = frame ? *frame : Frame(list[i][0], rate, at);
                        if (!read.frames.empty() && at_frame < read.frames.back())
                            Problem(at, "times must not go backwards");
                        read.frames.push_back(at_frame);
                    }))
                    read.fault_in_points = true;
            }
        }
        signals.push_back(std::move(read));
    }

    // Drives the pin of a signal ReadSignal has read, its values now read.
    void AddSignal(const SignalEntry& read) {
        if (read.fault && !read.fault_in_points) throw *read.fault;
        const Json& entry = *read.entry;
        const std::string& where = read.where;
        const int module = read.module;
        const int32_t pin = read.pin;
        sehost::HostSignal signal;
        if (entry.contains("constant")) {
            const sehost::PinValue value = Value(module, pin, entry["constant"], where + ".constant");
            signal = sehost::HostSignal::Constant(value.sample, value.value);
        } else if (read.points_key) {
            const Json& list = entry[read.points_key];
            const bool steps = entry.contains("steps");
            signal.kind = steps ? sehost::HostSignal::Kind::Steps : sehost::HostSignal::Kind::Ramp;
            for (size_t i = 0; i < read.frames.size(); ++i) {
                const std::string at = where + "." + read.points_key + "[" + std::to_string(i) + "]";
                signal.points.push_back({read.frames[i], Value(module, pin, list[i][1], at, read.frames[i])});
                // A pin that --set overrides never takes these steps: none is late.
                if (steps && i > 0 && !chain->Overrides(module, pin))
                    assembly->AddChange(read.frames[i], at + ": the step at " + Quoted(Text(list[i][0])));
            }
            if (read.fault) throw *read.fault;
        } else if (entry.contains("impulse")) {
            signal = sehost::HostSignal::FromSource(ImpulseSource(Value(module, pin, entry["impulse"], where + ".impulse").sample));
        } else {
            signal = FileSignal(entry, where);
        }
        Drive(module, pin, std::move(signal), where);
    }

    // A "file" signal: a channel of an audio file (--in in its place, for a
    // chain without "inputs"), each file opened once.
    sehost::HostSignal FileSignal(const Json& entry, const std::string& where) {
        const std::string path = chain->FileFor(Relative(base_dir, String(entry["file"], where + ".file")));
        int64_t channel = 0;
        if (entry.contains("channel")) {
            if (!entry["channel"].is_number_integer()) Problem(where + ".channel", "expected a channel number");
            channel = entry["channel"].get<int64_t>();
        }
        auto& sources = files[path];
        if (sources.empty()) {
            std::string error;
            sources = OpenFileChannels(path, rate, &error);
            if (sources.empty()) Problem(where + ".file", error.empty() ? path + " has no channels" : error);
        }
        if (channel < 0 || channel >= static_cast<int64_t>(sources.size()))
            Problem(where + ".channel", path + " has channels 0 to " + std::to_string(sources.size() - 1));
        longest_file = std::max(longest_file, sources[static_cast<size_t>(channel)]->length());
        return sehost::HostSignal::FromSource(sources[static_cast<size_t>(channel)]);
    }

    void AddModule(const Json& entry, const std::string& where) {
        if (entry.is_string()) {
            // The short form, a bare name, is read as an object with "module" alone. That object
            // is temporary, but it has no "set", so no pointer to it is kept in `sets`.
            AddModule(Json{{"module", entry}}, where);
            return;
        }
        CheckKeys(entry, where, {"name", "module", "set"});
        if (!entry.contains("module")) Problem(where, "missing \"module\" (a deliverable's name or path)");
        const std::string module = String(entry["module"], where + ".module");
        const std::string label = entry.contains("name") ? String(entry["name"], where + ".name") : StemOf(module);
        // A slash marks a path, which counts from the patch's folder; a name without one is left
        // to the module search.
        const std::string lookup = module.find('/') != std::string::npos ? Relative(base_dir, module) : module;
        std::string error;
        std::shared_ptr<sehost::Library> library = LoadDeliverable(lookup, &error);
        if (!library) Problem(where + ".module", error);
        auto instance = CreateInstance(*library, &error);
        if (!instance) Problem(where + ".module", error);
        // Fetched now because the instance is moved into the patch on the next line.
        const pinmeaning::ModuleMeaning* table = PinTableOf(*instance);
        const int number = patch->AddModule(label, std::move(instance), library, &error);
        if (number < 0) Problem(where + ".name", error);
        // Must follow each successful AddModule, so that the module's number is also its index
        // here.
        lists.emplace_back(table, rate);
        // The --set values are read before any value of the file is driven, because Drive relies
        // on Overrides to know them. The error already starts with "--set", hence the empty place.
        if (!chain->ReadOverrides(*patch, number, rate, &error)) Problem("", error);
        if (!entry.contains("set")) return;
        const Json& set = entry["set"];
        if (!set.is_object()) Problem(where + ".set", "expected an object {\"pin\": value, ...}");
        // Kept for later: its values can be read only once the list pins of the patch are known.
        sets.emplace_back(number, &set);
        set_places.push_back(where + ".set");
    }

    // The "outputs" as the patch's output channels; their "module.pin" labels.
    std::vector<std::string> AddOutputs(const Json& outputs) {
        if (outputs.empty()) Problem(name + ": outputs", "name at least one output pin");
        std::vector<std::string> labels;
        for (size_t i = 0; i < outputs.size(); ++i) {
            const std::string where = name + ": outputs[" + std::to_string(i) + "]";
            const auto pin = Pin(outputs[i], where);
            std::string error;
            if (patch->AddOutput(pin.first, pin.second, &error) < 0) Problem(where, error);
            labels.push_back(patch->PinLabel(pin.first, pin.second));
        }
        return labels;
    }

    // Accepts ["osc.Out", "filter.In"] or an object with "from" and "to", and names the faulty end
    // in the matching style, "[0]" or ".from". Whether the pins have the right direction is left
    // to Connect.
    void AddWire(const Json& entry, const std::string& where) {
        const Json* from = nullptr;
        const Json* to = nullptr;
        if (entry.is_array() && entry.size() == 2) {
            from = &entry[0];
            to = &entry[1];
        } else if (entry.is_object()) {
            CheckKeys(entry, where, {"from", "to"});
            if (!entry.contains("from") || !entry.contains("to")) Problem(where, "a wire needs \"from\" and \"to\"");
            from = &entry["from"];
            to = &entry["to"];
        } else {
            Problem(where, "expected [\"module.output\", \"module.input\"]");
        }
        const auto out = Pin(*from, where + (entry.is_array() ? "[0]" : ".from"));
        const auto in = Pin(*to, where + (entry.is_array() ? "[1]" : ".to"));
        std::string error;
        if (!patch->Connect(out.first, out.second, in.first, in.second, &error)) Problem(where, error);
    }
};

// Returns a reference into `root`, or to one shared empty list when an optional key is absent, so
// callers can loop without a test. `root` must outlive the result. A key that is present but null
// is an error, not an absent one.
const Json& List(const Json& root, const char* key, const std::string& name, bool required) {
    static const Json empty = Json::array();
    if (!root.contains(key)) {
        if (required) Problem(name, std::string("missing \"") + key + "\"");
        return empty;
    }
    if (!root[key].is_array()) Problem(name + ": " + key, "expected a list [...]");
    return root[key];
}

// The rate, block and gain: the command line's, else (for the rate) the
// --in file's, else the file's, else the defaults.
PatchSettings ReadSettings(const Json& root, const std::string& name, const PatchOverrides& overrides) {
    PatchSettings settings;
    if (overrides.rate) {
        settings.rate = *overrides.rate;
    } else if (!overrides.input.empty()) {
        // An effect chain runs at its input's rate, as a render does.
        std::string problem;
        auto reader = sehost::AudioReader::Open(overrides.input, &problem);
        if (!reader) Problem("--in", problem);
        settings.rate = reader->format().sample_rate;
    } else if (root.contains("rate")) {
        if (!root["rate"].is_number()) Problem(name + ": rate", "expected a number of hertz");
        settings.rate = root["rate"].get<double>();
    }
    if (overrides.block) {
        settings.block = *overrides.block;
    } else if (root.contains("block")) {
        if (!root["block"].is_number_integer()) Problem(name + ": block", "expected a whole number of frames");
        settings.block = root["block"].get<int64_t>();
    }
    if (overrides.gain_db) {
        settings.gain_db = *overrides.gain_db;
    } else if (root.contains("gain")) {
        if (!root["gain"].is_number()) Problem(name + ": gain", "expected a number of decibels");
        settings.gain_db = root["gain"].get<double>();
    }
    settings.tail = overrides.tail;
    settings.tail_max = overrides.tail_max;
    settings.rate_place = name;
    settings.gain_place = overrides.gain_db ? "--gain" : name;
    return settings;
}

// The frames to render: --seconds, else the file's "seconds", else the
// longest audio file the patch reads (`longest`, -1 for none).
int64_t Length(const Json& root, const std::string& name, const std::string& seconds, double rate, int64_t longest) {
    int64_t frames = longest;
    std::string problem;
    if (!seconds.empty()) {
        if (!ParseTime(seconds, rate, &frames, &problem)) Problem("--seconds", problem);
    } else if (root.contains("seconds")) {
        frames = Frame(root["seconds"], rate, name + ": seconds");
    }
    if (frames < 0) Problem(name, "the patch has no length: give \"seconds\" in the file or --seconds");
    if (frames == 0) Problem(name, "nothing to render: the length is 0 samples");
    return frames;
}

}  // namespace

bool LoadPatchText(const std::string& text, const std::string& name, const std::string& base_dir,
                   const PatchOverrides& overrides, LoadedPatch* loaded, std::string* error) {
    try {
        const Json root = ParseText(text, name);
        CheckKeys(root, name, {"rate", "block", "seconds", "gain", "modules", "wires", "signals", "inputs", "outputs"});
        PatchBuilder builder;
        builder.name = name;
        builder.base_dir = base_dir;
        PatchChain chain(overrides.input, overrides.sets);
        chain.SetHasInputs(root.contains("inputs"));
        builder.chain = &chain;
        const PatchSettings settings = ReadSettings(root, name, overrides);
        builder.rate = settings.rate;
        PatchAssembly assembly;
        std::string problem;
        if (!assembly.Begin(settings, &problem)) Problem("", problem);
        loaded->gain = assembly.gain();
        loaded->gain_db = settings.gain_db;
        loaded->tail = assembly.tail();
        sehost::Patch* patch = &assembly.patch();
        builder.assembly = &assembly;
        builder.patch = patch;

        const Json& modules = List(root, "modules", name, true);
        for (size_t i = 0; i < modules.size(); ++i) builder.AddModule(modules[i], name + ": modules[" + std::to_string(i) + "]");
        const Json& signals = List(root, "signals", name, false);
        builder.ReadSetLists();
        for (size_t i = 0; i < signals.size(); ++i) builder.ReadSignal(signals[i], name + ": signals[" + std::to_string(i) + "]");
        if (builder.list_fault) throw *builder.list_fault;
        builder.ApplySets();
        const Json& wires = List(root, "wires", name, false);
        for (size_t i = 0; i < wires.size(); ++i) builder.AddWire(wires[i], name + ": wires[" + std::to_string(i) + "]");
        for (const auto& signal : builder.signals) builder.AddSignal(signal);
        const Json& input_list = List(root, "inputs", name, false);
        std::vector<std::string> inputs;
        for (size_t i = 0; i < input_list.size(); ++i)
            inputs.push_back(String(input_list[i], name + ": inputs[" + std::to_string(i) + "]"));
        if (!chain.Finish(*patch, root.contains("inputs"), inputs, builder.rate, &builder.longest_file, &problem))
            Problem(name, problem);
        loaded->files.clear();
        for (const auto& file : builder.files) loaded->files.push_back(file.first);
        loaded->outputs = builder.AddOutputs(List(root, "outputs", name, true));
        const int64_t frames = Length(root, name, overrides.seconds, builder.rate, builder.longest_file);
        loaded->warnings = builder.warnings;
        if (!assembly.CheckChanges(frames, overrides.allow_late, &loaded->warnings, &problem)) Problem("", problem);
        if (!assembly.Start(&problem)) Problem(name, problem);
        loaded->patch = assembly.Release();
        loaded->rate = builder.rate;
        loaded->frames = frames;
        return true;
    } catch (const PatchProblem& problem) {
        if (error) *error = problem.message;
        return false;
    }
}

bool LoadPatchFile(const std::string& path, const PatchOverrides& overrides, LoadedPatch* loaded,
                   std::string* error) {
    if (!CheckInputFile(path, error)) return false;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    // Read whole, because ParseText works out an error's line and column by counting from the
    // start of the text.
    std::ostringstream text;
    text << file.rdbuf();
    // The path serves as the name in messages, and its folder as the base for relative paths in
    // the patch.
    return LoadPatchText(text.str(), path, DirOf(path), overrides, loaded, error);
}

}  // namespace setool
