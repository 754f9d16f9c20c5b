/*
 * Runs the battery of checks against one module and reports the results as text or JSON.
 * RunValidateCommand checks the options, loads the module once through LoadIsolated to learn its
 * name and pin count, then has RunChecks go through kChecks, where RunGuarded runs the selected
 * checks and each loads the module anew. Validate enters at RunChecks instead, with a subject that
 * is already loaded. A check counts its cases through a CaseLog, whose Finish gives the
 * CheckResult that the report collects. The crash notes set along the way must come before the
 * work they describe, or a crash would be put down to the wrong step.
 */
#include "tools/validator/validator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <ostream>
#include <sstream>

#include "tools/validator/check_guard.h"
#include "tools/validator/checks.h"
#include "tools/validator/crash_note.h"
#include "tools/validator/driver.h"
#include "tools/validator/random.h"
#include "tools/common/module_lookup.h"
#include "tools/common/pin_lookup.h"

namespace sevalidate {

// ---- bookkeeping shared by the checks ----

CaseLog::CaseLog(const char* name, int number, const CheckContext& context)
    : m_number(number), m_seed(context.seed), m_verbose(context.verbose), m_reproduce(context.reproduce) {
    // FormatCheckLine finds a check's number by this name, so it has to match the one in kChecks.
    m_result.name = name;
}

// Depends on nothing but the run's seed, the check's number and the case index, so a case repeats
// without running the checks or cases before it.
uint64_t CaseLog::SeedOf(int64_t index) const { return CaseSeed(m_seed, m_number, index); }

// Opens a case and has to come before any Fail that belongs to it, since it resets the flag that
// lets a case fail only once.
void CaseLog::Begin(int64_t index, const std::string& inputs) {
    m_index = index;
    m_inputs = inputs;
    m_case_failed = false;
    ++m_result.cases;
    // Set before the case runs, so that a crash inside it can be reported with its inputs and the
    // command that repeats it.
    SetCrashNote("check " + std::to_string(m_number) + " " + m_result.name + ", seed " + std::to_string(m_seed) +
                 ", case " + std::to_string(index) + " (" + inputs + "); reproduce with: " + m_reproduce);
    SetCrashCase("seed " + std::to_string(m_seed) + " case " + std::to_string(index) + " (" + inputs + ")",
                 m_result.cases);
}

void CaseLog::Fail(const std::string& what) {
    // Further failures of the same case are dropped: a case with three faults adds 1 to
    // failed_cases, which therefore counts cases and not messages.
    if (m_case_failed) return;
    m_case_failed = true;
    ++m_result.failed_cases;
    const std::string text =
        "seed " + std::to_string(m_seed) + " case " + std::to_string(m_index) + " (" + m_inputs + "): " + what;
    // The result keeps the first failure alone; later ones appear only on stderr, in verbose mode.
    if (m_result.failure.empty()) m_result.failure = text;
    if (m_verbose)
        std::cerr << "  " << m_number << " " << m_result.name << ": " << text << "; reproduce with: " << m_reproduce
                  << std::endl;
}

void CaseLog::Note(const std::string& text) {
    if (!m_result.note.empty()) m_result.note += "; ";
    m_result.note += text;
}

// Does not end the check: the caller may go on, and a failure found before or after still decides
// the outcome in Finish.
void CaseLog::Skip(const std::string& why) {
    m_skipped = true;
    Note(why);
}

CheckResult CaseLog::Finish() {
    // A failure outranks a skip, so a check that skipped one part and failed another is reported
    // as failed.
    m_result.outcome = m_result.failed_cases > 0 ? Outcome::Failed
                       : m_skipped                ? Outcome::Skipped
                                                  : Outcome::Passed;
    return m_result;
}

const std::vector<float>& TestRates() {
    // The last rate is not a whole number, unlike the others. The list is built once, so the
    // reference stays good for the whole run.
    static const std::vector<float> rates = {8000.0f,  11025.0f, 16000.0f,  22050.0f,  32000.0f,  44100.0f,
                                             48000.0f, 88200.0f, 96000.0f, 176400.0f, 192000.0f, 12345.678f};
    return rates;
}

std::string RateText(float rate) { return Num(rate) + " Hz"; }

// Answers one slot per pin, where pins that are not value inputs stay 0. It draws once per value
// input, in pin order, so the same generator state gives the same values.
std::vector<int32_t> RandomValues(const Subject& subject, Rng& rng) {
    std::vector<int32_t> values(subject.pins.size(), 0);
    for (int32_t pin : subject.value_inputs) {
        const int32_t entries = subject.ranges[static_cast<size_t>(pin)].entries;
        // The limit passed to Below is at least 1, even for a pin without entries.
        values[static_cast<size_t>(pin)] = static_cast<int32_t>(rng.Below(static_cast<uint32_t>(entries > 0 ? entries : 1)));
    }
    return values;
}

// Gives text such as "Mode"=1 "Freeze", where the entry's name is added for lists alone. The
// values need one slot per pin, as RandomValues and EveryEntryCombination make them.
std::string ValuesText(const Subject& subject, const std::vector<int32_t>& values) {
    std::string text;
    for (int32_t pin : subject.value_inputs) {
        if (!text.empty()) text += ", ";
        const int32_t value = values[static_cast<size_t>(pin)];
        text += std::string("\"") + subject.PinName(pin) + "\"=" + std::to_string(value);
        const std::vector<std::string> entries = setool::ListEntries(subject.pins[static_cast<size_t>(pin)]);
        if (subject.pins[static_cast<size_t>(pin)].data_type == PinDataType::List && value >= 0 &&
            static_cast<size_t>(value) < entries.size())
            text += " \"" + entries[static_cast<size_t>(value)] + "\"";
    }
    return text;
}

// Builds the full product pin by pin, starting from one row of zeros: pins with 3 and 2 entries
// take it from 1 row to 3 and then to 6. Without value inputs the one row of zeros remains. The
// size is the product of the entry counts, so it grows quickly with more pins.
std::vector<std::vector<int32_t>> EveryEntryCombination(const Subject& subject) {
    std::vector<std::vector<int32_t>> all = {std::vector<int32_t>(subject.pins.size(), 0)};
    for (int32_t pin : subject.value_inputs) {
        std::vector<std::vector<int32_t>> next;
        for (const auto& partial : all)
            for (int32_t e = 0; e < std::max(1, subject.ranges[static_cast<size_t>(pin)].entries); ++e) {
                next.push_back(partial);
                next.back()[static_cast<size_t>(pin)] = e;
            }
        all.swap(next);
    }
    return all;
}

void WarmUpHost(const Subject& subject, int instances) {
    std::vector<std::unique_ptr<sehost::Instance>> all;
    // The instances all exist before the first is opened, so the host has that many alive at the
    // same time.
    for (int i = 0; i < instances; ++i) all.emplace_back(new sehost::Instance(subject.factory));
    for (auto& instance : all) {
        instance->SetRecording(false, 0);
        instance->Open();
        instance->Process(0, 16);
    }
}

// ---- the battery ----

namespace {

struct CheckEntry {
    const char* name;
    CheckResult (*run)(const CheckContext&);
};

// A check's number is its place here, counted from 1, so "--only 3" means events. Reordering the
// table changes those numbers, and the numbers the checks give to CaseLog have to follow.
const CheckEntry kChecks[] = {
    {"lifecycle", &RunLifecycleCheck},   {"output", &RunOutputCheck},     {"events", &RunEventCheck},
    {"invariants", &RunInvariantCheck}, {"denormals", &RunDenormalCheck}, {"realtime", &RunRealtimeCheck},
    {"determinism", &RunDeterminismCheck}, {"stability", &RunStabilityCheck},
    {"idle", &RunIdleCheck},
};

const char* OutcomeText(Outcome outcome) {
    switch (outcome) {
    case Outcome::Passed: return "passed";
    case Outcome::Failed: return "failed";
    case Outcome::Skipped: return "skipped";
    }
    // Reached only for a value outside the enum.
    return "?";
}

// Answers the text with its surrounding quotes. Bytes of 0x80 and above are copied unchanged, so
// the result is in the same encoding as the input.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string Quoted(const std::string& text) {
    return text.find_first_of(" \"'") == std::string::npos ? text : "\"" + text + "\"";
}

// Takes the level as an argument because callers pass the limited one from Level, which is what
// the check really ran with. The declarations are repeated too, since a check may end differently
// without them.
std::string ReproduceCommand(const Options& options, const std::string& module, const std::string& check, int level) {
    std::string command = Quoted(options.program) + " validate " + Quoted(module) + " --only " + check + " --seed " +
                          std::to_string(options.seed) + " --level " + std::to_string(level);
    if (!options.timing) command += " --no-timing";
    // In single quotes: a declaration may hold '>' and spaces.
    for (const std::string& range : options.declared.ranges) command += " --range '" + range + "'";
    for (const std::string& held : options.declared.held_tails) command += " --holds-tail '" + held + "'";
    return command + " --verbose";
}

}  // namespace

