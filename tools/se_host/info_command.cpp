// se_host info MODULE [--json] [--rate HZ]: what a deliverable says about
// itself, and what its pins mean from the module's pin table.
#include "tools/se_host/info_command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "modules/pin_meanings/pin_meaning.h"
#include "tools/common/module_lookup.h"
#include "tools/common/pin_lookup.h"
#include "tools/common/text.h"
#include "tools/common/values.h"
#include "tools/se_host/render_loop.h"
#include "tools/se_host/tool.h"

namespace {

// One instance is filled by the command-line parser and then read by RunInfo. The two flags do not
// exclude each other: with both given, the Markdown table is printed, because RunInfo tests
// markdown first.
struct InfoOptions {
    std::string module;
    bool json = false;
    bool markdown = false;
    double rate = 48000.0;
};

// A value outside the three known ones is spelled with its number (7 gives "direction 7"), so a
// module with an odd pin can still be listed. The words also go into the JSON output, so changing
// one changes what scripts read.
std::string DirectionName(int32_t direction) {
    switch (direction) {
    case PinDirection::In: return "in";
    case PinDirection::Out: return "out";
    case PinDirection::Setting: return "setting";
    default: return "direction " + std::to_string(direction);
    }
}

// Falls back to the number just as DirectionName does, and its words reach the JSON as well.
std::string TypeName(int32_t type) {
    switch (type) {
    case PinDataType::List: return "list";
    case PinDataType::Bool: return "bool";
    case PinDataType::Stream: return "stream";
    case PinDataType::Int: return "int";
    default: return "type " + std::to_string(type);
    }
}

// The default as a person reads it: volts on a stream, the entry on a list.
std::string DefaultText(const sehost::PinDescription& pin) {
    if (!pin.has_default) return "-";
    // The text is passed on as the module gave it, without parsing, so "0.50" stays "0.50 V".
    if (pin.IsStream()) return pin.default_value + " V";
    if (pin.data_type == PinDataType::List) {
        const auto entries = setool::ListEntries(pin);
        double number;
        // The number must be a whole one inside the list before it may index entries. With
        // "Normal,Freeze,Gated", "2" becomes "2 (Gated)", while "3", "-1" and "1.5" fail a test
        // and are shown as they stand. The range tests come first, so the cast to int sees a value
        // within the list.
        if (setool::ParseNumber(pin.default_value, &number) && number >= 0 &&
            number < static_cast<double>(entries.size()) && number == static_cast<int>(number))
            return pin.default_value + " (" + entries[static_cast<size_t>(number)] + ")";
    }
    return pin.default_value;
}

// Pins of other types answer an empty text, which leaves their cell in the last column blank.
std::string ChoicesText(const sehost::PinDescription& pin) {
    if (pin.data_type != PinDataType::List) return "";
    return setool::NumberedEntries(setool::ListEntries(pin));
}

std::string ExtraText(const sehost::PinDescription& pin) {
    // The condition groups as (list or no extra). A list's extra text holds its entries, which the
    // choices column already shows, so it is left out here.
    return pin.data_type == PinDataType::List || !pin.has_extra ? "" : pin.extra;
}

// Columns padded to their widest cell, each line begun with `indent`.
void PrintTable(const std::vector<std::vector<std::string>>& rows, const std::string& indent = " ") {
    // Two passes are needed: the padding of the first row depends on the widest cell of the last
    // one.
    std::vector<size_t> widths;
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); ++c) {
            // Rows may differ in length. Since c climbs from 0 in steps of one, adding a single
            // zero is enough to make widths[c] valid.
            if (widths.size() <= c) widths.push_back(0);
            widths[c] = std::max(widths[c], row[c].size());
        }
    for (const auto& row : rows) {
        std::string line = indent;
        for (size_t c = 0; c < row.size(); ++c) {
            line += " " + row[c];
            // The extra space here and the one put before the next cell make a gap of two between
            // columns. "in" under "direction" gets 9 - 2 + 1 = 8 spaces, then one more. The
            // subtraction cannot go below zero, because widths[c] is the largest size in that
            // column. The last cell of a row gets no padding.
            if (c + 1 < row.size()) line += std::string(widths[c] - row[c].size() + 1, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::printf("%s\n", line.c_str());
    }
}


// ---- what the pins mean, from the pin table ----

using pinmeaning::Context;
using pinmeaning::ModuleMeaning;
using pinmeaning::PinMeaning;
using pinmeaning::Reading;

// There is no default case, so a compiler that checks switches over enums can point out a role
// added later. Until it gets a case, such a role prints as an empty text.
const char* RoleName(pinmeaning::Role role) {
    switch (role) {
    case pinmeaning::Role::AudioIn: return "audio in";
    case pinmeaning::Role::AudioOut: return "audio out";
    case pinmeaning::Role::Control: return "control";
    case pinmeaning::Role::Gate: return "gate";
    case pinmeaning::Role::List: return "list";
    }
    return "";
}

// The context a reading applies in: `base` with the reading's list pin at
// the first entry it applies to.
Context ContextFor(const ModuleMeaning& module, const Reading& reading, const Context& base) {
    // This works on a copy, so `base` can serve the next reading unchanged. The loop below
    // replaces choices that are already present and adds none, so it relies on Complete having
    // listed the pin.
    Context context = module.Complete(base);
    if (reading.when_pin < 0 || reading.when_entries.empty()) return context;
    // A reading for entries 4 and 8 of pin 3 turns the choice (3, 0) into (3, 4). Its range and
    // values are then those at entry 4, even though the label names both entries.
    for (auto& choice : context.choices)
        if (choice.first == reading.when_pin) choice.second = reading.when_entries.front();
    return context;
}

// "Mode 0, 4, 8", or "" for a reading that always applies.
std::string WhenText(const ModuleMeaning& module, const Reading& reading) {
    const PinMeaning* list = module.PinAt(reading.when_pin);
    // The null test guards the name used below. Callers take the empty answer as a sign to leave
    // out the brackets or comma around the condition.
    if (!list || reading.when_entries.empty()) return "";
    std::string text = std::string(list->name) + " ";
    for (size_t i = 0; i < reading.when_entries.size(); ++i)
        text += (i ? ", " : "") + std::to_string(reading.when_entries[i]);
    return text;
}

// The note name is added when the reading asks for notes and NoteName has one for this value; an
// empty name leaves the number and unit alone.
std::string ValueText(const Reading& reading, double value) {
    std::string text = pinmeaning::FormatValue(value, reading.unit);
    if (reading.notes) {
        const std::string note = pinmeaning::NoteName(value);
        if (!note.empty()) text += " (" + note + ")";
    }
    return text;
}

void PrintMeanings(const ModuleMeaning& module, const std::vector<sehost::PinDescription>& pins,
                   const Context& base) {
    std::printf("meanings (%s; at %g Hz where a reading depends on the rate):\n", module.summary, base.sample_rate);
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"", "reading", "unit", "range", "", "default"});
    for (const PinMeaning& pin : module.pins) {
        std::printf("  %d %s (%s): %s\n", pin.index, pin.name, RoleName(pin.role), pin.description);
        if (pin.role == pinmeaning::Role::List) {
            // The entry names come from the loaded module, the descriptions from the pin table.
            // The lookup takes the pin's index as its position in `pins`, and an index past the
            // end gives an empty name list instead of reading outside the vector.
            const auto names = pin.index < static_cast<int32_t>(pins.size())
                                   ? setool::ListEntries(pins[static_cast<size_t>(pin.index)])
                                   : std::vector<std::string>{};
            // The table's entry count drives this loop. If it describes four entries and the
            // module names three, the fourth line starts with "3 ?".
            for (size_t e = 0; e < pin.entries.size(); ++e)
                std::printf("      %zu %s: %s\n", e, e < names.size() ? names[e].c_str() : "?", pin.entries[e]);
            continue;
        }
        // A pin with a voltage but no reading has no unit to convert to, so its plain volt range
        // is printed instead of a table.
        if (pin.readings.empty() && pin.volts) {
            const auto range = pinmeaning::ActiveRange(module, pin, base);
            std::printf("      volts: %s to %s, default %s\n", pinmeaning::FormatVolts(range.lo).c_str(),
                        pinmeaning::FormatVolts(range.hi).c_str(), pinmeaning::FormatVolts(pin.default_volts).c_str());
        }
        // Rows are gathered afresh for each pin, so one pin's long texts do not widen the columns
        // of the next.
        rows.clear();
        for (const Reading& reading : pin.readings) {
            // The range, both end values and the default are worked out in this one context, so
            // the figures in a row belong together.
            const Context context = ContextFor(module, reading, base);
            const auto volts = reading.range(context);
            const std::string when = WhenText(module, reading);
            // The two values follow the ends of the volt range and are not sorted: a reading that
            // falls as the voltage rises shows its larger value first.
            rows.push_back({std::string(reading.quantity) + (when.empty() ? "" : " (" + when + ")") +
                                (reading.settable ? "" : ", shown only"),
                            pinmeaning::Describe(reading.unit).name,
                            pinmeaning::FormatVolts(volts.lo) + " to " + pinmeaning::FormatVolts(volts.hi),
                            "= " + ValueText(reading, pinmeaning::ValueAt(reading, volts.lo, context)) + " to " +
                                ValueText(reading, pinmeaning::ValueAt(reading, volts.hi, context)),
                            "default " + pinmeaning::FormatVolts(pin.default_volts) + " = " +
                                ValueText(reading, pinmeaning::ValueAt(reading, pin.default_volts, context))});
        }
        PrintTable(rows, "     ");
    }
}

