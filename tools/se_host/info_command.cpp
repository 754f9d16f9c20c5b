// se_host info MODULE [--json]: what a deliverable says about itself.
#include "tools/se_host/info_command.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/common/module_lookup.h"
#include "tools/common/pin_lookup.h"
#include "tools/common/values.h"
#include "tools/se_host/tool.h"

namespace {

struct InfoOptions {
    std::string module;
    bool json = false;
};

std::string DirectionName(int32_t direction) {
    switch (direction) {
    case PinDirection::In: return "in";
    case PinDirection::Out: return "out";
    case PinDirection::Setting: return "setting";
    default: return "direction " + std::to_string(direction);
    }
}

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
    if (pin.IsStream()) return pin.default_value + " V";
    if (pin.data_type == PinDataType::List) {
        const auto entries = setool::ListEntries(pin);
        double number;
        if (setool::ParseNumber(pin.default_value, &number) && number >= 0 &&
            number < static_cast<double>(entries.size()) && number == static_cast<int>(number))
            return pin.default_value + " (" + entries[static_cast<size_t>(number)] + ")";
    }
    return pin.default_value;
}

std::string ChoicesText(const sehost::PinDescription& pin) {
    if (pin.data_type != PinDataType::List) return "";
    return setool::NumberedEntries(setool::ListEntries(pin));
}

std::string ExtraText(const sehost::PinDescription& pin) {
    return pin.data_type == PinDataType::List || !pin.has_extra ? "" : pin.extra;
}

void PrintTable(const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths;
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); ++c) {
            if (widths.size() <= c) widths.push_back(0);
            widths[c] = std::max(widths[c], row[c].size());
        }
    for (const auto& row : rows) {
        std::string line = " ";
        for (size_t c = 0; c < row.size(); ++c) {
            line += " " + row[c];
            if (c + 1 < row.size()) line += std::string(widths[c] - row[c].size() + 1, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::printf("%s\n", line.c_str());
    }
}

void PrintText(const std::string& module_path, const ModuleInfo& info, bool described,
               const std::vector<sehost::PinDescription>& pins) {
    std::printf("%s\n", described && info.name ? info.name : "(no name)");
    std::printf("  file:      %s\n", module_path.c_str());
    std::printf("  unique id: %s\n", described && info.unique_id ? info.unique_id : "-");
    std::string about = described && info.about ? info.about : "-";
    size_t at = 0;
    bool first = true;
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
}

void PrintJson(const std::string& module_path, const ModuleInfo& info, bool described,
               const std::vector<sehost::PinDescription>& pins) {
    nlohmann::ordered_json out;
    out["file"] = module_path;
    out["name"] = described && info.name ? info.name : nullptr;
    out["unique_id"] = described && info.unique_id ? info.unique_id : nullptr;
    out["about"] = described && info.about ? info.about : nullptr;
    out["pins"] = nlohmann::ordered_json::array();
    for (const auto& pin : pins) {
        nlohmann::ordered_json p;
        p["index"] = pin.index;
        p["name"] = pin.has_name ? nlohmann::ordered_json(pin.name) : nullptr;
        p["direction"] = DirectionName(pin.direction);
        p["type"] = TypeName(pin.data_type);
        p["default"] = pin.has_default ? nlohmann::ordered_json(pin.default_value) : nullptr;
        if (pin.data_type == PinDataType::List) p["choices"] = setool::ListEntries(pin);
        p["extra"] = pin.has_extra ? nlohmann::ordered_json(pin.extra) : nullptr;
        out["pins"].push_back(p);
    }
    std::printf("%s\n", out.dump(2).c_str());
}

void RunInfo(const InfoOptions& options) {
    std::string error;
    std::shared_ptr<sehost::Library> library = setool::LoadDeliverable(options.module, &error);
    if (!library) setool::Fail(error);
    auto instance = setool::CreateInstance(*library, &error);
    if (!instance) setool::Fail(error);
    ModuleInfo info{};
    const bool described = instance->DescribeModule(info);
    // The texts belong to the module: print them before it closes.
    if (options.json)
        PrintJson(library->path(), info, described, instance->pins());
    else
        PrintText(library->path(), info, described, instance->pins());
    instance.reset();
}

}  // namespace

void RegisterInfoCommand(CLI::App& app) {
    auto options = std::make_shared<InfoOptions>();
    CLI::App* info = app.add_subcommand("info", "Show a deliverable's name, unique id, about text and pins");
    info->add_option("module", options->module,
                     "The deliverable: its path, or its name (se_hall) looked up in the build and install folders")
        ->required()
        ->type_name("MODULE");
    info->add_flag("--json", options->json, "Print the description as JSON");
    info->callback([options] { RunInfo(*options); });
}