int Report::Count(Outcome outcome) const {
    int n = 0;
    for (const auto& check : checks) n += check.outcome == outcome ? 1 : 0;
    return n;
}

const std::vector<std::string>& CheckNames() {
    // Built once from kChecks, so names and numbers cannot drift apart from the table.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const CheckEntry& entry : kChecks) all.push_back(entry.name);
        return all;
    }();
    return names;
}

// Takes exact names or numbers from 1: "4" gives "invariants". No request gives no names, which
// RunChecks reads as the whole battery. A check asked for twice is listed twice but runs once,
// because RunChecks walks the table.
bool ResolveChecks(const std::vector<std::string>& requested, std::vector<std::string>& names,
                   std::string& error) {
    // Clears the output before reading the input, so the two must be different vectors.
    names.clear();
    const auto& all = CheckNames();
    for (const std::string& item : requested) {
        std::string found;
        for (size_t i = 0; i < all.size(); ++i)
            if (item == all[i] || item == std::to_string(i + 1)) found = all[i];
        if (found.empty()) {
            error = "unknown check \"" + item + "\"; the checks are:";
            for (size_t i = 0; i < all.size(); ++i) error += " " + std::to_string(i + 1) + " " + all[i];
            return false;
        }
        names.push_back(found);
    }
    return true;
}