// A number for JSON: infinities (a decay that never ends) become null.
nlohmann::ordered_json Number(double value) {
    // NaN becomes null as well. Both branches are JSON values because the two sides of ?: need a
    // common type.
    return std::isfinite(value) ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
}

// Adds its keys to the pin object PrintJson has begun, after the basic ones. List pins return
// early and so have no "readings" key; a reader of the JSON should look at "role" first.
void AddMeaning(nlohmann::ordered_json& p, const ModuleMeaning& module, const PinMeaning& pin, const Context& base) {
    p["description"] = pin.description;
    p["role"] = RoleName(pin.role);
    if (pin.role == pinmeaning::Role::List) {
        // For a list pin, default_volts holds an entry number and not a voltage, hence the cast to
        // int.
        p["default_entry"] = static_cast<int>(pin.default_volts);
        p["entry_descriptions"] = pin.entries;
        return;
    }
    if (pin.volts) {
        const auto range = pinmeaning::ActiveRange(module, pin, base);
        // A braced pair becomes a JSON array here because its first element is a number; the
        // object form needs a text key first in each pair.
        p["range_volts"] = {Number(range.lo), Number(range.hi)};
        p["default_volts"] = pin.default_volts;
    }
    // Set before the loop so that a pin without readings shows an empty array and not a missing
    // key.
    p["readings"] = nlohmann::ordered_json::array();
    for (const Reading& reading : pin.readings) {
        const Context context = ContextFor(module, reading, base);
        const auto volts = reading.range(context);
        const pinmeaning::UnitInfo& unit = pinmeaning::Describe(reading.unit);
        nlohmann::ordered_json r;
        r["quantity"] = reading.quantity;
        r["unit"] = unit.name;
        r["symbol"] = unit.symbol;
        r["lv2_unit"] = unit.lv2_uri;
        r["range_volts"] = {volts.lo, volts.hi};
        // The order is that of the volt range, low end first, so the first number can be the
        // larger one. An end value that is not finite turns into null while its neighbour stays a
        // number.
        r["range"] = {Number(pinmeaning::ValueAt(reading, volts.lo, context)),
                      Number(pinmeaning::ValueAt(reading, volts.hi, context))};
        r["default"] = Number(pinmeaning::ValueAt(reading, pin.default_volts, context));
        r["settable"] = reading.settable;
        r["rate_dependent"] = reading.rate_dependent;
        // The key is absent for a reading that always applies. A when_pin of zero or more must
        // name a pin in the table, since the result of PinAt is used directly. The entries are
        // listed in full, although the numbers above hold for the first of them.
        if (reading.when_pin >= 0)
            r["when"] = {{"pin", module.PinAt(reading.when_pin)->name}, {"entries", reading.when_entries}};
        p["readings"].push_back(r);
    }
}

