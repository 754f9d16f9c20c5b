// se_host list and validate against module files that end or stall the
// process they are loaded in (a crash, an abort, exit(0), an endless loop
// in "main"), and the folders the list looks in: the test fixtures are
// built where no default search path looks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/tools/tool_harness.h"
#include "tools/validator/sanitizer_build.h"

namespace {

using toolstest::RunHost;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string kFixtures = SE_TEST_BUILD_DIR "/fixtures";

std::string Fixture(const std::string& name) { return kFixtures + "/" + name + ".so"; }

// The line of `out` that names `file`; empty when none does.
std::string LineOf(const std::string& out, const std::string& file) {
    const size_t at = out.find(file);
    if (at == std::string::npos) return "";
    const size_t begin = out.rfind('\n', at) + 1;
    return out.substr(begin, out.find('\n', at) - begin);
}

TEST(SeHostList, TheDefaultFoldersHoldTheDeliverablesAlone) {
    for (const auto& args : {std::vector<std::string>{"list"}, std::vector<std::string>{"list", "--all"}}) {
        const auto r = RunHost(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        for (const char* module : {"T-Sieve", "TB-Hall", "T-Glide", "Purewave"}) EXPECT_TRUE(Has(r.out, module)) << r.out;
        for (const char* fixture : {"Validator Fixture", "Idle Counter", "vfixture_", "fixture_", "idle_counter"})
            EXPECT_FALSE(Has(r.out, fixture)) << fixture << " listed by " << args.back() << ":\n" << r.out;
    }
    // The LV2 bundles an LV2 host finds through the build folder (where the
    // bridge is built) are the deliverables'.
    if (!std::filesystem::exists(SE_TEST_BUILD_DIR "/lv2")) return;
    std::vector<std::string> bundles;
    for (const auto& entry : std::filesystem::directory_iterator(SE_TEST_BUILD_DIR "/lv2"))
        bundles.push_back(entry.path().filename().string());
    std::sort(bundles.begin(), bundles.end());
    std::vector<std::string> deliverables(std::begin(setest::kDeliverables), std::end(setest::kDeliverables));
    std::sort(deliverables.begin(), deliverables.end());
    std::vector<std::string> expected_bundles;
    std::string expected_uris;
    for (const std::string& d : deliverables) {
        expected_bundles.push_back(d + ".lv2");
        expected_uris += "urn:se-modules:lv2:" + d + "\n";
    }
    EXPECT_EQ(bundles, expected_bundles);
    const auto listed = toolstest::RunShell("LV2_PATH='" SE_TEST_BUILD_DIR "/lv2' lv2ls");
    if (listed.exit_code == 127) return;  // no LV2 tools on this machine
    EXPECT_EQ(listed.out, expected_uris) << listed.err;
}

// Every broken file gets its line saying what happened, the listing goes on
// through the rest of that folder and the folders after it, and the
// command succeeds.
TEST(SeHostList, AModuleThatEndsOrStallsItsLoadingIsListedWithWhatHappened) {
    const auto r = RunHost({"--module-dir", kFixtures, "list", "--time-limit", "2"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // A sanitizer's runtime turns the access violation into an abort of its own.
    const char* const crash_says = SE_SANITIZER_BUILD ? "(the module crashed (signal "
                                                      : "(the module crashed (signal 11, Segmentation fault) while loading and describing itself)";
    const struct {
        const char* fixture;
        const char* says;
    } broken[] = {
        {"vfixture_main_crash", crash_says},
        {"vfixture_main_exit", "(the module ended the process (exit status 0) while loading and describing itself)"},
        {"vfixture_main_abort", "(the module crashed (signal 6, Aborted) while loading and describing itself)"},
        {"vfixture_main_hang", "(the module did not finish within 2 s (a hang, or raise --time-limit) while loading"},
    };
    for (const auto& b : broken) {
        const std::string line = LineOf(r.out, Fixture(b.fixture));
        EXPECT_EQ(line.rfind("-  ", 0), 0u) << line;
        EXPECT_TRUE(Has(line, b.says)) << line;
    }
    EXPECT_TRUE(Has(LineOf(r.out, Fixture("vfixture_clean")), "Validator Fixture")) << r.out;
    EXPECT_TRUE(Has(LineOf(r.out, "/se_purewave.so"), "Purewave")) << r.out;
    EXPECT_FALSE(Has(r.out, "fixture_no_main")) << "no deliverable at all: named with --all only";
}

TEST(SeHostList, TheSearchPathFromTheEnvironmentIsInspectedTheSameWay) {
    toolstest::Scratch scratch;
    for (const char* name : {"vfixture_main_exit", "vfixture_clean"})
        std::filesystem::copy_file(Fixture(name), scratch.Path(std::string(name) + ".so"));
    const auto r = toolstest::RunShell("SE_MODULE_PATH='" + scratch.dir() + "' \"$SE_HOST\" list --json");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto list = nlohmann::json::parse(r.out);
    ASSERT_GE(list.size(), 2u) << r.out;
    EXPECT_EQ(list[0]["name"], "Validator Fixture");
    EXPECT_TRUE(list[1]["name"].is_null()) << list[1];
    EXPECT_EQ(list[1]["file"], scratch.Path("vfixture_main_exit.so"));
    ASSERT_TRUE(list[1]["problem"].is_string()) << list[1];
    EXPECT_TRUE(Has(list[1]["problem"].get<std::string>(), "the module ended the process (exit status 0)")) << list[1];
}

// se_host validate reports the module whose "main" exits as failed, where
// it once passed it with status 0 and no output.
TEST(SeHostList, ValidateFailsAModuleWhoseMainExits) {
    if (SE_SANITIZER_BUILD) GTEST_SKIP() << "sanitizer builds validate in se_host's own process";
    const auto r = RunHost({"validate", Fixture("vfixture_main_exit")});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "\nload: failed; first failure: ")) << r.out;
    EXPECT_TRUE(Has(r.out, "the module ended the process (exit status 0)")) << r.out;
}

}  // namespace