namespace {

// What the report says of the module, learned in the loading step.
struct SubjectHead {
    std::string path;
    std::string name;
    bool current_revision = false;
    // 0 stands for a module that was not described.
    size_t pin_count = 0;
};

SubjectHead HeadOf(const Subject& subject) {
    return SubjectHead{subject.path, subject.name, subject.current_revision, subject.pins.size()};
}

// Validate can be reached without the level test in RunValidateCommand, so the level is limited
// here: 0 runs as 1 and 7 as 3.
int Level(const Options& options) { return options.level < 1 ? 1 : (options.level > 3 ? 3 : options.level); }

// The command line of a child process that runs one step on its own; the
// loading step has no --only.
std::vector<std::string> ChildArguments(const std::string& path, const Options& options, const std::string& check) {
    // A subject without a file gives an empty list, as there is nothing a child process could
    // load.
    if (path.empty()) return {};
    std::vector<std::string> arguments = {"validate", path};
    for (const std::string& range : options.declared.ranges) arguments.insert(arguments.end(), {"--range", range});
    for (const std::string& held : options.declared.held_tails)
        arguments.insert(arguments.end(), {"--holds-tail", held});
    // The declarations are already in the list, so the loading step tests them too and a mistyped
    // one is found before any check runs.
    if (check.empty()) return arguments;
    for (const std::string& arg : {std::string("--only"), check, std::string("--seed"), std::to_string(options.seed),
                                   std::string("--level"), std::to_string(Level(options))})
        arguments.push_back(arg);
    if (!options.timing) arguments.push_back("--no-timing");
    if (options.verbose) arguments.push_back("--verbose");
    return arguments;
}

// One check on a subject at hand, with the counters attached where it runs:
// a child process starts without the parent's system-call trap.
CheckResult RunCheck(const CheckEntry& entry, const Subject& subject, const Options& options,
                     const std::string& reproduce) {
    const CheckContext context{subject,         options.seed, Level(options), options.timing, options.verbose,
                               rtprobe::Attach(subject.factory), reproduce};
    return entry.run(context);
}

// A check whose process loads the module itself: the subject is not at hand.
CheckResult LoadAndRunCheck(const CheckEntry& entry, const std::string& path, const Options& options,
                            const std::string& reproduce) {
    Subject subject;
    std::string error;
    // Declarations are applied only to a subject that loaded. Either failure leaves its reason in
    // error.
    if (!LoadSubject(path, subject, error) || !ApplyDeclarations(options.declared, subject, error)) {
        CheckResult result;
        result.name = entry.name;
        // Reported as a failed check rather than left out, so that the run cannot end as passed.
        // It shows 0 cases with 1 failed.
        result.outcome = Outcome::Failed;
        result.failed_cases = 1;
        result.failure = "the module did not load again in the check's process: " + error;
        return result;
    }
    return RunCheck(entry, subject, options, reproduce);
}

// `here`: the subject loaded in this process, or null when every check's
// process loads it from the head's path.
Report RunChecks(const SubjectHead& head, const Subject* here, const Options& options) {
    // Has to be in place before the first check calls into the module.
    InstallCrashReporter();
    Report report;
    report.module_path = head.path;
    report.module_name = head.name;
    report.current_revision = head.current_revision;
    report.pin_count = head.pin_count;
    report.options = options;

    const int level = Level(options);
    // A subject from a factory alone has no file a child process could load.
    const std::string child_path = here && !here->library ? std::string() : head.path;
    // Walks the table and not options.only, so checks run in table order whatever order they were
    // asked for.
    for (const CheckEntry& entry : kChecks) {
        bool selected = options.only.empty();
        for (const std::string& name : options.only) selected = selected || name == entry.name;
        if (!selected) continue;
        const std::string reproduce = ReproduceCommand(options, head.path, entry.name, level);
        // Taken around RunGuarded, so the seconds include whatever it does to start the check and,
        // without a subject at hand, loading the module.
        const auto start = std::chrono::steady_clock::now();
        CheckResult result = RunGuarded(
            entry.name,
            [&] {
                return here ? RunCheck(entry, *here, options, reproduce)
                            : LoadAndRunCheck(entry, head.path, options, reproduce);
            },
            ChildArguments(child_path, options, entry.name), options.time_limit, report.process_status);
        result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Passed and skipped checks leave it empty, which keeps the command off their lines.
        if (result.outcome == Outcome::Failed) result.reproduce = reproduce;
        report.checks.push_back(result);
    }
    // Replaces the last case's note, so that a crash from here on is not put down to that case.
    SetCrashNote("the end of the run");
    return report;
}

// The loading step's answer: loaded or not, why not, and the head.
// A declaration that names no pin or does not parse is answered as a file
// that is no deliverable: the command stops with its error.
std::string LoadStep(const std::string& path, const Options& options) {
    SetCrashNote("loading " + path + " (its \"main\" and descriptions)");
    Subject subject;
    std::string error;
    bool loaded = LoadSubject(path, subject, error);
    // Only a file that did not open is diagnosed further. When the library opened and the
    // description failed, the message from DescribeSubject already says why.
    if (!loaded && !subject.library) error = setool::DiagnoseLoadFailure(path, error);
    if (loaded && !ApplyDeclarations(options.declared, subject, error)) loaded = false;
    // Five texts in a fixed order: loaded, error, name, revision, pin count. LoadIsolated reads
    // them by position and refuses any other number of fields, so change both together.
    return setool::PackTexts({loaded ? "1" : "0", error, subject.name, subject.current_revision ? "1" : "0",
                              std::to_string(subject.pins.size())});
}

enum class Loading { Loaded, NoDeliverable, Failed };

// Loads and describes the module in a process of its own. NoDeliverable:
// `error` says why the file is none; Failed: `error` says how the module
// ended the step (a crash, an exit, a hang). `status`: as RunGuarded's.
Loading LoadIsolated(const std::string& path, const Options& options, SubjectHead& head, std::string& error,
                     int& status) {
    InstallCrashReporter();
    // No case is running yet, so one left from earlier work must not be named if loading crashes.
    SetCrashCase("", 0);
    // A time limit shorter than kLoadSeconds also shortens this step; a longer one does not
    // stretch it.
    const setool::ChildEnd end = RunIsolated([&] { return LoadStep(path, options); }, ChildArguments(path, options, ""),
                                             std::min(options.time_limit, kLoadSeconds));
    std::vector<std::string> fields;
    // The answer is unpacked only if the step gave one; after a crash or a hang the text comes
    // from end.What() instead.
    if (end.kind != setool::ChildEnd::Kind::Answered || !setool::UnpackTexts(end.answer, fields) ||
        fields.size() != 5) {
        error = end.kind == setool::ChildEnd::Kind::Answered ? "the loading step answered nothing readable"
                                                              : end.What();
        return Loading::Failed;
    }
    // A process can answer and still end badly, for instance while it shuts down. That status is
    // kept for RunValidateCommand and does not undo the answer.
    if (end.status != 0) status = end.status;
    if (fields[0] != "1") {
        error = fields[1];
        return Loading::NoDeliverable;
    }
    head = SubjectHead{path, fields[2], fields[3] == "1", static_cast<size_t>(std::atoll(fields[4].c_str()))};
    return Loading::Loaded;
}

// The report of a module that ended its loading step: one failed step.
Report LoadFailureReport(const std::string& path, const Options& options, const std::string& what) {
    // The pin count stays 0, which makes PrintReport and ReportJson treat the module as not
    // described.
    Report report;
    report.module_path = path;
    report.options = options;
    CheckResult load;
    // Not a name from kChecks, so FormatCheckLine prints the step without a number or a case
    // count.
    load.name = "load";
    load.outcome = Outcome::Failed;
    load.failed_cases = 1;
    load.failure = "while loading and describing the module (its \"main\", DescribeModule, DescribePin): " + what;
    report.checks.push_back(load);
    return report;
}

#if defined(_WIN32)
const CheckEntry* FindCheck(const std::string& name) {
    for (const CheckEntry& entry : kChecks)
        if (name == entry.name) return &entry;
    return nullptr;
}

// In a child process of the tool: runs the one step and answers it.
int RunChildStep(const std::string& path, const Options& options) {
    // The answer goes back through the block shared with the parent, so without it there is no use
    // in running the step.
    setool::ParentBlock* block = setool::OpenParentBlock(options.child_area);
    if (!block) {
        std::cerr << "validate: error: --child-area " << options.child_area << " is no block shared by a parent"
                  << std::endl;
        return 2;
    }
    // Comes before the crash reporter is installed, so that progress is already kept in the shared
    // block when a crash is reported.
    KeepCrashProgressIn(setool::ProgressArea(block));
    InstallCrashReporter();
    // ChildArguments leaves out --only for the loading step, which is how the child tells it from
    // a check.
    if (options.only.empty()) {
        setool::AnswerParent(block, LoadStep(path, options));
        return 0;
    }
    // One name is enough, since ChildArguments passes a single check to a child.
    const CheckEntry* entry = FindCheck(options.only.front());
    if (!entry) return 2;
    const std::string reproduce = ReproduceCommand(options, path, entry->name, Level(options));
    SetCrashCase("", 0);
    const CheckResult result =
        RunOnThisThread(entry->name, [&] { return LoadAndRunCheck(*entry, path, options, reproduce); });
    setool::AnswerParent(block, EncodeResult(result));
    // 0 even when the check failed: the outcome travels in the encoded result, not in the exit
    // status.
    return 0;
}
#endif

}  // namespace