// One Markdown table of the pins and what they mean, for the README
// (scripts/readme_pins.sh puts the four modules' tables there).
void PrintMarkdown(const std::string& module_path, const ModuleInfo& info, const ModuleMeaning& module,
                   const std::vector<sehost::PinDescription>& pins, const Context& base) {
    // Without a folder in the path, find_last_of answers npos, and npos + 1 wraps to 0, which
    // keeps the whole text. The next line cuts at the first dot: "build/se_hall.so" becomes
    // "se_hall.so", then "se_hall".
    std::string file = module_path.substr(module_path.find_last_of("/\\") + 1);
    file = file.substr(0, file.find('.'));
    std::printf("#### %s (`%s`): %s\n\n", info.name ? info.name : module.name, file.c_str(), module.summary);
    std::printf("| pin | | meaning | reading | range | default |\n|---|---|---|---|---|---|\n");
    auto cell = [](std::string text) {
        // A bare pipe would end the table cell. Stepping by two passes both the added backslash
        // and the pipe: in "a|b" the pipe is found at 1 and moves to 2, and the search resumes at
        // 3. A smaller step would find the same pipe again without end.
        for (size_t at = 0; (at = text.find('|', at)) != std::string::npos; at += 2) text.replace(at, 1, "\\|");
        return text;
    };
    for (const auto& pin : pins) {
        const PinMeaning* meaning = module.PinAt(pin.index);
        // Pins the table does not know are left out here, whereas the text and JSON outputs still
        // list them.
        if (!meaning) continue;
        std::string readings, ranges, defaults;
        std::string meaning_text = meaning->description;
        if (meaning->role == pinmeaning::Role::List) {
            const auto names = setool::ListEntries(pin);
            // Here the module's own names set the count, unlike in PrintMeanings; an entry the
            // table does not describe appears without brackets. The result reads like "...: 0
            // Normal (...); 1 Freeze (...)".
            for (size_t e = 0; e < names.size(); ++e)
                meaning_text += std::string(e ? "; " : ": ") + std::to_string(e) + " " + names[e] +
                                (e < meaning->entries.size() ? std::string(" (") + meaning->entries[e] + ")" : "");
            readings = "list";
            // The test for an empty list matters because size() - 1 is unsigned and would wrap to
            // a huge number; such a list shows "0 to 0".
            ranges = "0 to " + std::to_string(names.empty() ? 0 : names.size() - 1);
            const size_t d = static_cast<size_t>(meaning->default_volts);
            // The name is added if the default lies within the list; otherwise the number stands
            // alone.
            defaults = std::to_string(d) + (d < names.size() ? " " + names[d] : "");
        } else if (meaning->readings.empty() && meaning->volts) {
            const auto range = pinmeaning::ActiveRange(module, *meaning, base);
            readings = "volts";
            ranges = pinmeaning::FormatVolts(range.lo) + " to " + pinmeaning::FormatVolts(range.hi);
            defaults = pinmeaning::FormatVolts(meaning->default_volts);
        }
        for (const Reading& reading : meaning->readings) {
            const Context context = ContextFor(module, reading, base);
            const auto volts = reading.range(context);
            const std::string when = WhenText(module, reading);
            const char* symbol = pinmeaning::Describe(reading.unit).symbol;
            // The separator is chosen before `readings` grows and is then used for three columns,
            // so their line breaks stay in step and each reading's range and default sit beside
            // it.
            const std::string sep = readings.empty() ? "" : "<br>";
            // An empty symbol, as a reading without a unit may have, drops the brackets.
            readings += sep + reading.quantity + (symbol[0] ? std::string(" (") + symbol + ")" : "") +
                        (when.empty() ? "" : ", " + when);
            ranges += sep + pinmeaning::FormatVolts(volts.lo) + " to " + pinmeaning::FormatVolts(volts.hi) + " = " +
                      ValueText(reading, pinmeaning::ValueAt(reading, volts.lo, context)) + " to " +
                      ValueText(reading, pinmeaning::ValueAt(reading, volts.hi, context));
            defaults += sep + pinmeaning::FormatVolts(meaning->default_volts) + " = " +
                        ValueText(reading, pinmeaning::ValueAt(reading, meaning->default_volts, context));
        }
        // Escaping happens last, on the finished cells, so it also covers pipes that came from the
        // module or the table, and leaves the line breaks as they are.
        std::printf("| %s | %s | %s | %s | %s | %s |\n", cell(pin.name).c_str(), DirectionName(pin.direction).c_str(),
                    cell(meaning_text).c_str(), cell(readings).c_str(), cell(ranges).c_str(), cell(defaults).c_str());
    }
    std::printf("\n");
}

