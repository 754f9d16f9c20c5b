/*
 * Puts the validator on a CLI11 command line. RegisterValidateCommand declares the options, which
 * CLI11 writes into a shared Arguments block while it parses. The callback then checks the seed,
 * copies the block into Options and calls RunValidateCommand. Any status other than 0 leaves as a
 * CLI::RuntimeError, so the caller must parse in a way that handles CLI11's exceptions.
 */
#include "tools/validator/validate_command.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tools/validator/validator.h"

namespace sevalidate {
namespace {

// A seed as typed: decimal digits only, at most 2^64 - 1. A sign, a
// fraction or a number past that range is refused instead of wrapping
// round ("-1" would otherwise become 18446744073709551615).
bool ParseSeed(const std::string& text, uint64_t* seed) {
    // 2^64 - 1 has 20 digits, so longer text is refused at once, leading zeros included.
    if (text.empty() || text.size() > 20) return false;
    // strtoull itself would accept leading blanks and a sign, so those are ruled out first.
    for (char c : text)
        if (c < '0' || c > '9') return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good seed. Twenty nines pass the length test and are caught by this one.
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (errno == ERANGE || *end != 0) return false;
    *seed = static_cast<uint64_t>(value);
    return true;
}

}  // namespace

void RegisterValidateCommand(CLI::App& app) {
    struct Arguments {
        std::string module;
        std::string seed = "1";
        int level = 1;
        std::vector<std::string> only;
        std::string json;
        bool no_timing = false;
        bool verbose = false;
        // Taken from Options so that the help text and the command share one default.
        double time_limit = Options{}.time_limit;
        std::string child_area;
        std::vector<std::string> ranges;
        std::vector<std::string> held_tails;
    };
    // CLI11 keeps references to these fields and fills them after this function has returned. The
    // callback's copy of the pointer keeps them alive until then.
    auto arguments = std::make_shared<Arguments>();
    std::string checks;
    // Numbered from 1, the same way ResolveChecks reads them.
    for (size_t i = 0; i < CheckNames().size(); ++i)
        checks += (i ? ", " : "") + std::to_string(i + 1) + " " + CheckNames()[i];

    CLI::App* command = app.add_subcommand(
        "validate", "Run the validator's checks against a module and print one line per check");
    command->add_option("MODULE", arguments->module, "the deliverable: a path, or a name such as se_hall")
        ->required();
    command->add_option("--seed", arguments->seed, "seed of every random choice, 0 to 2^64-1 (default 1)");
    command->add_option("--level", arguments->level, "1 runs in seconds; 2 and 3 run longer with more cases")
        ->check(CLI::Range(1, 3));
    // The comma lets one option carry several checks: "--only output,idle" gives two items.
    command->add_option("--only", arguments->only, "run only these checks, by name or number: " + checks)
        ->delimiter(',');
    command->add_option("--json", arguments->json, "also write the results to this file as JSON (- for standard output, the lines then go to stderr)");
    command->add_flag("--no-timing", arguments->no_timing,
                      "leave out the timed measurement (for runs under valgrind or sanitizers)");
    command->add_flag("--verbose", arguments->verbose, "print every failed case, not only the first of each check");
    command->add_option("--time-limit", arguments->time_limit,
                        "seconds a check may run before it counts as hung (default " +
                            std::to_string(static_cast<int>(arguments->time_limit)) +
                            "; loading the module: at most " + std::to_string(static_cast<int>(kLoadSeconds)) +
                            ")");
    // Set by the validator itself on the child processes it starts (Windows).
    command->add_option("--child-area", arguments->child_area)->group("");
    // Extra values are turned off so that one --range takes one text; otherwise it could swallow a
    // MODULE typed after it.
    command->add_option("--range", arguments->ranges,
                        "a control's useful range in volts where its pin texts give none, as PIN=LO..HI; with "
                        ":grows (PIN=LO..HI:grows) when the output grows by design beyond it, so that no check "
                        "drives it outside; repeat for more pins")
        ->type_name("PIN=LO..HI[:grows]")
        ->allow_extra_args(false);
    command->add_option("--holds-tail", arguments->held_tails,
                        "where the output holds by design instead of decaying (an oscillator, a freeze): always, "
                        "or conditions LIST=ENTRY and CONTROL>VOLTS joined by commas (\"Mode=Freeze,Gate>0\"); "
                        "repeat for more")
        ->type_name("WHEN")
        ->allow_extra_args(false);
    // Holds app by reference, so app must still exist when the command line is parsed.
    command->callback([arguments, &app] {
        Options options;
        if (!ParseSeed(arguments->seed, &options.seed)) {
            std::string shown;  // the start of what was typed, control characters escaped
            // At most 40 bytes are shown, with dots to mark a longer text.
            for (char c : arguments->seed.substr(0, 40)) {
                // As a plain char, bytes of 0x80 and above may be negative and would then pass for
                // control characters; unsigned, they are copied unchanged.
                const unsigned char u = static_cast<unsigned char>(c);
                if (u < 0x20 || u == 0x7f) {
                    // An escape such as \x1b takes four characters and the closing zero, which
                    // fits in 8.
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\x%02x", u);
                    shown += escaped;
                } else {
                    shown += c;
                }
            }
            std::cerr << "validate: error: --seed \"" << shown << (arguments->seed.size() > 40 ? "..." : "")
                      << "\" is not a seed (a whole number from 0 to 18446744073709551615)" << std::endl;
            throw CLI::RuntimeError(2);
        }
        options.level = arguments->level;
        options.only = arguments->only;
        options.timing = !arguments->no_timing;
        options.verbose = arguments->verbose;
        options.time_limit = arguments->time_limit;
        options.child_area = arguments->child_area;
        options.declared.ranges = arguments->ranges;
        options.declared.held_tails = arguments->held_tails;
        // The name goes into the "reproduce with" command; without one the default in Options
        // stays.
        if (!app.get_name().empty()) options.program = app.get_name();
        const int status = RunValidateCommand(arguments->module, options, arguments->json, std::cout, std::cerr);
        if (status != 0) throw CLI::RuntimeError(status);
    });
}

}  // namespace sevalidate