// A check that runs in a process of its own loads the module again there: it
// gets the subject's declarations on its command line.
Report Validate(const Subject& subject, const Options& options) {
    // Declarations in the options take the place of the subject's own; the subject's are used if
    // the options have none. Either way they reach the command lines built in RunChecks.
    Options with_declarations = options;
    if (with_declarations.declared.empty()) with_declarations.declared = subject.declared;
    return RunChecks(HeadOf(subject), &subject, with_declarations);
}

// Gives a line such as "3 events: failed, 200 cases (1 failed); first failure: ...". The note and
// the command to reproduce follow only where they are set.
std::string FormatCheckLine(const CheckResult& result) {
    std::ostringstream line;
    int number = 0;
    for (size_t i = 0; i < CheckNames().size(); ++i)
        if (CheckNames()[i] == result.name) number = static_cast<int>(i + 1);
    // The loading step is no check: no number, no cases.
    if (number > 0) {
        line << number << " " << result.name << ": " << OutcomeText(result.outcome) << ", " << result.cases
             << (result.cases == 1 ? " case" : " cases");
        if (result.failed_cases > 0) line << " (" << result.failed_cases << " failed)";
    } else {
        line << result.name << ": " << OutcomeText(result.outcome);
    }
    if (!result.failure.empty()) line << "; first failure: " << result.failure;
    if (!result.note.empty()) line << "; " << result.note;
    if (!result.reproduce.empty()) line << "; reproduce with: " << result.reproduce;
    return line.str();
}

