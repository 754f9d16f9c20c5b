// se_host list [--json]: every deliverable in the folders se_host searches,
// in search order. A file is listed when it loads, has "main", and main
// answers a module with pins; other files with the deliverable ending are
// left out (--all names them with the reason). Each file is loaded and
// described in a child process with a time limit: one whose module crashes,
// aborts, exits or hangs there is listed with what happened, and the list
// goes on.
#include "tools/se_host/list_command.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "host/library.h"
#include "modules/pin_meanings/pin_meaning.h"
#include "tools/common/child_process.h"
#include "tools/common/module_lookup.h"
#include "tools/common/pin_lookup.h"
#include "tools/common/text.h"
#include "tools/se_host/tool.h"

namespace {

struct ListOptions {
    bool json = false;
    bool all = false;
    double time_limit = 10.0;  // seconds for loading and describing one file
};

struct Found {
    std::string file;
    std::string name;
    std::string unique_id;
    bool has_table = false;
    std::string problem;  // empty for a deliverable
    bool broken = false;  // the module's own code ended the inspection (listed without --all too)
};

// The size test keeps the subtraction from wrapping below zero. It is strict, so a name made of
// the ending alone does not match.
bool EndsWith(const std::string& text, const std::string& ending) {
    return text.size() > ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// The files in `dir` with the deliverable ending, sorted by name.
std::vector<std::string> Candidates(const std::string& dir) {
    std::vector<std::string> files;
    DIR* folder = opendir(dir.c_str());
    // A folder that cannot be opened counts as empty, so a missing search folder does not stop the
    // listing.
    if (!folder) return files;
    const std::string suffix = sehost::DeliverableSuffix();
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (EndsWith(name, suffix)) files.push_back(name);
    }
    closedir(folder);
    // readdir promises no order; sorting keeps the listing stable within each folder.
    std::sort(files.begin(), files.end());
    return files;
}

// The same file reached through two folders (the program's and the build
// folder) is listed once.
std::string Canonical(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

Found InspectHere(const std::string& path) {
    Found found;
    found.file = path;
    std::string error;
    auto library = setool::LoadDeliverable(path, &error);
    if (!library) {
        found.problem = error;
        return found;
    }
    auto instance = setool::CreateInstance(*library, &error);
    if (!instance) {
        found.problem = error;
        return found;
    }
    ModuleInfo info{};
    if (instance->DescribeModule(info)) {
        found.name = info.name ? info.name : "";
        found.unique_id = info.unique_id ? info.unique_id : "";
    }
    if (found.name.empty()) found.name = setool::ModuleDisplayName(*instance, path);
    found.has_table = pinmeaning::FindByUniqueId(found.unique_id) != nullptr;
    return found;
}

// InspectHere in a child process: a module that crashes, aborts, exits or
// hangs while it is loaded and described ends that child alone.
Found Inspect(const std::string& path, double limit_seconds) {
    const setool::ChildEnd end = setool::RunForked(
        [&] {
            const Found f = InspectHere(path);
            return setool::PackTexts({f.name, f.unique_id, f.has_table ? "1" : "0", f.problem});
        },
        limit_seconds);
    std::vector<std::string> fields;
    if (end.kind == setool::ChildEnd::Kind::NotRun) return InspectHere(path);
    Found found;
    found.file = path;
    if (end.kind == setool::ChildEnd::Kind::Answered && setool::UnpackTexts(end.answer, fields) && fields.size() == 4) {
        found.name = fields[0];
        found.unique_id = fields[1];
        found.has_table = fields[2] == "1";
        found.problem = fields[3];
        return found;
    }
    found.broken = true;
    found.problem = (end.kind == setool::ChildEnd::Kind::Answered ? std::string("no answer from the loading step")
                                                                  : end.What()) +
                    " while loading and describing itself";
    return found;
}

void RunList(const ListOptions& options) {
    std::vector<Found> found;
    std::set<std::string> seen;
    const auto dirs = setool::ModuleSearchDirs();
    for (const auto& dir : dirs) {
        for (const auto& name : Candidates(dir)) {
            const std::string path = dir + (dir.back() == '/' ? "" : "/") + name;
            if (!seen.insert(Canonical(path)).second) continue;
            Found f = Inspect(path, options.time_limit);
            if (f.problem.empty() || f.broken || options.all) found.push_back(f);
        }
    }
    if (options.json) {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const auto& f : found) {
            nlohmann::ordered_json entry;
            entry["name"] = f.problem.empty() ? nlohmann::ordered_json(f.name) : nullptr;
            entry["unique_id"] = f.problem.empty() ? nlohmann::ordered_json(f.unique_id) : nullptr;
            entry["file"] = f.file;
            entry["pin_table"] = f.has_table;
            if (!f.problem.empty()) entry["problem"] = f.problem;
            out.push_back(entry);
        }
        std::printf("%s\n", out.dump(2).c_str());
        return;
    }
    if (found.empty()) {
        std::string list;
        for (const auto& dir : dirs) list += (list.empty() ? "" : ", ") + dir;
        setool::Fail("no deliverables in " + list + " (add a folder with --module-dir or SE_MODULE_PATH)");
    }
    size_t name_width = 4, id_width = 9;
    for (const auto& f : found) {
        name_width = std::max(name_width, f.name.size());
        id_width = std::max(id_width, f.unique_id.size() + 2);
    }
    std::printf("%-*s  %-*s  %s\n", static_cast<int>(name_width), "name", static_cast<int>(id_width), "unique id",
                "file");
    for (const auto& f : found) {
        if (!f.problem.empty()) {
            std::printf("%-*s  %-*s  %s (%s)\n", static_cast<int>(name_width), "-", static_cast<int>(id_width), "-",
                        f.file.c_str(), f.problem.c_str());
            continue;
        }
        // Quoted: unique ids may end in a blank.
        const std::string id = "\"" + f.unique_id + "\"";
        std::printf("%-*s  %-*s  %s\n", static_cast<int>(name_width), f.name.c_str(), static_cast<int>(id_width),
                    id.c_str(), f.file.c_str());
    }
}

}  // namespace

void RegisterListCommand(CLI::App& app) {
    auto options = std::make_shared<ListOptions>();
    CLI::App* list = app.add_subcommand(
        "list", "Show the deliverables found in the folders searched for modules: name, unique id and file");
    list->add_flag("--json", options->json, "Print the list as JSON");
    list->add_flag("--all", options->all, "Also show files with the deliverable ending that are no deliverable");
    list->add_option("--time-limit", options->time_limit,
                     "Seconds a file may take to load and describe itself before it counts as hung (default " +
                         std::to_string(static_cast<int>(options->time_limit)) + ")")
        ->check([](const std::string& text) {
            char* end = nullptr;
            const double seconds = std::strtod(text.c_str(), &end);
            return end != text.c_str() && *end == '\0' && seconds > 0 ? std::string()
                                                                      : std::string("must be a number of seconds above 0");
        });
    list->callback([options] { RunList(*options); });
}