// The module's pin table: by its unique id, else by its display name.
const ModuleMeaning* FindMeaning(const ModuleInfo& info, bool described) {
    // When the module did not describe itself, nothing in `info` is used. An id the table does not
    // know still falls through to the name. The text and JSON outputs take null to mean "no
    // meanings", while Markdown output stops with an error.
    if (!described) return nullptr;
    if (info.unique_id)
        if (const ModuleMeaning* module = pinmeaning::FindByUniqueId(info.unique_id)) return module;
    return info.name ? pinmeaning::FindByName(info.name) : nullptr;
}

void PrintText(const std::string& module_path, const ModuleInfo& info, bool described,
               const std::vector<sehost::PinDescription>& pins, const Context& context) {
    std::printf("%s\n", described && info.name ? info.name : "(no name)");
    std::printf("  file:      %s\n", module_path.c_str());
    std::printf("  unique id: %s\n", described && info.unique_id ? info.unique_id : "-");
    std::string about = described && info.about ? info.about : "-";
    size_t at = 0;
    bool first = true;
    // The test is <= so that an empty text still prints its label. For "a\nb" (size 3) the first
    // pass prints "a" and moves to 2, the second prints "b" and moves to 4, which ends the loop. A
    // closing line break gives one blank line.
    while (at <= about.size()) {
        const size_t end = std::min(about.find('\n', at), about.size());
        std::printf("  %s%s\n", first ? "about:     " : "           ", about.substr(at, end - at).c_str());
        first = false;
        at = end + 1;
    }
    std::printf("pins:\n");
    std::vector<std::vector<std::string>> rows;
    // The list choices go last: they are the long column.
    rows.push_back({"#", "name", "direction", "type", "default", "extra", "choices"});
    for (const auto& pin : pins)
        rows.push_back({std::to_string(pin.index), pin.has_name ? pin.name : "-", DirectionName(pin.direction),
                        TypeName(pin.data_type), DefaultText(pin), ExtraText(pin), ChoicesText(pin)});
    PrintTable(rows);
    if (const ModuleMeaning* module = FindMeaning(info, described)) PrintMeanings(*module, pins, context);
}