void PrintReport(const Report& report, std::ostream& out) {
    out << "validate " << report.module_path << ": ";
    if (report.pin_count == 0)
        out << "the module could not be loaded and described";
    else
        out << "\"" << report.module_name << "\", " << (report.current_revision ? "current" : "earlier")
            << " revision, " << report.pin_count << " pins";
    out << ", seed " << report.options.seed << ", level " << report.options.level << "\n";
    for (const auto& check : report.checks) out << FormatCheckLine(check) << "\n";
    // Counts results and not cases; skipped checks are mentioned only when there are some.
    out << report.Count(Outcome::Passed) << " passed, " << report.Count(Outcome::Failed) << " failed";
    if (report.Count(Outcome::Skipped) > 0) out << ", " << report.Count(Outcome::Skipped) << " skipped";
    out << std::endl;
}

std::string ReportJson(const Report& report) {
    std::ostringstream json;
    // A module that could not be described has no name or revision: null.
    const bool described = report.pin_count > 0;
    json << "{\n  \"module\": " << JsonString(report.module_path) << ",\n  \"name\": "
         << (described ? JsonString(report.module_name) : "null") << ",\n  \"revision\": "
         << (described ? JsonString(report.current_revision ? "current" : "earlier") : "null")
         << ",\n  \"pins\": " << report.pin_count
         << ",\n  \"seed\": " << report.options.seed << ",\n  \"level\": " << report.options.level
         << ",\n  \"checks\": [";
    for (size_t i = 0; i < report.checks.size(); ++i) {
        const CheckResult& c = report.checks[i];
        // The comma goes before each entry but the first, so none trails after the last.
        json << (i ? "," : "") << "\n    {\"name\": " << JsonString(c.name) << ", \"result\": "
             << JsonString(OutcomeText(c.outcome)) << ", \"cases\": " << c.cases
             << ", \"failed_cases\": " << c.failed_cases << ", \"first_failure\": " << JsonString(c.failure)
             << ", \"note\": " << JsonString(c.note) << ", \"reproduce\": " << JsonString(c.reproduce)
             << ", \"seconds\": " << Num(c.seconds) << "}";
    }
    json << "\n  ],\n  \"passed\": " << report.Count(Outcome::Passed)
         << ",\n  \"failed\": " << report.Count(Outcome::Failed)
         << ",\n  \"skipped\": " << report.Count(Outcome::Skipped) << "\n}\n";
    return json.str();
}

