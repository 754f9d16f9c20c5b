#include <gtest/gtest.h>

#include <string>

#include "host/instance.h"
#include "host/library.h"
#include "tests/support/float_compare.h"
#include "tests/support/pin_description.h"

namespace {

using setest::Pin;

TEST(Library, ReportsWhyALibraryCannotBeLoaded) {
    std::string error;
    EXPECT_EQ(nullptr, sehost::Library::Open("no_such_module" + std::string(sehost::DeliverableSuffix()), &error));
    EXPECT_FALSE(error.empty());
}

TEST(Library, LoadsADeliverableAndDrivesItThroughItsEntries) {
    std::string error;
    auto library = sehost::Library::Open(setest::DeliverablePath("se_purewave"), &error);
    ASSERT_TRUE(library) << error;
    // Two objects from one library are independent.
    sehost::Instance a(library->factory()), b(library->factory());
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(a.plug(), b.plug());
    a.SetHostClock(5);
    a.Open();
    b.Open();
    // The host record holds every callback: the sample clock (3), the pin
    // count (14, current revision) and the output status (0) at open.
    std::vector<int32_t> opcodes;
    for (const auto& c : a.calls()) opcodes.push_back(c.opcode);
    EXPECT_EQ((std::vector<int32_t>{3, 14, 0}), opcodes);
    EXPECT_EQ(5u, a.calls().back().ptr);
    a.Process(0, 64);
    EXPECT_EQ(69u, a.HostClock());
    EXPECT_EQ(1, a.Close());
    EXPECT_EQ(0, a.Dispatch(kSeOpen));  // closed: nothing reaches the module any more
    b.Process(0, 64);
    EXPECT_NE(0.0f, b.Buffer(1)[10]);
}

// The one reader of default texts, shared by the patch (unfed pins) and the
// tools (a pin given only timed changes starts at its default).
TEST(PinDefaults, DefaultsAreReadOnce) {
    EXPECT_EQ(sehost::DefaultValue(Pin(PinDataType::Stream, "Pitch", "5")).sample, static_cast<float>(5.0 / 10.0));
    EXPECT_EQ(sehost::DefaultValue(Pin(PinDataType::Stream, "Mix", "-2.5")).sample, static_cast<float>(-2.5 / 10.0));
    EXPECT_EQ(sehost::DefaultValue(Pin(PinDataType::List, "Mode", "2", "a,b,c")).value, 2);
    EXPECT_EQ(sehost::DefaultValue(Pin(PinDataType::Stream, "Cut")).sample, 0.0f);
    EXPECT_EQ(sehost::DefaultValue(Pin(PinDataType::Stream, "Cut", "loud")).sample, 0.0f);
    EXPECT_EQ(sehost::DefaultValue(Pin(PinDataType::Int, "Count", "1e20")).value, 0);  // no int32 holds it
}

}  // namespace
