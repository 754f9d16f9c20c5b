// se_host: renders audio through the project's deliverables on this machine,
// the way the modular host drives them. One subcommand per file
// (<name>_command.cpp; `validate` is the validator's own command line);
// this file only assembles them and turns their outcome into an exit code.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "tools/common/module_lookup.h"
#include "tools/common/text.h"
#include "tools/se_host/cli_options.h"
#include "tools/se_host/info_command.h"
#include "tools/se_host/list_command.h"
#include "tools/se_host/lv2_command.h"
#include "tools/se_host/patch_command.h"
#include "tools/se_host/plot_command.h"
#include "tools/se_host/render_command.h"
#include "tools/se_host/tool.h"
#include "tools/validator/validate_command.h"

namespace setool {

namespace {

void PrintLine(const char* kind, const std::string& message) {
    // Parts of the message that quote the user's text are short already;
    // the rest is ours, so nothing is cut here.
    const std::string line = Excerpt(message, message.size());
    std::fprintf(stderr, "se_host: %s: %s\n", kind, line.c_str());
}

}  // namespace

// " response" when the first word from argv[from] on is a subcommand of
// `command` (plot response), else "".
std::string SubcommandAfter(const CLI::App& command, int argc, char** argv, int from) {
    for (int i = from; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.empty() || arg[0] == '-') continue;
        for (const CLI::App* sub : command.get_subcommands({}))
            if (sub->get_name() == arg) return " " + arg;
        break;
    }
    return "";
}

void PrintError(const std::string& message) { PrintLine("error", message); }
void PrintWarning(const std::string& message) { PrintLine("warning", message); }
void PrintNote(const std::string& message) { PrintLine("note", message); }

void Fail(const std::string& message) {
    PrintError(message);
    throw CLI::RuntimeError(kExitFailure);
}

}  // namespace setool

int main(int argc, char** argv) {
    CLI::App app{"se_host: runs the modules' deliverables as the modular host does, renders audio "
                 "through one module or a patch of them, and draws pictures of what they do."};
    app.name("se_host");
    app.require_subcommand(1, 1);
    app.set_version_flag("--version", "se_host " SE_PROJECT_VERSION);
    std::vector<std::string> module_dirs;
    setool::Repeatable(app.add_option("--module-dir", module_dirs,
                                      "Folder searched first for deliverables named without a path (repeatable)")
                           ->type_name("DIR")
                           ->each([](const std::string& dir) { setool::AddModuleSearchDir(dir); }));

    RegisterInfoCommand(app);
    RegisterListCommand(app);
    RegisterRenderCommand(app);
    RegisterPatchCommand(app);
    RegisterPlotCommand(app);
    RegisterLv2Command(app);
    sevalidate::RegisterValidateCommand(app);

    // CLI11 would call an unknown first word a missing subcommand. The
    // subcommand found names the help a usage error points to.
    std::string help = "se_host --help";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--module-dir") {
            ++i;
            continue;
        }
        if (arg.empty() || arg[0] == '-') continue;
        const auto subcommands = app.get_subcommands({});
        bool known = false;
        for (const CLI::App* sub : subcommands) known = known || sub->get_name() == arg;
        if (!known) {
            setool::PrintError("unknown subcommand " + setool::Quoted(arg) + "; subcommands: " +
                               setool::JoinNames(subcommands, [](const CLI::App* sub) { return sub->get_name(); }));
            return setool::kExitUsage;
        }
        help = "se_host " + arg + setool::SubcommandAfter(*app.get_subcommand(arg), argc, argv, i + 1) + " --help";
        break;
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::RuntimeError& e) {
        return e.get_exit_code();  // the subcommand has said why
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        setool::PrintError(std::string(e.what()) + " (see " + help + ")");
        return setool::kExitUsage;
    } catch (const std::exception& e) {
        setool::PrintError(e.what());
        return setool::kExitFailure;
    }
    return 0;
}
