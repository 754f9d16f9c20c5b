/*
 * Adds the validate subcommand and, when it is chosen, passes its options to the validator.
 * Registering only binds each option to a field of one shared argument block; CLI11 fills that
 * block while parsing, then runs the callback, which copies it into sevalidate::Options and starts
 * the run.
 */
#include "tools/se_host/validate_command.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tools/validator/validator.h"

void RegisterValidateCommand(CLI::App& app) {
    struct Arguments {
        std::string module;
        uint64_t seed = 1;
        int level = 1;
        std::vector<std::string> only;
        std::string json;
        bool no_timing = false;
        bool verbose = false;
    };
    // CLI11 writes to these fields during the parse, after this function has returned; the
    // callback's copy of the pointer keeps them alive until then.
    auto arguments = std::make_shared<Arguments>();
    std::string checks;
    // The index starts at 0 but the numbers shown start at 1, with a comma before each entry
    // except the first.
    for (size_t i = 0; i < sevalidate::CheckNames().size(); ++i)
        checks += (i ? ", " : "") + std::to_string(i + 1) + " " + sevalidate::CheckNames()[i];

    CLI::App* command = app.add_subcommand(
        "validate", "Run the validator's checks against a module and print one line per check");
    command->add_option("MODULE", arguments->module, "the deliverable: a path, or a name such as se_hall")
        ->required();
    command->add_option("--seed", arguments->seed, "seed of every random choice (default 1)");
    command->add_option("--level", arguments->level, "1 runs in seconds; 2 and 3 run longer with more cases")
        ->check(CLI::Range(1, 3));
    // The delimiter splits one argument, so --only 1,5 gives two entries.
    command->add_option("--only", arguments->only, "run only these checks, by name or number: " + checks)
        ->delimiter(',');
    command->add_option("--json", arguments->json, "also write the results to this file as JSON (- for standard output, the lines then go to stderr)");
    command->add_flag("--no-timing", arguments->no_timing,
                      "leave out the timed measurement (for runs under valgrind or sanitizers)");
    command->add_flag("--verbose", arguments->verbose, "print every failed case, not only the first of each check");
    command->callback([arguments] {
        sevalidate::Options options;
        options.seed = arguments->seed;
        options.level = arguments->level;
        options.only = arguments->only;
        options.timing = !arguments->no_timing;
        options.verbose = arguments->verbose;
        const int status = sevalidate::RunValidateCommand(arguments->module, options, arguments->json, std::cout, std::cerr);
        // Hands a nonzero status out through CLI11's parse; zero just returns.
        if (status != 0) throw CLI::RuntimeError(status);
    });
}