// Answers the program's exit status: 2 for a usage or load error, 1 for failed checks, 0 when none
// failed, or the status a module's process left behind. Tests on the options come first, so a bad
// option is refused before the module is loaded.
int RunValidateCommand(const std::string& module, const Options& options, const std::string& json_path,
                       std::ostream& out, std::ostream& err) {
    // A separate copy, because ResolveChecks clears its output while it still has to read
    // options.only.
    Options resolved = options;
    std::string error;
    if (!ResolveChecks(options.only, resolved.only, error)) {
        err << "validate: error: " << error << std::endl;
        return 2;
    }
    if (options.level < 1 || options.level > 3) {
        err << "validate: error: --level must be 1, 2 or 3" << std::endl;
        return 2;
    }
    // Written as a negation so that a NaN is refused along with 0 and negative numbers.
    if (!(options.time_limit > 0)) {
        err << "validate: error: --time-limit must be more than 0 seconds" << std::endl;
        return 2;
    }
    std::string path;
    if (!setool::ResolveModule(module, &path, &error)) {
        err << "validate: error: " << error << std::endl;
        return 2;
    }
#if defined(_WIN32)
    // Returns before LoadIsolated, so a child runs its one step and does not start the whole
    // command again.
    if (!options.child_area.empty()) return RunChildStep(path, resolved);
#else
    if (!options.child_area.empty()) {
        err << "validate: error: --child-area is for the Windows build's own child processes" << std::endl;
        return 2;
    }
#endif
    SubjectHead head;
    Report report;
    int load_status = 0;
    switch (LoadIsolated(path, resolved, head, error, load_status)) {
    case Loading::NoDeliverable:
        // A file that is no deliverable ends with an error and no report, while a module that
        // crashed or hung while loading gets a report with one failed step.
        err << "validate: error: " << error << std::endl;
        return 2;
    case Loading::Failed:
        report = LoadFailureReport(path, resolved, error);
        break;
    case Loading::Loaded:
        // No subject is passed, because this process has not loaded the module: the checks load it
        // from head.path.
        report = RunChecks(head, nullptr, resolved);
        break;
    }
    // A status left by a check comes first; the loading step's fills in only when the checks left
    // none.
    if (report.process_status == 0) report.process_status = load_status;
    // "-": the JSON alone on standard output, the lines for people beside it on stderr.
    if (json_path == "-") {
        PrintReport(report, err);
        out << ReportJson(report) << std::flush;
        return report.Count(Outcome::Failed) == 0 ? 0 : 1;
    }
    PrintReport(report, out);
    if (!json_path.empty()) {
        // Binary mode keeps Windows from turning the line ends into CR LF.
        std::ofstream file(json_path.c_str(), std::ios::binary);
        file << ReportJson(report);
        // A file that could not be opened ends here too, since writing to it leaves the stream
        // failed. The report has already been printed by then.
        if (!file.good()) {
            err << "validate: error: cannot write " << json_path << std::endl;
            return 2;
        }
    }
    // Goes before the count of failures, so a run whose checks all passed still ends with the
    // status the module's process left.
    if (report.process_status != 0) return report.process_status;
    return report.Count(Outcome::Failed) == 0 ? 0 : 1;
}

}  // namespace sevalidate
