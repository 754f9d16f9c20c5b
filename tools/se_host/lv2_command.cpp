// se_host lv2 MODULE --out DIR: an LV2 bundle for one deliverable.
#include "tools/se_host/lv2_command.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bridges/lv2/bundle_writer.h"
#include "bridges/lv2/identity.h"
#include "tools/common/module_lookup.h"
#include "tools/common/pin_lookup.h"
#include "tools/common/text.h"
#include "tools/se_host/tool.h"

namespace {

struct Lv2Options {
    std::string module;
    std::string out;
    std::string bridge;
    bool quiet = false;
};

// The bridge binary: given, beside se_host (the build folder), or in the
// install folder of the deliverables.
std::string FindBridge(const std::string& given) {
    // A path given with --bridge is used or refused; the default places are not tried after it.
    if (!given.empty()) {
        if (!std::filesystem::is_regular_file(given)) setool::Fail("--bridge " + given + ": no such file");
        return given;
    }
    const std::string dir = setool::ProgramDir();
    // The build folder comes first, so a bridge just built beside se_host wins over an installed
    // one.
    for (const std::string& candidate : {dir + "/" + selv2::kBridgeFile, dir + "/../lib/se_modules/" + selv2::kBridgeFile})
        if (std::filesystem::is_regular_file(candidate)) return candidate;
    setool::Fail(std::string("the LV2 bridge ") + selv2::kBridgeFile + " is not beside se_host nor in ../lib/se_modules; "
                 "give it with --bridge (it is built on 64-bit Linux only)");
}

// Resolves the module, checks its kind, finds the bridge and loads the deliverable, in that order.
// The bundle is written last, so a failure in an earlier step leaves the output folder untouched
// by this command.
void RunLv2(const Lv2Options& options) {
    std::string error, path;
    if (!setool::ResolveModule(options.module, &path, &error)) setool::Fail(error);
    // Checked on the file before it is loaded, so a deliverable for another platform gets this
    // explanation and not whatever the loader would report.
    if (setool::InspectBinary(path) != setool::BinaryKind::Elf64)
        setool::Fail(path + " is not a 64-bit Linux deliverable: the LV2 bridge loads those only");
    const std::string bridge = FindBridge(options.bridge);
    std::shared_ptr<sehost::Library> library = setool::LoadDeliverable(path, &error);
    if (!library) setool::Fail(error);
    auto instance = setool::CreateInstance(*library, &error);
    if (!instance) setool::Fail(error);

    selv2::BundleSource source;
    source.deliverable_path = library->path();
    source.bridge_path = bridge;
    source.module_name = setool::ModuleDisplayName(*instance, path);
    // Zeroed, and each text is tested before use: a module may describe itself without an about
    // text or id, and `source` then keeps its defaults.
    ModuleInfo info{};
    if (instance->DescribeModule(info)) {
        if (info.about) source.about = info.about;
        if (info.unique_id) source.unique_id = info.unique_id;
    }
    source.pins = instance->pins();
    source.version = SE_PROJECT_VERSION;
    // The instance has served once its description and pins are in `source`. It is destroyed
    // before the bundle is written, while `library` is held until the function returns.
    instance.reset();
    if (!selv2::WriteBundle(source, options.out, &error)) setool::Fail(error);
    // The URI is made from the deliverable's file stem, so it follows neither the module's display
    // name nor the name of the output folder.
    if (!options.quiet)
        std::printf("wrote %s: %s as %s\n", options.out.c_str(), source.module_name.c_str(),
                    selv2::PluginUri(selv2::FileStem(path)).c_str());
}

}  // namespace

void RegisterLv2Command(CLI::App& app) {
    // Shared with the callback, because CLI11 fills the fields during parsing, after this function
    // has returned.
    auto options = std::make_shared<Lv2Options>();
    CLI::App* lv2 = app.add_subcommand("lv2", "Write an LV2 bundle for a deliverable (64-bit Linux)");
    lv2->add_option("module", options->module,
                    "The deliverable: its path, or its name (se_hall) looked up in the build and install folders")
        ->required()
        ->type_name("MODULE");
    lv2->add_option("--out", options->out, "The bundle folder to write, such as ~/.lv2/se_hall.lv2")
        ->required()
        ->type_name("DIR");
    lv2->add_option("--bridge", options->bridge, "The bridge binary (default: beside se_host)")->type_name("FILE");
    lv2->add_flag("--quiet", options->quiet, "Print nothing on success");
    lv2->callback([options] { RunLv2(*options); });
}
