// The base layer driven through its host-facing entries, built once per
// revision (SE_SDK_REVISION tells which one this program links).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "host/instance.h"
#include "tests/sdk/probe_module.h"
#include "tests/support/module_harness.h"

// The base makes its event nodes with the nothrow form of new; this program
// counts them while g_count_nodes is set.
namespace {
// Both counters are global to the program, so a test sets the flag only around the calls it
// measures; a nothrow allocation made outside that span is not counted.
bool g_count_nodes = false;
int64_t g_nodes_made = 0;
}  // namespace
// Forwarded to the ordinary new, so that the base's plain delete matches
// (a sanitizer checks that it does).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // The count goes up before the allocation is tried, so it tells how many nodes were asked for,
    // including a request that ends in null.
    if (g_count_nodes) ++g_nodes_made;
    // The ordinary new reports exhaustion by throwing. This function is noexcept, so an exception
    // that left it would end the program; catching it turns failure into the null that callers of
    // the nothrow form test for.
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}
// The language calls this form only when a constructor throws inside a nothrow new expression. It
// is replaced together with its partner so that the pair stays matched.
void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }

int32_t ProbeModule::s_described = ProbeModule::kPinCount;
bool ProbeModule::s_choose_process = true;

namespace {

// Expectations that differ between revisions choose their value through this constant; those that
// do not mention it must hold for both.
constexpr bool kCurrent = SE_SDK_REVISION >= 2;

// One host with one module, ready to run. The order of the members matters: module is a reference
// bound to the object that host.plug() yields, so host has to be declared, and therefore built,
// first.
struct Probe {
    sehost::Instance host{&setest::LinkedFactory<ProbeModule>};
    ProbeModule& module;