void PrintJson(const std::string& module_path, const ModuleInfo& info, bool described,
               const std::vector<sehost::PinDescription>& pins, const Context& context) {
    const ModuleMeaning* module = FindMeaning(info, described);
    // The ordered type keeps keys in the order they are set, so moving these assignments changes
    // the order in the output.
    nlohmann::ordered_json out;
    out["file"] = module_path;
    out["name"] = described && info.name ? info.name : nullptr;
    out["unique_id"] = described && info.unique_id ? info.unique_id : nullptr;
    out["about"] = described && info.about ? info.about : nullptr;
    out["sample_rate"] = context.sample_rate;
    out["pins"] = nlohmann::ordered_json::array();
    for (const auto& pin : pins) {
        nlohmann::ordered_json p;
        p["index"] = pin.index;
        p["name"] = pin.has_name ? nlohmann::ordered_json(pin.name) : nullptr;
        p["direction"] = DirectionName(pin.direction);
        p["type"] = TypeName(pin.data_type);
        p["default"] = pin.has_default ? nlohmann::ordered_json(pin.default_value) : nullptr;
        if (pin.data_type == PinDataType::List) p["choices"] = setool::ListEntries(pin);
        // The extra text is given in full even for a list pin, where the table of PrintText leaves
        // it blank.
        p["extra"] = pin.has_extra ? nlohmann::ordered_json(pin.extra) : nullptr;
        // A pin without an entry in the table keeps the basic keys alone. A found meaning also
        // proves that `module` is not null, which the call below relies on.
        if (const PinMeaning* meaning = module ? module->PinAt(pin.index) : nullptr)
            AddMeaning(p, *module, *meaning, context);
        out["pins"].push_back(p);
    }
    std::printf("%s\n", out.dump(2).c_str());
}

