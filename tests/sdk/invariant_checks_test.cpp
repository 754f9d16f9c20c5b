// The current revision's invariant checks in a debug build stop the process
// with the broken invariant's text.
#include <gtest/gtest.h>

#include "host/instance.h"
#include "tests/sdk/probe_module.h"
#include "tests/support/module_harness.h"

int32_t ProbeModule::s_described = ProbeModule::kPinCount;
bool ProbeModule::s_choose_process = true;

namespace {

struct Opened {
    sehost::Instance host{&setest::LinkedFactory<ProbeModule>};
    Opened() {
        host.SetHostClock(100);
        host.Open();
    }
};

TEST(InvariantChecksDeathTest, NameTheBrokenInvariant) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(Opened().host.Process(0, 0), "sampleFrames > 0");
    EXPECT_DEATH(Opened().host.SendPinUpdate(2, 50, 0, 0), "p_event->time_stamp >= SampleClock\\(\\)");
    EXPECT_DEATH(
        {
            sehost::Instance host(&setest::LinkedFactory<ProbeModule>);
            static_cast<ProbeModule*>(host.plug()->object)->GetPin(0);
        },
        "m_pins != 0");
    EXPECT_DEATH(
        {
            Opened o;
            o.host.SendPinUpdate(2, 150, 0, 0);
            // Queueing and Resume keep past events out of the queue, so only
            // a clock moved past a queued event by hand leaves one there.
            static_cast<ProbeModule*>(o.host.plug()->object)->SetSampleClock(200);
            o.host.Process(0, 10);
        },
        "next_event->time_stamp >= current_sample_clock");
}

}  // namespace