    // The host clock is set before Open because the module takes its starting clock from the host
    // at open; before that it stands at 0. Passing open as false lets a test change the host
    // first, for instance its pin count, or send calls to an unopened module.
    explicit Probe(uint32_t clock = 1000, int32_t described = ProbeModule::kPinCount, bool open = true)
        : module(*Setup(described)) {
        host.SetHostClock(clock);
        if (open) host.Open();
    }
    // Runs in the initializer list, so both statics are in place before the constructor body can
    // open the module. They outlive a test, which is why both are written again for each Probe.
    ProbeModule* Setup(int32_t described) {
        ProbeModule::s_described = described;
        ProbeModule::s_choose_process = true;
        return static_cast<ProbeModule*>(host.plug()->object);
    }
    void Update(int32_t pin, uint32_t clock, int32_t status = PinStatus::Static, int32_t value = 0) {
        host.SendPinUpdate(pin, clock, status, value);
    }
};

using Stretches = std::vector<std::vector<int64_t>>;  // {offset, frames, clock}
// Widening to 64 bits lets signed offsets and unsigned clocks share one row. A clock such as
// 0xFFFFFFF0 keeps its value instead of turning negative.
Stretches StretchesOf(const ProbeModule& m) {
    Stretches out;
    for (const auto& s : m.stretches) out.push_back({s.offset, s.frames, s.clock});
    return out;
}

// ---- the record and the entries ----

TEST(Plug, RecordIsFilledAsTheHostExpects) {
    Probe a, b;
    const SEPlug* plug = a.host.plug();
    EXPECT_EQ(0x5345504C, plug->magic);
    unsigned char bytes[4];
    std::memcpy(bytes, &plug->magic, 4);
    EXPECT_EQ('L', bytes[0]);  // little-endian: L P E S in memory
    EXPECT_EQ('S', bytes[3]);
    EXPECT_EQ(&a.module, plug->object);
    EXPECT_EQ(1, plug->one);
    EXPECT_NE(nullptr, plug->dispatcher);
    EXPECT_NE(nullptr, plug->process);
    for (int32_t z : plug->reserved_8) EXPECT_EQ(0, z);
    for (int32_t z : plug->reserved_48) EXPECT_EQ(0, z);
    // The four fields are joined with a bitwise or, which is zero only if each of them is zero.
    EXPECT_EQ(0, plug->reserved_20 | plug->reserved_24 | plug->reserved_28 | plug->reserved_36);

    // Two objects, two records; closing one leaves the other working.
    EXPECT_NE(a.host.plug(), b.host.plug());
    EXPECT_NE(plug->object, b.host.plug()->object);
    // From here on only b is used, since the Close has ended a's module.
    EXPECT_EQ(1, a.host.Close());
    b.host.Process(0, 8);
    ASSERT_EQ(1u, b.module.stretches.size());
}

TEST(Dispatch, OpcodesAnswerAsDefined) {
    Probe p;
    // The rate has a fraction so that the check on the next line shows it travels in the float
    // argument and is not rounded on the way.
    EXPECT_EQ(0, p.host.Dispatch(kSeSetSampleRate, 0, 0, nullptr, 48000.5f));
    EXPECT_EQ(48000.5f, p.module.SampleRate());
    EXPECT_EQ(0, p.host.Dispatch(kSeSetBlockSize, 0, 512));
    EXPECT_EQ(512, p.module.BlockSize());
    PinInfo info{};
    // The last index in the table answers 1 and fills the record; the index one past it, tried
    // below, answers 0. That zero marks the end of the described pins.
    EXPECT_EQ(1, p.host.Dispatch(kSeDescribePin, ProbeModule::kPinCount - 1, 0, &info));
    EXPECT_EQ(&p.module.m_other, info.variable);
    EXPECT_EQ(0, p.host.Dispatch(kSeDescribePin, ProbeModule::kPinCount, 0, &info));
    ModuleInfo module_info{};
    EXPECT_EQ(0, p.host.Dispatch(kSeDescribeModule, 0, 0, &module_info));  // the base describes nothing
    EXPECT_EQ(0, p.host.Dispatch(kSeHostQuery4, 0, 0, &info));
    EXPECT_EQ(0, p.host.Dispatch(kSeHostQuery5, 0, 0, &info));
    // The unknown opcodes carry arguments that are not zero. If one were taken for the sample rate
    // opcode, the 1.0f would replace 48000.5f and the check after the loop would fail.
    for (int32_t opcode : {11, 255, -1}) EXPECT_EQ(0, p.host.Dispatch(opcode, 3, 4, &info, 1.0f));
    EXPECT_EQ(48000.5f, p.module.SampleRate());
    EXPECT_EQ(0, p.host.Dispatch(kSeResume));
    EXPECT_EQ(1, p.host.Close());
}

TEST(Dispatch, QueueEmptyOpcodeDependsOnRevision) {
    Probe p;
    // The older revision answers 0 whether or not events are queued, so there a 0 says nothing
    // about the queue. From revision 2 on, 1 means empty.
    EXPECT_EQ(kCurrent ? 1 : 0, p.host.QueueEmpty());
    p.Update(2, 1100);
    EXPECT_EQ(0, p.host.QueueEmpty());
    // 200 frames from clock 1000 run past the stamp 1100, so the one event is handled and the
    // queue is empty again.
    p.host.Process(0, 200);
    EXPECT_EQ(kCurrent ? 1 : 0, p.host.QueueEmpty());
}

TEST(Dispatch, NullRecordPointersAreAnsweredZero) {
    Probe p;
    EXPECT_EQ(0, p.host.Dispatch(kSeDescribePin, 0, 0, nullptr));
    EXPECT_EQ(0, p.host.Dispatch(kSeDescribeModule, 0, 0, nullptr));
    EXPECT_EQ(0, p.host.Dispatch(kSeAddEvent, 0, 0, nullptr));
    // The null event must leave nothing behind in the queue as well as answer 0.
    EXPECT_EQ(nullptr, p.module.m_events);
}

// ---- block splitting ----

TEST(BlockSplitting, CutsAtEventStamps) {
    // One block of 64 frames covers clocks 1000 to 1063. A stamp inside it ends the running
    // stretch and starts the next at its own sample; a stamp of 1064 belongs to the following
    // block. With 1001 and 1032 the cuts fall at offsets 1 and 32, giving lengths 1, 31 and 32,
    // which add up to 64.
    struct Case {
        const char* what;
        std::vector<uint32_t> stamps;  // pin updates on pin 2, clock starts at 1000
        Stretches expected;
        uint32_t end_clock;
        size_t handled;
    };
    const Case cases[] = {
        {"empty queue", {}, {{0, 64, 1000}}, 1064, 0},
        {"one event at t+10", {1010}, {{0, 10, 1000}, {10, 54, 1010}}, 1064, 1},
        {"event at the first sample", {1000}, {{0, 64, 1000}}, 1064, 1},
        {"event at the end waits", {1064}, {{0, 64, 1000}}, 1064, 0},
        {"same stamp twice", {1020, 1020}, {{0, 20, 1000}, {20, 44, 1020}}, 1064, 2},
        {"last sample", {1063}, {{0, 63, 1000}, {63, 1, 1063}}, 1064, 1},
        {"three stretches", {1001, 1032}, {{0, 1, 1000}, {1, 31, 1001}, {32, 32, 1032}}, 1064, 2},
    };
    for (const auto& c : cases) {
        Probe p;
        for (uint32_t s : c.stamps) p.Update(2, s);
        p.host.Process(0, 64);
        EXPECT_EQ(c.expected, StretchesOf(p.module)) << c.what;
        EXPECT_EQ(c.end_clock, p.module.SampleClock()) << c.what;
        // This must stop the test on a mismatch, because the loop below indexes updates up to the
        // expected count.
        ASSERT_EQ(c.handled, p.module.updates.size()) << c.what;
        for (size_t i = 0; i < c.handled; ++i) EXPECT_EQ(c.stamps[i], p.module.updates[i].clock) << c.what;
    }
}

TEST(BlockSplitting, BufferOffsetTravelsWithTheStretches) {
    Probe p;
    p.Update(2, 1005);
    p.host.Process(100, 20);
    // The offset given to Process is added to each stretch but does not touch the clock: five
    // frames in, the offset is 100 + 5 and the clock 1000 + 5.
    EXPECT_EQ((Stretches{{100, 5, 1000}, {105, 15, 1005}}), StretchesOf(p.module));
}

TEST(BlockSplitting, EventsWithOneStampRunInQueueOrder) {
    Probe p;
    p.Update(2, 1010, PinStatus::Static, 1);  // A
    p.Update(4, 1010, PinStatus::Static, 7);  // B
    p.Update(3, 1005, PinStatus::Static, 1);  // earlier, queued last
    p.host.Process(0, 64);
    ASSERT_EQ(3u, p.module.updates.size());
    EXPECT_EQ(3, p.module.updates[0].pin);
    EXPECT_EQ(2, p.module.updates[1].pin);
    EXPECT_EQ(4, p.module.updates[2].pin);
    EXPECT_EQ((Stretches{{0, 5, 1000}, {5, 5, 1005}, {10, 54, 1010}}), StretchesOf(p.module));
}

TEST(BlockSplitting, EventDueAtTheEndIsHandledBeforeTheNextBlock) {
    Probe p;
    p.Update(2, 1064);
    p.host.Process(0, 64);
    EXPECT_TRUE(p.module.updates.empty());
    p.host.Process(0, 64);
    ASSERT_EQ(1u, p.module.updates.size());
    EXPECT_EQ(1064u, p.module.updates[0].clock);
    // The event sits exactly on the first sample of the second block, so it is handled before any
    // frame is processed and no stretch of length zero appears.
    EXPECT_EQ((Stretches{{0, 64, 1000}, {0, 64, 1064}}), StretchesOf(p.module));
}

TEST(BlockSplitting, WithoutAProcessFunctionTheClockStillMovesAndEventsAreHandled) {
    // Has to be set before the module is built and opened, and is put back after Open because the
    // static is shared with the other tests. Probe cannot be used here, since its Setup would set
    // it to true.
    ProbeModule::s_choose_process = false;
    sehost::Instance host(&setest::LinkedFactory<ProbeModule>);
    auto& m = *static_cast<ProbeModule*>(host.plug()->object);
    host.Open();
    ProbeModule::s_choose_process = true;
    host.SendPinUpdate(2, 30, PinStatus::Static, 1);
    host.Process(0, 64);
    EXPECT_TRUE(m.stretches.empty());
    EXPECT_EQ(1u, m.updates.size());
    // No host clock was set, so the module starts at 0. The stamp 30 falls inside the block and
    // the clock moves on by all 64 frames.
    EXPECT_EQ(64u, m.SampleClock());
}

TEST(BlockSplitting, StampsAroundTheClockWrapCompareAsPlainNumbers) {
    // A stamp numerically below the clock is in the past; any other waits
    // for its sample, however far ahead. One block of 64 after a pin update.
    constexpr uint32_t kTop = 0xFFFFFFF0u;  // 16 samples before the wrap
    // Order is decided by a plain unsigned comparison, not by the shorter way round the wrap. With
    // the clock at 0xFFFFFFF0, the stamp 10 is only 26 samples later in running time, yet it is
    // the smaller number and so is handled at once, at the clock.
    struct Case {
        const char* what;
        uint32_t clock, stamp;
        Stretches expected;
        bool handled;         // in this block, at handled_at
        uint32_t handled_at;  // otherwise the event keeps its stamp
    };
    const Case cases[] = {
        {"block across the wrap, stamp before it", kTop, kTop + 8, {{0, 8, kTop}, {8, 56, kTop + 8}}, true, kTop + 8},
        {"stamp just past the wrap: in the past", kTop, 10, {{0, 64, kTop}}, true, kTop},
        {"clock past the wrap, stamp before it: 2^32 - 56 ahead", 48, kTop + 8, {{0, 64, 48}}, false, 0},
        {"2^31 + 10 ahead", 1000, 1000u + 0x8000000Au, {{0, 64, 1000}}, false, 0},
    };
    for (const auto& c : cases) {
        Probe p(c.clock);
        p.Update(2, c.stamp);
        p.host.Process(0, 64);
        EXPECT_EQ(c.expected, StretchesOf(p.module)) << c.what;
        // The sum wraps just as the module clock does: 0xFFFFFFF0 + 64 gives 48.
        EXPECT_EQ(c.clock + 64u, p.module.SampleClock()) << c.what;
        if (c.handled) {
            ASSERT_EQ(1u, p.module.updates.size()) << c.what;
            EXPECT_EQ(c.handled_at, p.module.updates[0].clock) << c.what;
            continue;
        }
        EXPECT_TRUE(p.module.updates.empty()) << c.what;
        // Stops the test if the queue is empty, because the next line reads through the head of
        // the queue.
        ASSERT_TRUE(p.module.HasQueuedEvents()) << c.what;
        EXPECT_EQ(c.stamp, p.module.m_events->time_stamp) << c.what;
        // Still ahead after a jump to just before it; handled at its sample.
        p.host.SetHostClock(c.stamp - 4);
        // Setting the host clock alone is not enough; Resume is what makes the module take it
        // over. The recorded stretches are then cleared so that only the split after the jump is
        // compared.
        p.host.Resume();
        p.module.stretches.clear();
        p.host.Process(0, 8);
        EXPECT_EQ((Stretches{{0, 4, c.stamp - 4}, {4, 4, c.stamp}}), StretchesOf(p.module)) << c.what;
        ASSERT_EQ(1u, p.module.updates.size()) << c.what;
        EXPECT_EQ(c.stamp, p.module.updates[0].clock) << c.what;
    }
}

// Stamps 1100 and 1200 lie below the new clock 3000, so both are handled at 3000 in their old
// order, and with both due at offset 0 the block stays whole. The stamp 5000 is still ahead and
// must be left as it is.
TEST(Resume, BringsOverdueEventsForwardInOrder) {
    Probe p;
    p.Update(2, 1100);
    p.Update(3, 1200);
    p.Update(4, 5000);
    p.host.SetHostClock(3000);
    p.host.Resume();
    EXPECT_EQ(3000u, p.module.SampleClock());
    p.host.Process(0, 16);
    ASSERT_EQ(2u, p.module.updates.size());
    EXPECT_EQ(2, p.module.updates[0].pin);
    EXPECT_EQ(3, p.module.updates[1].pin);
    EXPECT_EQ(3000u, p.module.updates[1].clock);
    EXPECT_EQ((Stretches{{0, 16, 3000}}), StretchesOf(p.module));
    ASSERT_NE(nullptr, p.module.m_events);
    EXPECT_EQ(5000u, p.module.m_events->time_stamp);
}

TEST(Events, DeferredCallsAndDataEventsRunAtTheirSample) {
    Probe p;
    p.module.QueueDeferredCall(1020, &ProbeModule::Deferred);
    SeEvent data{};
    data.time_stamp = 1030;
    data.event_type = kSeEventData;
    data.int_value = 42;
    // Wider than 16 bits on purpose: the module receives only the low half, 0x2345.
    data.int_value2 = 0x12345;
    p.host.SendEvent(data);
    SeEvent ignored = data;
    // An event of an unknown type is taken off the queue without a call to the module. It shares
    // the stamp 1030 with the data event, so the expected stretches do not show whether it would
    // cut a block by itself.
    ignored.event_type = 9;
    p.host.SendEvent(ignored);
    p.host.Process(0, 64);
    EXPECT_EQ(std::vector<uint32_t>{1020}, p.module.deferred_at);
    ASSERT_EQ(1u, p.module.data_events.size());
    EXPECT_EQ((std::vector<int32_t>{42, 0x2345, 1030}), p.module.data_events[0]);
    EXPECT_EQ((Stretches{{0, 20, 1000}, {20, 10, 1020}, {30, 34, 1030}}), StretchesOf(p.module));
}

// A host that queues each pin's starting status at open and one change per
// pin before the first block makes the queue allocate nothing with them:
// open leaves spare nodes for two updates per pin of the table (up to 1024,
// however many host pins the current revision adds). Past them the queue
// grows; handled nodes come back for the next block.
TEST(Events, OpenLeavesSpareNodesForTwoUpdatesPerPin) {
    struct Case {
        int32_t host_count;
        int32_t spares_current;
    };
    const Case cases[] = {{ProbeModule::kPinCount, 2 * ProbeModule::kPinCount}, {300, 600}, {512, 1024}, {5000, 1024}};
    for (const Case c : cases) {
        SCOPED_TRACE(c.host_count);
        Probe p(0, ProbeModule::kPinCount, false);
        p.host.SetRecording(false, 0);
        p.host.SetHostPinCount(c.host_count);
        p.host.Open();
        // The current revision sizes its spares from the table including the host's extra pins, so
        // 300 pins give 600 and 5000 are held at 1024. The older one ignores the host's count and
        // uses the described pins alone.
        const int32_t spares = kCurrent ? c.spares_current : 2 * ProbeModule::kPinCount;
        // Sends updates and returns how many nodes had to be made for them. The pin index is taken
        // modulo the described count so that each update names a real pin, and nothing is
        // processed meanwhile, so no node can come back during the count.
        const auto sent_makes = [&](int32_t updates) {
            g_nodes_made = 0;
            g_count_nodes = true;
            for (int32_t i = 0; i < updates; ++i) p.Update(i % ProbeModule::kPinCount, 0);
            g_count_nodes = false;
            return g_nodes_made;
        };
        EXPECT_EQ(0, sent_makes(spares));
        // The spares are now used up, so one more update makes exactly one node. That node joins
        // the pool, which is why spares + 1 updates cost nothing after the block.
        EXPECT_EQ(1, sent_makes(1));
        p.host.Process(0, 8);  // all handled: every node is spare again
        EXPECT_EQ(static_cast<size_t>(spares + 1), p.module.updates.size());
        EXPECT_EQ(0, sent_makes(spares + 1));
    }
}

// ---- pins ----

TEST(PinTable, ExtraHostPinsCopyTheLastDescribedPin) {
    // A host count below the three described pins, even a negative one, never shrinks the table.
    // Extra pins are added only above three, and only in the current revision.
    struct Case {
        int32_t host_count;
        int32_t expected_current;
    };
    // Up to 65536 extra pins are kept; a wilder count is held there.
    const Case cases[] = {{5, 5},          {2, 3},          {-4, 3},         {3 + 5000, 3 + 5000},
                          {3 + 65536, 3 + 65536}, {3 + 65537, 3 + 65536}, {INT32_MAX, 3 + 65536}};
    for (const Case c : cases) {
        Probe p(0, 3, false);
        p.host.SetHostPinCount(c.host_count);
        p.host.Open();
        const int32_t expected = kCurrent ? c.expected_current : 3;
        ASSERT_EQ(expected, p.module.PinCount()) << c.host_count;
        for (int32_t i = 3; i < expected; ++i) {
            // A copy keeps the index of the pin it was made from, here 2, and not its own place in
            // the table.
            EXPECT_EQ(2, p.module.GetPin(i).GetIndex());
            EXPECT_EQ(PinDataType::List, p.module.GetPin(i).GetDataType());
        }
        if (expected > 3) {
            p.Update(expected - 1, 0, PinStatus::Static, 9);  // lands in pin 2's variable
            p.host.Process(0, 1);
            EXPECT_EQ(9, p.module.m_list);
        }
    }
}

TEST(PinTable, NullCallbackOpensAtClockZeroWithTheDescribedPins) {
    ProbeModule::s_described = 3;
    // Built directly, with no host behind it. Each question to the host then answers 0, which
    // gives the clock 0, no extra pins and an unconnected pin.
    ProbeModule module(nullptr);
    module.Dispatch(kSeOpen, 0, 0, nullptr, 0.0f);
    EXPECT_EQ(0u, module.SampleClock());
    EXPECT_EQ(3, module.PinCount());
    EXPECT_FALSE(module.GetPin(0).IsConnected());
    EXPECT_EQ(0, module.CallHost(kHostGetSampleClock));
}

TEST(PinUpdate, EachDataTypeStoresItsValue) {
    Probe p;
    struct Case {
        int32_t pin, value;
    };
    // Cleared first, so that finding the host's buffer here after the block cannot be left over
    // from before. The update of pin 0 carries 77, which must not end up in the pointer.
    p.module.m_in = nullptr;
    for (const Case c : {Case{2, 65537}, Case{3, -5}, Case{4, -123456}, Case{0, 77}, Case{5, 31}, Case{6, 8}})
        p.Update(c.pin, 1001, PinStatus::Streaming, c.value);
    p.host.Process(0, 2);
    EXPECT_EQ(1, p.module.m_list);  // low 16 bits of 65537
    // The -5 sent to the bool pin is stored as 1, not as the raw value.
    EXPECT_EQ(1, p.module.m_bool);
    EXPECT_EQ(-123456, p.module.m_int);
    EXPECT_EQ(p.host.Buffer(0), p.module.m_in);  // a Stream variable is the host's alone
    EXPECT_EQ(0, p.module.m_other);
    ASSERT_EQ(6u, p.module.updates.size());  // every type tells the module
    for (const auto& u : p.module.updates) EXPECT_EQ(PinStatus::Streaming, u.status_seen);
    // Type 1 hands the value to the host with opcode 2.
    bool sent = false;
    for (const auto& call : p.host.calls()) sent = sent || (call.opcode == 2 && call.index == 5 && call.value == 31);
    EXPECT_TRUE(sent);

    // The clock is now 1002, so these are due at the start of the next block. They show that the
    // list and bool variables follow later values and that the bool goes back to 0.
    p.Update(2, 1002, PinStatus::Static, 2);
    p.Update(3, 1002, PinStatus::Static, 0);
    p.host.Process(0, 1);
    EXPECT_EQ(2, p.module.m_list);
    EXPECT_EQ(0, p.module.m_bool);
}

TEST(PinUpdate, OneOffFallsBackToStaticAfterTheModuleIsTold) {
    Probe p;
    p.Update(4, 1000, PinStatus::OneOff, 1);
    p.Update(3, 1000, PinStatus::Streaming, 1);
    p.host.Process(0, 1);
    ASSERT_EQ(2u, p.module.updates.size());
    // The probe noted the status while it was being told, so it saw OneOff; GetStatus, read after
    // the block, shows the fallback. The Streaming pin in the same block keeps its status.
    EXPECT_EQ(PinStatus::OneOff, p.module.updates[0].status_seen);
    EXPECT_EQ(PinStatus::Static, p.module.GetPin(4).GetStatus());
    EXPECT_EQ(PinStatus::Streaming, p.module.GetPin(3).GetStatus());
}

TEST(Pin, TransmitStatusCarriesTheClockInThePointer) {
    Probe p;
    p.module.GetPin(4).TransmitStatus(1000, PinStatus::Streaming);
    ASSERT_EQ(1u, p.host.status_reports().size());
    const auto& call = p.host.calls().back();
    EXPECT_EQ(0, call.opcode);
    EXPECT_EQ(4, call.index);
    EXPECT_EQ(2, call.value);
    EXPECT_EQ(1000u, call.ptr);
    EXPECT_EQ(0.0f, call.opt);
}

TEST(Pin, GetValueReadsTheBufferAtTheModuleClock) {
    Probe p(910);
    float* in = p.host.Buffer(0);
    // Each element holds its own index, so a value that is read names the element it came from.
    for (int i = 0; i < 64; ++i) in[i] = float(i);
    p.module.read_value_on_update = true;
    p.Update(2, 920);
    p.host.Process(0, 32);                // buffer starts at clock 910
    p.host.SetBufferStart(900);           // the host says element 0 is clock 900
    // The element is the module clock minus the clock of the buffer's first element: 942 - 900 =
    // 42. The value noted during the block came from the update at 920, with the buffer starting
    // at 910, so it is 10.
    EXPECT_EQ(10.0f, p.module.GetPin(0).GetValue() - 32.0f);  // module at 942 -> element 42
    ASSERT_EQ(1u, p.module.values_read.size());
    EXPECT_EQ(10.0f, p.module.values_read[0]);
}

TEST(Pin, IsConnectedAsksTheHost) {
    Probe p;
    p.host.SetConnected(1, false);
    EXPECT_TRUE(p.module.GetPin(0).IsConnected());
    EXPECT_FALSE(p.module.GetPin(1).IsConnected());
}

// ---- a host that breaks the invariants (release builds) ----

TEST(BrokenHost, EmptyAndNegativeBlocksAreIgnored) {
    Probe p;
    p.Update(2, 1000);
    for (int32_t frames : {0, -1, -64, INT32_MIN}) p.host.Process(0, frames);
    EXPECT_TRUE(p.module.stretches.empty());
    // The event stamped 1000 is already due at this clock, yet a block without frames must not
    // handle it. It stays queued for the real block below.
    EXPECT_TRUE(p.module.updates.empty());
    EXPECT_EQ(1000u, p.module.SampleClock());
    // Brings the host clock to the value the module still holds, so the real block starts with
    // both in agreement.
    p.host.SetHostClock(1000);
    p.host.Process(0, 4);
    EXPECT_EQ(1u, p.module.updates.size());
}

TEST(BrokenHost, ProcessAndEventsBeforeOpen) {
    Probe p(500, ProbeModule::kPinCount, false);
    p.Update(2, 0, PinStatus::Static, 3);  // before open: dropped
    p.host.Process(0, 64);                 // before open: ignored
    EXPECT_EQ(nullptr, p.module.m_events);
    EXPECT_TRUE(p.module.stretches.empty());
    EXPECT_EQ(0u, p.module.SampleClock());
    EXPECT_EQ(-1, p.module.GetPin(0).GetIndex());  // a detached pin
    // A detached pin has no host to report to, so this call must do nothing; the empty call list
    // below proves it.
    p.module.GetPin(1).TransmitStatus(0, 2);
    EXPECT_TRUE(p.host.calls().empty());
    p.host.SetHostClock(500);
    p.host.Open();
    p.host.Process(0, 8);
    EXPECT_TRUE(p.module.updates.empty());
    EXPECT_EQ(0, p.module.m_list);
    // One whole stretch from 500 shows that neither the dropped update nor the ignored block left
    // a trace after Open.
    EXPECT_EQ((Stretches{{0, 8, 500}}), StretchesOf(p.module));
}

TEST(Events, OutOfOrderArrivalsStillQueueInTimeOrder) {
    // In-order events take the shortcut to the tail; the others are sorted in.
    Probe p;
    // The clock stands at 1000, so none of these is late. 1005, 1015 and 1000 arrive behind later
    // stamps and need sorting in, while the second 1020 and the first 1030 can go straight to the
    // tail.
    for (uint32_t t : {1010u, 1020u, 1020u, 1005u, 1030u, 1015u, 1030u, 1000u})
        p.Update(2, t, PinStatus::Static, static_cast<int32_t>(t));
    p.host.Process(0, 4);  // handles 1000, and the queue empties partly
    p.Update(3, 1040);
    p.Update(3, 1002);
    p.host.Process(0, 60);
    std::vector<uint32_t> clocks;
    for (const auto& u : p.module.updates) clocks.push_back(u.clock);
    // 1002 arrived when the clock was already 1004: due at once, at 1004.
    EXPECT_EQ((std::vector<uint32_t>{1000, 1004, 1005, 1010, 1015, 1020, 1020, 1030, 1030, 1040}), clocks);
    EXPECT_EQ(3, p.module.updates[1].pin);
    EXPECT_EQ(3, p.module.updates[9].pin);
}

TEST(BrokenHost, EventInThePastIsDueAtOnce) {
    Probe p;
    p.host.Process(0, 64);  // clock 1064
    p.Update(2, 1010, PinStatus::Static, 5);
    ASSERT_NE(nullptr, p.module.m_events);
    // The stamp is raised to the clock on arrival, not when the event is handled, so the queue
    // holds 1064 before the next block begins.
    EXPECT_EQ(1064u, p.module.m_events->time_stamp);
    p.host.Process(0, 64);
    ASSERT_EQ(1u, p.module.updates.size());
    EXPECT_EQ(1064u, p.module.updates[0].clock);
}

TEST(BrokenHost, PinIndexOutsideTheTableIsDropped) {
    Probe p;
    for (int32_t pin : {ProbeModule::kPinCount, 1000, -1, INT32_MAX}) p.Update(pin, 1001, PinStatus::Streaming, 1);
    p.host.Process(0, 8);
    EXPECT_TRUE(p.module.updates.empty());
    // The bad index is noticed only when the event is handled, so its stamp still cuts the block
    // at 1001 although the module is never told.
    EXPECT_EQ((Stretches{{0, 1, 1000}, {1, 7, 1001}}), StretchesOf(p.module));
    EXPECT_EQ(-1, p.module.GetPin(ProbeModule::kPinCount).GetIndex());
    EXPECT_EQ(-1, p.module.GetPin(-3).GetIndex());
}

TEST(BrokenHost, SecondOpenRebuildsThePinTable) {
    Probe p;
    p.Update(4, 1000, PinStatus::Streaming, 3);
    p.host.Process(0, 1);
    EXPECT_EQ(PinStatus::Streaming, p.module.GetPin(4).GetStatus());
    p.host.Open();
    // The table is built anew and not appended to, so the count stays the same and the Streaming
    // status set before is gone.
    EXPECT_EQ(ProbeModule::kPinCount, p.module.PinCount());
    EXPECT_EQ(PinStatus::Static, p.module.GetPin(4).GetStatus());
}

TEST(BrokenHost, CloseWithEventsQueuedReleasesThem) {
    // The leak check of the sanitizer and memcheck runs sees this one.
    Probe p;
    // All these stamps lie ahead of the clock and no block is run, so Close finds a hundred pin
    // updates and one deferred call still queued.
    for (uint32_t t = 2000; t < 2100; ++t) p.Update(2, t);
    p.module.QueueDeferredCall(3000, &ProbeModule::Deferred);
    EXPECT_EQ(1, p.host.Close());
}

}  // namespace
