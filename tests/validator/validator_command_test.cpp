// The validator's command line (se_validate, the program beside the tests)
// against modules that end or stall the process they run in: a crash, an
// abort, exit(0) or an endless loop, in "main" or in a process call. Each
// must come out as the failure of the step it happened in, with every line
// printed, the JSON report written and exit status 1; the other checks
// still run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/float_compare.h"
#include "tools/validator/sanitizer_build.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/wait.h>
#endif

namespace {

struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};

// The file's text, with the line ends of Windows' text mode as "\n".
std::string ReadFile(const std::string& path) {
    std::ifstream file(path.c_str(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// Runs se_validate from the build folder (the tests' working folder) with
// `args` (no blanks in them), its output caught in two files.
Ran RunValidator(const std::vector<std::string>& args) {
    const std::string out_file = "validator_command_test.out";
    const std::string err_file = "validator_command_test.err";
    Ran ran;
#if defined(_WIN32)
    std::string line = "se_validate.exe";
    for (const std::string& arg : args) line += " " + arg;
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    auto open = [&](const std::string& path) {
        return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE out = open(out_file);
    HANDLE err = open(err_file);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    std::vector<char> command(line.begin(), line.end());
    command.push_back('\0');
    if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        if (WaitForSingleObject(process.hProcess, 300000) == WAIT_TIMEOUT) TerminateProcess(process.hProcess, 999);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        ran.status = static_cast<int>(code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(out);
    CloseHandle(err);
#else
    std::string line = "./se_validate";
    for (const std::string& arg : args) line += " " + arg;
    const int raw = std::system((line + " >" + out_file + " 2>" + err_file).c_str());
    ran.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
#endif
    ran.out = ReadFile(out_file);
    ran.err = ReadFile(err_file);
    return ran;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

#if defined(_WIN32)
const char* const kCrashSays = "the module crashed (exception 0xC0000005)";
const char* const kAbortSays = "the module ended the process (exit status 3)";  // the C runtime's abort
#else
const char* const kCrashSays = "the module crashed (signal 11, ";
const char* const kAbortSays = "the module crashed (signal 6, ";
#endif

struct Ending {
    const char* fixture;
    const char* time_limit;  // --time-limit
    const char* says;
};

class ModuleEndsItsProcessTest : public ::testing::TestWithParam<Ending> {
protected:
    void SetUp() override {
        if (SE_SANITIZER_BUILD) GTEST_SKIP() << "sanitizer builds run every step in the validator's own process";
    }
};

// In "main": the loading step fails, and the report says so.
class EndsInMainTest : public ModuleEndsItsProcessTest {};

TEST_P(EndsInMainTest, TheLoadingStepFailsWithAReport) {
    const Ending& ending = GetParam();
    const std::string json = std::string(ending.fixture) + "_report.json";
    std::remove(json.c_str());
    const std::string module = setest::FixturePath(ending.fixture);
    const Ran ran = RunValidator({"validate", module, "--time-limit", ending.time_limit, "--json", json});
    EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
    EXPECT_TRUE(Has(ran.out, "validate " + module + ": the module could not be loaded and described, seed 1")) << ran.out;
    EXPECT_TRUE(Has(ran.out, "\nload: failed; first failure: while loading and describing the module (its \"main\", "
                             "DescribeModule, DescribePin): " +
                                 std::string(ending.says)))
        << ran.out;
    EXPECT_TRUE(Has(ran.out, "\n0 passed, 1 failed\n")) << ran.out;
    const std::string written = ReadFile(json);
    EXPECT_TRUE(Has(written, "\"name\": \"load\", \"result\": \"failed\"")) << written;
    EXPECT_TRUE(Has(written, "\"failed\": 1")) << written;
    EXPECT_TRUE(Has(written, "\"name\": null,\n  \"revision\": null,\n  \"pins\": 0")) << written;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EndsInMainTest,
                         ::testing::Values(Ending{"vfixture_main_crash", "60", kCrashSays},
                                           Ending{"vfixture_main_exit", "60", "the module ended the process (exit status 0)"},
                                           Ending{"vfixture_main_abort", "60", kAbortSays},
                                           Ending{"vfixture_main_hang", "2", "the module did not finish within 2 s"}),
                         [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.fixture); });

// In a process call (on a NaN input, which check 3 feeds): that check fails
// at its case, and check 7, which feeds none, passes.
class EndsInProcessTest : public ModuleEndsItsProcessTest {};

TEST_P(EndsInProcessTest, TheCheckFailsAtItsCaseAndTheOthersRun) {
    const Ending& ending = GetParam();
    const std::string json = std::string(ending.fixture) + "_report.json";
    std::remove(json.c_str());
    const Ran ran = RunValidator({"validate", setest::FixturePath(ending.fixture), "--only", "events,determinism",
                                  "--no-timing", "--time-limit", ending.time_limit, "--json", json});
    EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
    EXPECT_TRUE(Has(ran.out, "\n3 events: failed, ")) << ran.out;
    EXPECT_TRUE(Has(ran.out, "; first failure: seed 1 case ")) << ran.out;
    EXPECT_TRUE(Has(ran.out, "): " + std::string(ending.says))) << ran.out;
    EXPECT_TRUE(Has(ran.out, "--only events --seed 1 --level 1 --no-timing --verbose\n")) << ran.out;
    EXPECT_TRUE(Has(ran.out, "\n7 determinism: passed")) << ran.out;
    EXPECT_TRUE(Has(ran.out, "\n1 passed, 1 failed\n")) << ran.out;
    const std::string written = ReadFile(json);
    EXPECT_TRUE(Has(written, "\"name\": \"events\", \"result\": \"failed\"")) << written;
    EXPECT_TRUE(Has(written, "\"name\": \"determinism\", \"result\": \"passed\"")) << written;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EndsInProcessTest,
                         ::testing::Values(Ending{"vfixture_crash", "600", kCrashSays},
                                           Ending{"vfixture_process_exit", "600", "the module ended the process (exit status 0)"},
                                           Ending{"vfixture_process_abort", "600", kAbortSays},
                                           Ending{"vfixture_process_hang", "10", "the module did not finish within 10 s"}),
                         [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.fixture); });

// A correct module still passes through the same steps, and a file that is
// no deliverable is still refused with status 2 before any step runs.
TEST(ValidatorCommandTest, ACorrectModulePassesAndANonModuleIsRefused) {
    const Ran clean = RunValidator({"validate", setest::FixturePath("vfixture_clean"), "--only", "lifecycle,output",
                                    "--no-timing"});
    EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
    EXPECT_TRUE(Has(clean.out, ": \"Validator Fixture\", current revision, 4 pins, seed 1, level 1\n")) << clean.out;
    EXPECT_TRUE(Has(clean.out, "\n2 passed, 0 failed\n")) << clean.out;
    const Ran none = RunValidator({"validate", "CMakeCache.txt"});
    EXPECT_EQ(none.status, 2) << none.out << none.err;
    EXPECT_TRUE(Has(none.err, "validate: error: CMakeCache.txt is not a deliverable")) << none.err;
    const Ran zero = RunValidator({"validate", setest::FixturePath("vfixture_clean"), "--time-limit", "0"});
    EXPECT_EQ(zero.status, 2) << zero.out << zero.err;
}

}  // namespace