// The steps build on one another: the library supplies the instance, and the instance supplies the
// description and pins. The checks count on Fail not returning, since the pointers are used right
// after them.
void RunInfo(const InfoOptions& options) {
    std::string error;
    std::shared_ptr<sehost::Library> library = setool::LoadDeliverable(options.module, &error);
    if (!library) setool::Fail(error);
    auto instance = setool::CreateInstance(*library, &error);
    if (!instance) setool::Fail(error);
    // No sound is rendered here, but the rate goes into the context from which rate-dependent
    // readings are computed, so it is checked before use.
    if (!setool::CheckRunSettings(options.rate, 64, &error)) setool::Fail(error);
    ModuleInfo info{};
    const bool described = instance->DescribeModule(info);
    Context context;
    context.sample_rate = options.rate;
    // The texts belong to the module: print them before it closes.
    if (options.markdown) {
        const ModuleMeaning* module = FindMeaning(info, described);
        // Markdown is the one output made of meanings alone, so a missing table is an error here
        // and not just a shorter printout.
        if (!module) setool::Fail(library->path() + " has no pin table to describe its pins");
        PrintMarkdown(library->path(), info, *module, instance->pins(), context);
    } else if (options.json)
        PrintJson(library->path(), info, described, instance->pins(), context);
    else
        PrintText(library->path(), info, described, instance->pins(), context);
    // Ends the instance while `library` is still held, because the module's code has to stay
    // loaded until its object is gone.
    instance.reset();
}

}  // namespace

void RegisterInfoCommand(CLI::App& app) {
    // The parser keeps references to these fields and fills them after this function has returned,
    // so they cannot be local variables.
    auto options = std::make_shared<InfoOptions>();
    CLI::App* info = app.add_subcommand(
        "info", "Show a deliverable's name, unique id, about text and pins, and what each pin means: its "
                "description, unit, range and default in volts and in the unit");
    info->add_option("module", options->module,
                     "The deliverable: its path, or its name (se_hall) looked up in the build and install folders")
        ->required()
        ->type_name("MODULE");
    info->add_flag("--json", options->json, "Print the description as JSON (ranges and defaults as numbers)");
    info->add_flag("--markdown", options->markdown, "Print the pins and their meanings as a Markdown table");
    // The default shown in the help is taken from the field at this moment, so the value in
    // InfoOptions is the one place to change it.
    info->add_option("--rate", options->rate, "Sample rate for the readings that depend on it")
        ->capture_default_str()
        ->type_name("HZ");
    // Capturing the shared pointer by value keeps the options alive as long as the callback. A
    // reference would dangle once this function returns.
    info->callback([options] { RunInfo(*options); });
}
