// @TITLE@ through the host's own driver: every output sample against the
// product the test computes, at the control's ends, beyond them and inside,
// a level changing at every sample, and the deliverable's own "main".
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "host/library.h"
#include "modules/@NAME@/@NAME@_module.h"
#include "tests/support/float_compare.h"
#include "tests/support/module_harness.h"

namespace {

using @NAME@::kInputPin;
using @NAME@::kLevelPin;
using @NAME@::kOutputPin;

// The gain as the module's description says it: the Level sample limited
// to 0..1, NaN silent.
float ExpectedGain(float level) {
    if (std::isnan(level)) return 0.0f;
    return level < 0.0f ? 0.0f : (level > 1.0f ? 1.0f : level);
}

std::vector<float> Noise(size_t n) {
    std::vector<float> v(n);
    uint32_t state = 12345u;
    for (auto& x : v) {
        state = state * 1664525u + 1013904223u;
        x = static_cast<float>(static_cast<int32_t>(state)) / 2147483648.0f;
    }
    return v;
}

std::vector<float> Render(sehost::Instance& instance, const std::vector<float>& in, const std::vector<float>& level,
                          int32_t block) {
    instance.SetSampleRate(48000.0f);
    instance.SetBlockSize(block);
    instance.Open();
    return setest::Run(instance, {{kInputPin, in}, {kLevelPin, level}}, kOutputPin,
                       static_cast<int32_t>(in.size()), block);
}

void ExpectProduct(const std::vector<float>& in, const std::vector<float>& level, const std::vector<float>& out) {
    ASSERT_EQ(out.size(), in.size());
    for (size_t k = 0; k < in.size(); ++k) {
        float expected = in[k] * ExpectedGain(level[k]);
        if (std::fabs(expected) < FLT_MIN) expected = 0.0f;
        ASSERT_TRUE(setest::SameSample(expected, out[k])) << "sample " << k << ", level " << level[k];
    }
}

TEST(@NAME@Test, OutputIsInputTimesTheLimitedLevel) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Level samples (1.0 = 10 V): the ends, inside, beyond, and not numbers.
    for (float level : {0.0f, 1.0f, 0.5f, 0.25f, -0.5f, 2.0f, 1e6f, -inf, inf, nan}) {
        sehost::Instance instance{&setest::LinkedFactory<@NAME@::Module>};
        const std::vector<float> in = Noise(1000), levels(in.size(), level);
        ExpectProduct(in, levels, Render(instance, in, levels, 64));
    }
}

TEST(@NAME@Test, LevelActsAtEverySampleAndSubnormalsAreFlushed) {
    sehost::Instance instance{&setest::LinkedFactory<@NAME@::Module>};
    std::vector<float> in = Noise(777), level(in.size());
    for (size_t k = 0; k < level.size(); ++k) level[k] = static_cast<float>(k % 50) / 40.0f - 0.1f;
    in[3] = FLT_MIN;  // times a gain below 1: a subnormal product, written as 0
    level[3] = 0.5f;
    ExpectProduct(in, level, Render(instance, in, level, 37));
}

TEST(@NAME@Test, TheDeliverableDescribesItselfAndRuns) {
    std::string error;
    auto library = sehost::Library::Open(setest::DeliverablePath("se_@NAME@"), &error);
    ASSERT_TRUE(library) << error;
    sehost::Instance instance{library->factory()};
    ASSERT_TRUE(instance.ok());
    ModuleInfo info{};
    ASSERT_TRUE(instance.DescribeModule(info));
    EXPECT_STREQ(info.name, "@TITLE@");
    ASSERT_EQ(instance.pins().size(), 3u);
    EXPECT_EQ(instance.FindPin("Level"), kLevelPin);
    const std::vector<float> in = Noise(300), level(in.size(), 0.5f);
    ExpectProduct(in, level, Render(instance, in, level, 64));
}

}  // namespace
