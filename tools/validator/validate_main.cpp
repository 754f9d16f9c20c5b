// se_validate: the validator on its own, with the same command line as
// `se_host validate` (so `se_validate validate MODULE ...`), for the
// validator's tests and the sanitizer jobs.
#include <CLI/CLI.hpp>

#include "tools/validator/validate_command.h"

int main(int argc, char** argv) {
    CLI::App app{"se_validate: the module validator"};
    sevalidate::RegisterValidateCommand(app);
    app.require_subcommand(1);
    CLI11_PARSE(app, argc, argv);
    return 0;
}
